# Perchlet's spectrum (widget/spectrum). Included from tests/CMakeLists.txt.
kelvo_test(spectrum_tests
  SOURCES widget/spectrum_capture_test.cpp widget/spectrum_panel_test.cpp
  LIBS perchlet_spectrum)
