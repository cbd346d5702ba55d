// mox_check_update and mox_update against a local release service over HTTPS (tests/tools/
// release_server.py, which runs this program with its addresses in the environment), on a copy of
// the plugin in a game folder of its own, since an update replaces the file.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>

// wincrypt.h needs windows.h first
#include <wincrypt.h>
#endif

#include "host/Host.hpp"
#include "support/Environment.hpp"
#include "support/PluginInTestbed.hpp"
#include "support/TestbedProcess.hpp"

namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

class UpdaterServer : public testing::Test {
protected:
    void SetUp() override {
        server = support::Environment("MOX_TEST_RELEASE_SERVER");
        if (server.empty()) {
            GTEST_SKIP() << "no release server: the test runs through tests/tools/release_server.py";
        }
        folder = support::FreshFolder("mox-updater-game");
        game = folder / "Portal 2";
        temporary = folder / "temp";
        fs::create_directories(game / "portal2");
        fs::create_directories(temporary);
        plugin = game / "portal2" / "mox.dll";
        fs::copy_file(MOX_DLL_PATH, plugin);
        original = support::ReadBytes(plugin);
        temporaryFolder.emplace(temporary);
        // the game runs in its root folder, where the old file is put
        formerFolder = fs::current_path();
        fs::current_path(game);
        ASSERT_TRUE(testbed.host.LoadPlugin(plugin.string()));
    }

    void TearDown() override {
        if (server.empty()) {
            return;
        }
        // The plugin's own lines say only "An error occurred": the reason is in its developer lines.
        if (HasFailure()) {
            std::cout << "the console said:\n";
            for (const auto& line : testbed.host.Log()) {
                std::cout << "  " << line.function << ": " << line.text;
            }
        }
        testbed.host.UnloadPlugin();
        fs::current_path(formerFolder);
        temporaryFolder.reset();
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }

    // The plugin's lines for a console line run against a scenario of the service, once the worker
    // has ended. An empty version leaves the built-in one; without a certificate file the test
    // authority is trusted, with an empty one the system's certificates are.
    Lines Run(const std::string& line, const std::string& scenario, const std::string& version = "",
              const std::string& api = "", std::optional<std::string> caFile = std::nullopt) {
        support::ScopedEnvironment apiSetting("MOX_UPDATER_API",
                                              (api.empty() ? server : api) + "/" + scenario);
        support::ScopedEnvironment caSetting("MOX_UPDATER_CA_FILE",
                                             caFile.value_or(support::Environment("MOX_TEST_RELEASE_CA")));
        support::ScopedEnvironment versionSetting("MOX_UPDATER_VERSION", version);
        testbed.Mark();
        testbed.host.Execute(line);
        // the host's clock moves only once every plugin thread sleeps or has ended
        testbed.host.AdvanceTime(1);
        return testbed.PluginPrints();
    }

    // Runs mox_update and waits until its download has begun. The release service is real: the
    // download starts once its answers have come. (The log is not read meanwhile, as the worker may
    // be writing it.)
    bool StartDownload() {
        testbed.Mark();
        testbed.host.Execute("mox_update");
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!fs::exists(temporary / "mox.dll") && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::yield();
        }
        return fs::exists(temporary / "mox.dll");
    }

    void ExpectUnchanged(const std::string& what) {
        EXPECT_EQ(support::ReadBytes(plugin), original) << what;
        EXPECT_FALSE(fs::exists(game / "mox.dll.old-auto")) << what;
        EXPECT_FALSE(fs::exists(fs::path(plugin) += ".new")) << what;
        EXPECT_TRUE(fs::is_empty(temporary)) << what;
    }

    std::string server;
    fs::path folder;
    fs::path game;
    fs::path temporary;
    fs::path plugin;
    fs::path formerFolder;
    std::vector<std::uint8_t> original;
    std::optional<support::ScopedTemporaryFolder> temporaryFolder;
    support::PluginInTestbed testbed;
};

const std::string querying = "Querying for latest version...\n";

TEST_F(UpdaterServer, CheckTellsWhetherTheLatestReleaseIsNewer) {
    const std::string newer = "Update with mox_update, or at " + server + "/assets/good/mox.dll\n";
    const std::string latest = "Latest version is 1.12.6\n";
    const std::string upToDate = "You're all up-to-date!\n";
    EXPECT_EQ(Run("mox_check_update", "good", "1.12.5"), (Lines{querying, latest, newer}));
    EXPECT_EQ(Run("mox_check_update", "good", "1.12.6-pre9"), (Lines{querying, latest, newer}));
    EXPECT_EQ(Run("mox_check_update release", "good", "1.12.6"), (Lines{querying, latest, upToDate}));
    EXPECT_EQ(Run("mox_check_update", "good", "1.13"), (Lines{querying, latest, upToDate}));
    EXPECT_EQ(Run("mox_check_update", "good"),
              (Lines{querying, latest, "Cannot compare version numbers on non-release version\n", upToDate}));
    EXPECT_EQ(Run("mox_check_update pre", "good", "1.12.6"),
              (Lines{querying, "Latest version is 1.12.7-pre2\n", newer}));
    ExpectUnchanged("check");
}

TEST_F(UpdaterServer, CheckFailuresReportAnError) {
    EXPECT_EQ(Run("mox_check_update", "missing", "1.12.5"), (Lines{querying, "An error occurred\n"}));
    EXPECT_EQ(Run("mox_check_update pre", "empty", "1.12.5"), (Lines{querying, "An error occurred\n"}));
    EXPECT_EQ(Run("mox_check_update", "wrong-type", "1.12.5"), (Lines{querying, "An error occurred\n"}));
}

TEST_F(UpdaterServer, UpdateInstallsANewerReleaseBesideTheOldFile) {
    EXPECT_EQ(Run("mox_update", "good", "1.12.5"),
              (Lines{querying, "Downloading MOX 1.12.6...\n", "Deleting old version...\n", "Installing...\n",
                     "Success! You should now restart your game.\n"}));
    EXPECT_EQ(support::ReadBytes(plugin), support::ReadBytes(support::Environment("MOX_TEST_RELEASE_ASSET")));
    EXPECT_EQ(support::ReadBytes(game / "mox.dll.old-auto"), original);
    EXPECT_FALSE(fs::exists(fs::path(plugin) += ".new"));
    EXPECT_TRUE(fs::is_empty(temporary));
    EXPECT_FALSE(testbed.host.QuitRequested());
}

TEST_F(UpdaterServer, UpdateLeavesAnEqualOrOlderReleaseUnlessForced) {
    for (const char* version : {"1.12.6", "1.12.7"}) {
        EXPECT_EQ(Run("mox_update", "good", version), (Lines{querying, "You're already up-to-date!\n"}));
        ExpectUnchanged(version);
    }
    EXPECT_EQ(Run("mox_update", "good"),
              (Lines{querying, "Cannot compare version numbers on non-release version\n",
                     "You're already up-to-date!\n"}));
    ExpectUnchanged("built-in version");
    // the last channel given counts
    const Lines forced = Run("mox_update pre release force", "good", "1.12.7");
    ASSERT_EQ(forced.size(), 5u);
    EXPECT_EQ(forced[1], "Downloading MOX 1.12.6...\n");
    EXPECT_EQ(support::ReadBytes(plugin), support::ReadBytes(support::Environment("MOX_TEST_RELEASE_ASSET")));
}

TEST_F(UpdaterServer, ExitQuitsFromTheGameThread) {
    const std::size_t executed = testbed.host.ExecutionLog().size();
    EXPECT_EQ(Run("mox_update exit", "good", "1.12.5").back(),
              "Success! You should now restart your game.\n");
    EXPECT_FALSE(testbed.host.QuitRequested());
    testbed.host.RunFrames(1);
    EXPECT_TRUE(testbed.host.QuitRequested());
    const Lines lines = testbed.ExecutedSince(executed);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "quit @-1"), lines.end());
    EXPECT_EQ(testbed.CountNew("Cbuf_AddText"), 0);
}

// The worker is stopped when the plugin unloads: its transfer is abandoned, nothing is installed and
// nothing of the plugin runs after its library is gone.
TEST_F(UpdaterServer, UnloadingAbandonsADownloadUnderWay) {
    support::ScopedEnvironment api("MOX_UPDATER_API", server + "/slow");
    support::ScopedEnvironment ca("MOX_UPDATER_CA_FILE", support::Environment("MOX_TEST_RELEASE_CA"));
    support::ScopedEnvironment version("MOX_UPDATER_VERSION", "1.12.5");
    ASSERT_TRUE(StartDownload());
    testbed.host.UnloadPlugin();
    EXPECT_EQ(testbed.CountNew("Success!"), 0);
    ExpectUnchanged("unloaded");
}

// The game thread never waits for the worker: while a transfer is under way, another check or
// update is refused at once with a message (it used to wait for the transfer to end).
TEST_F(UpdaterServer, ASecondCommandWhileTheWorkerRunsIsRefusedAtOnce) {
    support::ScopedEnvironment api("MOX_UPDATER_API", server + "/slow");
    support::ScopedEnvironment ca("MOX_UPDATER_CA_FILE", support::Environment("MOX_TEST_RELEASE_CA"));
    support::ScopedEnvironment version("MOX_UPDATER_VERSION", "1.12.5");
    ASSERT_TRUE(StartDownload());
    for (const char* line : {"mox_check_update", "mox_update"}) {
        const auto start = std::chrono::steady_clock::now();
        testbed.host.Execute(line);
        // The slow download lasts half a minute; a loaded machine still answers within seconds.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << line;
    }
    // The log is read once the worker is gone.
    testbed.host.UnloadPlugin();
    EXPECT_EQ(testbed.CountNew("A check for updates is already running\n"), 2);
    EXPECT_EQ(testbed.CountNew(querying), 1);
    ExpectUnchanged("refused");
}

struct BadCase {
    const char* name;
    const char* line;
    const char* scenario;
    // "plain": the API over HTTP; "other": a server whose certificate names another host;
    // "system": the system's certificates, which do not know the test authority
    const char* where = "";
};

void PrintTo(const BadCase& c, std::ostream* out) {
    *out << c.name;
}

class UpdaterServerBadCase : public UpdaterServer, public testing::WithParamInterface<BadCase> {};

TEST_P(UpdaterServerBadCase, ReportsAnErrorAndLeavesThePluginAsItWas) {
    const std::string where = GetParam().where;
    std::string api;
    std::optional<std::string> caFile;
    if (where == "plain") {
        api = support::Environment("MOX_TEST_RELEASE_SERVER_PLAIN");
    } else if (where == "other") {
        api = support::Environment("MOX_TEST_RELEASE_SERVER_OTHER_NAME");
    } else if (where == "system") {
        caFile = "";
    }
    const Lines lines = Run(GetParam().line, GetParam().scenario, "1.12.5", api, caFile);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), querying);
    EXPECT_EQ(lines.back(), "An error occurred\n");
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Installing...\n"), 0);
    ExpectUnchanged(GetParam().name);
}

INSTANTIATE_TEST_SUITE_P(
    Service, UpdaterServerBadCase,
    testing::Values(BadCase{"api_not_found", "mox_update force", "missing"},
                    BadCase{"asset_not_found", "mox_update force", "asset-missing"},
                    // error statuses whose bodies would pass for an answer
                    BadCase{"api_error_status", "mox_update force", "api-error"},
                    BadCase{"asset_error_status", "mox_update force", "asset-error"},
                    BadCase{"asset_redirected_to_http", "mox_update force", "asset-to-http"},
                    BadCase{"api_redirected_to_http", "mox_update force", "api-to-http"},
                    BadCase{"api_over_http", "mox_update force", "good", "plain"},
                    BadCase{"certificate_for_another_host", "mox_update force", "good", "other"},
                    BadCase{"certificate_of_an_unknown_authority", "mox_update force", "good", "system"},
                    BadCase{"empty_list", "mox_update pre force", "empty"},
                    BadCase{"empty_release", "mox_update force", "empty"},
                    BadCase{"tag_of_the_wrong_type", "mox_update force", "wrong-type"},
                    BadCase{"asset_not_a_dll", "mox_update force", "not-dll"},
                    BadCase{"asset_cut_short", "mox_update force", "truncated"}),
    [](const testing::TestParamInfo<BadCase>& info) { return std::string(info.param.name); });

TEST_F(UpdaterServer, RedirectsBetweenHttpsAddressesAreFollowed) {
    EXPECT_EQ(Run("mox_update force", "asset-to-https", "1.12.6").back(),
              "Success! You should now restart your game.\n");
    EXPECT_EQ(support::ReadBytes(plugin), support::ReadBytes(support::Environment("MOX_TEST_RELEASE_ASSET")));
}

#ifdef _WIN32
// The test authority in the user's root store (its registry store, from which it can be removed
// again) for as long as the object lives.
class TrustedByTheSystem {
public:
    explicit TrustedByTheSystem(const std::string& pemFile) {
        // Created when missing: a fresh prefix has the key only once something has used the store.
        if (RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Microsoft\\SystemCertificates\\ROOT", 0, nullptr, 0,
                            KEY_ALL_ACCESS, nullptr, &key, nullptr) != ERROR_SUCCESS) {
            return;
        }
        store = CertOpenStore(CERT_STORE_PROV_REG, 0, 0, 0, key);
        const auto pem = support::ReadBytes(pemFile);
        const std::string text(pem.begin(), pem.end());
        DWORD size = 0;
        CryptStringToBinaryA(text.c_str(), 0, CRYPT_STRING_BASE64HEADER, nullptr, &size, nullptr, nullptr);
        std::vector<BYTE> der(size);
        if (store != nullptr && size != 0 &&
            CryptStringToBinaryA(text.c_str(), 0, CRYPT_STRING_BASE64HEADER, der.data(), &size, nullptr,
                                 nullptr)) {
            CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der.data(), size,
                                             CERT_STORE_ADD_REPLACE_EXISTING, &certificate);
            // the registry store writes its changes when told to
            CertControlStore(store, 0, CERT_STORE_CTRL_COMMIT, nullptr);
        }
    }
    ~TrustedByTheSystem() {
        if (certificate != nullptr) {
            CertDeleteCertificateFromStore(certificate);
            CertControlStore(store, 0, CERT_STORE_CTRL_COMMIT, nullptr);
        }
        if (store != nullptr) {
            CertCloseStore(store, 0);
        }
        if (key != nullptr) {
            RegCloseKey(key);
        }
    }
    TrustedByTheSystem(const TrustedByTheSystem&) = delete;
    TrustedByTheSystem& operator=(const TrustedByTheSystem&) = delete;

    bool Added() const { return certificate != nullptr; }

private:
    HKEY key = nullptr;
    HCERTSTORE store = nullptr;
    PCCERT_CONTEXT certificate = nullptr;
};

// A suite of its own, run in a process of its own: wine keeps the roots it has read for the rest
// of the process, so the authority would stay trusted for the tests after it.
using UpdaterSystemRoots = UpdaterServer;

// Without a certificate file the system's roots are handed to libcurl, which then checks the chain
// itself (wine's Schannel does not): an authority in the system's store is trusted.
TEST_F(UpdaterSystemRoots, AnAuthorityTheSystemTrustsIsTrustedWithoutAFile) {
    TrustedByTheSystem trusted(support::Environment("MOX_TEST_RELEASE_CA"));
    ASSERT_TRUE(trusted.Added());
    EXPECT_EQ(Run("mox_check_update", "good", "1.12.6", "", std::string()),
              (Lines{querying, "Latest version is 1.12.6\n", "You're all up-to-date!\n"}));
}
#endif

} // namespace
