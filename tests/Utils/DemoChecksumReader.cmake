# An outside reader (Python's struct and zlib) checks the checksum message that the plugin's code
# appends to a real demo. Included by the build, this file adds the test; run with -P, it is the test:
# the test program appends the message and keeps the demo, then the reader reads it.
if(CMAKE_SCRIPT_MODE_FILE)
  file(REMOVE "${DEMO}")
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env MOX_CHECKSUMMED_DEMO=${DEMO}
            ${EMULATOR} ${TESTS} --gtest_filter=AppendToDemo.OneCustomDataMessageFollowsTheStopMessage
    RESULT_VARIABLE result)
  if(NOT result EQUAL 0 OR NOT EXISTS "${DEMO}")
    message(FATAL_ERROR "the test program did not leave a checksummed demo (${result})")
  endif()
  execute_process(COMMAND ${PYTHON} ${READER} ${DEMO} RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "the reader rejected the demo")
  endif()
  return()
endif()

find_package(Python3 COMPONENTS Interpreter QUIET)
if(NOT Python3_Interpreter_FOUND)
  message(WARNING "python3 not found: the checksum message is not read by an outside reader")
  return()
endif()
add_test(NAME demo_checksum_read_by_python
  COMMAND ${CMAKE_COMMAND} -DTESTS=$<TARGET_FILE:mox_tests> "-DEMULATOR=${CMAKE_CROSSCOMPILING_EMULATOR}"
          -DPYTHON=${Python3_EXECUTABLE} -DREADER=${CMAKE_CURRENT_LIST_DIR}/../tools/demo_checksum.py
          -DDEMO=${CMAKE_BINARY_DIR}/checksummed.dem -P ${CMAKE_CURRENT_LIST_FILE})
set_tests_properties(demo_checksum_read_by_python PROPERTIES PASS_REGULAR_EXPRESSION "demo crc 0x[0-9a-f]+ plugin crc 0x0badf00d")
