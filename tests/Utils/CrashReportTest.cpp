#include "Utils/CrashReport.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

#include "support/StandInModules.hpp"
#include "Utils/Utils.hpp"

// Faults at known addresses: each label names the faulting instruction. The call frame
// information lets an unwinder go on to the caller.
extern "C" void WriteToNull() asm("mox_test_write_to_null");
extern "C" void UndefinedInstruction() asm("mox_test_undefined_instruction");
extern "C" void DivideByZero() asm("mox_test_divide_by_zero");
extern "C" void DivideByZeroFault() asm("mox_test_divide_by_zero_fault");
extern "C" void Breakpoint() asm("mox_test_breakpoint");

asm(R"(
    .text
    .globl mox_test_write_to_null
mox_test_write_to_null:
    .cfi_startproc
    movl $1, 0
    ret
    .cfi_endproc

    .globl mox_test_undefined_instruction
mox_test_undefined_instruction:
    .cfi_startproc
    ud2
    ret
    .cfi_endproc

    .globl mox_test_divide_by_zero
    .globl mox_test_divide_by_zero_fault
mox_test_divide_by_zero:
    .cfi_startproc
    xorl %ecx, %ecx
    xorl %edx, %edx
    movl $1, %eax
mox_test_divide_by_zero_fault:
    divl %ecx
    ret
    .cfi_endproc

    .globl mox_test_breakpoint
mox_test_breakpoint:
    .cfi_startproc
    int3
    ret
    .cfi_endproc
)");

namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;

// The standard library's ECMAScript expressions: GoogleTest's own on Windows know no brackets.
MATCHER_P(MatchesPattern, pattern, "matches " + std::string(pattern)) {
    return std::regex_match(arg, std::regex(pattern));
}

// 2021-11-13 15:10:08 UTC
constexpr std::int64_t CrashTime = 1636816208;
constexpr const char* CrashName = "2021-11-13_15.10.08";

std::uintptr_t AddressOf(void (*function)()) {
    return reinterpret_cast<std::uintptr_t>(function);
}

std::string Hex(std::uintptr_t address) {
    return Utils::Format("0x%08x", static_cast<unsigned>(address));
}

struct NamedCode {
    std::uint32_t code;
    const char* name;
};

TEST(CrashReport, ExceptionNames) {
    const NamedCode cases[] = {
        {0xC0000005, "Segmentation fault"},
        {0xC00000FD, "Segmentation fault"},
        {0xC000001D, "Illegal instruction"},
        {0xC000008C, nullptr},
        {0xC000008D, "Arithmetic exception"},
        {0xC0000094, "Arithmetic exception"},
        {0xC0000095, "Arithmetic exception"},
        {0xC0000096, nullptr},
        {0x80000003, nullptr},
        {0xE06D7363, nullptr},
    };
    for (const auto& entry : cases) {
        const char* name = CrashReport::ExceptionName(entry.code);
        EXPECT_STREQ(name, entry.name) << Hex(entry.code);
    }
}

TEST(CrashReport, ReportPathsAgreeWithTheCalendarInUtc) {
    char path[64];
    ASSERT_TRUE(CrashReport::ReportPath(CrashTime, 0, path, sizeof(path)));
    EXPECT_STREQ(path, "crash_reports/2021-11-13_15.10.08.txt");
    ASSERT_TRUE(CrashReport::ReportPath(CrashTime, 2, path, sizeof(path)));
    EXPECT_STREQ(path, "crash_reports/2021-11-13_15.10.08_2.txt");
    EXPECT_FALSE(CrashReport::ReportPath(CrashTime, 0, path, 37)) << "one byte short";

    // The C runtime's calendar as the oracle: leap days, century years, ends of months and days.
    const std::int64_t days[] = {0, 59, 365, 10956, 11016, 11017, 16860, 19051, 19782, 24836, 24837};
    for (std::int64_t day : days) {
        for (std::int64_t second : {0, 1, 43199, 86399}) {
            std::time_t time = static_cast<std::time_t>(day * 86400 + second);
            std::tm utc{};
#ifdef _WIN32
            gmtime_s(&utc, &time);
#else
            gmtime_r(&time, &utc);
#endif
            char expected[64];
            std::strftime(expected, sizeof(expected), "crash_reports/%Y-%m-%d_%H.%M.%S.txt", &utc);
            ASSERT_TRUE(CrashReport::ReportPath(day * 86400 + second, 0, path, sizeof(path)));
            EXPECT_STREQ(path, expected) << "day " << day << " second " << second;
        }
    }
}

#ifdef _WIN32
LONG WINAPI EndProcess(EXCEPTION_POINTERS*) {
    return EXCEPTION_EXECUTE_HANDLER;
}
#endif

// One crash per child process: the child installs the handler in a folder of its own and
// crashes; the test reads what it left there. The stand-in engine's clock gives the time.
class CrashReportChild : public StandInModules {
protected:
    void SetUp() override {
        StandInModules::SetUp();
        const auto* test = testing::UnitTest::GetInstance()->current_test_info();
        folder = fs::temp_directory_path() / (std::string("mox-crash-") + test->name());
        // On Windows each child runs the test again from its start: only the test itself clears
        // the folder, or a child would take its elder siblings' reports away.
        if (GTEST_FLAG_GET(internal_run_death_test).empty()) {
            fs::remove_all(folder);
        }
        fs::create_directories(folder);
        host.SetWallTime(CrashTime);
    }
    void TearDown() override {
        fs::remove_all(folder);
        StandInModules::TearDown();
    }

    // In the child, before the crash.
    void PrepareChild() const {
        fs::current_path(folder);
#ifdef _WIN32
        // Wine starts its debugger on an unhandled exception; this ends the process as Windows
        // does once the user closes the crash dialog, with the exception code as its exit code.
        SetUnhandledExceptionFilter(EndProcess);
#else
        // The handler passes a crash on to the handler it replaced; a sanitizer's would end the
        // process its own way.
        for (int signal : {SIGSEGV, SIGILL, SIGFPE, SIGBUS, SIGABRT}) {
            std::signal(signal, SIG_DFL);
        }
#endif
    }

    std::vector<fs::path> Reports() const {
        std::vector<fs::path> reports;
        if (fs::exists(folder / "crash_reports")) {
            for (const auto& entry : fs::directory_iterator(folder / "crash_reports")) {
                reports.push_back(entry.path());
            }
        }
        std::sort(reports.begin(), reports.end());
        return reports;
    }

    static std::vector<std::string> Lines(const fs::path& path) {
        std::ifstream in(path);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) {
            lines.push_back(line);
        }
        return lines;
    }

    // The one report a child left, as lines.
    std::vector<std::string> OnlyReport() const {
        auto reports = Reports();
        EXPECT_EQ(reports.size(), 1u);
        if (reports.empty()) {
            return {};
        }
        EXPECT_EQ(reports[0].filename().string(), std::string(CrashName) + ".txt");
        return Lines(reports[0]);
    }

    static void ExpectHeader(const std::vector<std::string>& lines, const char* name,
                             std::uintptr_t address) {
        ASSERT_GE(lines.size(), 2u);
        EXPECT_EQ(lines[0] + "\n", CrashReport::Banner);
        EXPECT_EQ(lines[1], Utils::Format("%s caused by address %s", name, Hex(address).c_str()));
    }

    fs::path folder;
};

// Under qemu-user (where scripts/with-x86.sh sets MOX_EMULATED=1) some faults reach the program
// otherwise than on a real machine, as measured with qemu 10: only there the tests take them as
// they arrive.
bool Emulated() {
    const char* emulated = std::getenv("MOX_EMULATED");
    return emulated != nullptr && std::string(emulated) == "1";
}

// wine is handed an access violation as an illegal instruction, and an integer division by zero
// as an invalid floating-point operation (Windows, and wine in a full-system emulator, get the
// fault's own code).
bool WineUnderEmulator() {
#ifdef _WIN32
    return Emulated();
#else
    return false;
#endif
}

// The C library's unwinder cannot cross the emulator's signal frame (it faults, and the reporter
// leaves the walk): the walk then holds the fault address alone.
bool WalkStopsAtTheSignalFrame() {
#ifdef _WIN32
    return false;
#else
    return Emulated();
#endif
}

const char* DeliveredName(const char* name) {
    return WineUnderEmulator() && std::string(name) == "Segmentation fault" ? "Illegal instruction" : name;
}

// How the child ends: the crash's own signal, or on Windows the exception code as exit code.
#ifdef _WIN32
std::uint32_t DeliveredCode(std::uint32_t code) {
    if (WineUnderEmulator() && code == 0xC0000005) {
        return 0xC000001D;
    }
    if (WineUnderEmulator() && code == 0xC0000094) {
        return 0xC0000090;
    }
    return code;
}

#define MOX_ENDS_AS(signal, code) testing::ExitedWithCode(static_cast<int>(DeliveredCode(code)))
#else
#define MOX_ENDS_AS(signal, code) testing::KilledBySignal(signal)
#endif

// A frame line: "\t<module>(<symbol>+0x<offset>) [0x<address>]".
const char* FramePattern = "\t.*\\(.*\\+0x[0-9a-f]+\\) \\[0x[0-9a-f]{8}\\]";

TEST_F(CrashReportChild, AccessViolationIsReportedWithAStackWalk) {
    EXPECT_EXIT(
        {
            PrepareChild();
            CrashReport::Install();
            WriteToNull();
        },
        MOX_ENDS_AS(SIGSEGV, 0xC0000005), "");
    const auto lines = OnlyReport();
    ExpectHeader(lines, DeliveredName("Segmentation fault"), AddressOf(WriteToNull));
    if (WalkStopsAtTheSignalFrame()) {
        ASSERT_EQ(lines.size(), 3u);
        EXPECT_THAT(lines[2], MatchesPattern(FramePattern));
        EXPECT_THAT(lines[2], HasSubstr("mox_tests("));
        EXPECT_THAT(lines[2], HasSubstr("[" + Hex(AddressOf(WriteToNull)) + "]"));
        return;
    }
    ASSERT_GE(lines.size(), 4u) << "the faulting function, this test and its callers";
    for (std::size_t i = 2; i < lines.size(); ++i) {
        EXPECT_THAT(lines[i], MatchesPattern(FramePattern));
    }
    // The walk starts where the fault happened, in this program's file.
    EXPECT_THAT(lines[2], HasSubstr("[" + Hex(AddressOf(WriteToNull)) + "]"));
#ifndef _WIN32
    // The symbol library of Windows finds a function through its debug information, which the
    // hand-written faulting function has none of: there its frame names no module.
    EXPECT_THAT(lines[2], HasSubstr("mox_tests"));
#endif
    EXPECT_THAT(lines[3], HasSubstr("mox_tests")) << "the caller";
}

struct FaultCase {
    const char* label;
    void (*crash)();
    void (*faultAt)();
    const char* name;
    int signal;
    std::uint32_t code;
};

class CrashReportFaults : public CrashReportChild, public testing::WithParamInterface<FaultCase> {};

TEST_P(CrashReportFaults, ReportNamesTheFaultAndItsAddress) {
    const FaultCase& fault = GetParam();
    EXPECT_EXIT(
        {
            PrepareChild();
            CrashReport::Install();
            fault.crash();
        },
        MOX_ENDS_AS(fault.signal, fault.code), "");
    const auto lines = OnlyReport();
    ExpectHeader(lines, DeliveredName(fault.name), AddressOf(fault.faultAt));
    ASSERT_GE(lines.size(), 3u);
    EXPECT_THAT(lines[2], HasSubstr("[" + Hex(AddressOf(fault.faultAt)) + "]"));
}

INSTANTIATE_TEST_SUITE_P(Faults, CrashReportFaults,
                         testing::Values(FaultCase{"IllegalInstruction", UndefinedInstruction,
                                                   UndefinedInstruction, "Illegal instruction", SIGILL,
                                                   0xC000001D},
                                         FaultCase{"IntegerDivisionByZero", DivideByZero, DivideByZeroFault,
                                                   "Arithmetic exception", SIGFPE, 0xC0000094}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(CrashReportChild, ABreakpointLeavesNoReport) {
    EXPECT_EXIT(
        {
            PrepareChild();
            CrashReport::Install();
            Breakpoint();
        },
        MOX_ENDS_AS(SIGTRAP, 0x80000003), "");
    EXPECT_TRUE(Reports().empty());
}

TEST_F(CrashReportChild, CrashesOfOneSecondKeepTheirOwnReports) {
    for (int crash = 0; crash < 3; ++crash) {
        EXPECT_EXIT(
            {
                PrepareChild();
                CrashReport::Install();
                WriteToNull();
            },
            MOX_ENDS_AS(SIGSEGV, 0xC0000005), "");
    }
    const auto reports = Reports();
    ASSERT_EQ(reports.size(), 3u);
    EXPECT_EQ(reports[0].filename().string(), std::string(CrashName) + ".txt");
    EXPECT_EQ(reports[1].filename().string(), std::string(CrashName) + "_1.txt");
    EXPECT_EQ(reports[2].filename().string(), std::string(CrashName) + "_2.txt");
    for (const auto& report : reports) {
        ExpectHeader(Lines(report), DeliveredName("Segmentation fault"), AddressOf(WriteToNull));
    }
}

// A frame that the compiler can neither inline nor turn into a loop.
volatile int recursionEnd = -1;

int Recurse(int depth) {
    volatile char frame[512];
    frame[0] = static_cast<char>(depth);
    if (depth == recursionEnd) {
        return frame[0];
    }
    return Recurse(depth + 1) + frame[0];
}

TEST_F(CrashReportChild, AStackOverflowIsReportedWithoutAWalk) {
    EXPECT_EXIT(
        {
            PrepareChild();
            CrashReport::Install();
            std::exit(Recurse(0));
        },
        MOX_ENDS_AS(SIGSEGV, 0xC00000FD), "");
    const auto lines = OnlyReport();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0] + "\n", CrashReport::Banner);
    EXPECT_THAT(lines[1], MatchesPattern("Segmentation fault caused by address 0x[0-9a-f]{8}"));
}

TEST_F(CrashReportChild, NothingIsReportedAfterRemove) {
    EXPECT_EXIT(
        {
            PrepareChild();
            CrashReport::Install();
            CrashReport::Remove();
            WriteToNull();
        },
        MOX_ENDS_AS(SIGSEGV, 0xC0000005), "");
    EXPECT_TRUE(Reports().empty());
}

#ifndef _WIN32

TEST_F(CrashReportChild, AnAbortIsReportedWithNamedFrames) {
    EXPECT_EXIT(
        {
            PrepareChild();
            CrashReport::Install();
            std::abort();
        },
        testing::KilledBySignal(SIGABRT), "");
    const auto lines = OnlyReport();
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[1].rfind("Aborted caused by address 0x", 0), 0u) << lines[1];
    if (WalkStopsAtTheSignalFrame()) {
        return;
    }
    // The C library exports abort by name; the walk passes through it on its way to this test.
    bool throughAbort = std::any_of(lines.begin() + 2, lines.end(), [](const std::string& line) {
        return line.find("(abort+0x") != std::string::npos;
    });
    EXPECT_TRUE(throughAbort);
}

TEST_F(CrashReportChild, AHandlerInstalledEarlierStillGetsTheCrash) {
    EXPECT_EXIT(
        {
            PrepareChild();
            std::signal(SIGSEGV, [](int) { _exit(42); });
            CrashReport::Install();
            WriteToNull();
        },
        testing::ExitedWithCode(42), "");
    EXPECT_EQ(Reports().size(), 1u);
}

TEST_F(CrashReportChild, ASignalSentByAProgramStillEndsTheProcess) {
    EXPECT_EXIT(
        {
            PrepareChild();
            CrashReport::Install();
            raise(SIGSEGV);
            std::exit(0);
        },
        testing::KilledBySignal(SIGSEGV), "");
    EXPECT_EQ(Reports().size(), 1u);
}

TEST(CrashReport, RemovePutsBackTheEarlierHandlers) {
    struct sigaction before {};
    sigaction(SIGSEGV, nullptr, &before);
    CrashReport::Install();
    struct sigaction during {};
    sigaction(SIGSEGV, nullptr, &during);
    EXPECT_EQ(during.sa_sigaction, &CrashReport::Handle);
    EXPECT_NE(during.sa_flags & SA_ONSTACK, 0);
    CrashReport::Remove();
    struct sigaction after {};
    sigaction(SIGSEGV, nullptr, &after);
    EXPECT_EQ(after.sa_handler, before.sa_handler);
    // The C library adds a flag of its own whenever it sets an action; these are the ones that count.
    constexpr int Kind = SA_SIGINFO | SA_ONSTACK;
    EXPECT_EQ(after.sa_flags & Kind, before.sa_flags & Kind);
}

// The plugin's load installs the handler once the game is known; a load that fails takes it out
// again, so that the process handles crashes as it did before.
// The crash handlers and the alternate signal stack of the process, as a text.
std::string CrashSignals() {
    std::string state;
    for (int signal : {SIGSEGV, SIGILL, SIGFPE, SIGBUS, SIGABRT}) {
        struct sigaction action {};
        sigaction(signal, nullptr, &action);
        state += std::to_string(signal) + "=" +
                 std::to_string(reinterpret_cast<std::uintptr_t>(action.sa_sigaction)) + " ";
    }
    stack_t stack{};
    sigaltstack(nullptr, &stack);
    return state + "stack=" + std::to_string(reinterpret_cast<std::uintptr_t>(stack.ss_sp)) + "," +
           std::to_string(stack.ss_flags);
}

TEST(CrashReport, AFailedLoadLeavesTheCrashSignalsAsTheyWere) {
    const std::string before = CrashSignals();
    testbed::Host host("portal2");
    host.Function<void (*)(const char*, int)>("engine", "Testbed_Engine_Withhold")("VEngineClient015", 1);
    ASSERT_FALSE(host.LoadPlugin()) << "the engine module needs the engine client";
    EXPECT_EQ(CrashSignals(), before);
}

TEST(CrashReport, ALoadAndExitLeaveTheCrashSignalsAsTheyWere) {
    const std::string before = CrashSignals();
    testbed::Host host("portal2");
    ASSERT_TRUE(host.LoadPlugin());
    EXPECT_NE(CrashSignals(), before) << "the handlers are installed while the plugin is loaded";
    host.Execute("mox_exit");
    host.RunFrames(2);
    EXPECT_FALSE(host.PluginLoaded());
    EXPECT_EQ(CrashSignals(), before);
}

#endif

} // namespace
