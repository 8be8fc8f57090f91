# Registers a GoogleTest program's suites with CTest, one test per suite.
# Runs after each build of the program:
#   cmake -D TEST_EXECUTABLE=... -D PROGRAM=... -D WORKING_DIR=...
#         -D PROPERTIES_FILE=... -D CTEST_FILE=... -P gtest_suites.cmake
#
# A sanitizer build's test program spends more time starting (relocating
# tens of megabytes, mapping the shadow memory, the leak scan at its end)
# than most of its cases take to run: one process per suite instead of one
# per case gives the suite the machine instead of the loader. The test is
# named PROGRAM:SUITE (two programs may hold suites of the same name);
# `ctest -R` still finds a suite by its name, and the program runs any one
# case with --gtest_filter.
cmake_minimum_required(VERSION 3.25)

execute_process(
  COMMAND "${TEST_EXECUTABLE}" --gtest_list_tests
  WORKING_DIRECTORY "${WORKING_DIR}"
  TIMEOUT 60
  OUTPUT_VARIABLE listing
  ERROR_VARIABLE listing_errors
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "Listing the cases of ${TEST_EXECUTABLE} failed (${result}):\n${listing}${listing_errors}")
endif()

# What vnk_test() wrote at configure time, by name: suite_properties, the
# set_tests_properties arguments every suite of the program carries;
# heavy_suites, the suites that claim more; heavy_properties, what they
# claim besides (a whole core, two of scripts/test's job slots, and a start
# before the others).
include("${PROPERTIES_FILE}")
foreach(key IN ITEMS suite_properties heavy_suites heavy_properties)
  if(NOT DEFINED ${key})
    message(FATAL_ERROR "${PROPERTIES_FILE} does not set ${key}")
  endif()
endforeach()

# A suite's line starts in the first column ("Suite." or "Typed/0.  #
# TypeParam = ..."); its cases are indented below it.
string(REGEX MATCHALL "(^|\n)[^ \n][^\n]*" suite_lines "${listing}")
set(script "")
set(seen "")
foreach(line IN LISTS suite_lines)
  string(STRIP "${line}" line)
  if(NOT line MATCHES "^([^ .#]+)\\.")
    continue()
  endif()
  set(suite "${CMAKE_MATCH_1}")
  if(suite IN_LIST seen)
    continue()
  endif()
  list(APPEND seen "${suite}")
  set(name "${PROGRAM}:${suite}")
  string(APPEND script
    "add_test([==[${name}]==] \"${TEST_EXECUTABLE}\" [==[--gtest_filter=${suite}.*]==])\n"
    "set_tests_properties([==[${name}]==] PROPERTIES WORKING_DIRECTORY \"${WORKING_DIR}\"${suite_properties})\n")
  if(suite IN_LIST heavy_suites)
    string(APPEND script "set_tests_properties([==[${name}]==] PROPERTIES ${heavy_properties})\n")
  endif()
  if(suite MATCHES "^DISABLED_")
    string(APPEND script "set_tests_properties([==[${name}]==] PROPERTIES DISABLED TRUE)\n")
  endif()
endforeach()
file(WRITE "${CTEST_FILE}" "${script}")
