# Run by CPack before each package is made: the zip is the portable copy,
# which keeps its settings file beside the program (an empty one reads as
# the defaults), so it carries one.
if(CPACK_GENERATOR STREQUAL "ZIP")
  file(TOUCH ${CPACK_TEMPORARY_INSTALL_DIRECTORY}/midiConf.ini)
endif()
