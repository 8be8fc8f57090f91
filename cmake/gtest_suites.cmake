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

# The properties every suite of the program carries, written at configure
# time as set_tests_properties arguments; on the second line the heavy
# suites, and on the third what they claim besides (a whole core, two of
# scripts/test's job slots, and a start before the others).
file(READ "${PROPERTIES_FILE}" contents)
string(FIND "${contents}" "\n" first_end)
string(SUBSTRING "${contents}" 0 ${first_end} properties)
math(EXPR second_start "${first_end} + 1")
string(SUBSTRING "${contents}" ${second_start} -1 rest)
string(FIND "${rest}" "\n" second_end)
string(SUBSTRING "${rest}" 0 ${second_end} heavy)
string(STRIP "${heavy}" heavy)
math(EXPR third_start "${second_end} + 1")
string(SUBSTRING "${rest}" ${third_start} -1 heavy_properties)
string(STRIP "${heavy_properties}" heavy_properties)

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
    "set_tests_properties([==[${name}]==] PROPERTIES WORKING_DIRECTORY \"${WORKING_DIR}\"${properties})\n")
  if(suite IN_LIST heavy)
    string(APPEND script "set_tests_properties([==[${name}]==] PROPERTIES ${heavy_properties})\n")
  endif()
  if(suite MATCHES "^DISABLED_")
    string(APPEND script "set_tests_properties([==[${name}]==] PROPERTIES DISABLED TRUE)\n")
  endif()
endforeach()
file(WRITE "${CTEST_FILE}" "${script}")
