# The testbed program unloads the plugin and loads it again in one process; on the Linux lane the
# library stays mapped in between (another library binds symbols of the plugin), so the second
# load finds the statics as the unload left them.
if(NOT MOX_WINDOWS)
  add_test(NAME testbed_loads_the_plugin_again_after_an_unload
    COMMAND testbed ${CMAKE_SOURCE_DIR}/tests/modules/plugin_reload.txt)
  set_tests_properties(testbed_loads_the_plugin_again_after_an_unload PROPERTIES
    PASS_REGULAR_EXPRESSION "Cya :\\)\nthe plugin is unloaded\n.*Loaded Quillmark, Version .*Quillmark is a speedrun plugin.*Session Tick: 10 \\(0\\.167\\)"
    FAIL_REGULAR_EXPRESSION "Game not supported;Failed to load;Unknown command")
endif()
