# Installs the program the way desktops find it: the binary, a desktop entry,
# AppStream metainfo and icons, all named by one reverse-DNS id. On Linux it
# also describes the Debian package that `cpack` builds from the same install.

set(TASTIRO_APP_ID io.github.tastiro.Tastiro)
set(data_dir ${PROJECT_SOURCE_DIR}/data)

if(WIN32)
  # Windows programs keep everything in their own folder.
  install(TARGETS tastiro RUNTIME DESTINATION .)
else()
  install(TARGETS tastiro RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
  set(icon_dir ${CMAKE_INSTALL_DATADIR}/icons/hicolor)
  install(FILES ${data_dir}/${TASTIRO_APP_ID}.desktop
    DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  install(FILES ${data_dir}/${TASTIRO_APP_ID}.metainfo.xml
    DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
  install(FILES ${data_dir}/icons/tastiro.png
    DESTINATION ${icon_dir}/32x32/apps RENAME ${TASTIRO_APP_ID}.png)
  install(FILES ${data_dir}/icons/tastiro.svg
    DESTINATION ${icon_dir}/scalable/apps RENAME ${TASTIRO_APP_ID}.svg)

  # The package's Maintainer field, also named in the changelog and the
  # copyright file.
  set(CPACK_PACKAGE_CONTACT "Tastiro developers <tastiro@users.noreply.github.com>")

  # The copyright file in Debian's machine-readable format, its holder and
  # licence text taken from LICENSE: a continuation line starts with a space
  # and an empty line is written as " .".
  set(licence_file ${PROJECT_SOURCE_DIR}/LICENSE)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${licence_file})
  file(READ ${licence_file} licence)
  if(NOT licence MATCHES "Copyright \\(c\\) ([^\n]+)\n\n(.+[^\n])\n*$")
    message(FATAL_ERROR "${licence_file}: no copyright line followed by the licence text")
  endif()
  set(tastiro_copyright "${CMAKE_MATCH_1}")
  string(REPLACE "\n\n" "\n.\n" tastiro_licence_text "${CMAKE_MATCH_2}")
  string(REPLACE "\n" "\n " tastiro_licence_text " ${tastiro_licence_text}")
  set(doc_build_dir ${PROJECT_BINARY_DIR}/doc)
  configure_file(${data_dir}/copyright.in ${doc_build_dir}/copyright @ONLY)
  configure_file(${data_dir}/changelog.in ${doc_build_dir}/changelog @ONLY)

  # Debian wants the changelog and manual page compressed at the highest
  # level and without the name and time stamp, so that a rebuild gives the
  # same bytes.
  find_program(GZIP_PROGRAM gzip REQUIRED)
  set(compressed_docs)
  foreach(source ${doc_build_dir}/changelog ${data_dir}/tastiro.1)
    get_filename_component(name ${source} NAME)
    set(copy ${doc_build_dir}/compressed/${name})
    add_custom_command(OUTPUT ${copy}.gz
      COMMAND ${CMAKE_COMMAND} -E copy ${source} ${copy}
      COMMAND ${GZIP_PROGRAM} -9nf ${copy}
      DEPENDS ${source} VERBATIM)
    list(APPEND compressed_docs ${copy}.gz)
  endforeach()
  add_custom_target(tastiro_docs ALL DEPENDS ${compressed_docs})
  install(FILES ${doc_build_dir}/compressed/tastiro.1.gz
    DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES ${doc_build_dir}/copyright ${doc_build_dir}/compressed/changelog.gz
    DESTINATION ${CMAKE_INSTALL_DOCDIR})

  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGE_NAME tastiro)
  set(CPACK_PACKAGE_VENDOR "The Tastiro developers")
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
  string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
    "Tastiro turns the typing keyboard into a MIDI instrument: 41 keys laid"
    "out as on a Japanese 106/109-key keyboard play a 39-semitone range, the"
    "ten keypad digits are drum pads, and a narrow window shows a piano"
    "keyboard that lights while notes sound and can be played with the mouse.")
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_STRIP_FILES ON)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION sound)
  # The linked libraries (Qt, RtMidi, JACK, PipeWire) come from
  # dpkg-shlibdeps; what the program loads itself is named here: FluidSynth
  # (Debian's package is named after its soname; pinning presets came with
  # 2.2.0), a General MIDI soundfont for the built-in synthesizer (the first
  # two provide /usr/share/sounds/sf2/default-GM.sf2, the MuseScore one
  # default-GM.sf3) and a font for the Japanese text.
  if(NOT TASTIRO_FLUIDSYNTH_LIBRARY MATCHES "^lib(.+)\\.so\\.([0-9]+)$")
    message(FATAL_ERROR "not a shared library's soname: ${TASTIRO_FLUIDSYNTH_LIBRARY}")
  endif()
  set(fluidsynth_package "lib${CMAKE_MATCH_1}${CMAKE_MATCH_2} (>= 2.2.0)")
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "${fluidsynth_package}, \
timgm6mb-soundfont | fluid-soundfont-gm | musescore-general-soundfont, \
fonts-ipafont-gothic | fonts-noto-cjk | fonts-vlgothic")
  # Without it Qt falls back to XWayland on Wayland desktops.
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS qt6-wayland)
  include(CPack)
endif()

if(WIN32)
  # The installer (NSIS, per user or per machine, with a Start-menu entry
  # and an uninstall entry) and the portable zip. The licence shown and
  # installed is the program's with the notices of Qt, FluidSynth and its
  # libraries and the soundfont; the texts of the GNU licences come from
  # Debian's common-licenses, the others from the FluidSynth tree.
  set(windows_dir ${PROJECT_SOURCE_DIR}/cmake/windows)
  # Debian's timgm6mb-soundfont.
  set(TASTIRO_WINDOWS_SOUNDFONT /usr/share/sounds/sf2/TimGM6mb.sf2 CACHE FILEPATH
    "The General MIDI soundfont the Windows packages carry")
  set(TASTIRO_WINDOWS_SOUNDFONT_COPYRIGHT /usr/share/doc/timgm6mb-soundfont/copyright CACHE FILEPATH
    "Its copyright notice")
  file(READ ${PROJECT_SOURCE_DIR}/LICENSE TASTIRO_LICENCE)
  string(STRIP "${TASTIRO_LICENCE}" TASTIRO_LICENCE)
  set(licence_file ${PROJECT_BINARY_DIR}/licence.txt)
  configure_file(${windows_dir}/licence.txt.in ${licence_file} @ONLY)
  install(FILES ${licence_file} DESTINATION .)
  install(FILES /usr/share/common-licenses/LGPL-3 DESTINATION licences RENAME LGPL-3.txt)
  install(FILES /usr/share/common-licenses/GPL-3 DESTINATION licences RENAME GPL-3.txt)
  install(FILES /usr/share/common-licenses/LGPL-2.1 DESTINATION licences RENAME LGPL-2.1.txt)
  install(FILES /usr/share/common-licenses/GPL-2 DESTINATION licences RENAME GPL-2.txt)
  get_filename_component(fluidsynth_licences ${FluidSynth_DIR}/../../../share/licenses ABSOLUTE)
  foreach(library fluidsynth glib pcre2 libffi zlib)
    install(DIRECTORY ${fluidsynth_licences}/${library} DESTINATION licences)
  endforeach()
  # The built-in synthesizer's soundfont beside the program, where it looks
  # first, with its notice.
  install(FILES ${TASTIRO_WINDOWS_SOUNDFONT} DESTINATION .)
  install(FILES ${TASTIRO_WINDOWS_SOUNDFONT_COPYRIGHT} DESTINATION . RENAME TimGM6mb-licence.txt)

  set(CPACK_GENERATOR NSIS ZIP)
  set(CPACK_PACKAGE_NAME Tastiro)
  set(CPACK_PACKAGE_VENDOR "The Tastiro developers")
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
  set(CPACK_PACKAGE_INSTALL_DIRECTORY Tastiro)
  set(CPACK_PACKAGE_INSTALL_REGISTRY_KEY Tastiro)
  set(CPACK_SYSTEM_NAME win64)
  set(CPACK_RESOURCE_FILE_LICENSE ${licence_file})
  set(CPACK_STRIP_FILES ON)
  # Our own NSIS script (NSIS.template.in) in place of CPack's.
  list(APPEND CMAKE_MODULE_PATH ${windows_dir})
  set(CPACK_NSIS_PACKAGE_NAME Tastiro)
  set(CPACK_NSIS_MUI_ICON ${TASTIRO_WINDOWS_ICON})
  set(CPACK_NSIS_MUI_UNIICON ${TASTIRO_WINDOWS_ICON})
  set(CPACK_NSIS_INSTALLED_ICON_NAME tastiro.exe)
  set(CPACK_NSIS_URL_INFO_ABOUT "${PROJECT_HOMEPAGE_URL}")
  set(CPACK_PRE_BUILD_SCRIPTS ${windows_dir}/portable.cmake)
  include(CPack)
endif()
