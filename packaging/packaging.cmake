# Installing Tumbra and its Debian package.
#
# "PROGDIR:" is the folder that holds the running executable (the link's
# target, not the link), so the two programs that load the logo live with the
# logo folders in libexec/tumbra, and bin holds links to them. The player
# and tumbra-follow need no logo and are installed to bin by their own
# CMakeLists.txt; tumbra-follow finds the other two beside it there.

set(TUMBRA_PACKAGING_DIR ${CMAKE_CURRENT_LIST_DIR})
set(TUMBRA_PROGRAM_DIR ${CMAKE_INSTALL_LIBEXECDIR}/tumbra)

function(tumbra_install_beside_logo target)
  install(TARGETS ${target} RUNTIME DESTINATION ${TUMBRA_PROGRAM_DIR})
  file(RELATIVE_PATH link_target /${CMAKE_INSTALL_BINDIR} /${TUMBRA_PROGRAM_DIR}/${target})
  install(CODE "
    set(link \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/${target}\")
    file(MAKE_DIRECTORY \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
    file(REMOVE \"\${link}\")
    file(CREATE_LINK ${link_target} \"\${link}\" SYMBOLIC)
    message(STATUS \"Installing: \${link} -> ${link_target}\")")
endfunction()

tumbra_install_beside_logo(tumbra)
# The visualiser starts its mode keeper from its own folder.
install(TARGETS tumbra-mode-keeper RUNTIME DESTINATION ${TUMBRA_PROGRAM_DIR})
if(TARGET tumbra-render)
  tumbra_install_beside_logo(tumbra-render)
endif()

install(DIRECTORY ${CMAKE_SOURCE_DIR}/data/TumbraData ${CMAKE_SOURCE_DIR}/data/PirlowData
        DESTINATION ${TUMBRA_PROGRAM_DIR})

# The types "Open with" offers the player and tumbra-follow for: what the
# decoders and the playlist reader in audio/ read, as shared-mime-info
# names them (with the older names some desktops still give). One list for
# both entries. The visualiser's own entry has none: alone it plays nothing.
set(TUMBRA_AUDIO_MIME_TYPES
    "audio/x-wav;audio/wav;audio/vnd.wave;audio/flac;audio/x-flac;audio/ogg;audio/x-vorbis+ogg;audio/vorbis;\
audio/x-opus+ogg;audio/opus;audio/mpeg;audio/mp2;audio/x-aiff;audio/x-aifc;audio/basic;audio/mp4;audio/x-m4a;\
audio/x-m4b;audio/aac;audio/x-aac;audio/x-wavpack;audio/x-ape;audio/x-ms-wma;audio/x-matroska;audio/x-tta;\
audio/x-musepack;audio/ac3;audio/vnd.dts;audio/x-mpegurl;audio/mpegurl;audio/x-scpls;")
foreach(entry tumbra-player tumbra-follow)
  configure_file(${TUMBRA_PACKAGING_DIR}/${entry}.desktop.in ${CMAKE_BINARY_DIR}/applications/${entry}.desktop
                 @ONLY)
endforeach()
install(FILES ${TUMBRA_PACKAGING_DIR}/tumbra.desktop ${CMAKE_BINARY_DIR}/applications/tumbra-player.desktop
              ${TUMBRA_PACKAGING_DIR}/tumbra-player-demo.desktop ${CMAKE_BINARY_DIR}/applications/tumbra-follow.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${TUMBRA_PACKAGING_DIR}/tumbra.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)

# Manual pages, compressed as Debian wants them (-n: no name or time stamp,
# so the package is reproducible).
find_program(TUMBRA_GZIP gzip REQUIRED)
set(TUMBRA_MAN_PAGES)
foreach(page tumbra tumbra-player tumbra-render tumbra-follow)
  set(compressed ${CMAKE_BINARY_DIR}/man/${page}.1.gz)
  add_custom_command(OUTPUT ${compressed}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
    COMMAND ${TUMBRA_GZIP} -9nc ${TUMBRA_PACKAGING_DIR}/man/${page}.1 > ${compressed}
    DEPENDS ${TUMBRA_PACKAGING_DIR}/man/${page}.1
    VERBATIM)
  list(APPEND TUMBRA_MAN_PAGES ${compressed})
endforeach()
add_custom_target(manpages ALL DEPENDS ${TUMBRA_MAN_PAGES})
install(FILES ${TUMBRA_MAN_PAGES} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# Who answers for the package: a packager sets TUMBRA_MAINTAINER, or the
# DEBFULLNAME and DEBEMAIL that Debian's own tools read. The project's
# default names no mail host that could belong to someone else.
if(DEFINED ENV{DEBFULLNAME} AND DEFINED ENV{DEBEMAIL})
  set(maintainer_default "$ENV{DEBFULLNAME} <$ENV{DEBEMAIL}>")
else()
  set(maintainer_default "Tumbra developers <developers@tumbra.invalid>")
endif()
set(TUMBRA_MAINTAINER "${maintainer_default}" CACHE STRING "The Debian package's maintainer, as \"Name <address>\"")

# The changelog and the machine-readable copyright file every Debian package
# carries, the changelog compressed as the manual pages are.
configure_file(${TUMBRA_PACKAGING_DIR}/changelog.in ${CMAKE_BINARY_DIR}/doc/changelog @ONLY)
set(TUMBRA_CHANGELOG ${CMAKE_BINARY_DIR}/doc/changelog.gz)
add_custom_command(OUTPUT ${TUMBRA_CHANGELOG}
  COMMAND ${TUMBRA_GZIP} -9nc ${CMAKE_BINARY_DIR}/doc/changelog > ${TUMBRA_CHANGELOG}
  DEPENDS ${CMAKE_BINARY_DIR}/doc/changelog
  VERBATIM)
add_custom_target(package_docs ALL DEPENDS ${TUMBRA_CHANGELOG})
install(FILES ${TUMBRA_CHANGELOG} ${TUMBRA_PACKAGING_DIR}/copyright DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/tumbra)
# A library across a cluster: the Slurm job array and the Kubernetes Job, as
# examples to copy (sbatch reads a script that is not executable).
install(FILES ${TUMBRA_PACKAGING_DIR}/cluster/render-library.sbatch ${TUMBRA_PACKAGING_DIR}/cluster/render-library-job.yaml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/tumbra/cluster)

# ---- Debian package: cpack in the build folder ------------------------------
# As `cmake --install` does, `make install` and cpack take the build as it
# stands instead of building everything first (serially, and under the feet
# of tests that package it): build, then package.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY TRUE)
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tumbra)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Tumbra developers")
set(CPACK_PACKAGE_CONTACT "${TUMBRA_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "music visualiser with a player and an off-line renderer")
set(CPACK_PACKAGE_DESCRIPTION
  "Tumbra draws a lit 7 x 7 grid of rounded boxes that rise, glow, turn and\n change colour with the music. tumbra-player plays audio files, the desktop's\n sound or a built-in demo track and hosts the visualiser; tumbra-render renders\n the visualisation of a song off-line into a video or PNG frames.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The library dependencies come from the binaries themselves (dpkg-shlibdeps);
# Mesa's drivers are loaded at run time and named here.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libgl1-mesa-dri, libegl-mesa0")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "ffmpeg")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "xterm | x-terminal-emulator")
# Folders that other packages own keep their usual modes.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
include(CPack)
