/*
 * machine-edit DIR COMMAND ARGS...: one change to the simulated machine in
 * DIR, made the way the machine itself would see it, then written back. It
 * makes what the agent host cannot: a fact of machine.ini changing, a
 * registry value set or deleted by someone other than the plug-in (the user
 * moving a folder, another tool), a key the user can no longer open.
 */
#include "machineEdits.h"

#include "win32StandIn/standIn.h"

#include <glib.h>

#include <cstdio>
#include <string>

namespace {

enum ExitCode {
   EXIT_DONE = 0,
   EXIT_USAGE = 2,
   EXIT_MACHINE = 4,
};

const char kMore[] = "A missing DIR is created with the default machine. Exit status: 0 done;\n"
                     "2 usage error; 4 the machine cannot be read or written back.";

std::string MachineErrorText(const standin::MachineError &error)
{
   if (error.line > 0) {
      return error.file + ":" + std::to_string(error.line) + ": " + error.message;
   }
   return error.file + ": " + error.message;
}

GOptionContext *NewContext()
{
   GOptionContext *context =
      g_option_context_new("DIR COMMAND ARGS... - change a simulated machine");
   std::string description = std::string(machineedit::kCommandsHelp) + "\n" + kMore;
   g_option_context_set_description(context, description.c_str());
   /* Arguments such as "-1" are values, not options. */
   g_option_context_set_strict_posix(context, TRUE);
   return context;
}

std::string UsageText()
{
   GOptionContext *context = NewContext();
   gchar *help = g_option_context_get_help(context, TRUE, nullptr);
   std::string usage = help;
   g_free(help);
   g_option_context_free(context);
   return usage;
}

}  // namespace

int main(int argc, char **argv)
{
   g_set_prgname("machine-edit");
   GOptionContext *context = NewContext();
   GError *error = nullptr;
   bool parsed = g_option_context_parse(context, &argc, &argv, &error);
   g_option_context_free(context);
   if (!parsed) {
      std::fprintf(stderr, "machine-edit: %s\n%s", error->message, UsageText().c_str());
      g_error_free(error);
      return EXIT_USAGE;
   }
   if (argc < 3) {
      std::fputs(UsageText().c_str(), stderr);
      return EXIT_USAGE;
   }

   machineedit::Edit edit;
   edit.command = argv[2];
   edit.args.assign(argv + 3, argv + argc);
   std::string message;
   if (!machineedit::Check(edit, &message)) {
      std::fprintf(stderr, "machine-edit: %s\n%s", message.c_str(), UsageText().c_str());
      return EXIT_USAGE;
   }

   standin::MachineError machineError;
   if (!standin::loadMachine(argv[1], &machineError)) {
      std::fprintf(stderr, "%s\n", MachineErrorText(machineError).c_str());
      return EXIT_MACHINE;
   }
   std::fputs(machineedit::Apply(edit).c_str(), stdout);
   if (machineedit::Writes(edit) && !standin::saveMachine(&machineError)) {
      std::fprintf(stderr, "%s\n", MachineErrorText(machineError).c_str());
      return EXIT_MACHINE;
   }
   return EXIT_DONE;
}
