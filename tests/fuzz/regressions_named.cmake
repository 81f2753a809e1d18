# Fails when regressions/ holds a folder that names no fuzz target: the replays read only
# regressions/<target>/, so a reproducer filed under a mistyped or renamed target would pass
# unseen. Run by CTest: cmake -Dtargets=<list> -Dfolder=<regressions> -P regressions_named.cmake
cmake_minimum_required(VERSION 3.25)
file(GLOB entries LIST_DIRECTORIES true RELATIVE "${folder}" "${folder}/*")
set(strays)
foreach(entry ${entries})
  if(IS_DIRECTORY "${folder}/${entry}" AND NOT entry IN_LIST targets)
    list(APPEND strays "${entry}")
  endif()
endforeach()
if(strays)
  list(JOIN strays ", " named)
  message(FATAL_ERROR "regressions/ holds folders that name no fuzz target: ${named} "
                      "(targets: ${targets})")
endif()
message(STATUS "regressions/: every folder names a fuzz target")
