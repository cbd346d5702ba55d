// The updater's download against the local release service (tests/tools/release_server.py, which
// runs this program with its addresses in the environment), called directly.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "support/ConsoleCapture.hpp"
#include "support/Environment.hpp"
#include "support/TestbedProcess.hpp"
#include "Updater.hpp"

namespace {

namespace fs = std::filesystem;

// A chunked answer announces no length: its bytes are counted as they arrive, and the transfer
// ends at the cap.
TEST(UpdaterServerDownload, EndsAtItsCapThoughTheAnswerHasNoLength) {
    const std::string server = support::Environment("MOX_TEST_RELEASE_SERVER");
    if (server.empty()) {
        GTEST_SKIP() << "no release server: the test runs through tests/tools/release_server.py";
    }
    support::ConsoleCapture console;
    support::ScopedEnvironment ca("MOX_UPDATER_CA_FILE", support::Environment("MOX_TEST_RELEASE_CA"));
    const fs::path folder = support::FreshFolder("mox-updater-download");
    const std::string chunked = server + "/assets/chunked/mox.dll";
    std::vector<std::uint8_t> bytes;
    EXPECT_FALSE(Updater::Download(chunked, folder / "capped", bytes, 1 << 20));
    EXPECT_LE(fs::file_size(folder / "capped"), 1u << 20);
    EXPECT_TRUE(Updater::Download(chunked, folder / "whole", bytes, 4 << 20));
    EXPECT_EQ(bytes, std::vector<std::uint8_t>(4 << 20, 0));
    Updater::Stop();
    std::error_code ignored;
    fs::remove_all(folder, ignored);
}

} // namespace
