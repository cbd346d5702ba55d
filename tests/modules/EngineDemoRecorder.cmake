# The parts of a recording made in the testbed, read by an outside reader (Python's struct and
# zlib). Included by the build, this file adds the test; run with -P, it is the test: the test
# program records and keeps its parts, then the reader reads them.
if(CMAKE_SCRIPT_MODE_FILE)
  file(REMOVE_RECURSE "${PARTS}")
  file(MAKE_DIRECTORY "${PARTS}")
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env MOX_RECORDED_PARTS=${PARTS}
            ${TESTS} --gtest_filter=RecorderInTestbed.RecordsEachLevelAsANumberedPartWithItsChecksum
    RESULT_VARIABLE result)
  file(GLOB parts "${PARTS}/*.dem")
  list(SORT parts)
  list(LENGTH parts count)
  if(NOT result EQUAL 0 OR NOT count EQUAL 3)
    message(FATAL_ERROR "the test program did not leave three parts (${result}, ${count})")
  endif()
  execute_process(COMMAND ${PYTHON} ${READER} --no-timescale --cvars ${CVARS} ${parts} RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "the reader rejected the parts")
  endif()
  return()
endif()

if(MOX_WINDOWS)
  return()
endif()
find_package(Python3 COMPONENTS Interpreter QUIET)
if(NOT Python3_Interpreter_FOUND)
  message(WARNING "python3 not found: the recorded parts are not read by an outside reader")
  return()
endif()
add_test(NAME demo_parts_read_by_python
  COMMAND ${CMAKE_COMMAND} -DTESTS=$<TARGET_FILE:mox_tests> -DPYTHON=${Python3_EXECUTABLE}
          -DREADER=${CMAKE_CURRENT_LIST_DIR}/../tools/demo_parts.py -DPARTS=${CMAKE_BINARY_DIR}/recorded_parts
          "-DCVARS=host_timescale,m_yaw,cl_fov,sv_allow_mobile_portals,fps_max,sv_portal_placement_debug,sv_use_trace_duration,sv_alternateticks,cl_cmdrate,cl_updaterate"
          -P ${CMAKE_CURRENT_LIST_FILE})
set_tests_properties(demo_parts_read_by_python PROPERTIES
  PASS_REGULAR_EXPRESSION "parts\\.dem: map sp_a1_intro1.*parts_2\\.dem: map sp_a1_intro2.*parts_3\\.dem: map sp_a1_intro3")
