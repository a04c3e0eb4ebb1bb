/*
 * Copies the first argc words of argv as they are.
 */
#include "commandLine/commandLineWords.h"

std::vector<std::string> CommandLineWords(int argc, char **argv)
{
   return std::vector<std::string>(argv, argv + argc);
}
