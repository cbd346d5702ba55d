#include "Utils/CrashReport.hpp"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <iterator>
#include <sys/stat.h>

#ifdef _WIN32
#include <dbghelp.h>
#include <direct.h>
#include <io.h>
#else
#include <climits>
#include <csetjmp>
#include <csignal>
#include <dlfcn.h>
#include <link.h>
#include <ucontext.h>
#include <unistd.h>
#include <unwind.h>
#endif

#include "Utils/Clock.hpp"

namespace CrashReport {

namespace {

constexpr std::uint32_t AccessViolation = 0xC0000005;
constexpr std::uint32_t StackOverflow = 0xC00000FD;
constexpr std::uint32_t IllegalInstruction = 0xC000001D;
// From the denormal floating-point operand to the integer overflow: every arithmetic fault.
constexpr std::uint32_t FirstArithmeticFault = 0xC000008D;
constexpr std::uint32_t LastArithmeticFault = 0xC0000095;

constexpr const char* FrameFormat = "\t%s(%s+0x%x) [0x%08x]\n";

// Past this many reports in one second a crash goes unreported: a process that keeps raising and
// catching its own faults must not fill the disk.
constexpr int MaxDuplicates = 100;

struct UtcTime {
    int year, month, day, hour, minute, second;
};

// gmtime would do, but it takes the C runtime's time-zone lock, which the crashed code may hold.
// Days since 1970-01-01 to the proleptic Gregorian calendar, in 400-year eras from 0000-03-01.
UtcTime ToUtc(std::int64_t seconds) {
    std::int64_t days = seconds / 86400;
    std::int64_t time = seconds % 86400;
    if (time < 0) {
        time += 86400;
        --days;
    }
    days += 719468;
    std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    std::int64_t dayOfEra = days - era * 146097;
    std::int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    std::int64_t monthFromMarch = (5 * dayOfYear + 2) / 153;
    UtcTime utc{};
    utc.day = static_cast<int>(dayOfYear - (153 * monthFromMarch + 2) / 5 + 1);
    utc.month = static_cast<int>(monthFromMarch < 10 ? monthFromMarch + 3 : monthFromMarch - 9);
    utc.year = static_cast<int>(yearOfEra + era * 400 + (utc.month <= 2 ? 1 : 0));
    utc.hour = static_cast<int>(time / 3600);
    utc.minute = static_cast<int>(time / 60 % 60);
    utc.second = static_cast<int>(time % 60);
    return utc;
}

// Written through the runtime's unbuffered file calls: stdio keeps process-wide locks that the
// crashed code may hold. The file is created exclusively, so that a report never replaces another
// one, also when two threads crash at once.
class ReportFile {
public:
    explicit ReportFile(std::int64_t now) {
        MakeFolder();
        char path[64];
        for (int duplicate = 0; duplicate < MaxDuplicates; ++duplicate) {
            if (!ReportPath(now, duplicate, path, sizeof(path))) {
                return;
            }
            file = CreateNew(path);
            if (file >= 0 || errno != EEXIST) {
                return;
            }
        }
    }
    ~ReportFile() {
        if (file >= 0) {
#ifdef _WIN32
            _close(file);
#else
            close(file);
#endif
        }
    }
    ReportFile(const ReportFile&) = delete;
    ReportFile& operator=(const ReportFile&) = delete;

    bool IsOpen() const {
        return file >= 0;
    }

    __attribute__((format(printf, 2, 3))) void Print(const char* format, ...) {
        // Room for a frame line: a module path and a symbol name of up to 2000 characters.
        char text[3072];
        va_list args;
        va_start(args, format);
        int length = std::vsnprintf(text, sizeof(text), format, args);
        va_end(args);
        if (length < 0) {
            return;
        }
        Write(text, length < static_cast<int>(sizeof(text)) ? length : static_cast<int>(sizeof(text)) - 1);
    }

private:
    static void MakeFolder() {
#ifdef _WIN32
        _mkdir(Folder);
#else
        mkdir(Folder, 0777);
#endif
    }

    static int CreateNew(const char* path) {
#ifdef _WIN32
        // Text mode: the report's lines end as Windows text lines do.
        return _open(path, _O_WRONLY | _O_CREAT | _O_EXCL | _O_TEXT, _S_IREAD | _S_IWRITE);
#else
        return open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
#endif
    }

    void Write(const char* text, int length) {
        while (length > 0) {
#ifdef _WIN32
            int written = _write(file, text, static_cast<unsigned>(length));
#else
            int written = static_cast<int>(write(file, text, static_cast<std::size_t>(length)));
            if (written < 0 && errno == EINTR) {
                continue;
            }
#endif
            if (written <= 0) {
                return;
            }
            text += written;
            length -= written;
        }
    }

    int file = -1;
};

void WriteHeader(ReportFile& report, const char* name, std::uintptr_t address) {
    report.Print("%s", Banner);
    report.Print("%s caused by address 0x%08x\n", name, static_cast<unsigned>(address));
}

#ifdef _WIN32

// The symbol record is followed by the room for the name length it announces.
constexpr DWORD SymbolNameLength = 2000;
static_assert(sizeof(SYMBOL_INFO) == 88);

// A hung report must not keep the crash from ending the process: the writer of a stack-overflow
// report cannot start while the crashed thread holds the loader lock.
constexpr DWORD OverflowReportWaitMs = 10000;

PVOID handler = nullptr;

void WriteFrame(ReportFile& report, HANDLE process, DWORD64 address) {
    alignas(SYMBOL_INFO) char storage[sizeof(SYMBOL_INFO) + SymbolNameLength];
    auto* symbol = reinterpret_cast<SYMBOL_INFO*>(storage);
    symbol->SizeOfStruct = sizeof(SYMBOL_INFO);
    symbol->MaxNameLen = SymbolNameLength;
    DWORD64 displacement = 0;
    char module[MAX_PATH] = {};
    const char* name = "";
    DWORD64 offset = 0;
    if (SymFromAddr(process, address, &displacement, symbol)) {
        const DWORD length = GetModuleFileNameA(
            reinterpret_cast<HMODULE>(static_cast<std::uintptr_t>(symbol->ModBase)), module, sizeof(module));
        // A path cut to the buffer would read as another file's: it ends in "..." instead.
        if (length >= sizeof(module)) {
            std::memcpy(module + sizeof(module) - 4, "...", 4);
        }
        name = symbol->Name;
        offset = address - symbol->ModBase;
    }
    report.Print(FrameFormat, module, name, static_cast<unsigned>(offset), static_cast<unsigned>(address));
}

void WalkStack(ReportFile& report, const CONTEXT& faultContext) {
    HANDLE process = GetCurrentProcess();
    if (!SymInitialize(process, nullptr, TRUE)) {
        return;
    }
    // The walker rewrites the context as it unwinds; the exception's own record stays untouched.
    CONTEXT context = faultContext;
    STACKFRAME64 frame{};
    frame.AddrPC.Offset = context.Eip;
    frame.AddrPC.Mode = AddrModeFlat;
    frame.AddrStack.Offset = context.Esp;
    frame.AddrStack.Mode = AddrModeFlat;
    frame.AddrFrame.Offset = context.Ebp;
    frame.AddrFrame.Mode = AddrModeFlat;
    for (int count = 0; count < MaxFrames; ++count) {
        if (!StackWalk64(IMAGE_FILE_MACHINE_I386, process, GetCurrentThread(), &frame, &context, nullptr,
                         SymFunctionTableAccess64, SymGetModuleBase64, nullptr)) {
            break;
        }
        WriteFrame(report, process, frame.AddrPC.Offset);
    }
    SymCleanup(process);
}

DWORD WINAPI WriteOverflowReport(void* address) {
    ReportFile report(Clock::WallTime());
    if (report.IsOpen()) {
        WriteHeader(report, ExceptionName(StackOverflow), reinterpret_cast<std::uintptr_t>(address));
    }
    return 0;
}

// An overflowed stack has about a page left, too little for the file calls, and far too little
// for the symbol library: the report is written by a thread of its own, without a stack walk.
void ReportStackOverflow(void* address) {
    HANDLE thread = CreateThread(nullptr, 0, WriteOverflowReport, address, 0, nullptr);
    if (thread != nullptr) {
        WaitForSingleObject(thread, OverflowReportWaitMs);
        CloseHandle(thread);
    }
}

#else

constexpr int CrashSignals[] = {SIGSEGV, SIGILL, SIGFPE, SIGBUS, SIGABRT};

// A fault this close to the stack pointer is the stack running out: pushes and calls write just
// below it, and the compiler's stack probes touch each new page of a large frame.
constexpr std::intptr_t OverflowReach = 64 * 1024;

struct sigaction previousActions[std::size(CrashSignals)];
bool installed = false;

// A stack overflow leaves the crashed thread no stack to run a handler on; this one holds the
// report's formatting and the unwinder. It serves the thread that installs the handler (the
// game's main thread); an overflow on another thread ends the process without a report.
alignas(16) unsigned char alternateStack[64 * 1024];
stack_t previousStack;

int SignalIndex(int signal) {
    for (std::size_t i = 0; i < std::size(CrashSignals); ++i) {
        if (CrashSignals[i] == signal) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

bool IsStackOverflow(int signal, const siginfo_t* info, std::uintptr_t stackPointer) {
    if (signal != SIGSEGV) {
        return false;
    }
    auto distance =
        static_cast<std::intptr_t>(reinterpret_cast<std::uintptr_t>(info->si_addr) - stackPointer);
    return distance > -OverflowReach && distance < OverflowReach;
}

void WriteFrame(ReportFile& report, std::uintptr_t address) {
    Dl_info info{};
    link_map* map = nullptr;
    if (dladdr1(reinterpret_cast<void*>(address), &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) ==
        0) {
        report.Print(FrameFormat, "", "", 0u, static_cast<unsigned>(address));
        return;
    }
    const char* module = info.dli_fname != nullptr ? info.dli_fname : "";
    // The program's own link map has no name, and dladdr then gives its first argument, which
    // need not be a path: the full path comes from the kernel.
    char program[PATH_MAX];
    if (map != nullptr && map->l_name != nullptr && map->l_name[0] == '\0') {
        auto length = readlink("/proc/self/exe", program, sizeof(program) - 1);
        if (length > 0) {
            program[length] = '\0';
            module = program;
        }
    }
    auto base = reinterpret_cast<std::uintptr_t>(info.dli_fbase);
    report.Print(FrameFormat, module, info.dli_sname != nullptr ? info.dli_sname : "",
                 static_cast<unsigned>(address - base), static_cast<unsigned>(address));
}

// A fault of the unwinder itself comes back to the handler, which leaves the walk through here.
sigjmp_buf walkEscape;
volatile sig_atomic_t walking = 0;

struct Walk {
    void** frames;
    int count;
};

_Unwind_Reason_Code RecordFrame(_Unwind_Context* context, void* data) {
    auto& walk = *static_cast<Walk*>(data);
    const auto address = _Unwind_GetIP(context);
    if (address == 0 || walk.count == MaxFrames) {
        return _URC_END_OF_STACK;
    }
    walk.frames[walk.count++] = reinterpret_cast<void*>(address);
    return _URC_NO_REASON;
}

// The walk, or 0 frames when the unwinder faulted: it recognises the kernel's signal frame by the
// code it returns to, and under an emulator that returns elsewhere (qemu-user 10) it reads garbage.
// The crash signals are let through for that while it runs; leaving restores the handler's mask.
// The unwinder is called directly: the C library's backtrace loads it on its first call, which a
// signal handler must not be the one to do.
int Backtrace(void** frames) {
    int count = 0;
    if (sigsetjmp(walkEscape, 1) == 0) {
        sigset_t crashes;
        sigemptyset(&crashes);
        for (int signal : CrashSignals) {
            sigaddset(&crashes, signal);
        }
        walking = 1;
        sigprocmask(SIG_UNBLOCK, &crashes, nullptr);
        Walk walk{frames, 0};
        _Unwind_Backtrace(RecordFrame, &walk);
        count = walk.count;
    }
    walking = 0;
    return count;
}

// The unwinder starts in this handler and passes the kernel's signal frame; the crashed code's
// frames begin at the fault address. When the unwinder cannot get past the signal frame, the
// fault address is the one frame known.
void WalkStack(ReportFile& report, std::uintptr_t faultAddress) {
    void* frames[MaxFrames];
    const int count = Backtrace(frames);
    int first = 0;
    while (first < count && reinterpret_cast<std::uintptr_t>(frames[first]) != faultAddress) {
        ++first;
    }
    if (first == count) {
        WriteFrame(report, faultAddress);
        return;
    }
    for (int i = first; i < count; ++i) {
        WriteFrame(report, reinterpret_cast<std::uintptr_t>(frames[i]));
    }
}

// The crash goes on as it would have without this handler: an earlier handler gets it, or the
// earlier action is put back, so that the fault ends the process when its instruction runs again.
// A signal sent by a program (abort, kill) does not come back by itself and is sent anew; it stays
// pending until this handler returns.
void PassOn(int signal, siginfo_t* info, void* context) {
    int index = SignalIndex(signal);
    if (index < 0) {
        return;
    }
    const struct sigaction& earlier = previousActions[index];
    if ((earlier.sa_flags & SA_SIGINFO) != 0 && earlier.sa_sigaction != nullptr) {
        earlier.sa_sigaction(signal, info, context);
        return;
    }
    if ((earlier.sa_flags & SA_SIGINFO) == 0 && earlier.sa_handler != SIG_DFL &&
        earlier.sa_handler != SIG_IGN) {
        earlier.sa_handler(signal);
        return;
    }
    sigaction(signal, &earlier, nullptr);
    if (info->si_code <= 0) {
        raise(signal);
    }
}

bool IsOurs(const struct sigaction& action) {
    return (action.sa_flags & SA_SIGINFO) != 0 && action.sa_sigaction == &Handle;
}

#endif

} // namespace

const char* ExceptionName(std::uint32_t code) {
    if (code == AccessViolation || code == StackOverflow) {
        return "Segmentation fault";
    }
    if (code == IllegalInstruction) {
        return "Illegal instruction";
    }
    if (code >= FirstArithmeticFault && code <= LastArithmeticFault) {
        return "Arithmetic exception";
    }
    return nullptr;
}

bool ReportPath(std::int64_t unixSeconds, int duplicate, char* path, std::size_t size) {
    UtcTime utc = ToUtc(unixSeconds);
    char suffix[16] = {};
    if (duplicate > 0) {
        std::snprintf(suffix, sizeof(suffix), "_%d", duplicate);
    }
    int length = std::snprintf(path, size, "%s/%04d-%02d-%02d_%02d.%02d.%02d%s.txt", Folder, utc.year,
                               utc.month, utc.day, utc.hour, utc.minute, utc.second, suffix);
    return length > 0 && static_cast<std::size_t>(length) < size;
}

#ifdef _WIN32

void Install() {
    if (handler == nullptr) {
        handler = AddVectoredExceptionHandler(1, Handle);
    }
}

void Remove() {
    if (handler != nullptr) {
        RemoveVectoredExceptionHandler(handler);
        handler = nullptr;
    }
}

LONG CALLBACK Handle(EXCEPTION_POINTERS* pointers) {
    const EXCEPTION_RECORD* record = pointers->ExceptionRecord;
    const char* name = ExceptionName(record->ExceptionCode);
    if (name == nullptr) {
        return EXCEPTION_CONTINUE_SEARCH;
    }
    if (record->ExceptionCode == StackOverflow) {
        ReportStackOverflow(record->ExceptionAddress);
        return EXCEPTION_CONTINUE_SEARCH;
    }
    ReportFile report(Clock::WallTime());
    if (report.IsOpen()) {
        WriteHeader(report, name, reinterpret_cast<std::uintptr_t>(record->ExceptionAddress));
        WalkStack(report, *pointers->ContextRecord);
    }
    return EXCEPTION_CONTINUE_SEARCH;
}

#else

const char* SignalName(int signal) {
    switch (signal) {
    case SIGSEGV:
    case SIGBUS:
        return "Segmentation fault";
    case SIGILL:
        return "Illegal instruction";
    case SIGFPE:
        return "Arithmetic exception";
    case SIGABRT:
        return "Aborted";
    default:
        return nullptr;
    }
}

void Install() {
    if (installed) {
        return;
    }
    // The first clock reading lists the process's modules, which is not safe to do for the first
    // time inside a signal handler.
    Clock::WallTime();

    stack_t stack{};
    stack.ss_sp = alternateStack;
    stack.ss_size = sizeof(alternateStack);
    sigaltstack(&stack, &previousStack);

    struct sigaction action {};
    action.sa_sigaction = &Handle;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (std::size_t i = 0; i < std::size(CrashSignals); ++i) {
        sigaction(CrashSignals[i], &action, &previousActions[i]);
    }
    installed = true;
}

void Remove() {
    if (!installed) {
        return;
    }
    // A handler installed after this one stays: putting back what came before it would drop it.
    for (std::size_t i = 0; i < std::size(CrashSignals); ++i) {
        struct sigaction current {};
        if (sigaction(CrashSignals[i], nullptr, &current) == 0 && IsOurs(current)) {
            sigaction(CrashSignals[i], &previousActions[i], nullptr);
        }
    }
    stack_t current{};
    if (sigaltstack(nullptr, &current) == 0 && current.ss_sp == alternateStack) {
        sigaltstack(&previousStack, nullptr);
    }
    installed = false;
}

// Signal delivery does not always keep the stack aligned as the ABI wants (qemu's user-mode
// emulation leaves it 4 bytes off), and the compiler's SSE code faults on a misaligned stack.
__attribute__((force_align_arg_pointer)) void Handle(int signal, siginfo_t* info, void* context) {
    if (walking) {
        walking = 0;
        siglongjmp(walkEscape, 1);
    }
    int savedErrno = errno;
    const auto& machine = static_cast<ucontext_t*>(context)->uc_mcontext;
    auto address = static_cast<std::uintptr_t>(machine.gregs[REG_EIP]);
    auto stackPointer = static_cast<std::uintptr_t>(machine.gregs[REG_ESP]);
    if (const char* name = SignalName(signal)) {
        ReportFile report(Clock::WallTime());
        if (report.IsOpen()) {
            WriteHeader(report, name, address);
            if (!IsStackOverflow(signal, info, stackPointer)) {
                WalkStack(report, address);
            }
        }
    }
    PassOn(signal, info, context);
    errno = savedErrno;
}

#endif

} // namespace CrashReport
