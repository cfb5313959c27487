# Installing and packaging. `cmake --install <build> --prefix P` puts the program in P/bin and
# its manual page in P/share/man/man1; `cpack -G DEB` in a release build folder makes
# vornaxel_<version>_amd64.deb from the same rules (scripts/package does both steps).
include(GNUInstallDirs)

# The date of this version, shown in the manual page and the package's changelog: change it with
# the version in project().
set(VX_RELEASE_DATE "2026-12-22")
set(VX_PACKAGE_CONTACT "vornaxel maintainers <maintainers@vornaxel.example>"
    CACHE STRING "Maintainer of the Debian package, as \"name <address>\"")

configure_file(${PROJECT_SOURCE_DIR}/man/vornaxel.1.in ${PROJECT_BINARY_DIR}/man/vornaxel.1 @ONLY)

install(TARGETS vornaxel RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_BINARY_DIR}/man/vornaxel.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_SOURCE_DIR}/cmake/debian/copyright
              ${PROJECT_SOURCE_DIR}/docs/anim-format.md
              ${PROJECT_SOURCE_DIR}/docs/pcx-format.md
              ${PROJECT_SOURCE_DIR}/docs/editing-pictures.md
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The Debian package. A script that runs on CPack's staging folder strips the program and
# compresses the manual page and the changelog as Debian wants them (gzip -9n), so that a plain
# install keeps the page as it is.
execute_process(COMMAND date -u -R -d "${VX_RELEASE_DATE}" OUTPUT_VARIABLE VX_RELEASE_DATE_RFC2822
                OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
execute_process(COMMAND date -u +%s -d "${VX_RELEASE_DATE}" OUTPUT_VARIABLE VX_RELEASE_EPOCH
                OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
configure_file(${PROJECT_SOURCE_DIR}/cmake/debian/changelog.in ${PROJECT_BINARY_DIR}/debian/changelog @ONLY)

set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "vornaxel")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_CONTACT "${VX_PACKAGE_CONTACT}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "converter between 256-colour anim files and PCX pictures")
set(CPACK_PACKAGE_DESCRIPTION
"vornaxel converts a 256-colour animation between one anim file, name.ANM,
and a numbered series of PCX pictures, prefix0001.PCX, prefix0002.PCX, and so
on, where prefix is the first four characters of name: foobar.ANM is split
into foob0001.PCX, foob0002.PCX, ... Split an anim into pictures, edit them
with any paint program, and join them back: each picture is stored as its
difference from the one before, and a closing loop record lets the anim play
in a loop.

Files are replaced only when complete, and a run can be stopped with Esc or
Ctrl-C. The manual page shows how to convert the pictures to and from PNG
with ImageMagick or netpbm.")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_DEBIAN_FILE_NAME "DEB-DEFAULT")
set(CPACK_DEBIAN_PACKAGE_SECTION "graphics")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "imagemagick | netpbm")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/debian/prebuild.cmake)
# The same bytes from every build of one commit: the times from SOURCE_DATE_EPOCH (the last
# commit's), owners root, the permissions fixed (not the umask's), the build folder mapped away
# from the program (cmake/Hardening.cmake).
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/debian/postbuild.cmake)
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/debian/project-config.cmake)
set(CPACK_VX_SOURCE_DIR ${PROJECT_SOURCE_DIR})
set(CPACK_VX_RELEASE_EPOCH ${VX_RELEASE_EPOCH})
set(CPACK_VX_DEBIAN_CHANGELOG ${PROJECT_BINARY_DIR}/debian/changelog)
set(CPACK_VX_STRIP ${CMAKE_STRIP})
include(CPack)
