/*
 * The simulated machine: loading and saving its directory (registry.reg,
 * machine.ini, drive_c/), its facts, the default machine, Windows paths on
 * drive C, and the environment its user's processes see.
 */
#include "machine.h"

#include "callGate.h"
#include "regFile.h"
#include "win32StandIn/standIn.h"

#include "otHost/tesselHelper.h"

#include <glib.h>
#include <glib/gstdio.h>

#include <cstring>

namespace standin {
namespace {

struct Machine {
   std::string dir;
   GKeyFile *ini = g_key_file_new();
   detail::Registry registry;
};

Machine &machine()
{
   static Machine *m = new Machine;  /* outlives threads still running at exit */
   return *m;
}

struct FactDefault {
   const char *group;
   const char *key;
   const char *value;
};

/* What an unset key of machine.ini answers. */
const FactDefault kFactDefaults[] = {
   {"machine", "windows", "10.0"},
   {"machine", "product", "hosted"},
   {"machine", "profile", "local"},
   {"machine", "user", "user"},
   {"drives", "local", "C;D"},
   {"network", "reachable", TESSEL_DEFAULT_ROOT},
   {"shares", "default-root", TESSEL_DEFAULT_ROOT},
   {"prompt", "answer", "cancel"},
   {"prompt", "shown", "0"},
   {"prompt", "title", ""},
   {"prompt", "text", ""},
   {"session", "logged-off", "false"},
};

const char kUserShellFolders[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";

struct ShellFolderDefault {
   const char *valueName;
   const char *location;
};

/* A fresh Windows 10 user's folders, as its profile registers them. */
const ShellFolderDefault kUserFolders[] = {
   {"Desktop", "%USERPROFILE%\\Desktop"},
   {"Personal", "%USERPROFILE%\\Documents"},
   {"My Music", "%USERPROFILE%\\Music"},
   {"My Pictures", "%USERPROFILE%\\Pictures"},
   {"My Video", "%USERPROFILE%\\Videos"},
   {"{374DE290-123F-4565-9164-39C4925E467B}", "%USERPROFILE%\\Downloads"},
};

const char *const kUserFolderDirs[] = {"Desktop", "Documents", "Music",
                                       "Pictures", "Videos", "Downloads"};

std::string joinPath(const std::string &a, const std::string &b)
{
   gchar *joined = g_build_filename(a.c_str(), b.c_str(), nullptr);
   std::string result(joined);
   g_free(joined);
   return result;
}

void setStringValue(detail::RegKey *root, const std::string &subkey, const std::string &name,
                    const std::string &text, DWORD type)
{
   bool created = false;
   detail::RegKey *key = detail::createKey(root, detail::splitKeyPath(subkey), &created);
   key->setValue(name, type, detail::stringData(text));
}

void fillDefaultRegistry(detail::Registry *registry)
{
   bool created = false;
   /* Spelled as Windows spells them; later paths only reuse the keys. */
   detail::createKey(&registry->localMachine, {"SOFTWARE", "Ostrel, Inc."}, &created);
   detail::createKey(&registry->currentUser, {"Network"}, &created);
   for (const ShellFolderDefault &folder : kUserFolders) {
      setStringValue(&registry->currentUser, kUserShellFolders, folder.valueName, folder.location,
                     REG_EXPAND_SZ);
   }
   setStringValue(&registry->localMachine, kUserShellFolders, "Common Desktop",
                  "%PUBLIC%\\Desktop", REG_EXPAND_SZ);
}

void fillDefaultFacts(GKeyFile *ini)
{
   for (const FactDefault &fact : kFactDefaults) {
      g_key_file_set_value(ini, fact.group, fact.key, fact.value);
   }
}

bool makeDefaultFiles(const std::string &dir, const std::string &user, MachineError *error)
{
   std::vector<std::string> dirs = {"drive_c/Users/Public/Desktop"};
   for (const char *folder : kUserFolderDirs) {
      dirs.push_back("drive_c/Users/" + user + "/" + folder);
   }
   for (const std::string &relPath : dirs) {
      std::string path = joinPath(dir, relPath);
      if (g_mkdir_with_parents(path.c_str(), 0755) != 0) {
         error->file = path;
         error->line = 0;
         error->message = g_strerror(errno);
         return false;
      }
   }
   return true;
}

bool readFile(const std::string &path, std::string *bytes, MachineError *error)
{
   gchar *contents = nullptr;
   gsize length = 0;
   GError *gerror = nullptr;
   if (!g_file_get_contents(path.c_str(), &contents, &length, &gerror)) {
      error->file = path;
      error->line = 0;
      error->message = gerror->message;
      g_error_free(gerror);
      return false;
   }
   bytes->assign(contents, length);
   g_free(contents);
   return true;
}

bool writeFile(const std::string &path, const std::string &bytes, MachineError *error)
{
   GError *gerror = nullptr;
   if (!g_file_set_contents(path.c_str(), bytes.data(), static_cast<gssize>(bytes.size()),
                            &gerror)) {
      error->file = path;
      error->line = 0;
      error->message = gerror->message;
      g_error_free(gerror);
      return false;
   }
   return true;
}

/* GLib names the offending line by its text; find it to report its number. */
int lineQuotedIn(const std::string &message, const std::string &text)
{
   size_t open = message.find("\u201c");
   size_t close = message.rfind("\u201d");
   if (open == std::string::npos || close == std::string::npos || close <= open) {
      return 0;
   }
   std::string quoted = message.substr(open + 3, close - open - 3);
   for (const detail::Line &line : detail::splitLines(text)) {
      if (line.text == quoted ||
          (!quoted.empty() && line.text.find(quoted) != std::string::npos)) {
         return line.number;
      }
   }
   return 0;
}

bool parseIni(const std::string &bytes, const std::string &path, GKeyFile *ini,
              MachineError *error)
{
   GError *gerror = nullptr;
   if (!g_key_file_load_from_data(ini, bytes.data(), bytes.size(),
                                  static_cast<GKeyFileFlags>(G_KEY_FILE_KEEP_COMMENTS |
                                                             G_KEY_FILE_KEEP_TRANSLATIONS),
                                  &gerror)) {
      error->file = path;
      error->message = gerror->message;
      error->line = lineQuotedIn(error->message, bytes);
      g_error_free(gerror);
      return false;
   }
   return true;
}

bool createDefaultMachine(const std::string &dir, MachineError *error)
{
   Machine fresh;
   fillDefaultRegistry(&fresh.registry);
   fillDefaultFacts(fresh.ini);
   bool ok = makeDefaultFiles(dir, "user", error) &&
             writeFile(joinPath(dir, "registry.reg"), detail::formatRegFile(fresh.registry), error);
   gsize length = 0;
   gchar *iniText = g_key_file_to_data(fresh.ini, &length, nullptr);
   ok = ok && writeFile(joinPath(dir, "machine.ini"), std::string(iniText, length), error);
   g_free(iniText);
   if (ok) {
      Machine &m = machine();
      m.dir = dir;
      std::swap(m.ini, fresh.ini);
      m.registry = std::move(fresh.registry);
   }
   g_key_file_free(fresh.ini);
   return ok;
}

bool loadExistingMachine(const std::string &dir, MachineError *error)
{
   std::string regPath = joinPath(dir, "registry.reg");
   std::string iniPath = joinPath(dir, "machine.ini");
   detail::Registry registry;
   std::string bytes;
   if (g_file_test(regPath.c_str(), G_FILE_TEST_EXISTS)) {
      if (!readFile(regPath, &bytes, error) ||
          !detail::parseRegFile(bytes, regPath, &registry, error)) {
         return false;
      }
   } else {
      fillDefaultRegistry(&registry);
   }
   GKeyFile *ini = g_key_file_new();
   if (g_file_test(iniPath.c_str(), G_FILE_TEST_EXISTS) &&
       (!readFile(iniPath, &bytes, error) || !parseIni(bytes, iniPath, ini, error))) {
      g_key_file_free(ini);
      return false;
   }
   g_mkdir_with_parents(joinPath(dir, "drive_c").c_str(), 0755);
   Machine &m = machine();
   m.dir = dir;
   std::swap(m.ini, ini);
   g_key_file_free(ini);
   m.registry = std::move(registry);
   return true;
}

/* The entry of dir whose name matches name without regard to case, as drive
 * C's file system would find it; name itself when there is none. */
std::string matchEntry(const std::string &dir, const std::string &name)
{
   std::string exact = joinPath(dir, name);
   if (g_file_test(exact.c_str(), G_FILE_TEST_EXISTS)) {
      return name;
   }
   GDir *d = g_dir_open(dir.c_str(), 0, nullptr);
   if (d == nullptr) {
      return name;
   }
   std::string folded = detail::foldName(name);
   std::string found = name;
   const gchar *entry;
   while ((entry = g_dir_read_name(d)) != nullptr) {
      if (detail::foldName(entry) == folded) {
         found = entry;
         break;
      }
   }
   g_dir_close(d);
   return found;
}

bool sameAscii(const std::string &a, const char *b)
{
   return g_ascii_strcasecmp(a.c_str(), b) == 0;
}

}  // namespace

namespace detail {

Registry &machineRegistry() { return machine().registry; }

std::vector<std::pair<std::string, std::string>> environmentVariables()
{
   std::string user = fact("machine", "user");
   std::string profile = userProfile();
   return {
      {"ALLUSERSPROFILE", "C:\\ProgramData"},
      {"APPDATA", profile + "\\AppData\\Roaming"},
      {"HOMEDRIVE", "C:"},
      {"HOMEPATH", "\\Users\\" + user},
      {"LOCALAPPDATA", profile + "\\AppData\\Local"},
      {"ProgramData", "C:\\ProgramData"},
      {"ProgramFiles", "C:\\Program Files"},
      {"PUBLIC", "C:\\Users\\Public"},
      {"SystemDrive", "C:"},
      {"SystemRoot", "C:\\Windows"},
      {"TEMP", profile + "\\AppData\\Local\\Temp"},
      {"TMP", profile + "\\AppData\\Local\\Temp"},
      {"USERNAME", user},
      {"USERPROFILE", profile},
      {"windir", "C:\\Windows"},
   };
}

std::string expandEnvironment(const std::string &text)
{
   std::vector<std::pair<std::string, std::string>> variables = environmentVariables();
   std::string out;
   size_t pos = 0;
   while (pos < text.size()) {
      size_t open = text.find('%', pos);
      size_t close = open == std::string::npos ? std::string::npos : text.find('%', open + 1);
      if (close == std::string::npos) {
         out += text.substr(pos);
         break;
      }
      out += text.substr(pos, open - pos);
      std::string name = text.substr(open + 1, close - open - 1);
      const std::string *value = nullptr;
      for (const auto &variable : variables) {
         if (!name.empty() && sameAscii(name, variable.first.c_str())) {
            value = &variable.second;
         }
      }
      out += value != nullptr ? *value : text.substr(open, close - open + 1);
      pos = close + 1;
   }
   return out;
}

}  // namespace detail

bool loadMachine(const std::string &dir, MachineError *error)
{
   std::lock_guard<std::recursive_mutex> lock(detail::machineMutex());
   MachineError ignored;
   error = error != nullptr ? error : &ignored;
   bool hasFiles = g_file_test(joinPath(dir, "registry.reg").c_str(), G_FILE_TEST_EXISTS) ||
                   g_file_test(joinPath(dir, "machine.ini").c_str(), G_FILE_TEST_EXISTS);
   if (!hasFiles) {
      return createDefaultMachine(dir, error);
   }
   return loadExistingMachine(dir, error);
}

bool saveMachine(MachineError *error)
{
   std::lock_guard<std::recursive_mutex> lock(detail::machineMutex());
   MachineError ignored;
   error = error != nullptr ? error : &ignored;
   Machine &m = machine();
   if (m.dir.empty()) {
      error->file.clear();
      error->line = 0;
      error->message = "no machine is loaded";
      return false;
   }
   if (!writeFile(joinPath(m.dir, "registry.reg"), detail::formatRegFile(m.registry), error)) {
      return false;
   }
   gsize length = 0;
   gchar *iniText = g_key_file_to_data(m.ini, &length, nullptr);
   bool ok = writeFile(joinPath(m.dir, "machine.ini"), std::string(iniText, length), error);
   g_free(iniText);
   return ok;
}

std::string machineDir()
{
   std::lock_guard<std::recursive_mutex> lock(detail::machineMutex());
   return machine().dir;
}

std::string fact(const std::string &group, const std::string &key)
{
   std::lock_guard<std::recursive_mutex> lock(detail::machineMutex());
   gchar *value = g_key_file_get_value(machine().ini, group.c_str(), key.c_str(), nullptr);
   if (value != nullptr) {
      std::string result(value);
      g_free(value);
      return result;
   }
   for (const FactDefault &fact : kFactDefaults) {
      if (group == fact.group && key == fact.key) {
         return fact.value;
      }
   }
   return std::string();
}

void setFact(const std::string &group, const std::string &key, const std::string &value)
{
   std::lock_guard<std::recursive_mutex> lock(detail::machineMutex());
   /* Values are kept as written, so a UNC path keeps its single backslashes; only
    * text with line breaks needs the key file's escapes to stay one line. */
   if (value.find_first_of("\r\n") != std::string::npos) {
      g_key_file_set_string(machine().ini, group.c_str(), key.c_str(), value.c_str());
   } else {
      g_key_file_set_value(machine().ini, group.c_str(), key.c_str(), value.c_str());
   }
}

std::string hostPath(const std::string &windowsPath)
{
   std::lock_guard<std::recursive_mutex> lock(detail::machineMutex());
   if (windowsPath.size() < 2 || (windowsPath[0] != 'C' && windowsPath[0] != 'c') ||
       windowsPath[1] != ':' ||
       (windowsPath.size() > 2 && windowsPath[2] != '\\' && windowsPath[2] != '/')) {
      return std::string();
   }
   std::vector<std::string> parts;
   std::string part;
   for (size_t i = 2; i <= windowsPath.size(); i++) {
      char c = i < windowsPath.size() ? windowsPath[i] : '\\';
      if (c != '\\' && c != '/') {
         part += c;
         continue;
      }
      if (part == "..") {
         if (!parts.empty()) {
            parts.pop_back();
         }
      } else if (!part.empty() && part != ".") {
         parts.push_back(part);
      }
      part.clear();
   }
   std::string path = joinPath(machine().dir, "drive_c");
   for (const std::string &name : parts) {
      path = joinPath(path, matchEntry(path, name));
   }
   return path;
}

std::string userProfile()
{
   return "C:\\Users\\" + fact("machine", "user");
}

}  // namespace standin
