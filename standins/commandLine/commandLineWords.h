/*
 * A program's command line as UTF-8 words, its own name first: on Linux the
 * argv it was given, on Windows the wide command line GLib reads (the C
 * runtime's argv is in the ANSI code page, which cannot hold every name).
 * One file per side, chosen by the build.
 */
#ifndef STANDINS_COMMANDLINE_COMMANDLINEWORDS_H
#define STANDINS_COMMANDLINE_COMMANDLINEWORDS_H

#include <string>
#include <vector>

std::vector<std::string> CommandLineWords(int argc, char **argv);

#endif
