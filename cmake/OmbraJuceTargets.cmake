# The suite's JUCE programs: plug-in bundles and applications, each added by one function so that they all
# share the project's version, the company and the settings a host or a user relies on. JUCE itself is
# compiled once, into ombra_juce (ui/CMakeLists.txt); both functions link it. Call them only in builds with
# OMBRA_BUILD_GUI.
include_guard(GLOBAL)

set(OMBRA_COMPANY_NAME "Quillon")
# The VST3 manufacturer code of every plug-in of the suite.
set(OMBRA_PLUGIN_MANUFACTURER_CODE Qlbx)

# ombra_add_plugin(<target> PRODUCT_NAME <bundle name> PLUGIN_NAME <name hosts show> PLUGIN_CODE <4 letters>
#                  CATEGORIES <VST3 categories...> [DESCRIPTION <text>] SOURCES <files...> [LIBS <libraries...>]
#                  [BUNDLE_LIBRARIES <shared library targets...>])
# A VST3 plug-in, <PRODUCT_NAME>.vst3, built by JUCE from <target> (a static library of SOURCES, which tests
# may link too, linked PUBLIC with LIBS and ombra_juce) and <target>_VST3 (the bundle). The bundle name,
# plug-in name, code and categories identify the plug-in to hosts and saved sessions: never change them for
# an existing plug-in. DESCRIPTION defaults to the bundle name, as in JUCE. Every bundle:
# - has the project's version, the suite's company and manufacturer code, no MIDI, no synth;
# - is built without GNU unique symbols (-fno-gnu-unique), so that a host that removes the plug-in can unload
#   it, and with it the last of its threads and loops;
# - carries the plug-in shell library, and the BUNDLE_LIBRARIES, beside the plug-in, and finds them there
#   through the $ORIGIN run path (a process that has the shell loaded already, through another plug-in of the
#   suite, uses that one, so every plug-in of a process shares one shell).
# Libraries that go into a bundle are compiled with -fno-gnu-unique too (see plugins/common).
function(ombra_add_plugin target)
  cmake_parse_arguments(P "" "PRODUCT_NAME;PLUGIN_NAME;PLUGIN_CODE;DESCRIPTION"
                        "CATEGORIES;SOURCES;LIBS;BUNDLE_LIBRARIES" ${ARGN})
  foreach(required PRODUCT_NAME PLUGIN_NAME PLUGIN_CODE CATEGORIES SOURCES)
    if(NOT P_${required})
      message(FATAL_ERROR "ombra_add_plugin(${target}): ${required} is missing")
    endif()
  endforeach()
  set(description "")
  if(P_DESCRIPTION)
    set(description DESCRIPTION "${P_DESCRIPTION}")
  endif()
  juce_add_plugin(${target}
    PRODUCT_NAME "${P_PRODUCT_NAME}"
    PLUGIN_NAME "${P_PLUGIN_NAME}"
    ${description}
    COMPANY_NAME "${OMBRA_COMPANY_NAME}"
    PLUGIN_MANUFACTURER_CODE ${OMBRA_PLUGIN_MANUFACTURER_CODE}
    PLUGIN_CODE ${P_PLUGIN_CODE}
    VERSION ${PROJECT_VERSION}
    FORMATS VST3
    VST3_CATEGORIES ${P_CATEGORIES}
    IS_SYNTH FALSE NEEDS_MIDI_INPUT FALSE NEEDS_MIDI_OUTPUT FALSE IS_MIDI_EFFECT FALSE
    COPY_PLUGIN_AFTER_BUILD FALSE)
  target_sources(${target} PRIVATE ${P_SOURCES})
  # The shell first on the link line: the engine's factories it exports bind to the process's one shell and are
  # never copied into the bundle from the static engine libraries that LIBS bring along.
  target_link_libraries(${target} PUBLIC ombra_pluginshell ${P_LIBS} ombra_juce)
  target_compile_options(${target} PRIVATE -fno-gnu-unique)
  target_compile_options(${target}_VST3 PRIVATE -fno-gnu-unique)

  set_target_properties(${target}_VST3 PROPERTIES BUILD_WITH_INSTALL_RPATH TRUE INSTALL_RPATH "\$ORIGIN")
  set(copies COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_SONAME_FILE:ombra_pluginshell>
                     $<TARGET_FILE_DIR:${target}_VST3>/)
  foreach(library ${P_BUNDLE_LIBRARIES})
    add_dependencies(${target}_VST3 ${library})
    list(APPEND copies COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:${library}> $<TARGET_FILE_DIR:${target}_VST3>/)
  endforeach()
  add_custom_command(TARGET ${target}_VST3 POST_BUILD ${copies}
                     COMMENT "Copying the plug-in shell and the bundle's libraries into ${P_PRODUCT_NAME}.vst3")
endfunction()

# ombra_add_app(<target> [GUI] PRODUCT_NAME <program name> SOURCES <files...> [LIBS <libraries...>])
# An application of the suite: the program <PRODUCT_NAME> (a Linux executable, no suffix), linked with LIBS
# and ombra_juce. GUI makes it a JUCE GUI application (juce_add_gui_app: its main comes from
# START_JUCE_APPLICATION); without GUI it is a plain executable with a main of its own (command-line tools,
# which may still use JUCE's classes). Both see the project's version as OMBRA_VERSION_STRING and their name
# as OMBRA_APP_NAME, and the suite's company as OMBRA_COMPANY_NAME (strings).
function(ombra_add_app target)
  cmake_parse_arguments(A "GUI" "PRODUCT_NAME" "SOURCES;LIBS" ${ARGN})
  foreach(required PRODUCT_NAME SOURCES)
    if(NOT A_${required})
      message(FATAL_ERROR "ombra_add_app(${target}): ${required} is missing")
    endif()
  endforeach()
  if(A_GUI)
    juce_add_gui_app(${target} PRODUCT_NAME "${A_PRODUCT_NAME}" VERSION ${PROJECT_VERSION}
                     COMPANY_NAME "${OMBRA_COMPANY_NAME}")
  else()
    add_executable(${target})
    set_target_properties(${target} PROPERTIES OUTPUT_NAME "${A_PRODUCT_NAME}")
  endif()
  target_sources(${target} PRIVATE ${A_SOURCES})
  target_link_libraries(${target} PRIVATE ${A_LIBS} ombra_juce)
  target_compile_definitions(${target} PRIVATE OMBRA_VERSION_STRING="${PROJECT_VERSION}"
                             OMBRA_APP_NAME="${A_PRODUCT_NAME}" OMBRA_COMPANY_NAME="${OMBRA_COMPANY_NAME}")
endfunction()
