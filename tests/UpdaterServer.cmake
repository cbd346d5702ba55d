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
# Two entries, each with a service of its own, so that the slow lanes (sanitizers under an
# emulator) run the two halves side by side.
add_test(NAME updater_release_server
  COMMAND ${release_server} --gtest_filter=UpdaterServer*
  WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
add_test(NAME updater_release_server_cases
  COMMAND ${release_server} --gtest_filter=*/UpdaterServer*
  WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
set(release_server_tests updater_release_server updater_release_server_cases)
if(MOX_WINDOWS)
  # The system's root store is read once per process under wine.
  add_test(NAME updater_system_roots COMMAND ${release_server} --gtest_filter=UpdaterSystemRoots.*
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
  list(APPEND release_server_tests updater_system_roots)
endif()
set_tests_properties(${release_server_tests} PROPERTIES TIMEOUT 1800 FAIL_REGULAR_EXPRESSION "\\[  SKIPPED \\]"
  ENVIRONMENT "${MOX_TEST_ENVIRONMENT}")
if(MOX_WINDOWS)
  # It puts the test authority into the user's root store for a while: no other test may read the
  # store meanwhile.
  set_tests_properties(updater_system_roots PROPERTIES RUN_SERIAL TRUE)
endif()
