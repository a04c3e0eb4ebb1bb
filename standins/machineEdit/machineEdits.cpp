#include "machineEdits.h"

#include "win32StandIn/standIn.h"

#include <glib.h>

#include <optional>

namespace machineedit {

// The header's extern declaration gives this const array external linkage. Keep the text in step
// with kForms, which decides what is really accepted.
const char kCommandsHelp[] =
   "Commands:\n"
   "  fact GROUP KEY VALUE         set a machine.ini fact (an empty VALUE is kept empty)\n"
   "  reg-set KEY NAME TYPE VALUE  set a registry value; TYPE is sz, expand_sz or dword\n"
   "  reg-delete KEY NAME          delete a registry value\n"
   "  reg-get KEY NAME             print a string or DWORD value, or (none); writes nothing\n"
   "  show KEY                     print KEY, then each of its values as NAME TYPE DATA, one a\n"
   "                               line (a DWORD in hex and decimal, the default value\n"
   "                               (Default)), or (no such key); writes nothing\n"
   "  deny-key KEY                 opening KEY fails with access denied from now on\n"
   "  allow-key KEY                lift deny-key\n"
   "KEY is a full key path as registry.reg writes it (HKEY_CURRENT_USER\\Software\\...; the\n"
   "service container's own hive is HKEY_USERS\\.DEFAULT\\...);\n"
   "NAME \"\" is the key's default value.";

namespace {

// A parsed key path; the path as typed is kept apart, since Shown prints it.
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
                 {"HKEY_LOCAL_MACHINE", HKEY_LOCAL_MACHINE},
                 {"HKEY_USERS", HKEY_USERS}};
   for (const auto &root : kRoots) {
      // The backslash is part of the prefix, so HKEY_USERSX cannot match HKEY_USERS.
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

// Type words are matched exactly, in lower case; type is left alone when none matches.
bool ParseType(const std::string &text, DWORD *type)
{
   static const struct {
      const char *name;
      DWORD type;
   } kTypes[] = {{"sz", REG_SZ}, {"expand_sz", REG_EXPAND_SZ}, {"dword", REG_DWORD}};
   for (const auto &known : kTypes) {
      if (text == known.name) {
         *type = known.type;
         return true;
      }
   }
   return false;
}

// Base 10 only, from 0 to 4294967295: "16" is accepted, while "0x10", "-1", an empty text and
// 4294967296 are refused.
bool ParseDword(const std::string &text, DWORD *value)
{
   guint64 number = 0;
   if (!g_ascii_string_to_unsigned(text.c_str(), 10, 0, 0xFFFFFFFFu, &number, nullptr)) {
      return false;
   }
   *value = DWORD(number);
   return true;
}

// The shape of one command, by which Check judges it before any argument is looked at.
struct Form {
   const char *name;
   size_t words;
   bool keyFirst; /* the first word is a KEY */
};

// The count leaves out the command word itself: reg-set takes KEY NAME TYPE VALUE, hence 4. A new
// command needs a row here, a branch in Apply and, if it only reads, a place in Writes.
const Form kForms[] = {
   {"fact", 3, false},    {"reg-set", 4, true},   {"reg-delete", 2, true}, {"reg-get", 2, true},
   {"deny-key", 1, true}, {"allow-key", 1, true}, {"show", 1, true},
};

// The text is preferred and a DWORD comes out in decimal. An empty string prints a bare newline,
// which keeps it distinct from a value that gives neither and prints (none).
std::string Printed(const Key &key, const std::string &name)
{
   std::optional<std::string> text = standin::regGetString(key.root, key.subkey, name);
   std::optional<DWORD> number = standin::regGetDword(key.root, key.subkey, name);
   if (text) {
      return *text + "\n";
   }
   if (number) {
      return std::to_string(*number) + "\n";
   }
   return "(none)\n";
}

const char *TypeName(DWORD type)
{
   static const struct {
      DWORD type;
      const char *name;
   } kNames[] = {{REG_NONE, "REG_NONE"},           {REG_SZ, "REG_SZ"},
                 {REG_EXPAND_SZ, "REG_EXPAND_SZ"}, {REG_BINARY, "REG_BINARY"},
                 {REG_DWORD, "REG_DWORD"},         {REG_DWORD_BIG_ENDIAN, "REG_DWORD_BIG_ENDIAN"},
                 {REG_LINK, "REG_LINK"},           {REG_MULTI_SZ, "REG_MULTI_SZ"},
                 {REG_QWORD, "REG_QWORD"}};
   for (const auto &known : kNames) {
      if (known.type == type) {
         return known.name;
      }
   }
   // Null lets Shown fall back to the number, for example "type 99".
   return nullptr;
}

/* A value's data as the registry editor shows it: a text as stored
 * (references left unexpanded), a DWORD in hex and decimal, other data as its
 * bytes in hex. */
std::string DataText(const Key &key, const std::string &name, DWORD type,
                     const std::vector<uint8_t> &data)
{
   if (type == REG_SZ || type == REG_EXPAND_SZ) {
      return standin::regGetString(key.root, key.subkey, name).value_or("");
   }
   std::optional<DWORD> number = standin::regGetDword(key.root, key.subkey, name);
   if (number) {
      // Eight hex digits, then decimal: 10 is shown as 0x0000000a (10).
      gchar *text = g_strdup_printf("0x%08x (%u)", unsigned(*number), unsigned(*number));
      std::string shown = text;
      g_free(text);
      return shown;
   }
   std::string bytes;
   for (uint8_t byte : data) {
      char hex[4];
      // The separator goes before each byte but the first, so bytes 01 and ff give "01 ff". A
      // space, two digits and the terminator just fill hex.
      g_snprintf(hex, sizeof hex, "%s%02x", bytes.empty() ? "" : " ", byte);
      bytes += hex;
   }
   return bytes;
}

/* The key as the registry editor's command line lists it: the path, then each
 * value indented, with the default value named (Default). */
std::string Shown(const Key &key, const std::string &path)
{
   // Echoes the path as the user typed it, including the case of the root name.
   std::string shown = path + "\n";
   if (!standin::regKeyExists(key.root, key.subkey)) {
      return shown + "    (no such key)\n";
   }
   for (const std::string &name : standin::regValueNames(key.root, key.subkey)) {
      // Each value is read raw for its type and bytes; DataText then asks again by name for the
      // text or number form.
      DWORD type = REG_NONE;
      std::vector<uint8_t> data;
      standin::regGetRaw(key.root, key.subkey, name, &type, &data);
      const char *typeName = TypeName(type);
      std::string typeText = typeName != nullptr ? typeName : "type " + std::to_string(type);
      // A DWORD value named Count gives the fields Count, REG_DWORD and 0x0000000a (10), with four
      // spaces before each.
      shown += "    " + (name.empty() ? std::string("(Default)") : name) + "    " + typeText +
               "    " + DataText(key, name, type, data) + "\n";
   }
   return shown;
}

}  // namespace

bool Check(const Edit &edit, std::string *message)
{
   for (const Form &form : kForms) {
      if (edit.command != form.name) {
         continue;
      }
      // This must come before the parsing below, which indexes args by position.
      if (edit.args.size() != form.words) {
         *message = edit.command + " takes " + std::to_string(form.words) + " arguments";
         return false;
      }
      Key key;
      // fact has no key, so its GROUP is never tried as a path.
      if (form.keyFirst && !ParseKey(edit.args[0], &key)) {
         *message = "not a full key path: " + edit.args[0];
         return false;
      }
      DWORD type = 0;
      DWORD number = 0;
      // The number is examined only for dword; sz and expand_sz take any text, the empty one
      // included. The parsed values are thrown away, as only their validity matters here.
      if (edit.command == "reg-set" &&
          (!ParseType(edit.args[2], &type) ||
           (type == REG_DWORD && !ParseDword(edit.args[3], &number)))) {
         *message = "reg-set takes a TYPE of sz, expand_sz or dword, and a number for dword";
         return false;
      }
      return true;
   }
   *message = "unknown command: " + edit.command;
   return false;
}

bool Writes(const Edit &edit)
{
   // Names the commands that only read; any other word counts as a change, so a new command is
   // saved by default.
   return edit.command != "reg-get" && edit.command != "show";
}

std::string Apply(const Edit &edit)
{
   const std::vector<std::string> &a = edit.args;
   // Handled before the key is parsed, because a[0] is a GROUP here and not a key path.
   if (edit.command == "fact") {
      standin::setFact(a[0], a[1], a[2]);
      return std::string();
   }
   Key key;
   // The result is not tested: Check has already accepted this path.
   ParseKey(a[0], &key);
   if (edit.command == "reg-set") {
      DWORD type = REG_NONE;
      ParseType(a[2], &type);
      DWORD number = 0;
      // After Check a dword always parses, so the else branch gets only sz and expand_sz, and type
      // tells regSetString which of them to store.
      if (type == REG_DWORD && ParseDword(a[3], &number)) {
         standin::regSetDword(key.root, key.subkey, a[1], number);
      } else {
         standin::regSetString(key.root, key.subkey, a[1], a[3], type);
      }
   } else if (edit.command == "reg-delete") {
      standin::regDeleteValue(key.root, key.subkey, a[1]);
   } else if (edit.command == "reg-get") {
      return Printed(key, a[1]);
   } else if (edit.command == "show") {
      return Shown(key, a[0]);
   } else if (edit.command == "deny-key") {
      standin::denyKeyAccess(key.root, key.subkey);
   } else if (edit.command == "allow-key") {
      standin::allowKeyAccess(key.root, key.subkey);
   }
   // Commands that change the machine print nothing, so their output is empty.
   return std::string();
}

}  // namespace machineedit
