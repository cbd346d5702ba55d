# Lays the map file maps/<level>.bsp of every level the testbed knows into one game folder.
# Usage: cmake -DLEVELS=<testbed/levels.txt> -DGAME_DIR=<game folder> -P TestbedMaps.cmake
# The files are empty: what looks for a level's map file only needs to find it. A file already
# there is left as it is.
file(STRINGS "${LEVELS}" lines)
file(MAKE_DIRECTORY "${GAME_DIR}/maps")
foreach(line ${lines})
  string(STRIP "${line}" level)
  if(level STREQUAL "" OR level MATCHES "^#")
    continue()
  endif()
  set(map "${GAME_DIR}/maps/${level}.bsp")
  if(NOT EXISTS "${map}")
    file(WRITE "${map}" "")
  endif()
endforeach()
