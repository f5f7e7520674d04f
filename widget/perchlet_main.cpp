/*
 * Perchlet's entry point hands its arguments to widgetProgramStart.
 */
#include "widget/widget_program.h"

int main(int argc, char** argv) { return widgetProgramStart(argc, argv); }
