# A picture of a paint with two toasts, read by an outside PNG reader: both boxes darken the screen
# where the toasts stand, and each text shows in its tag's colour.
if(NOT MOX_WINDOWS)
  find_package(Python3 COMPONENTS Interpreter)
  if(Python3_FOUND)
    add_test(NAME toast_picture_shows_two_toasts
      COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/hud/check_toast_png.py
              $<TARGET_FILE:testbed> ${CMAKE_BINARY_DIR}/toast-picture.png)
  endif()
endif()
