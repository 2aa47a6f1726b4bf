/*
 * Starts the updater by handing the command line to patchpilotMain.
 */
#include "patchpilot/PatchpilotMain.h"

int main(int argc, char** argv) { return patchpilot::patchpilotMain(argc, argv); }
