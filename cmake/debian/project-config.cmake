# Read by cpack before it makes the package (CPACK_PROJECT_CONFIG_FILE). Every time in the
# package (its members and the files in it) is SOURCE_DATE_EPOCH: unless the caller sets it, the
# time of the last commit of the source, or the release date where the source is no git checkout.
# So two builds of one commit give the same bytes, wherever and whenever they are made.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH} OR NOT "$ENV{SOURCE_DATE_EPOCH}" MATCHES "^[0-9]+$")
  # Another user's checkout (a build as an ordinary user of a clone made by root) is still read.
  execute_process(COMMAND git -c safe.directory=* -C "${CPACK_VX_SOURCE_DIR}" log -1 --format=%ct
                  RESULT_VARIABLE vx_status OUTPUT_VARIABLE vx_epoch ERROR_QUIET
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT vx_status EQUAL 0 OR NOT vx_epoch MATCHES "^[0-9]+$")
    set(vx_epoch "${CPACK_VX_RELEASE_EPOCH}")
  endif()
  set(ENV{SOURCE_DATE_EPOCH} "${vx_epoch}")
endif()
