# The release builds are hardened as Debian builds its programs (dpkg-buildflags with
# hardening=+all): checked string and memory functions (_FORTIFY_SOURCE=2, which needs the
# optimizer), the strong stack protector, format checks, a position-independent program, and
# relocations read-only and bound at load time (full RELRO). Control-flow protection is left out:
# the system's start files and C++ runtime are built without it, so the program could not have it.
# The build folder and the source folder are mapped away from what the compiler records, so that
# two builds of one commit in different folders give the same program.
#
# The sanitizer and fuzz builds keep their own instrumentation and none of this.
option(VX_HARDEN "Harden the optimized builds as Debian does (fortify, stack protector, PIE, full RELRO)" ON)

if(VX_HARDEN AND NOT VX_SANITIZE AND NOT VX_FUZZ AND CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  set(CMAKE_POSITION_INDEPENDENT_CODE ON)
  include(CheckPIESupported)
  check_pie_supported()
  set(vx_optimized "$<CONFIG:Release,RelWithDebInfo,MinSizeRel>")
  add_compile_options(
    "$<${vx_optimized}:-U_FORTIFY_SOURCE>" "$<${vx_optimized}:-D_FORTIFY_SOURCE=2>"
    -fstack-protector-strong -Wformat -Werror=format-security)
  add_link_options(LINKER:-z,relro LINKER:-z,now)
endif()

if(NOT VX_SANITIZE AND NOT VX_FUZZ AND CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  add_compile_options("-ffile-prefix-map=${PROJECT_SOURCE_DIR}/=" "-ffile-prefix-map=${PROJECT_BINARY_DIR}/=")
endif()

# Libraries that go without the stack protector: the in-memory platform of the tests and the
# benchmarks, which is never part of the program, and the record codec, whose loops work on the
# frames in memory through checked readers (and are fuzzed): the protector's frame layout made
# its delta decoder up to a quarter slower (bench/loops).
function(vx_unhardened target)
  if(VX_HARDEN AND NOT VX_SANITIZE AND NOT VX_FUZZ AND CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    target_compile_options(${target} PRIVATE -fno-stack-protector)
  endif()
endfunction()
