# Runs on the finished package (CPACK_POST_BUILD_SCRIPTS). The archive's members carry the
# permissions their files had while CPack wrote them, which the umask of the build decides:
# they are set to 644 in each member's header, as a package made anywhere has them.
foreach(deb ${CPACK_PACKAGE_FILES})
  file(SIZE "${deb}" size)
  set(offset 8)  # after "!<arch>\n"
  while(offset LESS size)
    # A member's header: name 16, time 12, owner 6, group 6, mode 8, size 10, "`\n".
    file(READ "${deb}" header OFFSET ${offset} LIMIT 60)
    string(SUBSTRING "${header}" 48 10 length)
    string(STRIP "${length}" length)
    if(NOT length MATCHES "^[0-9]+$")
      message(FATAL_ERROR "${deb}: no archive member header at byte ${offset}")
    endif()
    math(EXPR mode_at "${offset} + 40")
    execute_process(COMMAND sh -c "printf '100644  ' | dd of=\"$1\" bs=1 seek=\"$2\" conv=notrunc status=none"
                            sh "${deb}" ${mode_at} COMMAND_ERROR_IS_FATAL ANY)
    # Members start at even offsets.
    math(EXPR offset "${offset} + 60 + ${length} + (${length} % 2)")
  endwhile()
endforeach()
