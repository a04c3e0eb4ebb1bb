/*
 * Ignores its arguments, copies the words GLib reads from the process's command line, then frees
 * them.
 */
#include "commandLine/commandLineWords.h"

#include <glib.h>

std::vector<std::string> CommandLineWords(int, char **)
{
   std::vector<std::string> words;
   gchar **argv = g_win32_get_command_line();
   for (gchar **word = argv; word != NULL && *word != NULL; word++) {
      words.push_back(*word);
   }
   g_strfreev(argv);
   return words;
}
