/*
 * Checks a release server for a newer plugin build and replaces the installed library with it. Two
 * console commands start a job on a single worker thread, which queries the release JSON, compares
 * version numbers and, for an update, downloads the library, validates its bytes and swaps it in
 * by renames. Requests share one curl handle and header list, made on first use and reset before
 * each request. The worker's stop request silences messages and abandons transfers, and Stop must
 * end the worker before it frees the curl objects.
 */
#include "Updater.hpp"

#include <curl/curl.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "modules/Engine.hpp"
#include "MOX.hpp"
#include "Utils/Clock.hpp"
#include "Utils/Command.hpp"
#include "Utils/Console.hpp"
#include "Utils/Files.hpp"
#include "Utils/GameThread.hpp"
#include "Utils/LazyLibraries.hpp"
#include "Utils/PlatformPath.hpp"
#include "Utils/PluginImage.hpp"
#include "Utils/Utils.hpp"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

// wincrypt.h needs windows.h first
#include <wincrypt.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace Updater {

namespace {

constexpr const char* latestPath = "/repos/qzon/Quillmark/releases/latest";
constexpr const char* releasesPath = "/repos/qzon/Quillmark/releases";
// Serves twice: the release asset must carry exactly this name to be found, and the temporary
// download file is named after it.
constexpr const char* assetName = "mox.dll";
constexpr const char* oldFileName = "mox.dll.old-auto";
// Seconds for a whole transfer, connecting included, since both timeouts go to CURLOPT_TIMEOUT.
constexpr long queryTimeout = 10;
constexpr long downloadTimeout = 60;
constexpr long maxRedirects = 8;
// No release document comes near these; an answer beyond them is not one.
constexpr std::size_t maxTextSize = 16 << 20;

// One worker for both commands, so a check and an update do not overlap on the curl state below,
// which has no lock.
Clock::Thread worker;
// The running worker's stop request; read by that worker alone.
const Clock::StopState* workerStop = nullptr;

// The handle and the headers live from the first request until Stop. libcurl keeps only a pointer
// to the header list and to the error buffer, so both must outlive each transfer.
CURL* handle = nullptr;
curl_slist* headers = nullptr;
// Set when curl's objects could not be made, so that later requests fail at once; Stop clears it.
// A library that did not load leaves it unset, and the next request tries again.
bool handleFailed = false;
char transferError[CURL_ERROR_SIZE];

// False when no worker runs, because the pointer is set only for the duration of a job.
bool Stopping() {
    return workerStop != nullptr && workerStop->Requested();
}

// Nothing more is said once the plugin is unloading.
template <typename... Args>
void Say(const char* format, Args... args) {
    if (!Stopping()) {
        console->Print(format, args...);
    }
}

// An unset variable and an empty one both come back as an empty string, which CurrentSettings
// replaces with a default for the API address and the version.
std::string Setting(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

// A nonzero result makes libcurl end the transfer with an error. libcurl also calls this while no
// data moves, so a stalled server does not hold up unloading until the timeout.
int AbandonWhenStopping(void*, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return Stopping() ? 1 : 0;
}

// libcurl may deliver the body in many pieces, so each is appended. Returning fewer bytes than
// were offered makes libcurl fail the transfer.
std::size_t AppendText(char* data, std::size_t size, std::size_t count, void* target) {
    auto& text = *static_cast<std::string*>(target);
    const std::size_t bytes = size * count;
    // Subtracting keeps the test free of overflow, as the text never exceeds the cap. With
    // 16777000 bytes held of 16777216, a piece of 216 still fits and one of 217 ends the transfer.
    if (bytes > maxTextSize - text.size()) {
        return 0;
    }
    text.append(data, bytes);
    return bytes;
}

// The download's file and what has come so far: the cap is counted here, as the bytes arrive,
// since libcurl's own size limit knows no length for a chunked answer.
struct DownloadTarget {
    std::FILE* file;
    std::uint64_t maxBytes;
    std::uint64_t received = 0;
};

// Counts a piece before writing it, so the piece that would cross the cap is not written at all. A
// short write, as on a full disk, also returns less than was offered and fails the transfer.
std::size_t WriteToFile(char* data, std::size_t size, std::size_t count, void* target) {
    auto& download = *static_cast<DownloadTarget*>(target);
    const std::size_t bytes = size * count;
    download.received += bytes;
    if (download.received > download.maxBytes) {
        return 0;
    }
    return std::fwrite(data, 1, bytes, download.file);
}

// The whole file, read through the handle that wrote it.
bool ReadBack(std::FILE* file, std::vector<std::uint8_t>& bytes) {
    // The flush and the seek are required between writing and reading on one stream. They also
    // bring out write errors that buffering had held back.
    if (std::fflush(file) != 0 || std::fseek(file, 0, SEEK_END) != 0) {
        return false;
    }
    const long size = std::ftell(file);
    if (size < 0 || std::fseek(file, 0, SEEK_SET) != 0) {
        return false;
    }
    bytes.resize(static_cast<std::size_t>(size));
    return std::fread(bytes.data(), 1, bytes.size(), file) == bytes.size();
}

#ifdef _WIN32
// The system's root certificates as one PEM text. Without certificates of its own, libcurl leaves
// Schannel to check the server's certificate, which wine's Schannel (and so the game under Proton)
// does not do; given them, libcurl checks the chain and the host name itself, on every system alike.
std::string SystemRoots() {
    std::string pem;
    HCERTSTORE store = CertOpenSystemStoreA(0, "ROOT");
    if (store == nullptr) {
        return pem;
    }
    // Each enumeration call frees the certificate passed in as the previous one, so the body must
    // not free it, and continue is fine because the loop header still hands it on. The last call
    // returns null with nothing left to free.
    for (PCCERT_CONTEXT certificate = CertEnumCertificatesInStore(store, nullptr); certificate != nullptr;
         certificate = CertEnumCertificatesInStore(store, certificate)) {
        // The first conversion only asks for the length, which counts the terminating null. The
        // second writes the text and sets the length without it, so the resize drops that null and
        // the PEM blocks join cleanly.
        DWORD size = 0;
        if (!CryptBinaryToStringA(certificate->pbCertEncoded, certificate->cbCertEncoded,
                                  CRYPT_STRING_BASE64HEADER, nullptr, &size)) {
            continue;
        }
        std::string text(size, '\0');
        if (CryptBinaryToStringA(certificate->pbCertEncoded, certificate->cbCertEncoded,
                                 CRYPT_STRING_BASE64HEADER, text.data(), &size)) {
            text.resize(size);
            pem += text;
        }
    }
    CertCloseStore(store, 0);
    return pem;
}
#endif

// A configured file replaces the system's roots instead of adding to them. Must follow the reset
// in InitRequests, which would wipe the option.
bool TrustCertificates(const std::string& caFile) {
    if (!caFile.empty()) {
        return curl_easy_setopt(handle, CURLOPT_CAINFO, caFile.c_str()) == CURLE_OK;
    }
#ifdef _WIN32
    std::string roots = SystemRoots();
    // CURL_BLOB_COPY makes libcurl take its own copy, needed because the text dies with this
    // function while the transfer runs later.
    curl_blob blob{roots.data(), roots.size(), CURL_BLOB_COPY};
    return curl_easy_setopt(handle, CURLOPT_CAINFO_BLOB, &blob) == CURLE_OK;
#else
    return true;
#endif
}

// Creates the handle once and reports success at once on later calls. curl's functions may be
// called only after the lazy load has succeeded, so that test comes first.
bool CreateHandle() {
    if (handle != nullptr) {
        return true;
    }
    if (handleFailed || !LazyLibraries::Load(LazyLibraries::Group::Curl)) {
        return false;
    }
    handle = curl_easy_init();
    curl_slist* accept = curl_slist_append(nullptr, "Accept: application/vnd.github.v3+json");
    curl_slist* both = accept != nullptr ? curl_slist_append(accept, "User-Agent: Quillmark") : nullptr;
    if (handle == nullptr || both == nullptr) {
        // Freeing the first list is enough: appending returns the same head, so it covers both
        // entries if only the handle failed. Both cleanup calls accept null.
        curl_slist_free_all(accept);
        curl_easy_cleanup(handle);
        handle = nullptr;
        handleFailed = true;
        return false;
    }
    headers = both;
    return true;
}

// The transfer, and the status it must have: an error page is no answer.
bool Perform() {
    // libcurl fills the buffer only for some errors. Emptying it keeps an earlier request's
    // message from being shown and lets the generic text for the code step in.
    transferError[0] = '\0';
    const CURLcode result = curl_easy_perform(handle);
    if (result != CURLE_OK) {
        if (!Stopping()) {
            console->DevWarning("MOX: update transfer failed: %s\n",
                                transferError[0] != '\0' ? transferError : curl_easy_strerror(result));
        }
        return false;
    }
    // Redirects are followed, so this is the status of the last answer, not of a redirect on the
    // way.
    long status = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    if (status != 200) {
        console->DevWarning("MOX: update server answered with status %ld\n", status);
        return false;
    }
    return true;
}

// Returns null for a missing key and for a value that is not an object, so an unexpected document
// needs no exceptions. The pointer leads into the document and is valid only as long as that is.
const nlohmann::json* Member(const nlohmann::json& object, const char* key) {
    if (!object.is_object()) {
        return nullptr;
    }
    auto found = object.find(key);
    return found != object.end() ? &*found : nullptr;
}

// A missing member, or one that is not a string, reads as empty. The result is a copy and may
// outlive the document.
std::string TextOf(const nlohmann::json& object, const char* key) {
    const auto* member = Member(object, key);
    return member != nullptr && member->is_string() ? member->get_ref<const std::string&>() : std::string();
}

// Reads digits from the given position and leaves it on the first other character. With no digit
// there the result is 0 and the position does not move, so a caller that needs a digit must
// compare positions.
std::optional<std::uint32_t> ReadNumber(std::string_view text, std::size_t& at) {
    std::uint64_t value = 0;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
        value = value * 10 + static_cast<std::uint64_t>(text[at] - '0');
        // Checked after each digit, so the 64-bit value cannot overflow: 4294967295 passes, while
        // 4294967296 is refused.
        if (value > 0xFFFFFFFFu) {
            return std::nullopt;
        }
        ++at;
    }
    return static_cast<std::uint32_t>(value);
}

void RemoveFile(const std::filesystem::path& path) {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
}

void Quit() {
    if (engine != nullptr) {
        engine->ExecuteCommand("quit", false);
    }
}

// Steps 3 to 7 of an update, once the release is known and wanted.
bool DownloadAndInstall(const std::string& tag, const std::string& address) {
    // Both paths are settled before anything is fetched; an empty one means it could not be
    // determined, and the update ends there.
    const std::filesystem::path own = Utils::OwnModulePath();
    const std::filesystem::path temporary = TempPath(assetName);
    if (own.empty() || temporary.empty()) {
        return false;
    }
    Say("Downloading MOX %s...\n", tag.c_str());
    std::vector<std::uint8_t> image;
    const bool downloaded = Download(address, temporary, image);
    // The file goes whether or not the download succeeded. What is validated and installed is the
    // image in memory, so the file is not read again.
    RemoveFile(temporary);
    if (!downloaded) {
        return false;
    }
    if (!PluginImage::IsLoadablePlugin(image, Stopping)) {
        Say("The downloaded file is not a MOX plugin library\n");
        return false;
    }
    return Install(image, own, oldFileName);
}

// Set while a check or an update runs; its last step clears it.
std::atomic<bool> workerBusy{false};

// The game thread never waits for a transfer: while one runs, a second command is refused.
void RunOnWorker(std::function<void()> job) {
    if (workerBusy) {
        console->Print("A check for updates is already running\n");
        return;
    }
    // An ended worker: the join does not wait.
    worker.Join();
    // Set before the thread starts, so the job's own clearing cannot come first and be
    // overwritten.
    workerBusy = true;
    worker = Clock::Start([job = std::move(job)](const Clock::StopState& stop) {
        workerStop = &stop;
        // The game must survive whatever goes wrong here.
        try {
            job();
        } catch (const std::exception&) {
            Say("An error occurred\n");
        }
        // The stop pointer refers to the thread's own state and must be cleared before the job
        // counts as finished. Once the busy flag falls, the next command may join this thread and
        // start another.
        workerStop = nullptr;
        workerBusy = false;
    });
}

// Declared ahead because the command objects need the functions, while the functions print the
// help text of those objects.
void CheckUpdateCommand(const CommandArgs& args);
void UpdateCommand(const CommandArgs& args);

} // namespace

} // namespace Updater

MOX_COMMAND(mox_check_update, "mox_check_update", Updater::CheckUpdateCommand,
            "mox_check_update [release|pre] - check whether the latest version of MOX is "
            "being used\n");
MOX_COMMAND(mox_update, "mox_update", Updater::UpdateCommand,
            "mox_update [release|pre] [exit] [force] - update MOX to the latest version. If exit "
            "is given, exit the game upon successful update; if force is given, always "
            "re-install, even if it may be a downgrade\n");

namespace Updater {

namespace {

void CheckUpdateCommand(const CommandArgs& args) {
    if (args.ArgC() > 2) {
        console->Print("%s", mox_check_update.Help());
        return;
    }
    // The count includes the command's own name, so 2 means one argument. Anything other than
    // "pre" selects the release channel.
    const bool pre = args.ArgC() == 2 && std::strcmp(args[1], "pre") == 0;
    RunOnWorker([pre] { Check(pre); });
}

void UpdateCommand(const CommandArgs& args) {
    bool pre = false;
    bool exit = false;
    bool force = false;
    // Words may come in any order, and the later of "pre" and "release" wins. An unknown word ends
    // the command before a job is started.
    for (int i = 1; i < args.ArgC(); ++i) {
        const std::string_view argument = args[i];
        if (argument == "pre" || argument == "release") {
            pre = argument == "pre";
        } else if (argument == "exit") {
            exit = true;
        } else if (argument == "force") {
            force = true;
        } else {
            console->Print("Invalid argument '%s'\n", args[i]);
            console->Print("%s", mox_update.Help());
            return;
        }
    }
    RunOnWorker([pre, exit, force] { Update(pre, exit, force); });
}

} // namespace

// Reads the environment on every call, so a changed variable takes effect with the next request or
// comparison.
Settings CurrentSettings() {
    Settings settings{Setting(ApiVariable), Setting(CaFileVariable), Setting(VersionVariable)};
    if (settings.api.empty()) {
        settings.api = DefaultApi;
    }
    if (settings.version.empty()) {
        settings.version = MOX::version;
    }
    return settings;
}

// Accepts one to six numbers separated by dots, then optionally "-pre" and a number, and nothing
// after that. "1.12.5-pre3" gives the parts 1, 12, 5, 0, 0, 0 and pre-release 3.
// "1.12.5-pre3-3-gc604ab1" is refused, because text remains after the 3.
std::optional<Version> ParseVersion(std::string_view text) {
    Version version{};
    version.pre = Version::NoPreRelease;
    std::size_t at = 0;
    for (int part = 0; part < 6; ++part) {
        auto number = ReadNumber(text, at);
        if (!number) {
            return std::nullopt;
        }
        version.parts[part] = *number;
        if (at == text.size() || text[at] != '.') {
            break;
        }
        // A dot after the sixth number would announce a seventh, for which there is no place.
        if (part == 5) {
            return std::nullopt;
        }
        ++at;
    }
    if (at == text.size()) {
        return version;
    }
    constexpr std::string_view marker = "-pre";
    if (text.substr(at, marker.size()) != marker) {
        return std::nullopt;
    }
    at += marker.size();
    const std::size_t digits = at;
    auto pre = ReadNumber(text, at);
    // Comparing positions refuses a bare "-pre", which would otherwise read as pre-release 0.
    if (!pre || at == digits || at != text.size()) {
        return std::nullopt;
    }
    version.pre = *pre;
    return version;
}

// Compares part by part, and the first difference decides: 1.13 is newer than 1.12.5 because 13
// exceeds 12. Parts left out are 0, so 1.12 equals 1.12.0. A version that cannot be parsed on
// either side gives false.
bool IsNewer(std::string_view tag, std::string_view own) {
    const auto current = ParseVersion(own);
    if (!current) {
        Say("Cannot compare version numbers on non-release version\n");
        return false;
    }
    const auto latest = ParseVersion(tag);
    if (!latest) {
        return false;
    }
    for (int part = 0; part < 6; ++part) {
        if (latest->parts[part] != current->parts[part]) {
            return latest->parts[part] > current->parts[part];
        }
    }
    // Reached only with equal parts. Here a final release is ranked against its pre-releases by
    // the value of NoPreRelease alone, so changing that constant changes the order.
    return current->pre < latest->pre;
}

bool IsNewer(std::string_view tag) {
    return IsNewer(tag, CurrentSettings().version);
}

// The address must be empty on entry: it is written only when a matching asset is found, and the
// result is judged by it. The name may be filled in even when the result is false.
bool ReadRelease(std::string_view text, bool pre, std::string& name, std::string& address) {
    // With exceptions turned off, malformed text yields a discarded value, which is tested next.
    const auto document = nlohmann::json::parse(text, nullptr, false);
    if (document.is_discarded()) {
        return false;
    }
    const nlohmann::json* release = &document;
    // The pre-release query returns a list, of which the first entry is taken; the other query
    // returns a single release object.
    if (pre) {
        if (!document.is_array() || document.empty()) {
            return false;
        }
        release = &document.front();
    }
    name = TextOf(*release, "tag_name");
    if (name.empty()) {
        return false;
    }
    const auto* assets = Member(*release, "assets");
    if (assets == nullptr || !assets->is_array()) {
        return false;
    }
    for (const auto& asset : *assets) {
        if (TextOf(asset, "name") == assetName) {
            address = TextOf(asset, "browser_download_url");
            break;
        }
    }
    return !address.empty();
}

bool GetReleaseInfo(std::string& name, std::string& address, bool pre) {
    const std::string text = FetchText(CurrentSettings().api + (pre ? releasesPath : latestPath));
    return !text.empty() && ReadRelease(text, pre, name, address);
}

// Prepares the shared handle for one request; the caller then adds its write function and target
// and calls Perform. Only https is allowed, for redirects too, so a configured API address must
// use it as well. If any option is refused the request is not made, so it cannot run with checks
// missing.
bool InitRequests(const std::string& address, long timeoutSeconds) {
    if (!CreateHandle()) {
        return false;
    }
    // Options of an earlier request (its write target, above all) must not carry over.
    curl_easy_reset(handle);
    const std::string caFile = CurrentSettings().caFile;
    bool set = curl_easy_setopt(handle, CURLOPT_URL, address.c_str()) == CURLE_OK &&
               curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "https") == CURLE_OK &&
               curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "https") == CURLE_OK &&
               curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L) == CURLE_OK &&
               curl_easy_setopt(handle, CURLOPT_MAXREDIRS, maxRedirects) == CURLE_OK &&
               curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK &&
               curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK &&
               curl_easy_setopt(handle, CURLOPT_TIMEOUT, timeoutSeconds) == CURLE_OK &&
               curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers) == CURLE_OK &&
               curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, transferError) == CURLE_OK &&
               // The progress callback, not a meter: it abandons the transfer when the plugin unloads.
               curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L) == CURLE_OK &&
               curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, AbandonWhenStopping) == CURLE_OK;
    return set && TrustCertificates(caFile);
}

// Returns an empty string for every failure, so an empty body counts as one too. The write target
// is a local, which the next request's reset removes from the handle.
std::string FetchText(const std::string& address) {
    std::string text;
    if (!InitRequests(address, queryTimeout) ||
        curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, AppendText) != CURLE_OK ||
        curl_easy_setopt(handle, CURLOPT_WRITEDATA, &text) != CURLE_OK) {
        return {};
    }
    return Perform() ? text : std::string();
}

bool Download(const std::string& address, const std::filesystem::path& path, std::vector<std::uint8_t>& bytes,
              std::uint64_t maxBytes) {
    if (!InitRequests(address, downloadTimeout)) {
        return false;
    }
    DownloadTarget target{CreateNew(path), maxBytes};
    if (target.file == nullptr) {
        return false;
    }
    // An announced length beyond the cap is refused before any byte comes.
    const bool downloaded =
        curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, WriteToFile) == CURLE_OK &&
        curl_easy_setopt(handle, CURLOPT_WRITEDATA, &target) == CURLE_OK &&
        curl_easy_setopt(handle, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(maxBytes)) == CURLE_OK &&
        Perform() && ReadBack(target.file, bytes);
    // Closes the file on every path, and a failing close turns the download into a failure even if
    // all bytes were read back.
    return std::fclose(target.file) == 0 && downloaded;
}

std::filesystem::path TempPath(const std::string& name) {
    std::error_code error;
    const std::filesystem::path folder = std::filesystem::temp_directory_path(error);
    if (error) {
        return {};
    }
    // A link counts as taken even when it leads nowhere.
    std::filesystem::path candidate = folder / name;
    for (int suffix = 0;
         std::filesystem::symlink_status(candidate, error).type() != std::filesystem::file_type::not_found;
         ++suffix) {
        if (error) {
            return {};
        }
        candidate = folder / (name + "_" + std::to_string(suffix));
    }
    return candidate;
}

std::FILE* CreateNew(const std::filesystem::path& path) {
#ifdef _WIN32
    // Exclusive creation fails if the name exists, so an existing file is neither opened nor
    // truncated. Binary mode keeps Windows from altering line-end bytes in the library.
    const int descriptor =
        _wopen(path.c_str(), _O_RDWR | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
    std::FILE* file = descriptor < 0 ? nullptr : _fdopen(descriptor, "w+b");
    // Once wrapped, the descriptor belongs to the stream and fclose closes it. Only when wrapping
    // fails must it be closed here.
    if (descriptor >= 0 && file == nullptr) {
        _close(descriptor);
    }
#else
    // Mode 0600 keeps the download private to the user while it lies in the shared temporary
    // folder.
    const int descriptor = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    std::FILE* file = descriptor < 0 ? nullptr : fdopen(descriptor, "w+b");
    if (descriptor >= 0 && file == nullptr) {
        close(descriptor);
    }
#endif
    return file;
}

bool Install(std::span<const std::uint8_t> image, const std::filesystem::path& own,
             const std::filesystem::path& old) {
    // Made beside the installed file with its mode: the plugin keeps its execute bit. The file is
    // named as the engine names files, which a folder's name may not fit.
    bool exact = false;
    const std::string name = PlatformPath::ToName(own, &exact);
    std::string staged;
    const std::string_view bytes(reinterpret_cast<const char*>(image.data()), image.size());
    // A path that does not convert exactly would name a different file, so nothing is staged for
    // it and the failure carries the reason.
    const Files::Outcome written =
        exact ? Files::Stage(name, bytes, staged)
              : Files::Outcome{"its path holds characters the system's code page lacks"};
    if (!written) {
        Say("Cannot write the new version beside %s: %s\n", name.c_str(), written.failure.c_str());
        return false;
    }
    return SwapIn(PlatformPath::FromName(staged), own, old);
}

// Two renames replace the library: the installed file moves aside, then the staged one takes its
// name. A loaded library can be renamed on Windows but not overwritten, hence the detour. A
// failure at either step removes the staged file.
bool SwapIn(const std::filesystem::path& staged, const std::filesystem::path& own,
            const std::filesystem::path& old) {
    Say("Deleting old version...\n");
    // Left by an earlier update; while that file is still loaded it cannot go, and the move fails.
    RemoveFile(old);
    std::error_code error;
    std::filesystem::rename(own, old, error);
    if (error) {
        RemoveFile(staged);
        return false;
    }
    Say("Installing...\n");
    std::filesystem::rename(staged, own, error);
    if (error) {
        std::error_code ignored;
        // The installed name is vacant at this point, so the old library is moved back; otherwise
        // the next start would find no plugin.
        std::filesystem::rename(old, own, ignored);
        RemoveFile(staged);
        return false;
    }
    return true;
}

void Check(bool pre) {
    Say("Querying for latest version...\n");
    std::string name;
    std::string address;
    if (!GetReleaseInfo(name, address, pre)) {
        Say("An error occurred\n");
        return;
    }
    Say("Latest version is %s\n", name.c_str());
    if (IsNewer(name)) {
        Say("Update with mox_update, or at %s\n", address.c_str());
    } else {
        Say("You're all up-to-date!\n");
    }
}

void Update(bool pre, bool exit, bool force) {
    Say("Querying for latest version...\n");
    std::string name;
    std::string address;
    if (!GetReleaseInfo(name, address, pre)) {
        Say("An error occurred\n");
        return;
    }
    // Force skips the comparison altogether, which also permits downgrades and updates from a
    // version that cannot be parsed.
    if (!force && !IsNewer(name)) {
        Say("You're already up-to-date!\n");
        return;
    }
    if (!DownloadAndInstall(name, address)) {
        Say("An error occurred\n");
        return;
    }
    Say("Success! You should now restart your game.\n");
    if (exit) {
        // The engine's command buffer belongs to the game's thread.
        GameThread::Post(Quit);
    }
}

void Stop() {
    // The worker must end before anything is freed, since a running transfer uses the handle and
    // the headers without a lock.
    worker.Stop();
    workerBusy = false;
    // Without a handle curl was never needed, and is not opened now just to free nothing.
    if (handle != nullptr) {
        // The handle goes before the list, because its options still point to the headers.
        // Resetting both to null lets a later request create them anew.
        curl_easy_cleanup(handle);
        handle = nullptr;
    }
    if (headers != nullptr) {
        curl_slist_free_all(headers);
        headers = nullptr;
    }
    handleFailed = false;
}

} // namespace Updater
