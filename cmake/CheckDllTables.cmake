# Checks a Windows DLL's import and export tables (cmake -P):
#   -DDLL=<file> -DOBJDUMP=<objdump>   reads the tables of a built DLL
#   -DDUMP=<file>                      reads a saved `objdump -p` listing instead
# The game loads the plugin from its own folder, where no mingw runtime or
# library DLL exists: the plugin may import only DLLs that every Windows has,
# and it offers the engine exactly one entry point.
cmake_minimum_required(VERSION 3.25)

set(allowed_imports
  kernel32.dll msvcrt.dll ntdll.dll user32.dll gdi32.dll advapi32.dll shell32.dll ole32.dll
  oleaut32.dll ws2_32.dll crypt32.dll bcrypt.dll secur32.dll winmm.dll dbghelp.dll psapi.dll)

if(DEFINED DUMP)
  file(READ "${DUMP}" listing)
else()
  execute_process(COMMAND "${OBJDUMP}" -p "${DLL}" OUTPUT_VARIABLE listing RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${OBJDUMP} -p ${DLL} failed")
  endif()
endif()

string(REPLACE "\n" ";" lines "${listing}")
set(imports)
set(exports)
set(in_export_names OFF)
foreach(line IN LISTS lines)
  if(line MATCHES "^[ \t]*DLL Name: (.+)$")
    string(STRIP "${CMAKE_MATCH_1}" name)
    list(APPEND imports "${name}")
  elseif(line MATCHES "Ordinal/Name Pointer\\] Table")
    set(in_export_names ON)
  elseif(in_export_names AND line MATCHES "^[ \t]*\\[ *[0-9]+\\] (.+)$")
    list(APPEND exports "${CMAKE_MATCH_1}")
  elseif(in_export_names)
    set(in_export_names OFF)
  endif()
endforeach()

set(problems)
# Every PE image imports kernel32; a listing without it was not parsed.
string(TOLOWER "${imports}" imports_lower)
if(NOT "kernel32.dll" IN_LIST imports_lower)
  list(APPEND problems "no import of KERNEL32.dll found; is this an objdump -p listing of a DLL?")
endif()
foreach(name IN LISTS imports)
  string(TOLOWER "${name}" lower)
  if(NOT lower IN_LIST allowed_imports)
    list(APPEND problems "imports ${name}, which is not a Windows system DLL")
  endif()
endforeach()
list(JOIN exports ", " export_text)
if(NOT exports STREQUAL "CreateInterface")
  list(APPEND problems "must export exactly CreateInterface, exports: ${export_text}")
endif()

if(problems)
  list(JOIN problems "\n  " text)
  message(FATAL_ERROR "DLL tables check failed:\n  ${text}")
endif()
list(JOIN imports ", " import_text)
message(STATUS "imports ${import_text}; exports ${export_text}")
