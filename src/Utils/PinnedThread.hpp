#pragma once
#include <functional>

// A detached thread that keeps the plugin's own module loaded until its last instruction: the
// plugin may be unloaded while it still runs (a look-up that the name service does not answer),
// and its code must stay mapped until the thread has left it. The module reference is given back
// by the same call that ends the thread, so no instruction of the plugin runs after it.
namespace PinnedThread {

// False when no thread could be started; the body then has not run.
bool Start(std::function<void()> body);

} // namespace PinnedThread
