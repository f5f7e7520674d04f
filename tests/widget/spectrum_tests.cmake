# Perchlet's spectrum (widget/spectrum). Included from tests/CMakeLists.txt.
kelvo_test(spectrum_tests
  SOURCES widget/spectrum_capture_test.cpp widget/spectrum_panel_test.cpp
  LIBS perchlet_spectrum)

# On a PulseAudio server the test starts itself, the tone played by a second
# copy of the test program through the engine.
kelvo_test(spectrum_pulse_tests NO_MAIN TIMEOUT 120
  SOURCES widget/spectrum_pulse_test.cpp
  LIBS perchlet_spectrum)
