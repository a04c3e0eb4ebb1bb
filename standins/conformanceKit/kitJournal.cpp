/*
 * The journal's file: a line for each thing saved, its texts in hex so that
 * any name survives, trees bracketed so that one cut short while it was being
 * saved (before anything below it changed) is skipped at the restore.
 */
#include "kitJournal.h"

#include "kitMachine.h"
#include "kitPlatform.h"

#include <glib.h>
#include <glib/gstdio.h>

#include <algorithm>
#include <cstdint>
#include <map>

namespace kit {

namespace {

const char kHeader[] = "tesselUsabilityCheck journal 1";

std::string Hex(const std::string &bytes)
{
   static const char digits[] = "0123456789abcdef";
   std::string out = "=";
   for (unsigned char byte : bytes) {
      out += digits[byte >> 4];
      out += digits[byte & 15];
   }
   return out;
}

bool Unhex(const std::string &field, std::string *bytes)
{
   if (field.empty() || field[0] != '=' || field.size() % 2 != 1) {
      return false;
   }
   bytes->clear();
   for (size_t i = 1; i < field.size(); i += 2) {
      int high = g_ascii_xdigit_value(field[i]);
      int low = g_ascii_xdigit_value(field[i + 1]);
      if (high < 0 || low < 0) {
         return false;
      }
      bytes->push_back((char)(high * 16 + low));
   }
   return true;
}

std::string DataFields(const RegData &data)
{
   return std::to_string(data.type) + " " + Hex(std::string(data.bytes.begin(), data.bytes.end()));
}

bool ReadData(const std::string &type, const std::string &hex, RegData *data)
{
   std::string bytes;
   if (!Unhex(hex, &bytes) || type.empty() ||
       type.find_first_not_of("0123456789") != std::string::npos) {
      return false;
   }
   data->type = (DWORD)std::stoul(type);
   data->bytes.assign(bytes.begin(), bytes.end());
   return true;
}

std::string Folded(const std::string &text)
{
   gchar *folded = g_utf8_casefold(text.c_str(), (gssize)text.size());
   std::string out = folded;
   g_free(folded);
   return out;
}

RegKey Below(const RegKey &key, const std::string &name)
{
   RegKey below = key;
   below.subkey = key.subkey.empty() ? name : key.subkey + "\\" + name;
   return below;
}

/* A key's values, and those of every key below it, by path below key. */
struct TreeKey {
   std::string path; /* below the tree's top, "" for the top */
   std::vector<std::pair<std::string, RegData>> values;
};

bool ReadTree(const RegKey &top, const std::string &path, std::vector<TreeKey> *keys,
              std::string *error)
{
   RegKey key = path.empty() ? top : Below(top, path);
   TreeKey here;
   here.path = path;
   std::vector<std::string> names;
   LSTATUS status = ValueNames(key, &names);
   if (status != ERROR_SUCCESS) {
      *error = key.text() + ": its values cannot be listed (" + std::to_string(status) + ")";
      return false;
   }
   for (const std::string &name : names) {
      RegData data;
      status = ReadValue(key, name, &data);
      if (status != ERROR_SUCCESS) {
         *error =
            key.text() + ": the value " + name + " cannot be read (" + std::to_string(status) + ")";
         return false;
      }
      here.values.emplace_back(name, data);
   }
   keys->push_back(here);
   std::vector<std::string> subkeys;
   status = SubkeyNames(key, &subkeys);
   if (status != ERROR_SUCCESS) {
      *error = key.text() + ": its keys cannot be listed (" + std::to_string(status) + ")";
      return false;
   }
   for (const std::string &subkey : subkeys) {
      if (!ReadTree(top, path.empty() ? subkey : path + "\\" + subkey, keys, error)) {
         return false;
      }
   }
   return true;
}

std::vector<std::string> Fields(const std::string &line)
{
   std::vector<std::string> fields;
   gchar **parts = g_strsplit(line.c_str(), " ", -1);
   for (gchar **part = parts; *part != NULL; part++) {
      fields.push_back(*part);
   }
   g_strfreev(parts);
   return fields;
}

/* One thing saved, read back from the journal. */
struct Entry {
   enum Kind { value, tree, file, folder, fact } kind = value;
   RegKey key;
   std::string name;  /* a value's name; a fact's key */
   std::string group; /* a fact's group */
   std::string path;  /* a file's */
   bool present = false;
   RegData data;
   std::string bytes;             /* a file's, a fact's */
   bool connections = false;      /* a tree of network connections */
   bool complete = true;          /* a tree's end was written */
   std::vector<TreeKey> treeKeys; /* a present tree's */
};

bool ParseKeyField(const std::string &field, RegKey *key)
{
   std::string text;
   std::string error;
   return Unhex(field, &text) && ParseRegKey(text, key, &error);
}

/* Reads the journal's entries; a tree without its end is left out. */
bool ReadJournal(const std::string &text, std::string *machine, std::string *scenario,
                 std::vector<Entry> *entries)
{
   gchar **lines = g_strsplit(text.c_str(), "\n", -1);
   bool ok = lines[0] != NULL && std::string(lines[0]) == kHeader;
   std::vector<Entry> read;
   /* The index of the tree being read, or none. */
   size_t tree = SIZE_MAX;
   for (gchar **line = ok ? lines + 1 : lines; ok && *line != NULL; line++) {
      std::vector<std::string> f = Fields(*line);
      if (f.empty() || (f.size() == 1 && f[0].empty())) {
         continue;
      }
      const std::string &kind = f[0];
      if (kind == "machine" && f.size() == 2) {
         ok = Unhex(f[1], machine);
      } else if (kind == "scenario" && f.size() == 2) {
         ok = Unhex(f[1], scenario);
      } else if (kind == "value" && (f.size() == 4 || f.size() == 5)) {
         Entry e;
         e.kind = Entry::value;
         e.present = f.size() == 5;
         ok = ParseKeyField(f[1], &e.key) && Unhex(f[2], &e.name) &&
              (e.present ? ReadData(f[3], f[4], &e.data) : f[3] == "-");
         read.push_back(e);
      } else if (kind == "tree" && f.size() == 4) {
         Entry e;
         e.kind = Entry::tree;
         e.connections = f[2] == "connections";
         e.present = f[3] == "present";
         ok = ParseKeyField(f[1], &e.key);
         e.complete = !e.present;
         read.push_back(e);
         tree = e.present ? read.size() - 1 : SIZE_MAX;
      } else if (kind == "tkey" && f.size() == 2 && tree != SIZE_MAX) {
         TreeKey key;
         ok = Unhex(f[1], &key.path);
         read[tree].treeKeys.push_back(key);
      } else if (kind == "tvalue" && f.size() == 4 && tree != SIZE_MAX &&
                 !read[tree].treeKeys.empty()) {
         std::string name;
         RegData data;
         ok = Unhex(f[1], &name) && ReadData(f[2], f[3], &data);
         read[tree].treeKeys.back().values.emplace_back(name, data);
      } else if (kind == "end" && tree != SIZE_MAX) {
         read[tree].complete = true;
         tree = SIZE_MAX;
      } else if (kind == "file" && f.size() == 3) {
         Entry e;
         e.kind = Entry::file;
         e.present = f[2] != "-";
         ok = Unhex(f[1], &e.path) && (!e.present || Unhex(f[2], &e.bytes));
         read.push_back(e);
      } else if (kind == "folder" && f.size() == 2) {
         Entry e;
         e.kind = Entry::folder;
         ok = Unhex(f[1], &e.path);
         read.push_back(e);
      } else if (kind == "fact" && f.size() == 4) {
         Entry e;
         e.kind = Entry::fact;
         e.present = f[3] != "-";
         ok =
            Unhex(f[1], &e.group) && Unhex(f[2], &e.name) && (!e.present || Unhex(f[3], &e.bytes));
         read.push_back(e);
      } else {
         /* The last line may be one cut short by the end of the run. */
         ok = *(line + 1) == NULL || **(line + 1) == '\0';
         break;
      }
   }
   g_strfreev(lines);
   for (Entry &e : read) {
      if (e.complete) {
         entries->push_back(e);
      }
   }
   return ok;
}

std::string Status(const std::string &what, long status)
{
   return what + " (" + std::to_string(status) + ")";
}

void RestoreValue(const Entry &e, std::vector<std::string> *problems)
{
   RegData now;
   LSTATUS status = ReadValue(e.key, e.name, &now);
   bool there = status == ERROR_SUCCESS;
   if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) {
      problems->push_back(Status(e.key.text() + " : " + e.name + " cannot be read", status));
      return;
   }
   if (!e.present) {
      if (there && (status = RemoveValue(e.key, e.name)) != ERROR_SUCCESS) {
         problems->push_back(Status(e.key.text() + " : " + e.name + " cannot be deleted", status));
      }
      return;
   }
   if ((!there || now.type != e.data.type || now.bytes != e.data.bytes) &&
       (status = WriteValue(e.key, e.name, e.data)) != ERROR_SUCCESS) {
      problems->push_back(Status(e.key.text() + " : " + e.name + " cannot be written", status));
   }
}

/* Cancels the connection of each letter key below a key of connections. */
void CancelLetters(const std::vector<std::string> &letters)
{
   for (const std::string &letter : letters) {
      if (letter.size() == 1 && g_ascii_isalpha(letter[0])) {
         CancelConnection(letter + ":");
      }
   }
}

void RestoreTree(const Entry &e, std::vector<std::string> *problems)
{
   std::string error;
   bool there = OpenKeyStatus(e.key) == ERROR_SUCCESS;
   if (!e.present) {
      if (there) {
         std::vector<std::string> letters;
         if (e.connections && SubkeyNames(e.key, &letters) == ERROR_SUCCESS) {
            CancelLetters(letters);
         }
         if (!DeleteKeyTree(e.key, &error)) {
            problems->push_back(error);
         }
      }
      return;
   }
   std::vector<TreeKey> now;
   if (there && !ReadTree(e.key, "", &now, &error)) {
      problems->push_back(error);
      return;
   }
   std::map<std::string, const TreeKey *> saved;
   for (const TreeKey &key : e.treeKeys) {
      saved[Folded(key.path)] = &key;
   }
   /* Keys made since: gone, deepest first (a connection's letter cancelled). */
   std::vector<std::string> made;
   for (const TreeKey &key : now) {
      if (saved.count(Folded(key.path)) == 0) {
         made.push_back(key.path);
      }
   }
   std::sort(made.begin(), made.end(),
             [](const std::string &a, const std::string &b) { return a.size() > b.size(); });
   for (const std::string &path : made) {
      if (e.connections && path.find('\\') == std::string::npos) {
         CancelLetters({path});
      }
      if (OpenKeyStatus(Below(e.key, path)) == ERROR_SUCCESS &&
          !DeleteKeyTree(Below(e.key, path), &error)) {
         problems->push_back(error);
      }
   }
   std::map<std::string, const TreeKey *> current;
   for (const TreeKey &key : now) {
      current[Folded(key.path)] = &key;
   }
   for (const TreeKey &key : e.treeKeys) {
      RegKey regKey = key.path.empty() ? e.key : Below(e.key, key.path);
      auto found = current.find(Folded(key.path));
      LSTATUS status = ERROR_SUCCESS;
      if (found == current.end() && (status = CreateKey(regKey)) != ERROR_SUCCESS) {
         problems->push_back(Status(regKey.text() + " cannot be made", status));
         continue;
      }
      if (found != current.end()) {
         for (const auto &value : found->second->values) {
            bool kept = std::any_of(key.values.begin(), key.values.end(),
                                    [&](const auto &v) { return SameName(v.first, value.first); });
            if (!kept && (status = RemoveValue(regKey, value.first)) != ERROR_SUCCESS) {
               problems->push_back(
                  Status(regKey.text() + " : " + value.first + " cannot be deleted", status));
            }
         }
      }
      for (const auto &value : key.values) {
         Entry single;
         single.key = regKey;
         single.name = value.first;
         single.present = true;
         single.data = value.second;
         RestoreValue(single, problems);
      }
   }
}

void RestoreFile(const Entry &e, std::vector<std::string> *problems)
{
   std::optional<std::string> now = ReadMachineFile(e.path);
   std::string error;
   if (!e.present) {
      if (now && !DeleteMachineFile(e.path, &error)) {
         problems->push_back(error);
      }
      return;
   }
   if ((!now || *now != e.bytes) && !WriteMachineFile(e.path, e.bytes, &error)) {
      problems->push_back(error);
   }
}

void RestoreFact(const Entry &e)
{
   std::optional<std::string> now = ReadFact(e.group, e.name);
   if (now != std::optional<std::string>(e.bytes)) {
      WriteFact(e.group, e.name, e.bytes);
   }
}

void RestoreEntries(const std::vector<Entry> &entries, std::vector<std::string> *problems)
{
   for (auto e = entries.rbegin(); e != entries.rend(); ++e) {
      switch (e->kind) {
      case Entry::value:
         RestoreValue(*e, problems);
         break;
      case Entry::tree:
         RestoreTree(*e, problems);
         break;
      case Entry::file:
         RestoreFile(*e, problems);
         break;
      case Entry::folder:
         /* A folder that was not there, made for a file: it goes with what
          * was made in it. */
         if (MachineFileExists(e->path)) {
            std::string error;
            if (!RemoveMachineFolder(e->path, &error)) {
               problems->push_back(error);
            }
         }
         break;
      case Entry::fact:
         RestoreFact(*e);
         break;
      }
   }
}

}  // namespace

Journal::~Journal()
{
   close();
}

void Journal::close()
{
   if (file_ != nullptr) {
      fclose(file_);
      file_ = nullptr;
   }
}

bool Journal::begin(const std::string &path, const std::string &machine,
                    const std::string &scenario, std::string *error)
{
   close();
   saved_.clear();
   batching_ = false;
   pending_.clear();
   path_ = path;
   file_ = g_fopen(path.c_str(), "wb");
   if (file_ == nullptr) {
      *error = path + ": the journal cannot be written";
      return false;
   }
   return append(std::string(kHeader) + "\nmachine " + Hex(machine) + "\nscenario " + Hex(scenario),
                 error);
}

bool Journal::append(const std::string &line, std::string *error)
{
   if (file_ == nullptr) {
      *error = "no journal is open";
      return false;
   }
   pending_ += line + "\n";
   return batching_ || commit(error);
}

bool Journal::commit(std::string *error)
{
   batching_ = false;
   std::string lines;
   lines.swap(pending_);
   if (file_ == nullptr || fputs(lines.c_str(), file_) < 0 || !FlushToDisk(file_)) {
      *error = path_ + ": the journal cannot be written";
      return false;
   }
   return true;
}

bool Journal::saveMissingKeys(const RegKey &key, std::string *error)
{
   size_t end = 0;
   while (end != std::string::npos) {
      end = key.subkey.find('\\', end + 1);
      RegKey above = key;
      above.subkey = key.subkey.substr(0, end);
      if (OpenKeyStatus(above) == ERROR_FILE_NOT_FOUND) {
         return saved_.count("tree " + Folded(above.text())) != 0 || saveTree(above, false, error);
      }
   }
   return true;
}

bool Journal::saveValue(const RegKey &key, const std::string &name, std::string *error)
{
   if (!saved_.insert("value " + Folded(key.text()) + " " + Folded(name)).second) {
      return true;
   }
   if (!saveMissingKeys(key, error)) {
      return false;
   }
   RegData data;
   LSTATUS status = ReadValue(key, name, &data);
   if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) {
      *error = Status(key.text() + " : " + name + " cannot be read to save it", status);
      return false;
   }
   return append("value " + Hex(key.text()) + " " + Hex(name) + " " +
                    (status == ERROR_SUCCESS ? DataFields(data) : "-"),
                 error);
}

bool Journal::saveTree(const RegKey &key, bool connections, std::string *error)
{
   if (!saved_.insert("tree " + Folded(key.text())).second) {
      return true;
   }
   std::string head =
      "tree " + Hex(key.text()) + " " + (connections ? "connections" : "values") + " ";
   LSTATUS status = OpenKeyStatus(key);
   if (status == ERROR_FILE_NOT_FOUND) {
      RegKey above = key;
      size_t slash = key.subkey.rfind('\\');
      above.subkey = slash == std::string::npos ? "" : key.subkey.substr(0, slash);
      /* The topmost key missing is saved as missing: what is made below it goes. */
      if (slash != std::string::npos && OpenKeyStatus(above) == ERROR_FILE_NOT_FOUND) {
         return saveMissingKeys(key, error);
      }
      return append(head + "-", error);
   }
   std::vector<TreeKey> keys;
   if (status != ERROR_SUCCESS || !ReadTree(key, "", &keys, error)) {
      if (status != ERROR_SUCCESS) {
         *error = Status(key.text() + " cannot be opened to save it", status);
      }
      return false;
   }
   std::string lines = head + "present";
   for (const TreeKey &k : keys) {
      lines += "\ntkey " + Hex(k.path);
      for (const auto &value : k.values) {
         lines += "\ntvalue " + Hex(value.first) + " " + DataFields(value.second);
      }
   }
   return append(lines + "\nend", error);
}

bool Journal::saveFile(const std::string &path, std::string *error)
{
   if (!saved_.insert("file " + Folded(path)).second) {
      return true;
   }
   /* The topmost folder of the path that is missing, as missing. */
   for (size_t end = path.find('\\', 3); end != std::string::npos; end = path.find('\\', end + 1)) {
      std::string folder = path.substr(0, end);
      if (!MachineFileExists(folder)) {
         if (saved_.insert("folder " + Folded(folder)).second &&
             !append("folder " + Hex(folder), error)) {
            return false;
         }
         break;
      }
   }
   std::optional<std::string> bytes = ReadMachineFile(path);
   return append("file " + Hex(path) + " " + (bytes ? Hex(*bytes) : "-"), error);
}

bool Journal::saveFact(const std::string &group, const std::string &key, std::string *error)
{
   if (!saved_.insert("fact " + group + " " + key).second) {
      return true;
   }
   std::optional<std::string> value = ReadFact(group, key);
   return append("fact " + Hex(group) + " " + Hex(key) + " " + (value ? Hex(*value) : "-"), error);
}

bool Journal::restore(std::vector<std::string> *problems)
{
   if (file_ == nullptr) {
      return true;
   }
   close();
   size_t before = problems->size();
   RestoreLeftover(path_, problems);
   return problems->size() == before;
}

bool Journal::ReadLeftover(const std::string &path, std::string *machine, std::string *scenario)
{
   std::string text;
   std::string error;
   std::vector<Entry> entries;
   if (!g_file_test(path.c_str(), G_FILE_TEST_EXISTS) || !ReadTextFile(path, &text, &error)) {
      return false;
   }
   ReadJournal(text, machine, scenario, &entries);
   return true;
}

bool Journal::RestoreLeftover(const std::string &path, std::vector<std::string> *problems)
{
   std::string text;
   std::string error;
   if (!g_file_test(path.c_str(), G_FILE_TEST_EXISTS)) {
      return false;
   }
   if (!ReadTextFile(path, &text, &error)) {
      problems->push_back(path + ": " + error);
      return true;
   }
   std::string machine;
   std::string scenario;
   std::vector<Entry> entries;
   if (!ReadJournal(text, &machine, &scenario, &entries)) {
      problems->push_back(path + ": the journal is damaged; what it holds was put back");
   }
   size_t before = problems->size();
   RestoreEntries(entries, problems);
   if (problems->size() == before && g_remove(path.c_str()) != 0) {
      problems->push_back(path + ": the journal cannot be removed");
   }
   return true;
}

}  // namespace kit
