/*
 * Turns a write into three steps: examine, stage and rename. ExamineTarget sorts the name into
 * missing, regular, device or refused; StageBeside makes a temporary in the target's folder and
 * fills it; CompleteDraft renames it into place. Change runs all three for Replace and Append,
 * while BeginDraft and CompleteDraft let a caller write between the steps. Errors travel as
 * strings, where empty means success. Each platform supplies functions of the same names, so the
 * shared code after them needs no platform branches.
 */
#include "Utils/Files.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <system_error>

#include "Utils/PlatformPath.hpp"
#include "Utils/Utils.hpp"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#else
#include <climits>
#include <cstdlib>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace Files {
namespace {

using OwnedFile = std::unique_ptr<std::FILE, Utils::FileCloser>;

// What stands at a name about to be written, after its links.
struct Target {
    enum class Kind { Missing, Regular, Device, Refused };
    Kind kind = Kind::Missing;
    // The name the new file is renamed to: where a link leads, so that the link stays a link.
    std::string path;
    // Why it is refused.
    std::string failure;
    // The permission bits a regular file has, which its replacement keeps.
    unsigned permissions = 0;
};

std::string SystemReason() {
    return std::strerror(errno);
}

Target Refuse(std::string failure) {
    Target target;
    target.kind = Target::Kind::Refused;
    target.failure = std::move(failure);
    return target;
}

#ifdef _WIN32
constexpr const char* FolderSeparators = "/\\";

// The unnamed depth keeps the signature the shared callers use; no chain of links is followed by
// hand here.
Target ExamineTarget(const std::string& path, int) {
    const std::filesystem::path name = PlatformPath::FromName(path);
    struct _stat64 status;
    if (_wstat64(name.c_str(), &status) != 0) {
        return errno == ENOENT ? Target{Target::Kind::Missing, path, "", 0} : Refuse(SystemReason());
    }
    const unsigned type = status.st_mode & _S_IFMT;
    if (type == _S_IFDIR) {
        return Refuse("it is a folder");
    }
    if (type == _S_IFIFO) {
        return Refuse("it is a named pipe");
    }
    // A read-only file, as writing it in place was.
    if (_waccess(name.c_str(), 2) != 0) {
        return Refuse(SystemReason());
    }
    return {type == _S_IFCHR ? Target::Kind::Device : Target::Kind::Regular, path, "", 0};
}

// Binary mode, since InMode has already put in the carriage returns and a text descriptor would
// add them again.
int CreateExclusive(const std::string& path) {
    return _wopen(PlatformPath::FromName(path).c_str(),
                  _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
}

// Nothing is carried over: ExamineTarget reports 0 permissions on this platform.
bool KeepPermissions(int, unsigned) {
    return true;
}

std::FILE* StreamOf(int descriptor) {
    return _fdopen(descriptor, "wb");
}

void CloseDescriptor(int descriptor) {
    _close(descriptor);
}

std::string RenameOver(const std::string& from, const std::string& to) {
    if (PlatformPath::Move(from, to, true)) {
        return "";
    }
    return Utils::Format("the new file could not take the old one's place (error %lu)", GetLastError());
}

// Text mode writes each line end as CR LF.
std::string InMode(std::string_view text, Mode mode) {
    if (mode == Mode::Binary) {
        return std::string(text);
    }
    std::string converted;
    // Room for one line end in 16 bytes, so 1600 bytes reserve 1700; with more line ends the
    // string simply grows.
    converted.reserve(text.size() + text.size() / 16);
    for (const char c : text) {
        // A line feed gets a carriage return even after an existing one, so CR LF becomes CR CR
        // LF, as in the C library's text mode.
        if (c == '\n') {
            converted += '\r';
        }
        converted += c;
    }
    return converted;
}
#else
constexpr const char* FolderSeparators = "/";
constexpr int MostLinksFollowed = 40;

Target ExamineTarget(const std::string& path, int depth);

// A link that leads nowhere: the file is made where it leads.
Target ExamineLinkEnd(const std::string& link, int depth) {
    char end[PATH_MAX];
    const ssize_t length = readlink(link.c_str(), end, sizeof(end) - 1);
    if (length < 0) {
        return Refuse(SystemReason());
    }
    // readlink adds no terminating null, so the string is built from the returned length.
    std::string next(end, static_cast<std::size_t>(length));
    // A relative link counts from the folder that holds it: cfg/a.cfg pointing to b.cfg gives
    // cfg/b.cfg.
    if (next.front() != '/') {
        const std::size_t slash = link.find_last_of('/');
        next = (slash == std::string::npos ? "" : link.substr(0, slash + 1)) + next;
    }
    // The end may itself be a link that leads nowhere, so it is examined in turn, one level
    // deeper.
    return ExamineTarget(next, depth + 1);
}

Target ExamineTarget(const std::string& path, int depth) {
    // Bounds the recursion through links that lead nowhere: depths 0 to 40 are examined, and 41 is
    // refused with the reason the system gives for a loop.
    if (depth > MostLinksFollowed) {
        return Refuse(std::strerror(ELOOP));
    }
    // The 64-bit form also accepts files whose size would make a 32-bit stat fail.
    struct stat64 status;
    if (stat64(path.c_str(), &status) != 0) {
        if (errno != ENOENT) {
            return Refuse(SystemReason());
        }
        // stat64 looks through links, so ENOENT can mean a missing file or a link to one; lstat64
        // tells the two apart.
        struct stat64 link;
        if (lstat64(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
            return ExamineLinkEnd(path, depth);
        }
        // A missing folder in the path also ends here, and fails later when the new file is
        // created.
        return {Target::Kind::Missing, path, "", 0};
    }
    if (S_ISDIR(status.st_mode)) {
        return Refuse("it is a folder");
    }
    if (S_ISFIFO(status.st_mode)) {
        return Refuse("it is a named pipe");
    }
    if (!S_ISREG(status.st_mode) && !S_ISCHR(status.st_mode) && !S_ISBLK(status.st_mode)) {
        return Refuse("it is not a file");
    }
    // A file the user may not write is refused, as writing it in place was (the effective user's
    // right, as opening it checks).
    if (faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) {
        // Renaming needs rights on the folder alone, so without this refusal a read-only file
        // would be replaced.
        return Refuse(SystemReason());
    }
    if (!S_ISREG(status.st_mode)) {
        return {Target::Kind::Device, path, "", 0};
    }
    char resolved[PATH_MAX];
    // A rename would replace a link itself, so the real name is needed. It also puts the new file
    // in the real file's folder, as a rename cannot cross file systems.
    if (realpath(path.c_str(), resolved) == nullptr) {
        return Refuse(SystemReason());
    }
    // The mask cuts off the type bits: 0100644 becomes 0644.
    return {Target::Kind::Regular, resolved, "", static_cast<unsigned>(status.st_mode & 07777)};
}

// O_EXCL makes a taken name fail with EEXIST, which MakeNewFile answers with another name. The
// umask applies to 0666: with 022 the file gets 0644.
int CreateExclusive(const std::string& path) {
    return open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
}

bool KeepPermissions(int descriptor, unsigned permissions) {
    // Zero, which a missing target carries, leaves the mode that open gave; other values are set
    // in full, regardless of the umask.
    return permissions == 0 || fchmod(descriptor, permissions) == 0;
}

// On success the stream owns the descriptor and closes it; on failure the descriptor stays with
// the caller.
std::FILE* StreamOf(int descriptor) {
    return fdopen(descriptor, "wb");
}

void CloseDescriptor(int descriptor) {
    close(descriptor);
}

std::string RenameOver(const std::string& from, const std::string& to) {
    return MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING) ? "" : SystemReason();
}

// Line ends are a plain line feed here, so the view passes through and still points into the
// caller's text.
std::string_view InMode(std::string_view text, Mode) {
    return text;
}
#endif

// A name no file has yet, in the target's folder: short, so that it fits wherever the target's
// name does.
std::string UnusedName(const std::string& target) {
    // Each thread has its own generator, seeded once, so no lock is needed.
    thread_local std::mt19937 numbers{std::random_device{}()};
    const std::size_t separator = target.find_last_of(FolderSeparators);
    const std::string folder = separator == std::string::npos ? "" : target.substr(0, separator + 1);
    // For cfg/a.cfg and the number 42 this gives cfg/.mox-0000002a.tmp. Whether the name is free
    // is settled by CreateExclusive, not here.
    return folder + Utils::Format(".mox-%08x.tmp", static_cast<unsigned>(numbers()));
}

// The new file: made by this call alone, never through a link planted at its name.
struct NewFile {
    std::string path;
    OwnedFile file;
};

constexpr int NameAttempts = 16;

std::string MakeNewFile(const std::string& target, unsigned permissions, NewFile& made) {
    for (int attempt = 0; attempt < NameAttempts; ++attempt) {
        made.path = UnusedName(target);
        const int descriptor = CreateExclusive(made.path);
        if (descriptor < 0) {
            // Just a taken name is worth another try; an error such as a missing folder would come
            // back with a new name too.
            if (errno == EEXIST) {
                continue;
            }
            return SystemReason();
        }
        if (!KeepPermissions(descriptor, permissions)) {
            // Taken before the clean-up, as closing and removing can overwrite errno.
            const std::string reason = SystemReason();
            CloseDescriptor(descriptor);
            PlatformPath::Remove(made.path);
            return reason;
        }
        made.file.reset(StreamOf(descriptor));
        if (!made.file) {
            const std::string reason = SystemReason();
            CloseDescriptor(descriptor);
            PlatformPath::Remove(made.path);
            return reason;
        }
        return "";
    }
    return "no new file could be made beside it";
}

bool CopyBytes(std::FILE* from, std::FILE* to) {
    char buffer[65536];
    std::size_t read = 0;
    while ((read = std::fread(buffer, 1, sizeof(buffer), from)) > 0) {
        if (std::fwrite(buffer, 1, read, to) != read) {
            return false;
        }
    }
    // fread gives 0 at the end and on an error alike; ferror tells a whole copy from a broken one.
    return std::ferror(from) == 0;
}

// Writes and closes: the close flushes, and its failure is the write's.
std::string WriteAndClose(OwnedFile file, std::string_view bytes) {
    // Writing no bytes succeeds, as 0 equals 0; the empty file of BeginDraft relies on this.
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file.get()) == bytes.size();
    std::string reason = written ? "" : SystemReason();
    // The owner lets go first, so the stream is not closed twice. An earlier write error is kept
    // over one from the close.
    if (std::fclose(file.release()) != 0 && reason.empty()) {
        reason = SystemReason();
    }
    return reason;
}

// The old file's bytes as they are (when appending to one), then the text.
std::string FillNewFile(NewFile& made, const std::string& old, std::string_view bytes) {
    if (!old.empty()) {
        const auto source = Utils::OpenRegularFile(old);
        if (!source) {
            // Closed before returning, as StageBeside then removes the file, and Windows does not
            // delete one that is open this way.
            std::fclose(made.file.release());
            return "the file could not be read";
        }
        if (!CopyBytes(source->file.get(), made.file.get())) {
            const std::string reason = SystemReason();
            std::fclose(made.file.release());
            return reason;
        }
    }
    return WriteAndClose(std::move(made.file), bytes);
}

// A device has no folder to put a new file in: it is written as it is.
std::string WriteInPlace(const std::string& path, std::string_view bytes, bool append) {
    OwnedFile file(PlatformPath::Open(path, append ? "ab" : "wb"));
    return file ? WriteAndClose(std::move(file), bytes) : SystemReason();
}

// A new file beside an examined target, holding the old file's bytes (when appending to one), then
// the given ones; on failure nothing is left.
Outcome StageBeside(const Target& examined, const std::string& old, std::string_view bytes,
                    std::string& staged) {
    NewFile made;
    if (std::string reason = MakeNewFile(examined.path, examined.permissions, made); !reason.empty()) {
        return {reason};
    }
    if (std::string reason = FillNewFile(made, old, bytes); !reason.empty()) {
        PlatformPath::Remove(made.path);
        return {reason};
    }
    // Set on success alone: BeginDraft counts on the name staying unchanged after a failure.
    staged = made.path;
    return {};
}

Outcome Change(const std::string& path, std::string_view text, Mode mode, bool append) {
    const Target target = ExamineTarget(path, 0);
    // On Windows this owns a converted string, elsewhere it is a view of the text; it has to
    // outlive the writes below.
    const auto bytes = InMode(text, mode);
    if (target.kind == Target::Kind::Refused) {
        return {target.failure};
    }
    if (target.kind == Target::Kind::Device) {
        return {WriteInPlace(target.path, bytes, append)};
    }
    // Appending to a missing file has no old bytes to copy and becomes a plain write.
    const bool keepOld = append && target.kind == Target::Kind::Regular;
    Draft draft{"", target.path};
    if (const auto staged = StageBeside(target, keepOld ? target.path : "", bytes, draft.path); !staged) {
        return staged;
    }
    return CompleteDraft(draft);
}

} // namespace

Outcome Replace(const std::string& path, std::string_view text, Mode mode) {
    return Change(path, text, mode, false);
}

Outcome Append(const std::string& path, std::string_view text, Mode mode) {
    return Change(path, text, mode, true);
}

Outcome Stage(const std::string& target, std::string_view bytes, std::string& staged) {
    const Target examined = ExamineTarget(target, 0);
    if (examined.kind == Target::Kind::Refused) {
        return {examined.failure};
    }
    // The caller's own move would put a regular file where the device is.
    if (examined.kind == Target::Kind::Device) {
        return {"it is a device"};
    }
    return StageBeside(examined, "", bytes, staged);
}

Outcome BeginDraft(const std::string& target, Draft& draft) {
    const Target examined = ExamineTarget(target, 0);
    if (examined.kind == Target::Kind::Refused) {
        return {examined.failure};
    }
    // Equal names mark a target written in place, which CompleteDraft and AbandonDraft test for.
    // They also stay equal when staging fails, so abandoning such a draft removes nothing.
    draft = {examined.path, examined.path};
    if (examined.kind == Target::Kind::Device) {
        return {};
    }
    return StageBeside(examined, "", "", draft.path);
}

Outcome CompleteDraft(const Draft& draft) {
    if (draft.path == draft.target) {
        return {};
    }
    std::string reason = RenameOver(draft.path, draft.target);
    if (!reason.empty()) {
        PlatformPath::Remove(draft.path);
    }
    return {reason};
}

void AbandonDraft(const Draft& draft) {
    if (draft.path != draft.target) {
        PlatformPath::Remove(draft.path);
    }
}

std::string CheckWritable(const std::string& path) {
    // Nothing is created, so a full disk or a folder without write rights shows up at the write
    // itself.
    return ExamineTarget(path, 0).failure;
}

RenameResult RenameNoReplace(const std::string& from, const std::string& to) {
    // The move itself decides. A look at the new name beforehand would leave a gap in which a file
    // could appear, so the look comes after a failure and just names the reason.
    if (PlatformPath::Move(from, to, false)) {
        return RenameResult::Renamed;
    }
    std::error_code error;
    // symlink_status does not follow links, so a link that leads nowhere still counts as a taken
    // name.
    return std::filesystem::exists(std::filesystem::symlink_status(PlatformPath::FromName(to), error))
               ? RenameResult::TargetExists
               : RenameResult::Failed;
}

} // namespace Files
