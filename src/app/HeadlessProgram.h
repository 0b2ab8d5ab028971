#pragma once

struct CommandLine;

// The utility without its window, for a scheduler: runs the one command the command line names
// and returns the exit status. Needs no display and loads no widget.
int RunHeadless(int& argc, char* argv[], const CommandLine& line);
