/*
 * Calls chooseXcbUnderWayland before anything else, then returns programStart's result.
 */
#include "app/program/program.h"
#include "platform/display_platform.h"

int main(int argc, char** argv) {
    chooseXcbUnderWayland();
    return programStart(argc, argv);
}
