#include "Utils/Files.hpp"

#include <cstdio>
#include <filesystem>
#include <memory>
#include <system_error>

#include "Utils/PlatformPath.hpp"
#include "Utils/Utils.hpp"

namespace Files {
namespace {

namespace fs = std::filesystem;

using OwnedFile = std::unique_ptr<std::FILE, Utils::FileCloser>;

// The name's new file lies beside the file a link leads to, so that the rename keeps the link.
constexpr const char* NewFileSuffix = ".mox-new";

bool WriteAll(std::FILE* file, std::string_view text) {
    return std::fwrite(text.data(), 1, text.size(), file) == text.size();
}

// Writes and closes: the close flushes, and its failure is the write's.
bool WriteAndClose(OwnedFile file, std::string_view text) {
    const bool written = WriteAll(file.get(), text);
    return std::fclose(file.release()) == 0 && written;
}

OwnedFile Open(const std::string& path, const char* mode) {
    return OwnedFile(PlatformPath::Open(path, mode));
}

const char* WriteMode(Mode mode) {
    return mode == Mode::Binary ? "wb" : "w";
}

const char* AppendMode(Mode mode) {
    return mode == Mode::Binary ? "ab" : "a";
}

// The regular file a name stands for, through its links; empty for a name that is written in
// place: a device, a pipe, a folder or a link that leads nowhere (opening it makes its target).
std::string RegularTarget(const std::string& path, bool& exists) {
    std::error_code error;
    const fs::path name = PlatformPath::FromName(path);
    const fs::file_status link = fs::symlink_status(name, error);
    const fs::file_status status = fs::status(name, error);
    exists = fs::exists(status);
    if (!fs::exists(link)) {
        return path;
    }
    if (!fs::is_regular_file(status)) {
        return "";
    }
    if (!fs::is_symlink(link)) {
        return path;
    }
    const fs::path target = fs::canonical(name, error);
    return error ? "" : PlatformPath::ToName(target);
}

bool CopyBytes(std::FILE* from, std::FILE* to) {
    char buffer[65536];
    std::size_t read = 0;
    while ((read = std::fread(buffer, 1, sizeof(buffer), from)) > 0) {
        if (std::fwrite(buffer, 1, read, to) != read) {
            return false;
        }
    }
    return std::ferror(from) == 0;
}

// The new file, opened for writing in binary: the old file's bytes as they are (when appending to
// one), then the text in its mode.
bool FillNewFile(OwnedFile file, const std::string& newFile, const std::string& old, std::string_view text,
                 Mode mode) {
    if (!old.empty()) {
        const auto source = Utils::OpenRegularFile(old);
        if (!source || !CopyBytes(source->file.get(), file.get())) {
            std::fclose(file.release());
            return false;
        }
    }
    if (mode == Mode::Text) {
        if (std::fclose(file.release()) != 0) {
            return false;
        }
        file = Open(newFile, "a");
        if (!file) {
            return false;
        }
    }
    return WriteAndClose(std::move(file), text);
}

bool InPlace(const std::string& path, std::string_view text, Mode mode, bool append) {
    OwnedFile file = Open(path, append ? AppendMode(mode) : WriteMode(mode));
    return file && WriteAndClose(std::move(file), text);
}

bool Change(const std::string& path, std::string_view text, Mode mode, bool append) {
    bool exists = false;
    const std::string target = RegularTarget(path, exists);
    if (target.empty()) {
        return InPlace(path, text, mode, append);
    }
    const std::string newFile = target + NewFileSuffix;
    OwnedFile file = Open(newFile, "wb");
    if (!file) {
        // No file can be made beside it (a folder that is not writable): as before, in place.
        return InPlace(target, text, mode, append);
    }
    if (!FillNewFile(std::move(file), newFile, append && exists ? target : "", text, mode)) {
        PlatformPath::Remove(newFile);
        return false;
    }
    if (!PlatformPath::Move(newFile, target, true)) {
        PlatformPath::Remove(newFile);
        return false;
    }
    return true;
}

} // namespace

bool Replace(const std::string& path, std::string_view text, Mode mode) {
    return Change(path, text, mode, false);
}

bool Append(const std::string& path, std::string_view text, Mode mode) {
    return Change(path, text, mode, true);
}

RenameResult RenameNoReplace(const std::string& from, const std::string& to) {
    if (PlatformPath::Move(from, to, false)) {
        return RenameResult::Renamed;
    }
    std::error_code error;
    return fs::exists(fs::symlink_status(PlatformPath::FromName(to), error)) ? RenameResult::TargetExists
                                                                             : RenameResult::Failed;
}

} // namespace Files
