# The ghost server as a group of players runs it on their own machine (docs/ghosts.md): it relays
# between players and sends the countdown typed on its input.
find_package(Python3 COMPONENTS Interpreter QUIET)
if(Python3_Interpreter_FOUND)
  add_test(NAME ghost_server_serves_a_group_and_its_countdown
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/check_serve.py)
  set_tests_properties(ghost_server_serves_a_group_and_its_countdown PROPERTIES TIMEOUT 300)
endif()
