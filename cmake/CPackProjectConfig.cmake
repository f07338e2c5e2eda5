# Read by cpack for each package it makes.

# Stops cpack with a message, leaving no archive of this package's name, nor
# its checksum, from an earlier run: what is left is what was made right.
function(stop message)
  foreach(suffix .tar.gz .zip)
    set(archive "${CPACK_PACKAGE_DIRECTORY}/${CPACK_PACKAGE_FILE_NAME}${suffix}")
    file(REMOVE "${archive}" "${archive}.sha256")
  endforeach()
  message(FATAL_ERROR "${message}")
endfunction()

# A release time must be one that the archive can hold: a whole number of
# seconds since 1970, within a tar header's eleven octal digits, or for a
# zip within the years 1980 to 2107 of its MS-DOS times. A time set but
# empty, as a release command's $(git log ...) gives without git, would be
# taken for the time of packing, and the archives would differ.
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(epoch "$ENV{SOURCE_DATE_EPOCH}")
  if(CPACK_GENERATOR STREQUAL "ZIP")
    set(earliest 315532800) # 1980-01-01
    set(latest 4354819199) # 2107-12-31 23:59:59
  else()
    set(earliest 0)
    set(latest 8589934591) # 8 to the 11th, less 1
  endif()
  string(LENGTH "${epoch}" digits)
  if(epoch STREQUAL "")
    stop("SOURCE_DATE_EPOCH is set but empty: give it the release's time in seconds since 1970 (the last commit's: git log -1 --format=%ct), or unset it")
  elseif(NOT epoch MATCHES "^[0-9]+$" OR digits GREATER 11 OR epoch LESS earliest
     OR epoch GREATER latest)
    stop("SOURCE_DATE_EPOCH is \"${epoch}\": give it the release's time as a whole number of seconds since 1970, from ${earliest} to ${latest} for a ${CPACK_GENERATOR} archive (the last commit's: git log -1 --format=%ct), or unset it")
  endif()
endif()

# Only the source package's configuration names source folders to install.
# cpack would find their files with a pattern made of the source folder's
# path, which may hold [ ], * or ?: it is given none to install, and
# CPackMakeArchive.cmake makes the archive from what is chosen here instead.
if(NOT CPACK_SOURCE_INSTALLED_DIRECTORIES)
  return()
endif()
list(GET CPACK_SOURCE_INSTALLED_DIRECTORIES 0 source_dir)
set(CPACK_INSTALLED_DIRECTORIES "")

# Outside a git checkout, the source package holds the folder as it is, less
# what the patterns set at configure time leave out: build folders, a Wine
# prefix, bytecode.
set(CPACK_MAGASSAG_SOURCE --folder "${source_dir}")
foreach(pattern IN LISTS CPACK_IGNORE_FILES)
  list(APPEND CPACK_MAGASSAG_SOURCE --ignore "${pattern}")
endforeach()

# In a git checkout, or in a folder of a larger git repository, it holds what
# the last commit holds of the source folder, and nothing else: no edit that
# was not committed, no build folder, no editor's files. git is asked in the
# C locale, so that its answers read the same everywhere.
find_program(GIT_PROGRAM git)
if(NOT GIT_PROGRAM)
  return()
endif()
set(git ${CMAKE_COMMAND} -E env LC_ALL=C --unset=LANGUAGE ${GIT_PROGRAM})
execute_process(
  COMMAND ${git} -C ${source_dir} rev-parse --show-toplevel --show-prefix
  RESULT_VARIABLE outside OUTPUT_VARIABLE where ERROR_VARIABLE said
  OUTPUT_STRIP_TRAILING_WHITESPACE)
if(outside)
  if(said MATCHES "not a git repository")
    return()
  endif()
  # A checkout of another user's, above all, which git will not read: packing
  # the folder as it is would pack what the last commit does not hold.
  stop("git does not say what the last commit holds of ${source_dir}, so the source package is not made:\n${said}\nPack as the checkout's owner, or do as git says above, then pack again.")
endif()
string(REPLACE "\n" ";" where "${where}")
list(GET where 0 top)
set(prefix "")
if(where MATCHES ";(.+)$")
  set(prefix ${CMAKE_MATCH_1})
endif()
execute_process(
  COMMAND ${git} -C ${source_dir} rev-parse --verify --quiet HEAD:${prefix}
  RESULT_VARIABLE uncommitted OUTPUT_QUIET)
if(uncommitted)
  message(WARNING "${source_dir} is in a git checkout but not in its last commit, so the source package holds the folder as it is")
  return()
endif()

execute_process(
  COMMAND ${git} -C ${source_dir} status --porcelain --untracked-files=no -- .
  OUTPUT_VARIABLE changed OUTPUT_STRIP_TRAILING_WHITESPACE
  COMMAND_ERROR_IS_FATAL ANY)
if(changed)
  message(WARNING "The source package holds the last commit; these changes "
                  "are not in it, as they are not committed:\n${changed}")
endif()

# Run at the top of the work tree: in a folder below it, git archive would
# keep only that folder's part of what it is given.
set(staging "${CPACK_PACKAGE_DIRECTORY}/_CPack_Packages")
file(MAKE_DIRECTORY "${staging}")
set(committed "${staging}/${CPACK_PACKAGE_FILE_NAME}-committed.tar")
execute_process(
  COMMAND ${git} -C ${top} archive --format=tar --output=${committed} HEAD:${prefix}
  COMMAND_ERROR_IS_FATAL ANY)
set(CPACK_MAGASSAG_SOURCE --git-tar "${committed}")
