#pragma once
// The operating-system services the plugin calls. On Windows they are the real ones; on the Linux
// lane a small layer of our own offers the same functions for the plugin's own use.

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

// psapi.h needs windows.h first
#include <psapi.h>
#else
#include <cstddef>
#include <cstdint>

using BOOL = int;
using DWORD = unsigned long;
using SIZE_T = std::size_t;
using HANDLE = void*;
using HMODULE = void*;
using FARPROC = void*;

struct MODULEINFO {
    void* lpBaseOfDll;
    DWORD SizeOfImage;
    void* EntryPoint;
};

constexpr DWORD PAGE_NOACCESS = 0x01;
constexpr DWORD PAGE_READONLY = 0x02;
constexpr DWORD PAGE_READWRITE = 0x04;
constexpr DWORD PAGE_EXECUTE = 0x10;
constexpr DWORD PAGE_EXECUTE_READ = 0x20;
constexpr DWORD PAGE_EXECUTE_READWRITE = 0x40;

HANDLE GetCurrentProcess();
BOOL K32EnumProcessModules(HANDLE process, HMODULE* modules, DWORD bytes, DWORD* bytesNeeded);
BOOL K32GetModuleInformation(HANDLE process, HMODULE module, MODULEINFO* info, DWORD bytes);
// As on Windows, a path that does not fit is cut and the buffer's size returned.
DWORD GetModuleFileNameA(HMODULE module, char* path, DWORD size);
// A file name or a full path, as on Windows; null gives the program itself.
HMODULE GetModuleHandleA(const char* name);
// Decorated export names ("?Name@@...") cannot be ELF symbols: they resolve to the plain alias "Name".
FARPROC GetProcAddress(HMODULE module, const char* name);
BOOL VirtualProtect(void* address, SIZE_T size, DWORD protection, DWORD* oldProtection);
BOOL FlushInstructionCache(HANDLE process, const void* address, SIZE_T size);
BOOL ReadProcessMemory(HANDLE process, const void* address, void* buffer, SIZE_T size, SIZE_T* done);
BOOL WriteProcessMemory(HANDLE process, void* address, const void* buffer, SIZE_T size, SIZE_T* done);

constexpr DWORD MOVEFILE_REPLACE_EXISTING = 0x1;
// Without MOVEFILE_REPLACE_EXISTING a file already at the new name makes the move fail, as on
// Windows, at the moment of the move: no file appearing in between is replaced.
BOOL MoveFileExA(const char* from, const char* to, DWORD flags);
#endif

#if defined(__GNUC__)
#define MOX_THISCALL __attribute__((thiscall))
#else
#define MOX_THISCALL __thiscall
#endif

// An export of a loaded module as a typed function pointer.
template <typename T>
T ProcAddress(HMODULE module, const char* name) {
    return reinterpret_cast<T>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}
