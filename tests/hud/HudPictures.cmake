# Pictures of the text HUD and of the input display, read by an outside PNG reader: every line of
# the default order stands in its row, a user line shows its runs in their colours, and the input
# display's presets show pressed buttons and the sticks where they belong.
if(NOT MOX_WINDOWS)
  find_package(Python3 COMPONENTS Interpreter)
  if(Python3_FOUND)
    add_test(NAME hud_text_picture_shows_every_line
      COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/hud/check_hud_text_png.py
              $<TARGET_FILE:testbed> ${CMAKE_BINARY_DIR}/hud-text-picture.png)
    add_test(NAME input_hud_picture_shows_presets_and_buttons
      COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/hud/check_input_hud_png.py
              $<TARGET_FILE:testbed> ${CMAKE_BINARY_DIR}/input-hud)
  endif()
endif()
