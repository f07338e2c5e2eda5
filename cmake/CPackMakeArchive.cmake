# Read by cpack once it has made a package, before it copies it out of its
# staging folder and writes its checksum. make_archive.py makes each archive
# anew, from what cpack installed to pack or, for the source, from what the
# last commit or the source folder holds, checks it and puts it where cpack
# copies it to, so that cpack's copy finds the same bytes there and writes
# nothing. When that fails, no archive and no checksum is left, not even an
# older one, and cpack fails. What make_archive.py warns of is shown.
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  set(failed "")
  get_filename_component(name "${package}" NAME)
  set(kept "${CPACK_OUTPUT_FILE_PREFIX}/${name}")
  if(NOT CPACK_MAGASSAG_PYTHON)
    set(failed "Python 3 was not found when the build was configured: it makes and checks the archives. Install it, then configure again")
  else()
    if(NOT CPACK_MAGASSAG_SOURCE)
      set(CPACK_MAGASSAG_SOURCE --tree "${CPACK_TEMPORARY_DIRECTORY}")
    endif()
    execute_process(
      COMMAND "${CPACK_MAGASSAG_PYTHON}" -B "${CMAKE_CURRENT_LIST_DIR}/make_archive.py"
              "${package}" --top "${CPACK_PACKAGE_FILE_NAME}" --output "${kept}"
              ${CPACK_MAGASSAG_SOURCE}
      RESULT_VARIABLE status ERROR_VARIABLE said)
    if(status)
      set(failed "make_archive.py ended with ${status}:\n${said}")
    elseif(said)
      message(WARNING "${said}")
    endif()
  endif()
  if(failed)
    file(REMOVE "${package}" "${kept}" "${kept}.sha256")
    message(FATAL_ERROR "${name} is not made: ${failed}")
  endif()
endforeach()
