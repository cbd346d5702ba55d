// What every target links, around its own code (the link wraps LLVMFuzzerTestOneInput and abort).
// Built without coverage and without sanitizers, so that it changes nothing of what the fuzzer sees
// and a run with the same seed makes the same inputs.
//
// With MOX_FUZZ_KEEP_INPUT naming a file, each input is written there before it runs. Where the
// fuzzer's crash handler never runs (a wild read of a 32-bit program under an emulator dies of an
// uncaught signal), the file still holds the input that ended the run; scripts/fuzz.sh reruns such
// a run with the same seed in this mode.
//
// A broken check of a target aborts; the stack is printed before the signal, from where it can be
// walked: under the emulator the fuzzer's handler of the signal cannot walk it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include <fcntl.h>
#include <sanitizer/common_interface_defs.h>
#include <sys/types.h>
#include <unistd.h>

extern "C" int __real_LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
extern "C" [[noreturn]] void __real_abort();

namespace {

int OpenKeptInput() {
    const char* path = std::getenv("MOX_FUZZ_KEEP_INPUT");
    if (path == nullptr || path[0] == '\0') {
        return -1;
    }
    const int file = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (file < 0) {
        __real_abort();
    }
    return file;
}

void Keep(int file, const std::uint8_t* data, std::size_t size) {
    if (pwrite(file, data, size, 0) != static_cast<ssize_t>(size) ||
        ftruncate(file, static_cast<off_t>(size)) != 0) {
        __real_abort();
    }
}

} // namespace

extern "C" int __wrap_LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const int kept = OpenKeptInput();
    if (kept >= 0) {
        Keep(kept, data, size);
    }
    return __real_LLVMFuzzerTestOneInput(data, size);
}

extern "C" [[noreturn]] void __wrap_abort() {
    __sanitizer_print_stack_trace();
    __real_abort();
}
