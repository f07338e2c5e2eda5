# Read by cpack for each package it makes.

# make_archive.py makes every archive anew (see CPackMakeArchive.cmake), and
# it writes gzipped tars and zips only: any other generator's archive would
# hold one of those under another name.
if(NOT CPACK_GENERATOR MATCHES "^(TGZ|ZIP)$")
  message(FATAL_ERROR "cpack -G ${CPACK_GENERATOR}: the archives of ${CPACK_PACKAGE_NAME} are made with TGZ (.tar.gz) or ZIP (.zip) only")
endif()

# Only the source package's configuration names source folders to install.
# cpack would find their files with a pattern made of the source folder's
# path, which may hold [ ], * or ?: it is given none to install, and
# make_archive.py chooses what the archive holds instead: what the last
# commit holds, in a git checkout, else the folder less the build folders,
# a Wine prefix and bytecode.
if(NOT CPACK_SOURCE_INSTALLED_DIRECTORIES)
  return()
endif()
list(GET CPACK_SOURCE_INSTALLED_DIRECTORIES 0 source_dir)
set(CPACK_INSTALLED_DIRECTORIES "")
set(CPACK_MAGASSAG_SOURCE --source "${source_dir}")
foreach(pattern IN LISTS CPACK_MAGASSAG_IGNORED)
  list(APPEND CPACK_MAGASSAG_SOURCE --ignore "${pattern}")
endforeach()
list(APPEND CPACK_MAGASSAG_SOURCE --ignore-folder "${CPACK_MAGASSAG_BUILD_FOLDER}")
