# Installing: cmake --install BUILD --prefix P puts
#   P/bin/kelvo, P/bin/kelvo-api-server, P/bin/perchlet (when it is built),
#   P/lib/kelvo/kelvo-engine.so    the audio engine, found by the program
#                                  relative to itself (engine/loader.cpp),
#   P/share/kelvo/demo-catalogue   the demo catalogue, found by the installed
#                                  kelvo-api-server relative to itself,
#   P/share/icons/hicolor/NxN/apps/kelvo.png   the program's mark for menus,
#   P/share/applications/kelvo.desktop         the menu entry starting P/bin/kelvo
#                                  (the file types stay with "一键绑定", in
#                                  kelvo-audio-files.desktop).
# The installed programs carry no run path into the build folder.
if(KELVO_SANITIZE)
  return()
endif()

set(KELVO_INSTALL_BIN bin)
set(KELVO_INSTALL_MODULE lib/kelvo)

function(kelvo_install_program target)
  if(NOT TARGET ${target})
    return()
  endif()
  install(TARGETS ${target} RUNTIME DESTINATION ${KELVO_INSTALL_BIN})
  install(CODE "file(RPATH_REMOVE FILE \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${KELVO_INSTALL_BIN}/$<TARGET_FILE_NAME:${target}>\")")
endfunction()

kelvo_install_program(kelvo)
kelvo_install_program(kelvo-api-server)
kelvo_install_program(perchlet)
if(TARGET kelvo-engine)
  install(TARGETS kelvo-engine LIBRARY DESTINATION ${KELVO_INSTALL_MODULE})
endif()
if(TARGET kelvo_demo_catalogue)
  install(DIRECTORY ${CMAKE_BINARY_DIR}/server/demo-catalogue/ DESTINATION share/kelvo/demo-catalogue
          PATTERN "media.stamp" EXCLUDE PATTERN "tmp" EXCLUDE)
endif()

# The icons and the menu entry are written by kelvo-desktop-files, each whole
# or not at all; a file it cannot write fails the install, named on stderr, and
# every file it wrote goes into install_manifest.txt with the rest, so that a
# removal by the manifest takes the menu entry along with the program.
if(TARGET kelvo-desktop-files)
  install(CODE "
    set(kelvo_data \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/share\")
    execute_process(COMMAND \"$<TARGET_FILE:kelvo-desktop-files>\" \"\${kelvo_data}\"
                            \"\${CMAKE_INSTALL_PREFIX}/${KELVO_INSTALL_BIN}/kelvo\"
                    RESULT_VARIABLE kelvo_rc OUTPUT_VARIABLE kelvo_written)
    string(REPLACE \"\\n\" \";\" kelvo_written \"\${kelvo_written}\")
    foreach(kelvo_file IN LISTS kelvo_written)
      if(kelvo_file)
        message(STATUS \"Installing: \${kelvo_file}\")
        list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${kelvo_file}\")
      endif()
    endforeach()
    if(NOT kelvo_rc EQUAL 0)
      message(FATAL_ERROR \"writing the icons and the menu entry failed (\${kelvo_rc})\")
    endif()")
endif()
