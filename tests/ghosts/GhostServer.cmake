# The tests' ghost server, a Python program apart from the plugin, runs for the whole test run:
# a launcher on loopback that starts a fresh server for each test that asks. Started and stopped
# as a CTest fixture, so that the Windows lane's tests, which run under wine, reach it as well.
find_program(MOX_PYTHON3 python3 NO_CMAKE_FIND_ROOT_PATH)
if(NOT MOX_PYTHON3)
  message(WARNING "python3 not found: the network ghost tests have no server")
  return()
endif()
add_test(NAME ghost_server_start COMMAND ${MOX_PYTHON3} ${CMAKE_CURRENT_LIST_DIR}/ghost_server.py
  --launcher --detach --port-file ${MOX_GHOST_SERVER_PORT_FILE})
set_tests_properties(ghost_server_start PROPERTIES FIXTURES_SETUP ghost_server)
add_test(NAME ghost_server_stop COMMAND ${MOX_PYTHON3} ${CMAKE_CURRENT_LIST_DIR}/ghost_server.py
  --stop --port-file ${MOX_GHOST_SERVER_PORT_FILE})
set_tests_properties(ghost_server_stop PROPERTIES FIXTURES_CLEANUP ghost_server)
