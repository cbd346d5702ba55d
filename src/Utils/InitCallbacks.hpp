#pragma once
#include <functional>
#include <vector>

// Start-up work that a global object declares at static initialisation; the load runs it once,
// after the offset table is filled. Every event handler registers this way.
class InitCallbacks {
public:
    explicit InitCallbacks(std::function<void()> callable);

    static void RunAll();

private:
    static std::vector<InitCallbacks*>& List();

    std::function<void()> callable;
};
