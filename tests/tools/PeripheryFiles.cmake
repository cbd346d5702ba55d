# Outside readers check the files of the dumps and the image stitcher: Python's json module reads
# the JSON dumps and meta.json, Python's struct the TGA images. Included by the build, this file
# adds the test; run with -P, it is the test: the test program writes the files into a folder it
# keeps, then the reader reads them.
if(CMAKE_SCRIPT_MODE_FILE)
  file(REMOVE_RECURSE "${FOLDER}")
  file(MAKE_DIRECTORY "${FOLDER}")
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env MOX_PERIPHERY_FILES=${FOLDER}
            ${EMULATOR} ${TESTS}
            --gtest_filter=DumpsInTestbed.ClassDumps*:DumpsInTestbed.DataMapDumps*:StitcherInTestbed.Captures*
    RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "the test program did not write the files (${result})")
  endif()
  execute_process(COMMAND ${PYTHON} ${READER} ${FOLDER} RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "the reader rejected the files")
  endif()
  return()
endif()

find_package(Python3 COMPONENTS Interpreter QUIET)
if(NOT Python3_Interpreter_FOUND)
  message(WARNING "python3 not found: the dumps and the stitch are not read by an outside reader")
  return()
endif()
add_test(NAME periphery_files_read_by_python
  COMMAND ${CMAKE_COMMAND} -DTESTS=$<TARGET_FILE:mox_tests> "-DEMULATOR=${CMAKE_CROSSCOMPILING_EMULATOR}"
          -DPYTHON=${Python3_EXECUTABLE} -DREADER=${CMAKE_CURRENT_LIST_DIR}/periphery_files.py
          -DFOLDER=${CMAKE_BINARY_DIR}/periphery-files -P ${CMAKE_CURRENT_LIST_FILE})
set_tests_properties(periphery_files_read_by_python PROPERTIES
  PASS_REGULAR_EXPRESSION "periphery files read: 8 server classes, 2 data maps, a 50 x 50 stitch")
