#pragma once
#include <cstddef>
#include <cstdint>
#include <ctime>

#ifdef _WIN32
#include "Utils/Platform.hpp"
#else
#include <csignal>
#endif

// A process-wide handler of crashes: it writes "crash_reports/<UTC time>.txt" with the version
// banner, the exception's name and address and a symbolised stack walk, then lets the crash take
// its normal course. On Windows it is the first vectored exception handler; on Linux it handles
// the crash signals on an alternate signal stack.
namespace CrashReport {

inline constexpr const char* Banner = "MOX 1.12.5-pre3-3-gc604ab1 (Built 15:10:08 Nov 13 2021)\n";
inline constexpr const char* Folder = "crash_reports";
// Stack walks end here even when the walker could go on: a corrupt frame chain may loop.
inline constexpr int MaxFrames = 256;

void Install();
void Remove();

#ifdef _WIN32
// Never handles or resumes an exception: the search for a handler always goes on.
LONG CALLBACK Handle(EXCEPTION_POINTERS* pointers);
#else
void Handle(int signal, siginfo_t* info, void* context);
// The report's name for a crash signal; null for a signal that is not a crash.
const char* SignalName(int signal);
#endif

// The report's name for a Windows exception code; null for codes the handler leaves alone.
const char* ExceptionName(std::uint32_t code);

// The report's path for a time: "crash_reports/%Y-%m-%d_%H.%M.%S.txt" in UTC; a further report of
// the same second gets "_1", "_2" and so on before ".txt". False when the buffer is too small.
bool ReportPath(std::int64_t unixSeconds, int duplicate, char* path, std::size_t size);

} // namespace CrashReport
