# Read by cpack for each package it makes. The source package holds what git
# tracks and nothing else: build folders, a Wine prefix or an editor's files
# in the source tree stay out of it.
if(NOT CPACK_INSTALLED_DIRECTORIES) # only the source package has these
  return()
endif()
list(GET CPACK_INSTALLED_DIRECTORIES 0 source_dir)
find_program(GIT_PROGRAM git)
if(NOT GIT_PROGRAM OR NOT EXISTS ${source_dir}/.git)
  return() # not a checkout: the patterns set at configure time serve
endif()
execute_process(
  COMMAND ${GIT_PROGRAM} -C ${source_dir} ls-files --others --directory
  OUTPUT_VARIABLE untracked OUTPUT_STRIP_TRAILING_WHITESPACE
  COMMAND_ERROR_IS_FATAL ANY)
string(REPLACE "\n" ";" untracked "${untracked}")
foreach(path IN LISTS untracked)
  string(REGEX REPLACE "([][+.*()^$?|\\\\])" "\\\\\\1" pattern
                       "${source_dir}/${path}")
  if(NOT path MATCHES "/$")
    string(APPEND pattern "$") # a file, not a folder
  endif()
  list(APPEND CPACK_IGNORE_FILES "^${pattern}")
endforeach()
