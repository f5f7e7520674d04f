# Perchlet's spectrum (widget/spectrum). Included from tests/CMakeLists.txt.
kelvo_test(spectrum_tests
  SOURCES widget/spectrum_capture_test.cpp widget/spectrum_panel_test.cpp
  LIBS perchlet_spectrum)

# On a PulseAudio server the test starts itself, the tone played by a second
# copy of the test program through the engine.
# Through Perchlet it also photographs the spectrum and a lyric line over a
# desktop picture into screenshots/.
kelvo_test(spectrum_pulse_tests NO_MAIN TIMEOUT 120
  SOURCES widget/spectrum_pulse_test.cpp
  LIBS perchlet_spectrum engine
  ENV KELVO_SCREENSHOT_DIR=${CMAKE_BINARY_DIR}/screenshots)
# Perchlet itself on a screen of its own, when it is built here.
if(TARGET spectrum_pulse_tests AND TARGET perchlet)
  pkg_check_modules(SPECTRUM_TEST_XCB REQUIRED IMPORTED_TARGET xcb)
  target_link_libraries(spectrum_pulse_tests PRIVATE PkgConfig::SPECTRUM_TEST_XCB)
  target_compile_definitions(spectrum_pulse_tests PRIVATE PERCHLET_BINARY="$<TARGET_FILE:perchlet>")
  add_dependencies(spectrum_pulse_tests perchlet)
endif()
