#pragma once

// The utility as a window: builds the program's objects, shows the window and runs it.
int RunWindow(int& argc, char* argv[]);
