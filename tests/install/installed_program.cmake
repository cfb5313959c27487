# cmake -DBUILD_DIR=... -DWORK=... -DMAKE_SAMPLE=... -DVERSION=... -P installed_program.cmake
file(REMOVE_RECURSE "${WORK}")
set(prefix "${WORK}/prefix")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${prefix}"
                RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install failed (${status}):\n${output}")
endif()

foreach(file bin/vornaxel share/man/man1/vornaxel.1 share/doc/vornaxel/copyright)
  if(NOT EXISTS "${prefix}/${file}")
    message(FATAL_ERROR "not installed: ${file}\n${output}")
  endif()
endforeach()
file(READ "${prefix}/share/man/man1/vornaxel.1" page)
if(NOT page MATCHES "\\.TH VORNAXEL 1 \"[0-9-]+\" \"vornaxel ${VERSION}\"")
  message(FATAL_ERROR "the installed manual page does not show version ${VERSION}")
endif()

# Runs the installed binary in a folder and checks its status and last line.
function(run_installed folder expected_last_line)
  execute_process(COMMAND "${prefix}/bin/vornaxel" ${ARGN} WORKING_DIRECTORY "${folder}"
                  INPUT_FILE /dev/null RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(NOT status EQUAL 0 OR NOT output MATCHES "${expected_last_line}\n$")
    message(FATAL_ERROR "vornaxel ${ARGN} gave status ${status}:\n${output}")
  endif()
  set(output "${output}" PARENT_SCOPE)
endfunction()

set(made "${WORK}/made")
set(split "${WORK}/split")
file(MAKE_DIRECTORY "${made}" "${split}")
execute_process(COMMAND "${MAKE_SAMPLE}" walk 5 WORKING_DIRECTORY "${made}" OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
run_installed("${made}" "File\\(s\\) successfully converted\\." j walking)
if(NOT output MATCHES "Anim has 5 frames\\.")
  message(FATAL_ERROR "the join did not store 5 frames:\n${output}")
endif()
file(RENAME "${made}/walking.ANM" "${split}/walking.ANM")
run_installed("${split}" "File\\(s\\) successfully converted\\." walking)
foreach(n 1 2 3 4 5)
  file(SHA256 "${made}/walk000${n}.PCX" before)
  file(SHA256 "${split}/walk000${n}.PCX" after)
  if(NOT before STREQUAL after)
    message(FATAL_ERROR "walk000${n}.PCX differs after the join and split by the installed binary")
  endif()
endforeach()

# The installed binary knows its version.
execute_process(COMMAND "${prefix}/bin/vornaxel" --version WORKING_DIRECTORY "${split}"
                RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE errors)
if(NOT status EQUAL 0 OR NOT output STREQUAL "vornaxel ${VERSION}\n" OR NOT errors STREQUAL "")
  message(FATAL_ERROR "vornaxel --version gave status ${status}:\n${output}${errors}")
endif()
file(REMOVE_RECURSE "${WORK}")
