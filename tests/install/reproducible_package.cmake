# cmake -DSOURCE_DIR=... -DBUILD_DIR=... -DWORK=... -DVERSION=... -DBUILD_TYPE=... -DCXX=...
#       -DGENERATOR=... -DOPTIONS=a,b,c -P reproducible_package.cmake
#
# Two builds of one source give the same package, byte for byte: the package of the build under
# test and those of two copies of its source in other folders (paths of other lengths, with
# spaces, dots and non-ASCII characters), configured and built from nothing with the same options,
# under another umask, time zone and locale. Reported as skipped without the Debian package tools.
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
execute_process(COMMAND "${DPKG}" --print-architecture OUTPUT_VARIABLE arch OUTPUT_STRIP_TRAILING_WHITESPACE)
set(name "vornaxel_${VERSION}_${arch}.deb")
set(jobs "$ENV{VX_JOBS}")
if(NOT jobs MATCHES "^[0-9]+$")
  set(jobs 2)
endif()

# One time for all three, as the packaging takes it: the last commit's (the copies are no
# checkouts, and would fall back to the release date).
execute_process(COMMAND git -c safe.directory=* -C "${SOURCE_DIR}" log -1 --format=%ct
                RESULT_VARIABLE status OUTPUT_VARIABLE epoch ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT status EQUAL 0 OR NOT epoch MATCHES "^[0-9]+$")
  set(epoch 1700000000)
endif()
set(ENV{SOURCE_DATE_EPOCH} "${epoch}")

file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")

# The package of the build under test.
execute_process(COMMAND "${CPACK}" -G DEB --config "${BUILD_DIR}/CPackConfig.cmake" -B "${WORK}/self"
                RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT status EQUAL 0 OR NOT EXISTS "${WORK}/self/${name}")
  message(FATAL_ERROR "cpack -G DEB in ${BUILD_DIR} failed (${status}):\n${output}")
endif()

# A copy of the source without its build folders and git data, built from nothing.
file(GLOB entries LIST_DIRECTORIES true RELATIVE "${SOURCE_DIR}" "${SOURCE_DIR}/*")
string(REPLACE "," ";" options "${OPTIONS}")
set(defines)
foreach(option ${options})
  list(APPEND defines "-D${option}")
endforeach()
function(build_copy folder umask tz)
  set(source "${folder}/source")
  file(MAKE_DIRECTORY "${source}")
  foreach(entry ${entries})
    if(NOT entry MATCHES "^(build|out|\\.git)$")
      file(COPY "${SOURCE_DIR}/${entry}" DESTINATION "${source}")
    endif()
  endforeach()
  set(build "${folder}/b")
  set(in_shell sh -c "umask ${umask} && exec \"$@\"" sh "${CMAKE_COMMAND}" -E env "TZ=${tz}" LC_ALL=C.UTF-8)
  execute_process(COMMAND ${in_shell} "${CMAKE_COMMAND}" -S "${source}" -B "${build}" -G "${GENERATOR}"
                          "-DCMAKE_BUILD_TYPE=${BUILD_TYPE}" "-DCMAKE_CXX_COMPILER=${CXX}" -DVX_TESTS=OFF
                          -DVX_BENCH=OFF ${defines}
                  RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(status EQUAL 0)
    execute_process(COMMAND ${in_shell} "${CMAKE_COMMAND}" --build "${build}" --target vornaxel -j ${jobs}
                    RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
  endif()
  if(status EQUAL 0)
    execute_process(COMMAND ${in_shell} "${CPACK}" -G DEB --config "${build}/CPackConfig.cmake" -B "${build}/package"
                    RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
  endif()
  if(NOT status EQUAL 0 OR NOT EXISTS "${build}/package/${name}")
    message(FATAL_ERROR "the copy in ${folder} did not build its package (${status}):\n${output}")
  endif()
endfunction()
set(one "${WORK}/one")
set(two "${WORK}/a longer folder.ü, with spaces/vornaxel-1.0 (2)")
build_copy("${one}" 022 UTC)
build_copy("${two}" 002 Pacific/Kiritimati)

# What differs, shown as the listing and the program's hash of each package.
function(describe deb out)
  execute_process(COMMAND "${DPKG_DEB}" -c "${deb}" OUTPUT_VARIABLE listing)
  file(REMOVE_RECURSE "${WORK}/x")
  execute_process(COMMAND "${DPKG_DEB}" -x "${deb}" "${WORK}/x")
  file(SHA256 "${WORK}/x/usr/bin/vornaxel" program)
  set(${out} "${deb}:\n${listing}usr/bin/vornaxel sha256 ${program}\n" PARENT_SCOPE)
endfunction()
file(SHA256 "${WORK}/self/${name}" self)
foreach(other "${one}/b/package/${name}" "${two}/b/package/${name}")
  file(SHA256 "${other}" hash)
  if(NOT hash STREQUAL self)
    describe("${WORK}/self/${name}" a)
    describe("${other}" b)
    message(FATAL_ERROR "two builds of one source gave different packages:\n${a}\n${b}")
  endif()
endforeach()
message("the same package from the build and from both copies: sha256 ${self}")
file(REMOVE_RECURSE "${WORK}")
