# Read by cpack once it has made a package, before it writes the checksum:
# cpack writes into the archives the packager's user and group, and modes
# after the packager's umask, which owner_and_modes.py puts right.
if(NOT CPACK_MAGASSAG_PYTHON)
  message(WARNING "Python 3 was not found when the build was configured: the packages name their packager as their files' owner, and their modes follow the packager's umask")
  return()
endif()
execute_process(
  COMMAND ${CPACK_MAGASSAG_PYTHON} ${CMAKE_CURRENT_LIST_DIR}/owner_and_modes.py
          ${CPACK_PACKAGE_FILES}
  COMMAND_ERROR_IS_FATAL ANY)
