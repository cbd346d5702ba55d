#pragma once
#include <string>
#include <string_view>

// Writing files so that a failure says so and loses nothing. A file that is there already is never
// written in place: a new file with a name of its own is made beside it (exclusively, never through
// a link), written and checked in full, given the old file's mode and renamed over it. Whatever
// step fails, the new file is removed, the old one stays as it was and the reason is returned.
namespace Files {

// As the bytes are, or with the platform's line ends (text mode).
enum class Mode { Binary, Text };

// The end of a write: empty when the file is whole, else why it is not ("it is a folder", or the
// system's reason), for the caller's message.
struct Outcome {
    std::string failure;
    explicit operator bool() const { return failure.empty(); }
};

// The text in place of what the file held. A name the user cannot write, a folder or a named pipe
// is refused (a pipe would hold the game until something reads it); a device (/dev/null) is
// written in place, as nothing else can be.
[[nodiscard]] Outcome Replace(const std::string& path, std::string_view text, Mode mode);
// The text added at the file's end, the same way: a failed write leaves the file as it was.
[[nodiscard]] Outcome Append(const std::string& path, std::string_view text, Mode mode);

// A new file beside `target` holding the bytes, with the target's mode when there is one, for a
// caller that moves it in place itself; `staged` is its name. On failure nothing is left.
[[nodiscard]] Outcome Stage(const std::string& target, std::string_view bytes, std::string& staged);

// The file a writer that opens names itself (the renderer's encoder) writes in place of a target:
// a new empty file beside it, made as Stage makes one, or a device itself, written in place.
struct Draft {
    // The name to write.
    std::string path;
    // Where the new file goes once whole: the target, or where a link at its name leads.
    std::string target;
};

// Refuses what Replace refuses, for the same reasons.
[[nodiscard]] Outcome BeginDraft(const std::string& target, Draft& draft);
// The written draft in the target's place. On failure it is removed and the target stays as it was.
[[nodiscard]] Outcome CompleteDraft(const Draft& draft);
// A draft that failed is removed: the target stays as it was.
void AbandonDraft(const Draft& draft);

// Empty when a file may be written at the name (there is none, or a regular file or device the user
// can write); else why not, as Replace would say.
std::string CheckWritable(const std::string& path);

enum class RenameResult { Renamed, TargetExists, Failed };
// Moves a file to a name no file has: a file at the new name, also one that appears in the
// meantime, is never replaced.
RenameResult RenameNoReplace(const std::string& from, const std::string& to);

} // namespace Files
