# cmake -DSOURCE_DIR=... -DBUILD_DIR=... -DWORK=... -DVERSION=... -P debian_package.cmake: CPack
# makes vornaxel_<version>_<arch>.deb with the program, the compressed manual page, the copyright
# file, the changelog and the format documents, dependencies from the shared libraries, every
# time in it that of the last commit, and lintian (when installed) has nothing to say about it,
# not even with --pedantic and its informational and experimental tags. Reported as skipped
# without the Debian package tools.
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
unset(ENV{SOURCE_DATE_EPOCH})
execute_process(COMMAND "${CPACK}" -G DEB --config "${BUILD_DIR}/CPackConfig.cmake" -B "${WORK}"
                RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
execute_process(COMMAND "${DPKG}" --print-architecture OUTPUT_VARIABLE arch OUTPUT_STRIP_TRAILING_WHITESPACE)
set(deb "${WORK}/vornaxel_${VERSION}_${arch}.deb")
if(NOT status EQUAL 0 OR NOT EXISTS "${deb}")
  message(FATAL_ERROR "cpack -G DEB did not make ${deb} (${status}):\n${output}")
endif()

execute_process(COMMAND "${DPKG_DEB}" -c "${deb}" OUTPUT_VARIABLE contents COMMAND_ERROR_IS_FATAL ANY)
foreach(file usr/bin/vornaxel usr/share/man/man1/vornaxel.1.gz usr/share/doc/vornaxel/copyright
             usr/share/doc/vornaxel/changelog.gz usr/share/doc/vornaxel/anim-format.md
             usr/share/doc/vornaxel/pcx-format.md)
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
# The times are the last commit's (in a checkout), not those of the build.
execute_process(COMMAND git -c safe.directory=* -C "${SOURCE_DIR}" log -1 --format=%ct
                RESULT_VARIABLE status OUTPUT_VARIABLE epoch ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
if(status EQUAL 0 AND epoch MATCHES "^[0-9]+$")
  foreach(file usr/bin/vornaxel usr/share/doc/vornaxel/changelog.gz usr/share/man/man1)
    file(TIMESTAMP "${WORK}/root/${file}" time "%s" UTC)
    if(NOT time STREQUAL epoch)
      message(FATAL_ERROR "${file} has the time ${time} in the package, not the last commit's ${epoch}")
    endif()
  endforeach()
endif()
if(NOT page MATCHES "\"vornaxel ${VERSION}\"")
  message(FATAL_ERROR "the packaged manual page does not show version ${VERSION}")
endif()

find_program(LINTIAN lintian)
if(LINTIAN)
  # (As root lintian says on standard error that it should not run as root.)
  execute_process(COMMAND "${LINTIAN}" -I -E --pedantic "${deb}" RESULT_VARIABLE status
                  OUTPUT_VARIABLE output ERROR_VARIABLE errors)
  if(NOT status EQUAL 0 OR NOT output STREQUAL "")
    message(FATAL_ERROR "lintian -I -E --pedantic (${status}):\n${output}${errors}")
  endif()
  message("lintian -I -E --pedantic: nothing to say")
else()
  message("lintian is not installed: the package was not checked with it")
endif()
file(REMOVE_RECURSE "${WORK}")
