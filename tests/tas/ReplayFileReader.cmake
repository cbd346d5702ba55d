# A replay recorded in the testbed program, exported, imported and exported again, read by an
# outside reader (Python's struct). Included by the build, this file adds the test; run with -P, it
# is the test: the testbed runs a script that writes both files, then the reader reads them.
if(CMAKE_SCRIPT_MODE_FILE)
  foreach(name py_replay py_replay_again)
    file(REMOVE "${GAME_DIR}/${name}.str")
  endforeach()
  file(WRITE "${SCRIPT}" "@map sp_a1_intro1
mox_replay_record
@input forward 1 turn 1 0
@frames 100
mox_replay_stop
mox_replay_export py_replay
mox_replay_import py_replay
mox_replay_export py_replay_again
@quit
")
  execute_process(COMMAND ${TESTBED} ${SCRIPT} RESULT_VARIABLE result OUTPUT_VARIABLE transcript)
  if(NOT result EQUAL 0 OR NOT transcript MATCHES "Exported TAS replay!.*Imported TAS replay!.*Exported TAS replay!")
    message(FATAL_ERROR "the testbed did not export, import and export the replay (${result}):\n${transcript}")
  endif()
  execute_process(COMMAND ${PYTHON} ${READER} 100 ${GAME_DIR}/py_replay.str ${GAME_DIR}/py_replay_again.str
                  RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "the reader rejected the replay files")
  endif()
  return()
endif()

if(MOX_WINDOWS)
  return()
endif()
find_package(Python3 COMPONENTS Interpreter QUIET)
if(NOT Python3_Interpreter_FOUND)
  message(WARNING "python3 not found: replay files are not read by an outside reader")
  return()
endif()
add_test(NAME replay_file_read_by_python
  COMMAND ${CMAKE_COMMAND} -DTESTBED=$<TARGET_FILE:testbed> -DPYTHON=${Python3_EXECUTABLE}
          -DREADER=${CMAKE_CURRENT_LIST_DIR}/../tools/replay_file.py
          "-DGAME_DIR=${TESTBED_GAMES_DIR}/Portal 2/portal2" -DSCRIPT=${CMAKE_BINARY_DIR}/replay_file_script.txt
          -P ${CMAKE_CURRENT_LIST_FILE})
set_tests_properties(replay_file_read_by_python PROPERTIES
  PASS_REGULAR_EXPRESSION "py_replay\\.str: 1 view\\(s\\), 100 frames.*py_replay_again\\.str: 1 view\\(s\\), 100 frames")
