# Outside readers of what the speedrun timer publishes, each driving the testbed program: Python's
# csv module reads the exports, and an outside timer reader finds the external timer block in the
# game's memory: on Linux through /proc, on Windows with a reader program of its own that reads the
# game's process as Windows timer programs do, both under wine.
find_package(Python3 COMPONENTS Interpreter)
if(NOT MOX_WINDOWS)
  if(Python3_FOUND)
    add_test(NAME speedrun_exports_read_by_python_csv
      COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/speedrun/check_exports.py $<TARGET_FILE:testbed>)
    add_test(NAME speedrun_timer_block_read_from_outside
      COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/speedrun/check_timer_block.py $<TARGET_FILE:testbed>)
    set_tests_properties(speedrun_timer_block_read_from_outside PROPERTIES TIMEOUT 900)
  endif()
  return()
endif()

add_executable(timer_block_reader ${CMAKE_SOURCE_DIR}/testbed/timer_reader/TimerBlockReader.cpp)
if(Python3_FOUND)
  add_test(NAME speedrun_timer_block_read_from_outside_windows
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/speedrun/check_timer_block.py
            --runner ${CMAKE_CROSSCOMPILING_EMULATOR} --reader $<TARGET_FILE:timer_block_reader>
            $<TARGET_FILE:testbed>)
  # every program starts under wine on the emulator, and the coop part steps two games frame by frame
  set_tests_properties(speedrun_timer_block_read_from_outside_windows PROPERTIES TIMEOUT 1800)
endif()
