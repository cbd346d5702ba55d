#pragma once
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Asks the release service for the newest release of the plugin, compares its version with this
// one's and, on request, puts the release's DLL in place of the running one. Transfers run on one
// worker thread, so that the game does not stall; the engine is only driven from its own thread.
namespace Updater {

struct Version {
    static constexpr std::uint32_t NoPreRelease = 0xFFFFFFFF;

    std::uint32_t parts[6];
    // A release sorts after every pre-release of the same numbers.
    std::uint32_t pre;
};

// Where the release service is, which certificates are trusted and which version this plugin is.
// Only tests change them, through the environment; an empty text means the default.
struct Settings {
    std::string api;
    std::string caFile;
    std::string version;
};
constexpr const char* ApiVariable = "MOX_UPDATER_API";
constexpr const char* CaFileVariable = "MOX_UPDATER_CA_FILE";
constexpr const char* VersionVariable = "MOX_UPDATER_VERSION";
constexpr const char* DefaultApi = "https://api.github.com";
Settings CurrentSettings();

// Up to six dot-separated numbers, then optionally "-pre" and a number; nothing else.
std::optional<Version> ParseVersion(std::string_view text);
bool IsNewer(std::string_view tag, std::string_view own);
bool IsNewer(std::string_view tag);

// A release document (or, for the pre-release channel, the list of releases, newest first): its tag
// and the address of its mox.dll asset. Fields of the wrong type read as missing.
bool ReadRelease(std::string_view text, bool pre, std::string& name, std::string& address);
bool GetReleaseInfo(std::string& name, std::string& address, bool pre);

// HTTPS only, for requests and redirects, with the certificate and the host name checked; an answer
// counts only with status 200.
bool InitRequests(const std::string& address, long timeoutSeconds);
std::string FetchText(const std::string& address);
// Downloads into a file it creates at `path` and gives the file's bytes as read back through the
// same handle; an answer that passes `maxBytes` is a failure.
constexpr std::uint64_t MaxDownloadSize = 256 << 20;
bool Download(const std::string& address, const std::filesystem::path& path, std::vector<std::uint8_t>& bytes,
              std::uint64_t maxBytes = MaxDownloadSize);
// The first free name of the temporary folder: `name`, then `name` with "_0", "_1" and so on.
std::filesystem::path TempPath(const std::string& name);
// A new file, open for reading and writing; none when anything is at the path already, a link
// included, so that a file or link another user put in a shared folder is never written through.
std::FILE* CreateNew(const std::filesystem::path& path);

// Writes the new image completely beside `own` first; only then moves `own` to `old` and the new file
// into its place. On failure `own` is left, or put back, as it was.
bool Install(std::span<const std::uint8_t> image, const std::filesystem::path& own,
             const std::filesystem::path& old);
// The moves alone, once the new file is complete at `staged`.
bool SwapIn(const std::filesystem::path& staged, const std::filesystem::path& own,
            const std::filesystem::path& old);

void Check(bool pre);
void Update(bool pre, bool exit, bool force);

// Ends the worker (a transfer under way is abandoned) and frees the transfer handle.
void Stop();

} // namespace Updater
