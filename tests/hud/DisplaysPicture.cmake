# A picture of a paint with the movement displays, read by an outside PNG reader: the velocity
# graph follows the speeds the player was given, the gauge, the strip and the texts stand where
# they belong.
if(NOT MOX_WINDOWS)
  find_package(Python3 COMPONENTS Interpreter)
  if(Python3_FOUND)
    add_test(NAME displays_picture_follows_the_speed
      COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/hud/check_displays_png.py
              $<TARGET_FILE:testbed> ${CMAKE_BINARY_DIR}/displays-picture.png)
  endif()
endif()
