# Checks of the Windows lane's linked plugin: it imports only Windows system
# DLLs and exports only CreateInterface. The second test feeds the checker a
# real objdump listing of a DLL linked against the mingw runtime DLLs with
# two exports, so that a checker that stopped finding faults would fail too.
if(NOT CMAKE_SYSTEM_NAME STREQUAL "Windows")
  return()
endif()

set(MOX_PLUGIN_TARGET mox CACHE STRING "The target that builds mox.dll")
find_program(MOX_OBJDUMP i686-w64-mingw32-objdump REQUIRED)

add_test(NAME mox_dll_imports_system_dlls_and_exports_create_interface
  COMMAND ${CMAKE_COMMAND} -DOBJDUMP=${MOX_OBJDUMP} -DDLL=$<TARGET_FILE:${MOX_PLUGIN_TARGET}>
          -P ${CMAKE_CURRENT_LIST_DIR}/CheckDllTables.cmake)

add_test(NAME dll_tables_check_rejects_runtime_imports_and_extra_exports
  COMMAND ${CMAKE_COMMAND} -DDUMP=${CMAKE_CURRENT_LIST_DIR}/../tests/windows/foreign-runtime.objdump.txt
          -P ${CMAKE_CURRENT_LIST_DIR}/CheckDllTables.cmake)
# The exit status alone would also pass a checker that fails for a wrong
# reason; the output must name each fault.
set_tests_properties(dll_tables_check_rejects_runtime_imports_and_extra_exports PROPERTIES
  PASS_REGULAR_EXPRESSION "imports libgcc_s_dw2-1\\.dll.*imports libstdc\\+\\+-6\\.dll.*exports: CreateInterface, Extra")
set_tests_properties(mox_dll_imports_system_dlls_and_exports_create_interface
  dll_tables_check_rejects_runtime_imports_and_extra_exports PROPERTIES LABELS static)
