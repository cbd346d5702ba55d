# A picture of a paint is a valid PNG as Python's zlib and struct read it, with the engine's menu
# where the engine drew it. The testbed program runs on the Linux lane.
if(NOT MOX_WINDOWS)
  find_package(Python3 COMPONENTS Interpreter)
  if(Python3_FOUND)
    add_test(NAME testbed_paint_picture_is_a_png
      COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/testbed/check_png.py
              $<TARGET_FILE:testbed> ${CMAKE_BINARY_DIR}/testbed-paint-picture.png)
  endif()
endif()
