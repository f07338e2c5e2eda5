# Read by cpack for each package it makes. In a git checkout the source
# package holds what the last commit holds, and nothing else: no edit that was
# not committed, no build folder, no Wine prefix, no editor's files. Outside
# one, the patterns set at configure time leave such folders out.
if(NOT CPACK_INSTALLED_DIRECTORIES) # only the source package has these
  return()
endif()
list(GET CPACK_INSTALLED_DIRECTORIES 0 source_dir)
find_program(GIT_PROGRAM git)
if(NOT GIT_PROGRAM OR NOT EXISTS ${source_dir}/.git)
  return()
endif()

execute_process(
  COMMAND ${GIT_PROGRAM} -C ${source_dir} status --porcelain --untracked-files=no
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
  COMMAND ${GIT_PROGRAM} -C ${source_dir} archive --format=tar
          --output=${committed}.tar HEAD
  COMMAND_ERROR_IS_FATAL ANY)
file(ARCHIVE_EXTRACT INPUT ${committed}.tar DESTINATION ${committed})
file(REMOVE ${committed}.tar)
set(CPACK_INSTALLED_DIRECTORIES ${committed} /)
set(CPACK_IGNORE_FILES "")
