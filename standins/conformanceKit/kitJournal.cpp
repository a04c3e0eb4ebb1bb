/*
 * The journal's file: a line for each thing saved, its texts in hex so that
 * any name survives, trees bracketed so that one cut short while it was being
 * saved (before anything below it changed) is skipped at the restore.
 */
#include "kitJournal.h"

#include "kitMachine.h"
#include "kitPlatform.h"

#include "scoped/scopedResource.h"

#include <glib.h>
#include <glib/gstdio.h>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <map>

namespace kit {

namespace {

// The first line of a journal, compared whole by ReadJournal. Its last character is the version,
// so a header that differs just there is told apart from a file of another kind.
const char kHeader[] = "tesselUsabilityCheck journal 1";
/* Far more than a run writes (its saves are the keys and files a scenario
 * touches), far less than would strain the runner's memory. */
const size_t kMaxJournal = 64u << 20;

// The leading "=" keeps an empty text from becoming an empty field and sets a text apart from the
// "-" written for an absent thing. "Az" becomes "=417a", an empty text "=". The result holds no
// space or line break, the two characters the journal is split on.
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

// A whole field has an odd length, the "=" and two digits for each byte: "=417a" (5) passes,
// "=417" (4) is refused. After a bad digit, bytes holds what was decoded before it, so a caller
// must not use it when the answer is false.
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

// The upper bound keeps the cast to DWORD exact: 4294967295 is taken, 4294967296 refused. data is
// filled after both fields have been read, so a failure leaves it as it was.
bool ReadData(const std::string &type, const std::string &hex, RegData *data)
{
   std::string bytes;
   guint64 number = 0;
   /* A type that is no DWORD is damage, as any other unreadable field. */
   if (!Unhex(hex, &bytes) || type.find_first_not_of("0123456789") != std::string::npos ||
       !g_ascii_string_to_unsigned(type.c_str(), 10, 0, G_MAXUINT32, &number, NULL)) {
      return false;
   }
   data->type = (DWORD)number;
   data->bytes.assign(bytes.begin(), bytes.end());
   return true;
}

// No backslash is put before the name when key has no subkey: "" and "A" give "A", while "A" and
// "B" give "A\B".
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

// Walks depth first and adds a key before its subkeys: "", "A", "A\B", "C". RestoreTree follows
// this order, so a missing parent is made before its children. One value or key that cannot be
// read fails the whole walk; keys then holds part of the tree and must not be used.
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

// Pieces between two neighbouring spaces are kept as empty fields, so a doubled space changes the
// count and ReadLine refuses the line. An empty line gives no fields at all.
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
   enum Kind { value, tree, ancestor, file, folder, fact } kind = value;
   RegKey key;
   std::string name;  /* a value's name; a fact's key */
   std::string group; /* a fact's group */
   std::string path;  /* a file's, a folder's */
   // For a value, a tree, a file or a fact: whether it existed when it was saved; a "-" in the
   // journal reads back as false. Ancestors and folders are saved when they are missing and leave
   // this unset.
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

/* Reads one line of an entry (or of the tree being read, at read[*tree]). */
bool ReadLine(const std::vector<std::string> &f, std::string *machine, std::string *scenario,
              std::vector<Entry> *read, size_t *tree)
{
   if (f.empty()) {
      return false;
   }
   const std::string &kind = f[0];
   bool treePart = kind == "tkey" || kind == "tvalue" || kind == "end";
   // SIZE_MAX in *tree means that no tree is open. Between a present tree's line and its "end"
   // nothing but tree parts is accepted, and parts are accepted nowhere else. The branches for
   // parts can therefore use keys without testing it for null.
   if (treePart != (*tree != SIZE_MAX)) {
      return false;
   }
   std::vector<TreeKey> *keys = treePart ? &(*read)[*tree].treeKeys : nullptr;
   if (kind == "tkey" && f.size() == 2) {
      keys->emplace_back();
      return Unhex(f[1], &keys->back().path);
   }
   // A value belongs to the key read last, so a "tvalue" ahead of the tree's first "tkey" is
   // refused.
   if (kind == "tvalue" && f.size() == 4 && !keys->empty()) {
      keys->back().values.emplace_back();
      auto &value = keys->back().values.back();
      return Unhex(f[1], &value.first) && ReadData(f[2], f[3], &value.second);
   }
   if (kind == "end" && f.size() == 1) {
      (*read)[*tree].complete = true;
      *tree = SIZE_MAX;
      return true;
   }
   if (treePart) {
      return false;
   }
   if (kind == "machine" && f.size() == 2) {
      return Unhex(f[1], machine);
   }
   if (kind == "scenario" && f.size() == 2) {
      return Unhex(f[1], scenario);
   }
   Entry e;
   bool ok = false;
   // The count of fields tells the two forms apart: "value =4b =6e 1 =6100" has five and carries a
   // type and bytes, "value =4b =6e -" has four and must end in "-".
   if (kind == "value" && (f.size() == 4 || f.size() == 5)) {
      e.kind = Entry::value;
      e.present = f.size() == 5;
      ok = ParseKeyField(f[1], &e.key) && Unhex(f[2], &e.name) &&
           (e.present ? ReadData(f[3], f[4], &e.data) : f[3] == "-");
   } else if (kind == "tree" && f.size() == 4 && (f[3] == "present" || f[3] == "-")) {
      e.kind = Entry::tree;
      e.connections = f[2] == "connections";
      e.present = f[3] == "present";
      // A present tree stays incomplete until its "end" is read. An absent one is a single line
      // with nothing to follow.
      e.complete = !e.present;
      ok = ParseKeyField(f[1], &e.key);
      // The entry is pushed further down, so the present size is the index it will have.
      if (ok && e.present) {
         *tree = read->size();
      }
   } else if (kind == "akey" && f.size() == 2) {
      e.kind = Entry::ancestor;
      ok = ParseKeyField(f[1], &e.key);
   } else if (kind == "file" && f.size() == 3) {
      e.kind = Entry::file;
      e.present = f[2] != "-";
      ok = Unhex(f[1], &e.path) && (!e.present || Unhex(f[2], &e.bytes));
   } else if (kind == "folder" && f.size() == 2) {
      e.kind = Entry::folder;
      ok = Unhex(f[1], &e.path);
   } else if (kind == "fact" && f.size() == 4) {
      e.kind = Entry::fact;
      e.present = f[3] != "-";
      ok = Unhex(f[1], &e.group) && Unhex(f[2], &e.name) && (!e.present || Unhex(f[3], &e.bytes));
   }
   if (ok) {
      read->push_back(e);
   }
   return ok;
}

// "whole" includes a journal whose tail was cut short, and "damaged" still yields the entries
// ahead of the damage. The other three are decided from the text's first line or its emptiness and
// yield no entries.
enum class Reading { whole, damaged, empty, foreign, otherVersion };

/* Reads the journal's entries. Every line written ends in "\n": what follows
 * the last one is a line cut short by the end of a run, and a tree without
 * its end there was cut short while it was saved (before anything below it
 * changed); neither is read. Any other line that cannot be read is damage:
 * only what comes before it is read, and *line is its number. */
Reading ReadJournal(const std::string &text, std::string *machine, std::string *scenario,
                    std::vector<Entry> *entries, size_t *line)
{
   if (text.empty()) {
      return Reading::empty;
   }
   std::vector<std::string> lines;
   // The last piece is whatever follows the last line break: "a\nb\n" gives "a", "b" and "", while
   // "a\nb" gives "a" and "b". The reading loop below stops before that piece, which is how a line
   // cut short is left out.
   for (size_t start = 0, end = 0; end != std::string::npos; start = end + 1) {
      end = text.find('\n', start);
      lines.push_back(text.substr(start, end == std::string::npos ? end : end - start));
   }
   const std::string &header = lines[0];
   if (header != kHeader) {
      // sizeof counts the terminating null too, so taking off 2 drops the null and the version
      // digit and leaves "tesselUsabilityCheck journal ". A header that starts so is a journal of
      // another version.
      std::string ours = std::string(kHeader).substr(0, sizeof kHeader - 2);
      return header.compare(0, ours.size(), ours) == 0 ? Reading::otherVersion : Reading::foreign;
   }
   Reading reading = Reading::whole;
   std::vector<Entry> read;
   size_t tree = SIZE_MAX;
   *line = lines.size();
   for (size_t i = 1; i + 1 < lines.size(); i++) {
      std::vector<std::string> fields = Fields(lines[i]);
      if (!ReadLine(fields, machine, scenario, &read, &tree)) {
         reading = Reading::damaged;
         *line = i + 1;
         break;
      }
   }
   // A tree still open when the reading stopped, at the end or at damage, is dropped here.
   for (Entry &e : read) {
      if (e.complete) {
         entries->push_back(e);
      }
   }
   return reading;
}

void CloseFile(FILE *file)
{
   fclose(file);
}
using ScopedFile = ScopedResource<FILE *, CloseFile>;

/* Reads the journal at path when it is a regular file no bigger than
 * kMaxJournal: a device, a pipe or a huge file is never read. */
LeftoverJournal ReadJournalFile(const std::string &path)
{
   LeftoverJournal journal;
   journal.path = path;
   GStatBuf info;
   if (g_stat(path.c_str(), &info) != 0) {
      // A missing file is not found; any other failure counts as found, because something may be
      // there. refusal is filled in both cases, so found has to be looked at as well.
      journal.found = errno != ENOENT;
      journal.refusal = "the journal cannot be read (" + std::string(g_strerror(errno)) + ")";
      return journal;
   }
   journal.found = true;
   // Tested before the file is opened, since opening a pipe can block until something writes to
   // it.
   if (!S_ISREG(info.st_mode)) {
      journal.refusal = "the journal is not a regular file";
      return journal;
   }
   ScopedFile file(g_fopen(path.c_str(), "rb"));
   if (!file) {
      journal.refusal = "the journal cannot be read (" + std::string(g_strerror(errno)) + ")";
      return journal;
   }
   char chunk[65536];
   size_t got = 0;
   // Stops as soon as the text is over the limit, so at most one chunk too much is held in memory.
   // That excess is what shows the file to be too big; one of exactly 64 MiB passes.
   while (journal.text.size() <= kMaxJournal &&
          (got = fread(chunk, 1, sizeof chunk, file.get())) > 0) {
      journal.text.append(chunk, got);
   }
   if (journal.text.size() > kMaxJournal) {
      journal.refusal = "the journal is bigger than " + std::to_string(kMaxJournal >> 20) +
                        " MiB, more than a run writes";
   } else if (ferror(file.get())) {
      journal.refusal = "the journal cannot be read";
   }
   if (!journal.refusal.empty()) {
      journal.text.clear();
      return journal;
   }
   // This pass is for the machine, the scenario and the verdict, and its entries are dropped.
   // RestoreLeftover reads them again from journal.text.
   std::vector<Entry> entries;
   size_t line = 0;
   switch (ReadJournal(journal.text, &journal.machine, &journal.scenario, &entries, &line)) {
   case Reading::empty:
      journal.refusal = "the journal is empty";
      break;
   case Reading::foreign:
      journal.refusal = "this is not a journal of tesselUsabilityCheck";
      break;
   case Reading::otherVersion: {
      // Without a line break find gives npos, and the minimum then cuts the text at 60 characters.
      // The header with a CR behind it is 31 long, so the CR is still seen by the test below.
      std::string first = journal.text.substr(0, std::min<size_t>(journal.text.find('\n'), 60));
      if (!first.empty() && first.back() == '\r') {
         journal.refusal = "the journal's lines end in CR LF, as a copy made as text ends them; "
                           "this runner reads only the journal it wrote";
         break;
      }
      /* Shown as text: a control character of a foreign file is not sent to the terminal. */
      for (char &c : first) {
         c = (unsigned char)c < 0x20 || c == 0x7f ? '?' : c;
      }
      journal.refusal =
         "the journal is of another version (\"" + first + "\"), which this runner cannot read";
      break;
   }
   case Reading::damaged:
      // Damage is no refusal: the text is kept, so that the entries ahead of it can still be put
      // back.
      journal.damaged = true;
      break;
   default:
      break;
   }
   return journal;
}

std::string Status(const std::string &what, long status)
{
   return what + " (" + std::to_string(status) + ")";
}

// Reads the value first and writes it when its type or bytes differ, so one that is already as
// saved is left untouched. ERROR_FILE_NOT_FOUND counts as absent; after any other failure the
// value is reported and left alone.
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
      // Names that are not a single letter are passed over; "Z" cancels "Z:".
      if (letter.size() == 1 && g_ascii_isalpha(letter[0])) {
         CancelConnection(letter + ":");
      }
   }
}

// Works from the difference between the tree now and the tree saved: keys made since are deleted,
// missing ones are made, then each saved key loses its added values and gets its saved ones back.
// A problem with one key or value is noted and the rest goes on, but a present tree that cannot be
// read now is left as it is.
void RestoreTree(const Entry &e, std::vector<std::string> *problems)
{
   std::string error;
   /* A key that cannot be opened is there all the same. */
   bool there = OpenKeyStatus(e.key) != ERROR_FILE_NOT_FOUND;
   if (!e.present) {
      if (there) {
         std::vector<std::string> letters;
         // The letters have to be listed before the tree is deleted, as the names of its subkeys
         // are what tells which connections to cancel.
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
   // Both maps use NameKey of the path, so that the two sides are compared in one form. They point
   // into e.treeKeys and now, which must not change while the maps are in use.
   std::map<std::string, const TreeKey *> saved;
   for (const TreeKey &key : e.treeKeys) {
      saved[NameKey(key.path)] = &key;
   }
   /* Keys made since: gone, deepest first (a connection's letter cancelled). */
   std::vector<std::string> made;
   for (const TreeKey &key : now) {
      if (saved.count(NameKey(key.path)) == 0) {
         made.push_back(key.path);
      }
   }
   // A child's path is longer than its parent's ("A\B" is 3 characters, "A" is 1), so sorting by
   // length puts the child first.
   std::sort(made.begin(), made.end(),
             [](const std::string &a, const std::string &b) { return a.size() > b.size(); });
   for (const std::string &path : made) {
      // Letters are the keys directly below the top: "Z" is cancelled, "Z\x" is just deleted.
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
      current[NameKey(key.path)] = &key;
   }
   for (const TreeKey &key : e.treeKeys) {
      RegKey regKey = key.path.empty() ? e.key : Below(e.key, key.path);
      auto found = current.find(NameKey(key.path));
      LSTATUS status = ERROR_SUCCESS;
      // The values of a key that cannot be made are skipped, while the keys after it are still
      // tried.
      if (found == current.end() && (status = CreateKey(regKey)) != ERROR_SUCCESS) {
         problems->push_back(Status(regKey.text() + " cannot be made", status));
         continue;
      }
      // A key made just now is not in current and has no values to clear. In one that was there,
      // values whose names the journal does not have are removed before the saved ones are
      // compared.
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
         // Each saved value is passed on as an entry of its own, so RestoreValue's comparison
         // spares the unchanged ones here too.
         Entry single;
         single.key = regKey;
         single.name = value.first;
         single.present = true;
         single.data = value.second;
         RestoreValue(single, problems);
      }
   }
}

/* A key that was missing above one saved: it goes when nothing came into
 * it since. */
void RemoveIfEmpty(const RegKey &key, std::vector<std::string> *problems)
{
   std::vector<std::string> values;
   std::vector<std::string> subkeys;
   LSTATUS status = ValueNames(key, &values);
   if (status == ERROR_SUCCESS) {
      status = SubkeyNames(key, &subkeys);
   }
   std::string error;
   // The order of these tests matters. When a listing fails, both lists may be empty without the
   // key being so, and DeleteKeyTree takes whatever is below; it is therefore reached after both
   // listings succeeded and found nothing.
   if (status == ERROR_FILE_NOT_FOUND || !values.empty() || !subkeys.empty()) {
      return;
   }
   if (status != ERROR_SUCCESS) {
      problems->push_back(Status(key.text() + ": what it holds cannot be listed", status));
   } else if (!DeleteKeyTree(key, &error)) {
      problems->push_back(error);
   }
}

// A file saved as "-" was absent and is deleted; one saved as "=" was there without content and is
// written back empty. A file whose bytes are already the saved ones is not written again.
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
   // Goes from the newest entry to the oldest. A value saved in a missing key "A\B" below a
   // missing "A" stands in the journal as the ancestor "A", the tree "A\B", then the value.
   // Backwards, "A\B" is deleted before "A" is tested for being empty, and a file goes before the
   // folders made for it.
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
      case Entry::ancestor:
         RemoveIfEmpty(e->key, problems);
         break;
      case Entry::folder:
         /* A folder that was not there, made for a file (gone by now): what
          * else came into it since is not the run's. */
         RemoveEmptyMachineFolder(e->path);
         break;
      case Entry::fact:
         RestoreFact(*e);
         break;
      }
   }
}

}  // namespace

std::string JournalHex(const std::string &bytes)
{
   return Hex(bytes);
}

// Closes the handle and leaves the file on disk. Removing it is left to discard, so a journal that
// was not discarded can be picked up by FindLeftover.
Journal::~Journal()
{
   close();
}

// path_ stays set, because restore and discard close the file first and then work on it by its
// path. Lines still in pending_ are not written. A second call does nothing.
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
   // What an earlier journal left in this object goes first. path_ stays empty until the new file
   // is in place, so after a failure before that point restore and discard have nothing to act on.
   close();
   saved_.clear();
   batching_ = false;
   pending_.clear();
   path_.clear();
   if (g_file_test(path.c_str(), G_FILE_TEST_EXISTS)) {
      *error = path + ": a journal is there already, of changes not yet put back";
      return false;
   }
   // The header is written under another name and renamed when complete, so a run that ends in
   // between leaves no half-written header at path.
   std::string fresh = path + ".new";
   std::string head =
      std::string(kHeader) + "\nmachine " + Hex(machine) + "\nscenario " + Hex(scenario) + "\n";
   ScopedFile first(g_fopen(fresh.c_str(), "wb"));
   bool written = first && fputs(head.c_str(), first.get()) >= 0 && FlushToDisk(first.get());
   // Closed before the rename, since Windows refuses to rename a file that is open this way.
   first.reset();
   if (!written || g_rename(fresh.c_str(), path.c_str()) != 0) {
      g_remove(fresh.c_str());
      *error = path + ": the journal cannot be written";
      return false;
   }
   // Set before the file is opened again: if that fails, the journal just made can still be
   // discarded.
   path_ = path;
   file_ = g_fopen(path.c_str(), "ab");
   if (file_ == nullptr) {
      *error = path + ": the journal cannot be written";
      return false;
   }
   return true;
}

// During a batch the text is just queued and the answer is true, so a failed write shows up at
// commit. Outside one, the call commits at once. line may hold several lines, as saveTree's does.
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
   // Ends the batch whether or not the write succeeds. The swap empties pending_ first, so lines
   // that failed are not written again by a later call. A caller must wait for true before it
   // changes what it saved; otherwise a run that ends in between has no record to restore from.
   batching_ = false;
   std::string lines;
   lines.swap(pending_);
   if (file_ == nullptr || fputs(lines.c_str(), file_) < 0 || !FlushToDisk(file_)) {
      *error = path_ + ": the journal cannot be written";
      return false;
   }
   return true;
}

bool Journal::saveMissingAbove(const RegKey &key, std::string *error)
{
   // For "A\B\C" this tests "A", then "A\B"; the full key is left to saveTree. Topmost first here
   // means deepest first in the backward restore, so each key can be empty by the time it is
   // tested.
   for (size_t end = key.subkey.find('\\'); end != std::string::npos;
        end = key.subkey.find('\\', end + 1)) {
      RegKey above = key;
      above.subkey = key.subkey.substr(0, end);
      if (OpenKeyStatus(above) == ERROR_FILE_NOT_FOUND &&
          saved_.insert("akey " + NameKey(above.text())).second &&
          !append("akey " + Hex(above.text()), error)) {
         return false;
      }
   }
   return true;
}

bool Journal::saveValue(const RegKey &key, const std::string &name, std::string *error)
{
   // The first save holds the state to go back to; a repeat would record what the run has changed
   // since, so it is skipped.
   if (!saved_.insert("value " + NameKey(key.text()) + " " + NameKey(name)).second) {
      return true;
   }
   /* A missing key is the run's to make: it goes whole at the restore. */
   if (OpenKeyStatus(key) == ERROR_FILE_NOT_FOUND && !saveTree(key, false, error)) {
      return false;
   }
   RegData data;
   // After a missing key this finds nothing and the value is saved as "-". The backward restore
   // comes to the value first and then deletes the key.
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
   if (!saved_.insert("tree " + NameKey(key.text())).second) {
      return true;
   }
   std::string head =
      "tree " + Hex(key.text()) + " " + (connections ? "connections" : "values") + " ";
   LSTATUS status = OpenKeyStatus(key);
   if (status == ERROR_FILE_NOT_FOUND) {
      // The missing ancestors are written ahead of the tree, so the restore deletes this key
      // before it looks at them.
      return saveMissingAbove(key, error) && append(head + "-", error);
   }
   std::vector<TreeKey> keys;
   if (status != ERROR_SUCCESS || !ReadTree(key, "", &keys, error)) {
      if (status != ERROR_SUCCESS) {
         *error = Status(key.text() + " cannot be opened to save it", status);
      }
      return false;
   }
   // A key with one value becomes "tree =4b values present", "tkey =", "tvalue =6e 1 =6100" and
   // "end". All of it goes into one append, so true is not answered before the "end" has been
   // handed over too.
   std::string lines = head + "present";
   for (const TreeKey &k : keys) {
      lines += "\ntkey " + Hex(k.path);
      for (const auto &value : k.values) {
         lines += "\ntvalue " + Hex(value.first) + " " + DataFields(value.second);
      }
   }
   return append(lines + "\nend", error);
}

bool Journal::saveFile(const std::string &given, std::string *error)
{
   /* Windows takes '/' as a separator too: each folder made for the file is
    * found however the path was written. */
   std::string path = given;
   std::replace(path.begin(), path.end(), '/', '\\');
   if (!saved_.insert("file " + NameKey(path)).second) {
      return true;
   }
   /* Each folder of the path that is missing, topmost first. */
   for (size_t end = path.find('\\', 3); end != std::string::npos; end = path.find('\\', end + 1)) {
      // The search starts at index 3 to pass over a root such as "C:\". For "C:\a\b\f.txt" it
      // finds the separators at 4 and 6 and tests "C:\a", then "C:\a\b".
      std::string folder = path.substr(0, end);
      if (!MachineFileExists(folder) && saved_.insert("folder " + NameKey(folder)).second &&
          !append("folder " + Hex(folder), error)) {
         return false;
      }
   }
   // The file's line comes after those of its folders, so at the restore the file is dealt with
   // before they are.
   std::optional<std::string> bytes = ReadMachineFile(path);
   return append("file " + Hex(path) + " " + (bytes ? Hex(*bytes) : "-"), error);
}

bool Journal::saveFact(const std::string &group, const std::string &key, std::string *error)
{
   // Group and key are compared as given here, without NameKey.
   if (!saved_.insert("fact " + group + " " + key).second) {
      return true;
   }
   std::optional<std::string> value = ReadFact(group, key);
   return append("fact " + Hex(group) + " " + Hex(key) + " " + (value ? Hex(*value) : "-"), error);
}

bool Journal::restore(std::vector<std::string> *problems)
{
   // Without a path there is no journal to put back, which counts as success.
   if (path_.empty()) {
      return true;
   }
   close();
   // Reads the file back from disk, the same way as the journal of an earlier run; lines that were
   // not committed are not in it. The file stays afterwards, so a restore that failed can be tried
   // again.
   LeftoverJournal journal = ReadJournalFile(path_);
   if (!journal.refusal.empty()) {
      problems->push_back(path_ + ": " + journal.refusal);
      return false;
   }
   return RestoreLeftover(journal, problems);
}

bool Journal::discard(std::string *error)
{
   if (path_.empty()) {
      return true;
   }
   close();
   if (!Remove(path_, error)) {
      return false;
   }
   // Forgotten after the removal has succeeded, so a failed discard can be repeated.
   path_.clear();
   return true;
}

LeftoverJournal Journal::FindLeftover(const std::string &path)
{
   // Such a file remains when a run ended inside begin, before the rename. No entry had been
   // written by then, so nothing to restore is lost with it.
   g_remove((path + ".new").c_str());
   return ReadJournalFile(path);
}

bool Journal::RestoreLeftover(const LeftoverJournal &leftover, std::vector<std::string> *problems)
{
   std::string machine;
   std::string scenario;
   std::vector<Entry> entries;
   size_t line = 0;
   // The answer is whether this call added problems; those the caller had collected before do not
   // count.
   size_t before = problems->size();
   // Damage adds a problem and so makes the answer false, but the entries read ahead of it are
   // still restored.
   if (ReadJournal(leftover.text, &machine, &scenario, &entries, &line) != Reading::whole) {
      problems->push_back(leftover.path + ": the journal is damaged at line " +
                          std::to_string(line) + ": what it holds from there on is not put back");
   }
   RestoreEntries(entries, problems);
   return problems->size() == before;
}

bool Journal::Remove(const std::string &path, std::string *error)
{
   // A removal that fails because the file is not there counts as done.
   if (g_remove(path.c_str()) != 0 && g_file_test(path.c_str(), G_FILE_TEST_EXISTS)) {
      *error = path + ": the journal cannot be removed";
      return false;
   }
   return true;
}

}  // namespace kit
