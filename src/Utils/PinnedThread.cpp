#include "Utils/PinnedThread.hpp"

#include <memory>
#include <utility>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#include <pthread.h>
#endif

namespace PinnedThread {

namespace {

struct Pinned {
    std::function<void()> body;
    void* module;
};

// Runs the body and gives back the module to release. The game must survive whatever the body
// throws.
void* RunBody(Pinned* start) {
    std::unique_ptr<Pinned> owned(start);
    try {
        owned->body();
    } catch (...) {
    }
    return owned->module;
}

#ifdef _WIN32

DWORD WINAPI Entry(void* start) {
    FreeLibraryAndExitThread(static_cast<HMODULE>(RunBody(static_cast<Pinned*>(start))), 0);
}

void* TakeReference() {
    HMODULE module = nullptr;
    GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCSTR>(&Entry), &module);
    return module;
}

void GiveBack(void* module) {
    FreeLibrary(static_cast<HMODULE>(module));
}

bool StartThread(Pinned* start) {
    HANDLE thread = CreateThread(nullptr, 0, Entry, start, 0, nullptr);
    if (thread == nullptr) {
        return false;
    }
    CloseHandle(thread);
    return true;
}

#else

void* TakeReference() {
    Dl_info info;
    if (dladdr(reinterpret_cast<void*>(&TakeReference), &info) == 0 || info.dli_fname == nullptr) {
        return nullptr;
    }
    return dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD);
}

void GiveBack(void* module) {
    dlclose(module);
}

#endif

} // namespace

} // namespace PinnedThread

#ifndef _WIN32

// Glibc has no FreeLibraryAndExitThread: the entry's last step is a jump into dlclose whose return
// address is pthread_exit, so that dlclose returns into the C library and never into the plugin,
// which it may have unmapped. The four words on the entry's stack: dlclose, pthread_exit, the
// module (dlclose's argument, and pthread_exit's return address, never taken), 0 (pthread_exit's
// argument). pthread_exit's unwinding finds no frame past it and ends the thread there.
extern "C" __attribute__((visibility("hidden"), force_align_arg_pointer)) void
mox_PinnedThreadBody(void* start, void** exit) {
    void* module = PinnedThread::RunBody(static_cast<PinnedThread::Pinned*>(start));
    if (module == nullptr) {
        // Nothing to give back: straight into pthread_exit, whose argument is the second word.
        exit[0] = reinterpret_cast<void*>(&pthread_exit);
        exit[1] = nullptr;
        exit[2] = nullptr;
        return;
    }
    exit[0] = reinterpret_cast<void*>(&dlclose);
    exit[1] = reinterpret_cast<void*>(&pthread_exit);
    exit[2] = module;
    exit[3] = nullptr;
}

extern "C" __attribute__((naked, visibility("hidden"))) void* mox_PinnedThreadEntry(void*) {
    asm("sub $20, %esp\n\t"
        "push %esp\n\t"
        "pushl 28(%esp)\n\t"
        "call mox_PinnedThreadBody\n\t"
        "add $8, %esp\n\t"
        "pop %eax\n\t"
        "jmp *%eax\n\t");
}

namespace PinnedThread {

namespace {

bool StartThread(Pinned* start) {
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    const bool started = pthread_create(&thread, &attributes, &mox_PinnedThreadEntry, start) == 0;
    pthread_attr_destroy(&attributes);
    return started;
}

} // namespace

} // namespace PinnedThread

#endif

namespace PinnedThread {

bool Start(std::function<void()> body) {
    // None where the code is not a loaded library of its own (the tests' program): nothing unloads it.
    void* module = TakeReference();
    auto start = std::make_unique<Pinned>(Pinned{std::move(body), module});
    if (!StartThread(start.get())) {
        if (module != nullptr) {
            GiveBack(module);
        }
        return false;
    }
    start.release();
    return true;
}

} // namespace PinnedThread
