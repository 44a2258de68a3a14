# The window with everything it needs, as installed (vornel-windows/ in the build tree: the
# programs, Qt's DLLs and plugins, QCustomPlot), and VornelSetup.exe, made with makensis,
# which installs that folder into Program Files.
find_package(Qt6 REQUIRED COMPONENTS Core Gui Widgets PrintSupport)
find_package(QCustomPlotQt6 REQUIRED)

set(VORNEL_WINDOWS_STAGE ${CMAKE_BINARY_DIR}/vornel-windows CACHE INTERNAL "")
set(stage ${VORNEL_WINDOWS_STAGE})
# The DLLs beside the programs; each plugin in the folder Qt looks in beside them.
set(dlls Qt6::Core Qt6::Gui Qt6::Widgets Qt6::PrintSupport QCustomPlotQt6::QCustomPlotQt6)
set(plugins platforms=Qt6::QWindowsIntegrationPlugin styles=Qt6::QWindowsVistaStylePlugin)

set(stage_commands COMMAND ${CMAKE_COMMAND} -E rm -rf ${stage}
                   COMMAND ${CMAKE_COMMAND} -E make_directory ${stage}/platforms ${stage}/styles)
set(files)  # relative to the stage, in Windows' spelling, for the uninstaller
foreach(program vornel vornel-cli vornel-history)
  list(APPEND stage_commands COMMAND ${CMAKE_STRIP} -o ${stage}/${program}.exe
                                     $<TARGET_FILE:${program}>)
  if(VORNEL_OSSLSIGNCODE)
    vornel_sign_commands(sign ${stage}/${program}.exe)
    list(APPEND stage_commands ${sign})
  endif()
  list(APPEND files ${program}.exe)
endforeach()
foreach(dll ${dlls})
  list(APPEND stage_commands COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:${dll}> ${stage}/)
  list(APPEND files $<TARGET_FILE_NAME:${dll}>)
endforeach()
foreach(plugin ${plugins})
  string(REPLACE "=" ";" plugin ${plugin})
  list(GET plugin 0 folder)
  list(GET plugin 1 target)
  list(APPEND stage_commands COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:${target}>
                                     ${stage}/${folder}/)
  list(APPEND files ${folder}\\$<TARGET_FILE_NAME:${target}>)
endforeach()
list(APPEND stage_commands
  COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/LICENSE ${stage}/LICENSE.txt
  COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_CURRENT_SOURCE_DIR}/README-windows.txt
                                   ${stage}/README.txt
  COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_CURRENT_BINARY_DIR}/vornel.ico ${stage}/vornel.ico)
list(APPEND files LICENSE.txt README.txt vornel.ico)

set(stamp ${CMAKE_CURRENT_BINARY_DIR}/vornel-windows.stamp)
add_custom_command(OUTPUT ${stamp}
  ${stage_commands}
  COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
  DEPENDS vornel vornel-cli vornel-history vornel_icon ${CMAKE_CURRENT_SOURCE_DIR}/README-windows.txt
          ${sign_cert} ${sign_key}
  COMMENT "Gathering the window and its DLLs in vornel-windows/")
add_custom_target(windows-stage ALL DEPENDS ${stamp})

# The installer, where makensis is (Debian's nsis).
find_program(VORNEL_MAKENSIS makensis)
if(NOT VORNEL_MAKENSIS)
  message(STATUS "makensis not found: no VornelSetup.exe (install Debian's nsis)")
  return()
endif()
set(VORNEL_SETUP ${CMAKE_BINARY_DIR}/VornelSetup.exe CACHE INTERNAL "")
list(TRANSFORM files PREPEND "  Delete \"$INSTDIR\\" OUTPUT_VARIABLE delete_lines)
list(TRANSFORM delete_lines APPEND "\"")
string(REPLACE ";" "\n" VORNEL_NSIS_DELETE "${delete_lines}")
string(REPLACE "/" "\\" VORNEL_NSIS_STAGE "${stage}")
set(VORNEL_NSIS_ICON ${CMAKE_CURRENT_BINARY_DIR}/vornel.ico)
set(VORNEL_NSIS_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
configure_file(installer.nsi.in ${CMAKE_CURRENT_BINARY_DIR}/installer.nsi.gen @ONLY)
file(GENERATE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/installer.nsi
     INPUT ${CMAKE_CURRENT_BINARY_DIR}/installer.nsi.gen)
set(sign_setup)
if(VORNEL_OSSLSIGNCODE)
  vornel_sign_commands(sign_setup ${VORNEL_SETUP})
endif()
add_custom_command(OUTPUT ${VORNEL_SETUP}
  COMMAND ${VORNEL_MAKENSIS} -V2 -NOCD -DSTAGE=${stage} -DOUTFILE=${VORNEL_SETUP}
          ${CMAKE_CURRENT_BINARY_DIR}/installer.nsi
  ${sign_setup}
  DEPENDS ${stamp} ${CMAKE_CURRENT_BINARY_DIR}/installer.nsi
  COMMENT "Making VornelSetup.exe")
add_custom_target(windows-installer ALL DEPENDS ${VORNEL_SETUP})
