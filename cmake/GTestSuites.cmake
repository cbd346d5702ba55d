# Read by ctest before it runs the tests: registers one test per GoogleTest suite of a test program,
# run with a --gtest_filter for that suite. Where starting a program dominates (wine, the address
# sanitizer under emulation), one process per suite instead of one per test case keeps the lane
# within its time. The suite list is taken again whenever the program is newer than it.
#
# Set by the including file: TEST_PROGRAM, TEST_EMULATOR (a list, may be empty), TEST_DIRECTORY,
# TEST_TIMEOUT, TEST_ENVIRONMENT (may be empty), SUITE_LIST (the file that keeps the suite names).
if(NOT EXISTS "${TEST_PROGRAM}")
  add_test(mox_tests_not_built "${TEST_PROGRAM}")
  return()
endif()
if(NOT EXISTS "${SUITE_LIST}" OR "${TEST_PROGRAM}" IS_NEWER_THAN "${SUITE_LIST}")
  execute_process(COMMAND ${TEST_EMULATOR} "${TEST_PROGRAM}" --gtest_list_tests
    WORKING_DIRECTORY "${TEST_DIRECTORY}" OUTPUT_VARIABLE listing RESULT_VARIABLE status
    TIMEOUT 300)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "listing the suites of ${TEST_PROGRAM} failed (${status}):\n${listing}")
  endif()
  # wine ends lines with CR LF
  string(REPLACE "\r" "" listing "${listing}")
  string(REPLACE "\n" ";" lines "${listing}")
  set(suites)
  foreach(line IN LISTS lines)
    # a suite line is its name and a dot, maybe followed by "  # TypeParam = ..."
    if(line MATCHES "^([^ #][^ ]*)\\.")
      list(APPEND suites "${CMAKE_MATCH_1}")
    endif()
  endforeach()
  file(WRITE "${SUITE_LIST}" "${suites}")
endif()
file(READ "${SUITE_LIST}" suites)
foreach(suite IN LISTS suites)
  add_test("${suite}" ${TEST_EMULATOR} "${TEST_PROGRAM}" "--gtest_filter=${suite}.*")
  set_tests_properties("${suite}" PROPERTIES WORKING_DIRECTORY "${TEST_DIRECTORY}"
    TIMEOUT "${TEST_TIMEOUT}" FIXTURES_REQUIRED ghost_server ENVIRONMENT "${TEST_ENVIRONMENT}")
endforeach()
