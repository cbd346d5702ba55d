# The file-name tests again with the Cyrillic code page (1251) as the system's: there "é" reads
# differently in the code page and byte by byte too, as every non-ASCII character does on a machine
# whose code page is not Western. Wine takes the code page from the locale, made for the test from
# the C library's locale sources. Included by the build, this file adds the test; run with -P, it is
# the test.
if(CMAKE_SCRIPT_MODE_FILE)
  file(MAKE_DIRECTORY ${LOCALES})
  # localedef also fails for warnings: the made locale is what counts.
  execute_process(COMMAND localedef -i ru_RU -f UTF-8 ${LOCALES}/ru_RU.UTF-8 OUTPUT_QUIET ERROR_QUIET)
  if(NOT EXISTS ${LOCALES}/ru_RU.UTF-8)
    message("no Cyrillic locale could be made here: skipped")
    return()
  endif()
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env LOCPATH=${LOCALES} LANG=ru_RU.UTF-8 LC_ALL=ru_RU.UTF-8 MOX_CODE_PAGE=1251
            ${EMULATOR} ${TESTS} "--gtest_filter=${FILTER}"
    RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "the file-name tests failed with code page 1251 (${result})")
  endif()
  return()
endif()

if(NOT MOX_WINDOWS)
  return()
endif()
add_test(NAME file_names_in_code_page_1251
  COMMAND ${CMAKE_COMMAND} -DTESTS=$<TARGET_FILE:mox_tests> "-DEMULATOR=${CMAKE_CROSSCOMPILING_EMULATOR}"
          -DLOCALES=${CMAKE_BINARY_DIR}/locales
          "-DFILTER=PlatformPath.*:*NamesInTheCodePage*:LongNames.*:*NamedFilesInTestbed*:*RenderedNames*:*InstallInNamedFolder*:PluginFile.*"
          -P ${CMAKE_CURRENT_LIST_FILE})
set_tests_properties(file_names_in_code_page_1251 PROPERTIES
  WORKING_DIRECTORY ${CMAKE_BINARY_DIR} TIMEOUT 900 SKIP_REGULAR_EXPRESSION "no Cyrillic locale could be made here")
