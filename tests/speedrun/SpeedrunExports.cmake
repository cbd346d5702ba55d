# Outside readers of what the speedrun timer publishes, each driving the testbed program: Python's
# csv module reads the exports, and an outside timer reader finds the external timer block in the
# game's memory through /proc (Linux only).
if(NOT MOX_WINDOWS)
  find_package(Python3 COMPONENTS Interpreter)
  if(Python3_FOUND)
    add_test(NAME speedrun_exports_read_by_python_csv
      COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/speedrun/check_exports.py $<TARGET_FILE:testbed>)
    add_test(NAME speedrun_timer_block_read_from_outside
      COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/speedrun/check_timer_block.py $<TARGET_FILE:testbed>)
    set_tests_properties(speedrun_timer_block_read_from_outside PROPERTIES TIMEOUT 900)
  endif()
endif()
