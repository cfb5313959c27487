# cmake -DBUILD_DIR=... -DWORK=... -DVERSION=... -P debian_package.cmake: CPack makes
# vornaxel_<version>_<arch>.deb with the program, the compressed manual page, the copyright
# file and the changelog, dependencies from the shared libraries, and lintian (when installed)
# finds no error in it. Reported as skipped without the Debian package tools.
find_program(DPKG_DEB dpkg-deb)
find_program(DPKG_SHLIBDEPS dpkg-shlibdeps)
find_program(DPKG dpkg)
if(NOT DPKG_DEB OR NOT DPKG_SHLIBDEPS OR NOT DPKG)
  message("[  SKIPPED ] dpkg-deb and dpkg-shlibdeps are needed (package dpkg-dev)")
  return()
endif()
get_filename_component(cmake_bin "${CMAKE_COMMAND}" DIRECTORY)
find_program(CPACK cpack HINTS "${cmake_bin}" NO_DEFAULT_PATH)
find_program(CPACK cpack REQUIRED)

file(REMOVE_RECURSE "${WORK}")
execute_process(COMMAND "${CPACK}" -G DEB --config "${BUILD_DIR}/CPackConfig.cmake" -B "${WORK}"
                RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
execute_process(COMMAND "${DPKG}" --print-architecture OUTPUT_VARIABLE arch OUTPUT_STRIP_TRAILING_WHITESPACE)
set(deb "${WORK}/vornaxel_${VERSION}_${arch}.deb")
if(NOT status EQUAL 0 OR NOT EXISTS "${deb}")
  message(FATAL_ERROR "cpack -G DEB did not make ${deb} (${status}):\n${output}")
endif()

execute_process(COMMAND "${DPKG_DEB}" -c "${deb}" OUTPUT_VARIABLE contents COMMAND_ERROR_IS_FATAL ANY)
foreach(file usr/bin/vornaxel usr/share/man/man1/vornaxel.1.gz usr/share/doc/vornaxel/copyright
             usr/share/doc/vornaxel/changelog.gz)
  if(NOT contents MATCHES " \\./${file}\n")
    message(FATAL_ERROR "the package lacks ${file}:\n${contents}")
  endif()
endforeach()
execute_process(COMMAND "${DPKG_DEB}" -f "${deb}" Version Depends Description
                OUTPUT_VARIABLE fields COMMAND_ERROR_IS_FATAL ANY)
if(NOT fields MATCHES "Version: ${VERSION}\n" OR NOT fields MATCHES "Depends: [^\n]*libc6")
  message(FATAL_ERROR "unexpected control fields:\n${fields}")
endif()

# The packaged binary runs, and the packaged page is the one of this version.
execute_process(COMMAND "${DPKG_DEB}" -x "${deb}" "${WORK}/root" COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND "${WORK}/root/usr/bin/vornaxel" INPUT_FILE /dev/null RESULT_VARIABLE status
                OUTPUT_VARIABLE output)
if(NOT status EQUAL 1 OR NOT output MATCHES "Usage:")
  message(FATAL_ERROR "the packaged vornaxel gave status ${status}:\n${output}")
endif()
execute_process(COMMAND gzip -dc "${WORK}/root/usr/share/man/man1/vornaxel.1.gz" OUTPUT_VARIABLE page)
if(NOT page MATCHES "\"vornaxel ${VERSION}\"")
  message(FATAL_ERROR "the packaged manual page does not show version ${VERSION}")
endif()

find_program(LINTIAN lintian)
if(LINTIAN)
  execute_process(COMMAND "${LINTIAN}" --fail-on error "${deb}" RESULT_VARIABLE status
                  OUTPUT_VARIABLE output ERROR_VARIABLE errors)
  message("lintian:\n${output}")
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "lintian found errors (${status}):\n${output}${errors}")
  endif()
else()
  message("lintian is not installed: the package was not checked with it")
endif()
file(REMOVE_RECURSE "${WORK}")
