# The updater's tests against a local HTTPS release service: the service (tests/tools/
# release_server.py, with a test certificate authority made by openssl) runs the test program with
# its addresses in the environment. Without it those tests skip themselves.
find_package(Python3 COMPONENTS Interpreter QUIET)
find_program(MOX_OPENSSL openssl)
if(NOT Python3_Interpreter_FOUND OR NOT MOX_OPENSSL)
  message(WARNING "python3 or openssl not found: the updater is not tested against a release service")
  return()
endif()
if(MOX_WINDOWS)
  set(release_server_options --windows)
endif()
set(release_server ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/tools/release_server.py
  --asset $<TARGET_FILE:mox> ${release_server_options} -- ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:mox_tests>)
add_test(NAME updater_release_server
  COMMAND ${release_server} --gtest_filter=UpdaterServer*:*/UpdaterServer*
  WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
set(release_server_tests updater_release_server)
if(MOX_WINDOWS)
  # The system's root store is read once per process under wine.
  add_test(NAME updater_system_roots COMMAND ${release_server} --gtest_filter=UpdaterSystemRoots.*
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
  list(APPEND release_server_tests updater_system_roots)
endif()
set_tests_properties(${release_server_tests} PROPERTIES TIMEOUT 900 FAIL_REGULAR_EXPRESSION "\\[  SKIPPED \\]"
  ENVIRONMENT "${MOX_TEST_ENVIRONMENT}")
