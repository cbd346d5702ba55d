// What the host finds in the stand-in vstdlib.dll by name (dlsym /
// GetProcAddress). All are cdecl unless marked.
#pragma once

#include "common/Testbed.hpp"

namespace vstdlib_exports {

// "CreateInterface": "VEngineCvar007" gives the console-variable object and 0
// in *returnCode (when not null); any other name gives null and 1.
using CreateInterfaceFn = void* (*)(const char* name, int* returnCode);

// "Testbed_Cvar_Execute": runs console text. Lines end at ';' and newlines
// outside double quotes; `source` is recorded with each line in the log.
using ExecuteFn = void (*)(const char* text, int source);

// "Testbed_Cvar_SetGameDirectory": the folder the file-list completion lists.
using SetGameDirectoryFn = void (*)(const char* path);

// "Testbed_Cvar_Complete": runs the completion callback of the command named
// by the first word of `partial`; writes the lines joined by '\n'. Returns
// the number of lines, or -1 when the entry is missing or does not complete.
using CompleteFn = int (*)(const char* partial, char* out, int size);

// "Testbed_Cvar_Counter": how often the engine's own code of an engine entry
// ran (a command's callback, a variable's change callback); -1 for other
// names.
using CounterFn = int (*)(const char* name);

// "Testbed_Cvar_Switch": "interface" (offer VEngineCvar007) and
// "listdemo_completion" (the completion callback of "listdemo"). Returns 1
// for a known switch, 0 otherwise.
using SwitchFn = int (*)(const char* name, int enabled);

// "Testbed_Cvar_Snapshot": a text of every entry in list order with what a
// plugin may change (registration, flags, tables, callbacks). Equal texts
// mean nothing changed. Returns the full length, like snprintf.
using SnapshotFn = int (*)(char* out, int size);

// "Testbed_Cvar_LogCount" and "Testbed_Cvar_LogEntry": the executed lines in
// order. LogEntry writes the line and returns its source, -1 past the end.
using LogCountFn = int (*)();
using LogEntryFn = int (*)(int index, char* out, int size);

// "Testbed_Cvar_Reset": back to a freshly started engine (entries, values,
// counters, log and switches; the game directory stays).
using ResetFn = void (*)();

// "Testbed_Cvar_FileListCompletion" (thiscall): the engine's file-list
// completion routine. The object is {command name, subdirectory or null,
// extension without dot}; the lines are 64 texts of 64 characters.
using FileListCompletionFn = int(__attribute__((thiscall)) *)(const void* record, const char* partial,
                                                              char (*lines)[64]);

} // namespace vstdlib_exports
