/*
 * Looks up, changes, copies, compares and fingerprints trees of registry keys, and turns string
 * values from UTF-8 into stored UTF-16 bytes and back. Subkeys are filed under their folded name,
 * so lookups go through the same folding that addSubkey used. The path functions descend one
 * component at a time, and the creating ones add a key where a component is missing. findKeyPath
 * also remembers recent results, which hold only while the count raised by the RegKey destructor
 * stands still. That count is atomic; the trees and the remembered results take no lock here.
 */
#include "registryTree.h"

#include "callGate.h"

#include <glib.h>

#include <atomic>
#include <cstring>

namespace standin::detail {

namespace {

bool isAscii(std::string_view text)
{
   for (char c : text) {
      // Where char is signed, bytes from 0x80 up are negative and would pass as ASCII without the
      // cast.
      if (static_cast<unsigned char>(c) >= 0x80) {
         return false;
      }
   }
   return true;
}

}  // namespace

// addSubkey files keys under this form and findSubkey folds short ASCII names by itself, so both
// must keep giving the same bytes for the same name.
std::string foldName(const std::string &name)
{
   /* Case folding leaves ASCII text as its lower case; most names are ASCII, and
    * the full fold costs a heap block per character. */
   if (isAscii(name)) {
      std::string folded = name;
      for (char &c : folded) {
         c = g_ascii_tolower(c);
      }
      return folded;
   }
   // GLib takes the length in bytes and returns a new block, which is copied into result before
   // g_free releases it.
   gchar *folded = g_utf8_casefold(name.c_str(), static_cast<gssize>(name.size()));
   std::string result(folded);
   g_free(folded);
   return result;
}

bool sameName(std::string_view a, std::string_view b)
{
   // Unequal lengths settle the matter only when both names are ASCII. A non-ASCII name can fold
   // to a different length, even to plain ASCII, so a mixed pair takes the full fold below.
   if (isAscii(a) && isAscii(b)) {
      if (a.size() != b.size()) {
         return false;
      }
      for (size_t i = 0; i < a.size(); i++) {
         if (g_ascii_tolower(a[i]) != g_ascii_tolower(b[i])) {
            return false;
         }
      }
      return true;
   }
   return foldName(std::string(a)) == foldName(std::string(b));
}

std::vector<std::string> splitKeyPath(const std::string &path)
{
   std::vector<std::string> parts;
   std::string part;
   for (char c : path) {
      if (c == '\\') {
         if (!part.empty()) {
            parts.push_back(part);
         }
         part.clear();
      } else {
         part += c;
      }
   }
   // The last component has no backslash after it, so it is added here: "\A\\B" gives "A" and "B".
   if (!part.empty()) {
      parts.push_back(part);
   }
   return parts;
}

namespace {

std::atomic<unsigned long> destroyedKeys{0};

}  // namespace

RegKey::~RegKey()
{
   // The members are destroyed after this body, and the subkeys with them, so dropping a key with
   // two keys below it raises the count by three.
   destroyedKeys++;
}

unsigned long keysDestroyed()
{
   return destroyedKeys;
}

// The pointer leads into the values vector, so adding or deleting a value of this key can leave it
// dangling.
RegValue *RegKey::findValue(std::string_view valueName)
{
   for (RegValue &value : values) {
      if (sameName(value.name, valueName)) {
         return &value;
      }
   }
   return nullptr;
}

void RegKey::setValue(std::string_view valueName, DWORD type, const std::vector<uint8_t> &data)
{
   setValue(valueName, type, data.data(), data.size());
}

void RegKey::setValue(std::string_view valueName, DWORD type, const uint8_t *bytes, size_t size)
{
   RegValue *value = findValue(valueName);
   if (value == nullptr) {
      // An existing value keeps its place and its first spelling; only type and data change. The
      // pointer is taken after push_back because that may move the whole vector.
      values.push_back(RegValue{std::string(valueName), type, {}});
      value = &values.back();
   }
   value->type = type;
   value->data.assign(bytes, bytes + size);
}

bool RegKey::deleteValue(std::string_view valueName)
{
   for (auto it = values.begin(); it != values.end(); ++it) {
      if (sameName(it->name, valueName)) {
         // erase invalidates the iterator, so the loop must end here. The values behind it move up
         // and keep their order.
         values.erase(it);
         return true;
      }
   }
   return false;
}

RegKey *RegKey::findSubkey(std::string_view subkeyName)
{
   // Folds ASCII names of up to 256 bytes on the stack, so the usual lookup allocates nothing. A
   // longer name, or one with a byte from 0x80 up, goes through foldName instead.
   char folded[256];
   bool ascii = subkeyName.size() <= sizeof folded;
   for (size_t i = 0; ascii && i < subkeyName.size(); i++) {
      ascii = static_cast<unsigned char>(subkeyName[i]) < 0x80;
      char c = subkeyName[i];
      folded[i] = c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
   }
   auto it = ascii ? subkeys.find(std::string_view(folded, subkeyName.size()))
                   : subkeys.find(foldName(std::string(subkeyName)));
   return it == subkeys.end() ? nullptr : it->second.get();
}

RegKey *RegKey::addSubkey(const std::string &subkeyName)
{
   // The index operator makes an empty slot for a new name. With "Software" present, adding
   // "SOFTWARE" finds its slot filled and returns that key, still spelled "Software".
   std::unique_ptr<RegKey> &slot = subkeys[foldName(subkeyName)];
   if (!slot) {
      slot.reset(new RegKey(subkeyName));
   }
   return slot.get();
}

bool RegKey::deleteSubkey(const std::string &subkeyName)
{
   // Erasing the entry destroys the whole subtree, which moves the destroyed count and so outdates
   // what findKeyPath remembers.
   return subkeys.erase(foldName(subkeyName)) != 0;
}

const char kLocalSystemHive[] = ".DEFAULT";

RegKey *Registry::root(HKEY rootHandle)
{
   if (rootHandle == HKEY_LOCAL_MACHINE) {
      return &localMachine;
   }
   if (rootHandle == HKEY_CURRENT_USER) {
      return &currentUser;
   }
   if (rootHandle == HKEY_USERS) {
      return &users;
   }
   return nullptr;
}

namespace {

void copyKey(const RegKey &from, RegKey *to)
{
   to->name = from.name;
   to->values = from.values;
   // Whatever to held below it is destroyed first, so from must not be a key below to.
   to->subkeys.clear();
   for (const auto &subkey : from.subkeys) {
      std::unique_ptr<RegKey> copy(new RegKey);
      copyKey(*subkey.second, copy.get());
      to->subkeys.emplace(subkey.first, std::move(copy));
   }
}

/* Both key lists are in folded-name order, so one walk pairs them up. */
void syncKey(RegKey *to, const RegKey &from)
{
   // Keys present on both sides are updated in place and keep their address, so pointers to them
   // survive a sync; pointers to values do not once the values differ.
   if (to->name != from.name) {
      to->name = from.name;
   }
   if (to->values != from.values) {
      to->values = from.values;
   }
   auto mine = to->subkeys.begin();
   for (const auto &theirs : from.subkeys) {
      // Drops keys that from lacks. With a and c here and b and c in from, a is erased, b is
      // inserted before c, and c is synced in place. std::string orders bytes as unsigned, just as
      // NameOrder does, which this walk depends on.
      while (mine != to->subkeys.end() && mine->first < theirs.first) {
         mine = to->subkeys.erase(mine);
      }
      if (mine != to->subkeys.end() && mine->first == theirs.first) {
         syncKey(mine->second.get(), *theirs.second);
         ++mine;
         continue;
      }
      std::unique_ptr<RegKey> copy(new RegKey);
      copyKey(*theirs.second, copy.get());
      to->subkeys.emplace_hint(mine, theirs.first, std::move(copy));
   }
   // What is left sorts after the last key of from, so from does not have it.
   to->subkeys.erase(mine, to->subkeys.end());
}

bool sameKey(const RegKey &a, const RegKey &b)
{
   // The equal subkey counts let the loop below step theirs without testing for its end. Values
   // are compared in creation order, so the same values made in another order count as a
   // difference.
   if (a.name != b.name || a.values != b.values || a.subkeys.size() != b.subkeys.size()) {
      return false;
   }
   auto theirs = b.subkeys.begin();
   for (const auto &mine : a.subkeys) {
      if (mine.first != theirs->first || !sameKey(*mine.second, *theirs->second)) {
         return false;
      }
      ++theirs;
   }
   return true;
}

void addKey(Fingerprint *fingerprint, const RegKey &key)
{
   fingerprint->add(key.name);
   // Each list is preceded by its count, so a value cannot be taken for a subkey or for part of
   // the next key.
   fingerprint->add(uint64_t(key.values.size()));
   for (const RegValue &value : key.values) {
      fingerprint->add(value.name);
      fingerprint->add(uint64_t(value.type));
      fingerprint->add(uint64_t(value.data.size()));
      fingerprint->add(value.data.data(), value.data.size());
   }
   fingerprint->add(uint64_t(key.subkeys.size()));
   for (const auto &subkey : key.subkeys) {
      addKey(fingerprint, *subkey.second);
   }
}

}  // namespace

void Fingerprint::add(const void *bytes, size_t size)
{
   const uint8_t *p = static_cast<const uint8_t *>(bytes);
   for (size_t i = 0; i < size; i++) {
      // Each byte is mixed into the running value, so the order of the add calls matters. The
      // product wraps modulo 2^64.
      value = (value ^ p[i]) * 1099511628211ull;
   }
}

void Fingerprint::add(const std::string &text)
{
   // With lengths, "ab" then "c" gives other input than "a" then "bc".
   add(uint64_t(text.size()));
   add(text.data(), text.size());
}

void addRegistry(Fingerprint *fingerprint, const Registry &registry)
{
   addKey(fingerprint, registry.localMachine);
   addKey(fingerprint, registry.currentUser);
   addKey(fingerprint, registry.users);
}

bool sameRegistry(const Registry &a, const Registry &b)
{
   return sameKey(a.localMachine, b.localMachine) && sameKey(a.currentUser, b.currentUser) &&
          sameKey(a.users, b.users);
}

void syncRegistry(Registry *to, const Registry &from)
{
   syncKey(&to->localMachine, from.localMachine);
   syncKey(&to->currentUser, from.currentUser);
   syncKey(&to->users, from.users);
}

Registry copyRegistry(const Registry &registry)
{
   // The constructor adds the LocalSystem hive, and copyKey clears it again, so the copy has that
   // key only if the source does. That clearing also moves the destroyed count, so findKeyPath
   // walks afresh after a copy.
   Registry copy;
   copyKey(registry.localMachine, &copy.localMachine);
   copyKey(registry.currentUser, &copy.currentUser);
   copyKey(registry.users, &copy.users);
   return copy;
}

RegKey *findKey(RegKey *key, const std::vector<std::string> &path)
{
   for (const std::string &part : path) {
      if (key == nullptr) {
         break;
      }
      key = key->findSubkey(part);
   }
   return key;
}

namespace {

/* Calls step with each non-empty part of a backslash-separated path, while it
 * answers a key. */
template <typename Step>
RegKey *walkPath(RegKey *key, const std::string &path, Step step)
{
   size_t start = 0;
   while (key != nullptr && start < path.size()) {
      size_t end = path.find('\\', start);
      end = end == std::string::npos ? path.size() : end;
      if (end > start) {
         key = step(key, std::string_view(path).substr(start, end - start));
      }
      // Steps over the backslash. After the last component start is past the end of path, which
      // ends the loop.
      start = end + 1;
   }
   return key;
}

}  // namespace

/* A key found lately below a root, kept while no key was destroyed since. */
struct FoundKey {
   const RegKey *root = nullptr;
   std::string path;
   RegKey *key = nullptr;
   unsigned long keysDestroyedThen = 0;
};

RegKey *findKeyPath(RegKey *key, const std::string &path)
{
   /* The calls open the same few keys over and over, each some seven names
    * deep. Only keys that exist are kept: a missing one may be made at any
    * time, while a key that is gone was destroyed. */
   const size_t kept = 16;
   static FoundKey *found = new FoundKey[kept]; /* outlives threads still running at exit */
   static size_t next = 0;
   if (key == nullptr || path.empty()) {
      return key;
   }
   for (size_t i = 0; i < kept; i++) {
      const FoundKey &entry = found[i];
      // The count is checked before the key is handed out, since an older pointer may lead to a
      // destroyed key. Paths are compared byte for byte, so another spelling of the same path is
      // merely walked again.
      if (entry.key != nullptr && entry.root == key && entry.keysDestroyedThen == keysDestroyed() &&
          entry.path == path) {
         return entry.key;
      }
   }
   RegKey *below =
      walkPath(key, path, [](RegKey *at, std::string_view part) { return at->findSubkey(part); });
   if (below != nullptr) {
      FoundKey &slot = found[next];
      slot.root = key;
      slot.path = path;
      slot.key = below;
      slot.keysDestroyedThen = keysDestroyed();
      // Slots are reused in turn: after slot 15 comes slot 0, overwriting the entry stored longest
      // ago.
      next = (next + 1) % kept;
   }
   return below;
}

RegKey *createKeyPath(RegKey *key, const std::string &path, bool *created)
{
   *created = false;
   // Each step overwrites *created, so the last component decides. For "A\B" with only A present
   // it goes false, then true. An empty path returns key with false.
   return walkPath(key, path, [created](RegKey *at, std::string_view part) {
      RegKey *next = at->findSubkey(part);
      *created = next == nullptr;
      return *created ? at->addSubkey(std::string(part)) : next;
   });
}

RegKey *createKey(RegKey *key, const std::vector<std::string> &path, bool *created)
{
   *created = false;
   // Unlike createKeyPath, this needs a non-null key whenever path has components.
   for (const std::string &part : path) {
      RegKey *next = key->findSubkey(part);
      *created = next == nullptr;
      key = *created ? key->addSubkey(part) : next;
   }
   return key;
}

std::vector<uint8_t> stringData(const std::string &utf8)
{
   size_t ascii = asciiLength(utf8);
   if (ascii != std::string::npos) {
      // The zero fill supplies the high bytes and the terminator: "Hi" becomes 48 00 69 00 00 00.
      std::vector<uint8_t> data((ascii + 1) * 2, 0);
      for (size_t i = 0; i < ascii; i++) {
         data[2 * i] = static_cast<uint8_t>(utf8[i]);
      }
      return data;
   }
   std::u16string text = toUtf16(utf8);
   std::vector<uint8_t> data((text.size() + 1) * 2, 0);
   for (size_t i = 0; i < text.size(); i++) {
      data[2 * i] = static_cast<uint8_t>(text[i] & 0xFF);
      data[2 * i + 1] = static_cast<uint8_t>(text[i] >> 8);
   }
   return data;
}

std::string dataString(const std::vector<uint8_t> &data)
{
   /* ASCII text needs no conversion (nor GLib's heap blocks). */
   std::string ascii;
   // Stops short of an odd last byte, which is half a unit.
   for (size_t i = 0; i + 1 < data.size(); i += 2) {
      if (data[i + 1] != 0 || data[i] >= 0x80) {
         ascii.clear();
         break;
      }
      if (data[i] == 0) {
         return ascii;
      }
      ascii += static_cast<char>(data[i]);
   }
   // An empty text with at least two bytes gets here only after a non-ASCII unit, because a
   // leading null has already returned. The second pass then starts from the first byte again.
   if (!ascii.empty() || data.size() < 2) {
      return ascii;
   }
   std::u16string text;
   for (size_t i = 0; i + 1 < data.size(); i += 2) {
      char16_t unit = static_cast<char16_t>(data[i] | (data[i + 1] << 8));
      if (unit == 0) {
         break;
      }
      text += unit;
   }
   return toUtf8(text);
}

}  // namespace standin::detail
