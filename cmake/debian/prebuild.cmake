# Runs on CPack's staging folder before the package is made: the program stripped as Debian
# strips programs, the manual page and the changelog compressed with gzip -9n (no name, no time
# stamp).
file(GLOB_RECURSE programs "${CPACK_TEMPORARY_DIRECTORY}/*/bin/vornaxel")
foreach(program ${programs})
  execute_process(COMMAND "${CPACK_VX_STRIP}" --remove-section=.comment --remove-section=.note --strip-unneeded
                          "${program}" COMMAND_ERROR_IS_FATAL ANY)
endforeach()
file(GLOB_RECURSE pages "${CPACK_TEMPORARY_DIRECTORY}/*/share/man/man1/*.1")
if(NOT pages)
  message(FATAL_ERROR "no manual page in ${CPACK_TEMPORARY_DIRECTORY}")
endif()
foreach(page ${pages})
  execute_process(COMMAND gzip -9nf "${page}" COMMAND_ERROR_IS_FATAL ANY)
endforeach()
file(GLOB_RECURSE copyrights "${CPACK_TEMPORARY_DIRECTORY}/*/share/doc/vornaxel/copyright")
foreach(copyright ${copyrights})
  get_filename_component(doc "${copyright}" DIRECTORY)
  file(COPY_FILE "${CPACK_VX_DEBIAN_CHANGELOG}" "${doc}/changelog")
  execute_process(COMMAND gzip -9nf "${doc}/changelog" COMMAND_ERROR_IS_FATAL ANY)
endforeach()
