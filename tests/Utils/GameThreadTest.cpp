// Work handed to the game's thread runs there, in the order it was posted, at the next frame.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "Utils/GameThread.hpp"

namespace {

TEST(GameThread, WorkPostedElsewhereRunsOnTheThreadThatRunsThePendingWork) {
    std::vector<int> order;
    std::vector<std::thread::id> threads;
    std::thread poster([&] {
        for (int i = 0; i < 3; ++i) {
            // The counter is captured by value because the work runs after the loop has ended.
            GameThread::Post([&, i] {
                order.push_back(i);
                threads.push_back(std::this_thread::get_id());
            });
        }
    });
    // Joining makes sure all three posts are done before the vectors are read, and the empty order
    // then shows that posting ran nothing on the other thread.
    poster.join();
    EXPECT_TRUE(order.empty());
    GameThread::RunPending();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(threads, std::vector<std::thread::id>(3, std::this_thread::get_id()));
    // A second run finds nothing left, so the count stays at three.
    GameThread::RunPending();
    EXPECT_EQ(order.size(), 3u);
}

TEST(GameThread, WorkPostedWhileRunningWaitsForTheNextRun) {
    int runs = 0;
    GameThread::Post([&] {
        ++runs;
        // Posted from inside a run, this must stay queued: the count is 1 after the first run and
        // 2 after the second.
        GameThread::Post([&] { ++runs; });
    });
    GameThread::RunPending();
    EXPECT_EQ(runs, 1);
    GameThread::RunPending();
    EXPECT_EQ(runs, 2);
}

TEST(GameThread, ClearedWorkNeverRuns) {
    bool ran = false;
    GameThread::Post([&] { ran = true; });
    GameThread::Clear();
    GameThread::RunPending();
    EXPECT_FALSE(ran);
}

} // namespace
