# Read by cpack for each package it makes.

# A time set but empty, as a release command's $(git log ...) gives without
# git, would be taken for the time of packing: the archives would differ.
if(DEFINED ENV{SOURCE_DATE_EPOCH} AND "$ENV{SOURCE_DATE_EPOCH}" STREQUAL "")
  message(FATAL_ERROR "SOURCE_DATE_EPOCH is set but empty: give it the release's time in seconds since 1970 (the last commit's: git log -1 --format=%ct), or unset it")
endif()
# A zip keeps its times in local time: the packager's time zone is not to
# show in it.
set(ENV{TZ} UTC0)

# In a git checkout, or in a folder of a larger git repository, the source
# package holds what the last commit holds of the source folder, and nothing
# else: no edit that was not committed, no build folder, no Wine prefix, no
# editor's files. Outside one, the patterns set at configure time leave such
# folders out.
if(NOT CPACK_INSTALLED_DIRECTORIES) # only the source package has these
  return()
endif()
list(GET CPACK_INSTALLED_DIRECTORIES 0 source_dir)
find_program(GIT_PROGRAM git)
if(NOT GIT_PROGRAM)
  return()
endif()
execute_process(
  COMMAND ${GIT_PROGRAM} -C ${source_dir} rev-parse --show-toplevel --show-prefix
  RESULT_VARIABLE outside OUTPUT_VARIABLE where ERROR_VARIABLE said
  OUTPUT_STRIP_TRAILING_WHITESPACE)
if(outside)
  if(NOT said MATCHES "not a git repository")
    message(WARNING "git could not tell whether ${source_dir} is in a git checkout, so the source package holds the folder as it is:\n${said}")
  endif()
  return()
endif()
string(REPLACE "\n" ";" where "${where}")
list(GET where 0 top)
set(prefix "")
if(where MATCHES ";(.+)$")
  set(prefix ${CMAKE_MATCH_1})
endif()
execute_process(
  COMMAND ${GIT_PROGRAM} -C ${source_dir} rev-parse --verify --quiet HEAD:${prefix}
  RESULT_VARIABLE uncommitted OUTPUT_QUIET)
if(uncommitted)
  message(WARNING "${source_dir} is in a git checkout but not in its last commit, so the source package holds the folder as it is")
  return()
endif()

execute_process(
  COMMAND ${GIT_PROGRAM} -C ${source_dir} status --porcelain --untracked-files=no -- .
  OUTPUT_VARIABLE changed OUTPUT_STRIP_TRAILING_WHITESPACE
  COMMAND_ERROR_IS_FATAL ANY)
if(changed)
  message(WARNING "The source package holds the last commit; these changes "
                  "are not in it, as they are not committed:\n${changed}")
endif()

set(committed ${CPACK_PACKAGE_DIRECTORY}/_CPack_Packages/committed)
file(REMOVE_RECURSE ${committed})
file(MAKE_DIRECTORY ${committed})
execute_process(
  COMMAND ${GIT_PROGRAM} -C ${top} archive --format=tar --output=${committed}.tar
          HEAD:${prefix}
  COMMAND_ERROR_IS_FATAL ANY)
file(ARCHIVE_EXTRACT INPUT ${committed}.tar DESTINATION ${committed})
file(REMOVE ${committed}.tar)
set(CPACK_INSTALLED_DIRECTORIES ${committed} /)
set(CPACK_IGNORE_FILES "")
