// A name look-up that the name service never answers: the connect gives up at its time-out, the
// plugin's unload does not wait for the look-up, and the look-up's thread, which runs the plugin's
// code, keeps the plugin's image until it has left it. The name service is a stand-in of this
// program's own (the test program exports getaddrinfo, which the plugin's network library then
// calls), so that no look-up leaves the machine.
#ifndef _WIN32
#include <gtest/gtest.h>

#include <dirent.h>
#include <dlfcn.h>
#include <netdb.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "support/PluginInTestbed.hpp"

namespace {

constexpr const char* StuckName = "never-answers.invalid";

std::mutex standInMutex;
std::condition_variable answer;
bool answered = false;
std::atomic<int> waiting{0};

int ThreadCount() {
    int count = 0;
    if (DIR* tasks = opendir("/proc/self/task")) {
        while (const dirent* entry = readdir(tasks)) {
            count += entry->d_name[0] != '.' ? 1 : 0;
        }
        closedir(tasks);
    }
    return count;
}

template <typename Condition>
bool WaitFor(Condition done, std::chrono::seconds bound) {
    const auto end = std::chrono::steady_clock::now() + bound;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

TEST(GhostResolver, AStuckLookUpHoldsNeitherTheConnectNorTheUnload) {
    support::PluginInTestbed plugin;
    ASSERT_TRUE(plugin.Load());
    plugin.host.Execute("ghost_name Alice");
    plugin.host.Execute(std::string("ghost_connect ") + StuckName + " 53000");
    // The game goes on until the connect gives up at its time-out; a margin for a loaded machine.
    const std::string refused =
        std::string("Timeout reached! Cannot connect to the server at ") + StuckName + ":53000.\n";
    plugin.host.RunWallClock(8000,
                             [&] { return plugin.host.Transcript().find(refused) != std::string::npos; });
    EXPECT_NE(plugin.host.Transcript().find(refused), std::string::npos);
    // Not an assertion: the stand-in must be answered below whatever happened.
    EXPECT_EQ(waiting, 1) << "the look-up reached the stand-in";

    const auto start = std::chrono::steady_clock::now();
    plugin.host.UnloadPlugin();
    // Within a second natively; the bound leaves room for a loaded, emulated machine.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    // The stuck look-up's thread is one of these.
    const int threads = ThreadCount();

    // The look-up ends after the unload, the engine still running: its thread returns through the
    // plugin's code, which its reference kept, and ends.
    {
        std::lock_guard lock(standInMutex);
        answered = true;
    }
    answer.notify_all();
    EXPECT_TRUE(WaitFor([] { return waiting == 0; }, std::chrono::seconds(30)));
    EXPECT_TRUE(WaitFor([&] { return ThreadCount() < threads; }, std::chrono::seconds(30)))
        << "the look-up's thread ended";
}

} // namespace

// The stand-in name service: the stuck name waits until the test answers, any other goes to the
// system's.
extern "C" __attribute__((visibility("default"))) int getaddrinfo(const char* node, const char* service,
                                                                  const addrinfo* hints, addrinfo** result) {
    if (node != nullptr && std::strcmp(node, StuckName) == 0) {
        ++waiting;
        std::unique_lock lock(standInMutex);
        answer.wait(lock, [] { return answered; });
        --waiting;
        return EAI_NONAME;
    }
    using Resolve = int (*)(const char*, const char*, const addrinfo*, addrinfo**);
    static const auto system = reinterpret_cast<Resolve>(dlsym(RTLD_NEXT, "getaddrinfo"));
    return system(node, service, hints, result);
}
#endif
