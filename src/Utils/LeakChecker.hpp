#pragma once
// What the leak checker of the sanitized build must know about memory that is kept on purpose.
// Once the plugin, or a library it opened, is unloaded, no pointer to such memory is left anywhere
// the checker looks, and no stack frame of it can be named: it would be reported as lost, and
// suppressions by module name cannot match it. Elsewhere these do nothing.
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace LeakChecker {

// A heap block kept for the life of the process.
inline void KeepForTheProcess([[maybe_unused]] const void* block) {
#if defined(__SANITIZE_ADDRESS__)
    __lsan_ignore_object(block);
#endif
}

// While one lives, what the calling thread allocates is not reported.
class Pause {
public:
    Pause() {
#if defined(__SANITIZE_ADDRESS__)
        __lsan_disable();
#endif
    }
    ~Pause() {
#if defined(__SANITIZE_ADDRESS__)
        __lsan_enable();
#endif
    }
    Pause(const Pause&) = delete;
    Pause& operator=(const Pause&) = delete;
};

} // namespace LeakChecker
