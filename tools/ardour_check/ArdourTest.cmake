# Tests of plug-in bundles in a headless Ardour 7 (ardour7-lua on the Dummy backend), one harness for all:
# ardour_session.sh (a private Ardour world in a work folder, scanning, running session scripts, the recorded
# files), session.lua (sessions, tracks, plug-ins, recording) and ui_send.py (plug-in properties through the
# shell's UI server) beside this file, and the ombra_ardour_check library for the programs that check what
# a session recorded. ardour_gui.sh beside them drives Ardour's own GUI (same Dummy backend) on a private Xvfb.
include_guard(GLOBAL)

add_library(ombra_ardour_check STATIC ${CMAKE_CURRENT_LIST_DIR}/ArdourRecording.cpp)
target_include_directories(ombra_ardour_check PUBLIC ${CMAKE_CURRENT_LIST_DIR})

# ombra_add_ardour_test(<name> SCRIPT <script> BUNDLES <VST3 targets...> CHECKER <target> SOURCES <files...>
#                       [LIBS <libs...>] [TIMEOUT <seconds>])
# Builds the checker program from SOURCES (with the library above and LIBS) and registers the CTest test
# <name> (label nogui): "sh <script> <work folder> <checker> <bundles...>", with OMBRA_ARDOUR_TOOLS in its
# environment. The script sources ardour_session.sh; without ardour7-lua it exits 77 and the test is skipped.
# Sanitizer builds leave it out: Ardour cannot load a bundle built with a sanitizer's runtime.
function(ombra_add_ardour_test name)
  if(OMBRA_SANITIZE)
    return()
  endif()
  cmake_parse_arguments(A "" "SCRIPT;CHECKER;TIMEOUT" "BUNDLES;SOURCES;LIBS" ${ARGN})
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 240)
  endif()
  add_executable(${A_CHECKER} ${A_SOURCES})
  target_link_libraries(${A_CHECKER} PRIVATE ombra_ardour_check ${A_LIBS})
  set(bundles "")
  foreach(target ${A_BUNDLES})
    list(APPEND bundles $<GENEX_EVAL:$<TARGET_PROPERTY:${target},JUCE_PLUGIN_ARTEFACT_FILE>>)
    add_dependencies(${A_CHECKER} ${target})
  endforeach()
  add_test(NAME ${name}
           COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/${A_SCRIPT} ${CMAKE_CURRENT_BINARY_DIR}/${name}-work
                   $<TARGET_FILE:${A_CHECKER}> ${bundles})
  set_tests_properties(${name} PROPERTIES LABELS nogui TIMEOUT ${A_TIMEOUT} SKIP_RETURN_CODE 77
                       ENVIRONMENT OMBRA_ARDOUR_TOOLS=${CMAKE_CURRENT_FUNCTION_LIST_DIR})
endfunction()

# ombra_add_ardour_gui_test(<name> SCRIPT <script> BUNDLES <VST3 targets...> [TIMEOUT <seconds>] [RUN_ALONE])
# Registers the CTest test <name> (label gui): "sh <script> <work folder> none <bundles...>", a script that
# sources ardour_session.sh and ardour_gui.sh and drives Ardour's own GUI on a private Xvfb. Without Ardour,
# Xvfb, xdotool or ImageMagick it exits 77 and the test is skipped. Sanitizer builds leave it out. RUN_ALONE:
# no other test runs beside it (a check that starts and stops the machine's DNS-SD daemons, which every
# spatialiser editor of the other tests browses).
function(ombra_add_ardour_gui_test name)
  if(OMBRA_SANITIZE)
    return()
  endif()
  cmake_parse_arguments(A "RUN_ALONE" "SCRIPT;TIMEOUT" "BUNDLES" ${ARGN})
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 300)
  endif()
  set(bundles "")
  foreach(target ${A_BUNDLES})
    list(APPEND bundles $<GENEX_EVAL:$<TARGET_PROPERTY:${target},JUCE_PLUGIN_ARTEFACT_FILE>>)
  endforeach()
  add_test(NAME ${name} COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/${A_SCRIPT} ${CMAKE_CURRENT_BINARY_DIR}/${name}-work
                                none ${bundles})
  set_tests_properties(${name} PROPERTIES LABELS gui TIMEOUT ${A_TIMEOUT} SKIP_RETURN_CODE 77
                       ENVIRONMENT OMBRA_ARDOUR_TOOLS=${CMAKE_CURRENT_FUNCTION_LIST_DIR} RUN_SERIAL ${A_RUN_ALONE})
endfunction()
