# The release archive (scripts/release.sh) packed from this lane's mox.dll by the same packing
# script, then checked: the DLL and its SHA-256, the README and docs/, the licence notices. The
# second test damages copies of the archive, so that a check that stopped finding faults fails too.
if(NOT MOX_WINDOWS)
  return()
endif()
find_package(Python3 COMPONENTS Interpreter REQUIRED)
set(release_folder ${CMAKE_BINARY_DIR}/release-test)
add_test(NAME release_archive_pack
  COMMAND bash ${CMAKE_SOURCE_DIR}/scripts/pack-release.sh ${CMAKE_BINARY_DIR} ${release_folder})
set_tests_properties(release_archive_pack PROPERTIES FIXTURES_SETUP release_archive)
add_test(NAME release_archive_holds_dll_sum_docs_and_notices
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/check_release.py ${release_folder} ${CMAKE_SOURCE_DIR})
add_test(NAME release_archive_check_finds_damage
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/check_release.py ${release_folder} ${CMAKE_SOURCE_DIR}
          --self-test)
set_tests_properties(release_archive_holds_dll_sum_docs_and_notices release_archive_check_finds_damage
  PROPERTIES FIXTURES_REQUIRED release_archive)
