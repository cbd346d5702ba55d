#pragma once
#include <string>
#include <string_view>

// Writing files so that a failure says so and loses nothing: every write and the close are
// checked (a full disk often shows only when the buffer is flushed), and a file that is there
// already is changed through a new file beside it, renamed over it once the new file is whole.
namespace Files {

// As the bytes are, or with the platform's line ends (text mode).
enum class Mode { Binary, Text };

// The text in place of what the file held. False when the file cannot be made, a write or the
// close fails; the file the name held before then stays whole. (Where no new file can be made
// beside it, a file is written in place; a device or pipe always is.)
bool Replace(const std::string& path, std::string_view text, Mode mode);
// The text added at the file's end, the same way: a failed write leaves the file as it was.
bool Append(const std::string& path, std::string_view text, Mode mode);

enum class RenameResult { Renamed, TargetExists, Failed };
// Moves a file to a name no file has: a file at the new name, also one that appears in the
// meantime, is never replaced.
RenameResult RenameNoReplace(const std::string& from, const std::string& to);

} // namespace Files
