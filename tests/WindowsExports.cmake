# The Windows mox.dll exports exactly one symbol, CreateInterface, undecorated.
if(MOX_WINDOWS)
  add_test(NAME mox_dll_exports_only_create_interface
    COMMAND ${CMAKE_COMMAND} -DOBJDUMP=i686-w64-mingw32-objdump -DDLL=$<TARGET_FILE:mox>
            -P ${CMAKE_SOURCE_DIR}/cmake/CheckExports.cmake)
  set_tests_properties(mox_dll_exports_only_create_interface PROPERTIES LABELS static)
endif()
