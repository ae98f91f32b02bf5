# The Debian package: cpack -G DEB --config BUILD/CPackConfig.cmake makes
# talvoren_<version>_<arch>.deb of what cmake --install puts under /usr, with
# the program stripped.
set(CPACK_PACKAGE_NAME talvoren)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "the talvoren authors")
set(CPACK_PACKAGE_CONTACT "talvoren maintainers <talvoren-maintainers@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "free-file listings for a Wildcat! 4.x BBS")
# The long description below the summary line, which cpack puts first.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "talvoren reads the data files of a Wildcat! 4.x (or 3.x) bulletin board,
picks the files that callers may download free of charge and writes up to
ten listings: display files with @ codes, RIP files and plain text. It runs
by hand or nightly from cron or a systemd timer; the examples directory
holds a service and a timer to adapt.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The libraries the program links, as dpkg-shlibdeps finds them where it can
# (dpkg-dev); otherwise those of Debian 12's compiler.
find_program(DPKG_SHLIBDEPS dpkg-shlibdeps)
if(DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6 (>= 2.34), libgcc-s1 (>= 3.0), libstdc++6 (>= 12)")
endif()
include(CPack)
