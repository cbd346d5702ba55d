# The renderer's files, read by FFmpeg's own tools (ffprobe and ffmpeg, tests/tools/check_renders.py).
# Included by the build, this file adds the test; run with -P, it is the test: the test program
# (under the lane's emulator) renders and keeps its files with a manifest, then the reader checks
# each file against it.
if(CMAKE_SCRIPT_MODE_FILE)
  file(REMOVE_RECURSE "${FOLDER}")
  file(MAKE_DIRECTORY "${FOLDER}")
  # wine's programs reach the machine's folders through drive Z:
  set(keep "${FOLDER}")
  if(EMULATOR)
    set(keep "Z:${FOLDER}")
  endif()
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env MOX_RENDER_KEEP=${keep}
            ${EMULATOR} ${TESTS} --gtest_filter=RendererInTestbed.*:RendererAutostart.*:RendererUnload.*:Containers/RenderedKinds.*
    RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "the renderer's tests failed (${result})")
  endif()
  execute_process(COMMAND ${PYTHON} ${CHECKER} ${FOLDER} RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "FFmpeg's tools rejected a rendered file")
  endif()
  return()
endif()

if(MOX_SANITIZE)
  return()
endif()
find_package(Python3 COMPONENTS Interpreter QUIET)
find_program(MOX_FFPROBE ffprobe)
find_program(MOX_FFMPEG ffmpeg)
if(NOT Python3_Interpreter_FOUND OR NOT MOX_FFPROBE OR NOT MOX_FFMPEG)
  message(WARNING "python3, ffprobe or ffmpeg not found (scripts/setup.sh installs them): rendered files are not read by an outside reader")
  return()
endif()
add_test(NAME rendered_files_read_by_ffmpeg
  COMMAND ${CMAKE_COMMAND} -DTESTS=$<TARGET_FILE:mox_tests> "-DEMULATOR=${CMAKE_CROSSCOMPILING_EMULATOR}"
          -DPYTHON=${Python3_EXECUTABLE} -DCHECKER=${CMAKE_CURRENT_LIST_DIR}/../tools/check_renders.py
          -DFOLDER=${CMAKE_BINARY_DIR}/rendered_files -P ${CMAKE_CURRENT_LIST_FILE})
set_tests_properties(rendered_files_read_by_ffmpeg PROPERTIES TIMEOUT 1500 WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
