// A minimal engine add-on for the tests: it allows the formats named at build time.
extern "C" const char* kelvoEngineFormats(void) { return KELVO_TEST_FORMATS; }
