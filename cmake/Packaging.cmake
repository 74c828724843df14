# Installation of the three programs with their manual pages, the desktop entry, the image file
# types, the icons and the bash completion, and a Debian package of them (cpack -G DEB in the build
# folder) laid out the way Debian's policy and lintian expect.
include(GNUInstallDirs)

set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(wickDataPermissions OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
set(wickDebian ${PROJECT_SOURCE_DIR}/cmake/debian)
set(wickPackaging ${PROJECT_BINARY_DIR}/packaging)

# The changelog's newest entry names the version the package is built as: a release bumps both.
file(STRINGS ${wickDebian}/changelog wickChangelogTop LIMIT_COUNT 1)
if(NOT wickChangelogTop MATCHES "^wickflash \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "cmake/debian/changelog starts with '${wickChangelogTop}': add an entry "
    "for version ${PROJECT_VERSION}")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${wickDebian}/changelog)

# Manual pages and the changelog go in compressed with gzip -9n: no name, no time stamp, so that
# the same tree makes the same package.
set(wickGzipped)
function(wick_gzip source target)
  add_custom_command(OUTPUT ${target}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${wickPackaging}
    COMMAND sh -c "gzip -9n -c \"$1\" > \"$2\"" gzip ${source} ${target}
    DEPENDS ${source} VERBATIM)
  set(wickGzipped ${wickGzipped} ${target} PARENT_SCOPE)
endfunction()

foreach(program wickflash wickflash-cli wickbox)
  install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT programs)
  wick_gzip(${PROJECT_SOURCE_DIR}/docs/man/${program}.1 ${wickPackaging}/${program}.1.gz)
  install(FILES ${wickPackaging}/${program}.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
    PERMISSIONS ${wickDataPermissions} COMPONENT programs)
endforeach()
wick_gzip(${wickDebian}/changelog ${wickPackaging}/changelog.gz)
add_custom_target(wickpackagefiles ALL DEPENDS ${wickGzipped})

install(FILES ${wickDebian}/copyright ${wickPackaging}/changelog.gz
  DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/wickflash
  PERMISSIONS ${wickDataPermissions} COMPONENT programs)

# The same desktop entry, types and icons that wickflash -RegServer writes for one user.
install(FILES ${PROJECT_SOURCE_DIR}/app/wickflash.desktop
  DESTINATION ${CMAKE_INSTALL_DATADIR}/applications
  PERMISSIONS ${wickDataPermissions} COMPONENT programs)
install(FILES ${PROJECT_SOURCE_DIR}/app/wickflash.xml
  DESTINATION ${CMAKE_INSTALL_DATADIR}/mime/packages
  PERMISSIONS ${wickDataPermissions} COMPONENT programs)
foreach(size 16 32)
  install(FILES ${PROJECT_SOURCE_DIR}/ui/icons/wickflash-${size}.png
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
    RENAME wickflash.png PERMISSIONS ${wickDataPermissions} COMPONENT programs)
endforeach()
install(FILES ${PROJECT_SOURCE_DIR}/cli/wickflash-cli.bash
  DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
  RENAME wickflash-cli PERMISSIONS ${wickDataPermissions} COMPONENT programs)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME wickflash)
set(CPACK_PACKAGE_VENDOR "The Wickflash developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "upgrade the software of set-top boxes over RS-232")
set(CPACK_PACKAGE_DESCRIPTION
  "Wickflash upgrades the software of set-top boxes over a serial line: the box
pulls the image in 8 KiB blocks, each checked by CRC-32, at the pacing it
expects.

This package holds the upgrade window wickflash (Qt), which also registers
the image file types with the desktop; wickflash-cli, the same upgrade
headless, for scripts, service benches and production lines, several boxes
at once; and wickbox, a simulated box to try the system without hardware.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Wickflash Developers <developers@wickflash.org>")
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
find_program(WICK_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(WICK_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS
      "libc6, libstdc++6, libnettle8, libqt6core6, libqt6gui6, libqt6widgets6")
endif()
include(CPack)
