# The program loads FluidSynth when the built-in synthesizer first needs it
# instead of linking it, so the build tells it the file to load:
# TASTIRO_FLUIDSYNTH_LIBRARY, the name by which the system's loader finds the
# library that pkg-config names. That is its soname (libfluidsynth.so.3 for
# FluidSynth 2); on macOS, the versioned name its development link points to
# (libfluidsynth.3.dylib).

set(fluidsynth_development_library)
foreach(library ${FLUIDSYNTH_LINK_LIBRARIES})
  get_filename_component(name ${library} NAME)
  if(name MATCHES "^libfluidsynth\\.")
    set(fluidsynth_development_library ${library})
  endif()
endforeach()
if(NOT fluidsynth_development_library)
  message(FATAL_ERROR "pkg-config names no libfluidsynth: ${FLUIDSYNTH_LINK_LIBRARIES}")
endif()

if(APPLE)
  file(READ_SYMLINK ${fluidsynth_development_library} linked)
  get_filename_component(TASTIRO_FLUIDSYNTH_LIBRARY ${linked} NAME)
else()
  execute_process(COMMAND ${CMAKE_READELF} --dynamic ${fluidsynth_development_library}
    OUTPUT_VARIABLE dynamic_section RESULT_VARIABLE status)
  if(NOT status EQUAL 0 OR NOT dynamic_section MATCHES "Library soname: \\[([^]]+)\\]")
    message(FATAL_ERROR "no soname in ${fluidsynth_development_library}")
  endif()
  set(TASTIRO_FLUIDSYNTH_LIBRARY ${CMAKE_MATCH_1})
endif()
message(STATUS "FluidSynth is loaded at run time as ${TASTIRO_FLUIDSYNTH_LIBRARY}")
