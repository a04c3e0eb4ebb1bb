/*
 * machine-edit DIR COMMAND ARGS...: one change to the simulated machine in
 * DIR, made the way the machine itself would see it, then written back. It
 * makes what the agent host cannot: a fact of machine.ini changing, a
 * registry value set or deleted by someone other than the plug-in (the user
 * moving a folder, another tool), a key the user can no longer open.
 */
#include "win32StandIn/standIn.h"

#include <glib.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace {

enum ExitCode {
   EXIT_DONE = 0,
   EXIT_USAGE = 2,
   EXIT_MACHINE = 4,
};

const char kCommands[] =
   "Commands:\n"
   "  fact GROUP KEY VALUE         set a machine.ini fact (an empty VALUE is kept empty)\n"
   "  reg-set KEY NAME TYPE VALUE  set a registry value; TYPE is sz, expand_sz or dword\n"
   "  reg-delete KEY NAME          delete a registry value\n"
   "  reg-get KEY NAME             print a string or DWORD value, or (none); writes nothing\n"
   "  deny-key KEY                 opening KEY fails with access denied from now on\n"
   "  allow-key KEY                lift deny-key\n"
   "KEY is a full key path as registry.reg writes it (HKEY_CURRENT_USER\\Software\\...);\n"
   "NAME \"\" is the key's default value. A missing DIR is created with the default\n"
   "machine. Exit status: 0 done; 2 usage error; 4 the machine cannot be read or\n"
   "written back.";

struct Key {
   HKEY root = nullptr;
   std::string subkey;
};

/* A full key path: its root's name, a backslash, the path below it. */
bool ParseKey(const std::string &path, Key *key)
{
   static const struct {
      const char *name;
      HKEY root;
   } kRoots[] = {{"HKEY_CURRENT_USER", HKEY_CURRENT_USER},
                 {"HKEY_LOCAL_MACHINE", HKEY_LOCAL_MACHINE}};
   for (const auto &root : kRoots) {
      std::string prefix = std::string(root.name) + "\\";
      if (g_ascii_strncasecmp(path.c_str(), prefix.c_str(), prefix.size()) == 0 &&
          path.size() > prefix.size()) {
         key->root = root.root;
         key->subkey = path.substr(prefix.size());
         return true;
      }
   }
   return false;
}

bool ParseType(const std::string &text, DWORD *type)
{
   if (text == "sz") {
      *type = REG_SZ;
   } else if (text == "expand_sz") {
      *type = REG_EXPAND_SZ;
   } else if (text == "dword") {
      *type = REG_DWORD;
   } else {
      return false;
   }
   return true;
}

bool ParseDword(const std::string &text, DWORD *value)
{
   guint64 number = 0;
   if (!g_ascii_string_to_unsigned(text.c_str(), 10, 0, 0xFFFFFFFFu, &number, nullptr)) {
      return false;
   }
   *value = DWORD(number);
   return true;
}

std::string MachineErrorText(const standin::MachineError &error)
{
   if (error.line > 0) {
      return error.file + ":" + std::to_string(error.line) + ": " + error.message;
   }
   return error.file + ": " + error.message;
}

struct Edit {
   std::string command;
   std::vector<std::string> args;
   bool writes = true;
};

/* Checks the command's words; the message says what is wrong. */
bool CheckEdit(Edit *edit, std::string *message)
{
   static const struct {
      const char *name;
      size_t words;
      size_t keyAt;   /* which word is a KEY; words when none is */
   } kForms[] = {
      {"fact", 3, 3}, {"reg-set", 4, 0}, {"reg-delete", 2, 0},
      {"reg-get", 2, 0}, {"deny-key", 1, 0}, {"allow-key", 1, 0},
   };
   for (const auto &form : kForms) {
      if (edit->command != form.name) {
         continue;
      }
      if (edit->args.size() != form.words) {
         *message = edit->command + " takes " + std::to_string(form.words) + " arguments";
         return false;
      }
      Key key;
      if (form.keyAt < form.words && !ParseKey(edit->args[form.keyAt], &key)) {
         *message = "not a full key path: " + edit->args[form.keyAt];
         return false;
      }
      DWORD type = 0;
      DWORD number = 0;
      if (edit->command == "reg-set" &&
          (!ParseType(edit->args[2], &type) ||
           (type == REG_DWORD && !ParseDword(edit->args[3], &number)))) {
         *message = "reg-set: a TYPE of sz, expand_sz or dword, and a number for dword";
         return false;
      }
      edit->writes = edit->command != "reg-get";
      return true;
   }
   *message = "unknown command: " + edit->command;
   return false;
}

void PrintValue(const Key &key, const std::string &name)
{
   DWORD type = REG_NONE;
   std::optional<std::string> text = standin::regGetString(key.root, key.subkey, name, &type);
   std::optional<DWORD> number = standin::regGetDword(key.root, key.subkey, name);
   if (text) {
      std::printf("%s\n", text->c_str());
   } else if (number) {
      std::printf("%lu\n", (unsigned long)*number);
   } else {
      std::printf("(none)\n");
   }
}

void Apply(const Edit &edit)
{
   const std::vector<std::string> &a = edit.args;
   Key key;
   if (edit.command == "fact") {
      standin::setFact(a[0], a[1], a[2]);
      return;
   }
   ParseKey(a[0], &key);
   if (edit.command == "reg-set") {
      DWORD type = REG_NONE;
      ParseType(a[2], &type);
      DWORD number = 0;
      if (type == REG_DWORD && ParseDword(a[3], &number)) {
         standin::regSetDword(key.root, key.subkey, a[1], number);
      } else {
         standin::regSetString(key.root, key.subkey, a[1], a[3], type);
      }
   } else if (edit.command == "reg-delete") {
      standin::regDeleteValue(key.root, key.subkey, a[1]);
   } else if (edit.command == "reg-get") {
      PrintValue(key, a[1]);
   } else if (edit.command == "deny-key") {
      standin::denyKeyAccess(key.root, key.subkey);
   } else if (edit.command == "allow-key") {
      standin::allowKeyAccess(key.root, key.subkey);
   }
}

}  // namespace

int main(int argc, char **argv)
{
   g_set_prgname("machine-edit");
   GOptionContext *context = g_option_context_new("DIR COMMAND ARGS... - change a simulated machine");
   g_option_context_set_description(context, kCommands);
   /* Arguments such as "-1" or "--x" are values, not options. */
   g_option_context_set_strict_posix(context, TRUE);
   GError *error = nullptr;
   bool parsed = g_option_context_parse(context, &argc, &argv, &error);
   gchar *help = g_option_context_get_help(context, TRUE, nullptr);
   g_option_context_free(context);
   std::string usage = help;
   g_free(help);
   if (!parsed) {
      std::fprintf(stderr, "machine-edit: %s\n%s", error->message, usage.c_str());
      g_error_free(error);
      return EXIT_USAGE;
   }
   if (argc < 3) {
      std::fputs(usage.c_str(), stderr);
      return EXIT_USAGE;
   }

   Edit edit;
   edit.command = argv[2];
   edit.args.assign(argv + 3, argv + argc);
   std::string message;
   if (!CheckEdit(&edit, &message)) {
      std::fprintf(stderr, "machine-edit: %s\n%s", message.c_str(), usage.c_str());
      return EXIT_USAGE;
   }

   standin::MachineError machineError;
   if (!standin::loadMachine(argv[1], &machineError)) {
      std::fprintf(stderr, "%s\n", MachineErrorText(machineError).c_str());
      return EXIT_MACHINE;
   }
   Apply(edit);
   if (edit.writes && !standin::saveMachine(&machineError)) {
      std::fprintf(stderr, "%s\n", MachineErrorText(machineError).c_str());
      return EXIT_MACHINE;
   }
   return EXIT_DONE;
}
