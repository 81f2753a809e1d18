# The replay's time limit catches a slow input: replayed with -timeout=1, an input that sleeps
# 0 s passes, and one that sleeps 30 s fails within seconds, naming its file. Run by CTest:
#   cmake -Dreplay=<fuzz_time_limit> -Dwork=<scratch folder> -P check.cmake
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE "${work}")
file(MAKE_DIRECTORY "${work}/inputs")

file(WRITE "${work}/inputs/a-quick" "0")
execute_process(COMMAND "${replay}" -timeout=1 "${work}/inputs" RESULT_VARIABLE rc
                ERROR_VARIABLE err TIMEOUT 60)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "a quick input failed the replay (${rc}):\n${err}")
endif()

# Planted as a kept reproducer would be: beside the quick one, under libFuzzer's name for it.
file(WRITE "${work}/inputs/timeout-planted" "30")
string(TIMESTAMP started "%s")
execute_process(COMMAND "${replay}" -timeout=1 "${work}/inputs" RESULT_VARIABLE rc
                ERROR_VARIABLE err TIMEOUT 25)
string(TIMESTAMP ended "%s")
math(EXPR took "${ended} - ${started}")
if(rc EQUAL 0 OR NOT err MATCHES "timeout: [^\n]*timeout-planted ran for more than 1 s")
  message(FATAL_ERROR "a 30 s input under -timeout=1 gave (${rc}) after ${took} s:\n${err}")
endif()
message(STATUS "the 30 s input failed the replay after ${took} s, naming its file")
