# Writes the source that names the commit the program is built from. Run
# at every build (a commit made since the last configure is found too);
# the file is rewritten only when the commit changed, so that nothing else
# is rebuilt. Outside a git tree the commit is "unknown".
#   cmake -DSOURCE_DIR=... -DOUTPUT=... -P program_commit.cmake
execute_process(
  COMMAND git -C "${SOURCE_DIR}" describe --always --dirty --abbrev=12 --exclude=*
  OUTPUT_VARIABLE commit
  OUTPUT_STRIP_TRAILING_WHITESPACE
  ERROR_QUIET
  RESULT_VARIABLE result)
if(NOT result EQUAL 0 OR commit STREQUAL "")
  set(commit "unknown")
endif()
set(text "// Written by the build (platform/program_commit.cmake): the commit built.\n#include \"platform/system_info.h\"\n\nnamespace platform {\nconst char* Built_Commit() { return \"${commit}\"; }\n}  // namespace platform\n")
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" old)
  if(old STREQUAL text)
    return()
  endif()
endif()
file(WRITE "${OUTPUT}" "${text}")
