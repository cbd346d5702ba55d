# The real demos read a second time by a Python reader of the format, independent of the plugin's
# code, and compared with the last message ticks that the reader's fixture tests record.
if(NOT MOX_WINDOWS)
  find_package(Python3 COMPONENTS Interpreter)
  if(Python3_Interpreter_FOUND)
    file(GLOB MOX_FIXTURE_DEMOS CONFIGURE_DEPENDS ${MOX_FIXTURES_DIR}/demos/*.dem)
    add_test(NAME demo_ticks_match_python_reader
      COMMAND Python3::Interpreter ${CMAKE_SOURCE_DIR}/tests/tools/demo_ticks.py
              --check $<TARGET_FILE:mox_tests> ${MOX_FIXTURE_DEMOS})
  endif()
endif()
