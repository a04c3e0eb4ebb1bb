/*
 * The registry as the machine holds it: three trees of keys (HKEY_LOCAL_MACHINE,
 * HKEY_CURRENT_USER and HKEY_USERS) with typed values. Names are UTF-8 and compared
 * without regard to case, as Windows compares them; each key and value keeps
 * the spelling it was created with.
 */
#ifndef WIN32STANDIN_REGISTRYTREE_H
#define WIN32STANDIN_REGISTRYTREE_H

#include "win32StandIn/windows.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace standin::detail {

/* The form two names are compared in. */
std::string foldName(const std::string &name);

/* Whether two names are the same name (their folded forms are equal). */
bool sameName(std::string_view a, std::string_view b);

/* The components of a backslash-separated key path; empty components dropped. */
std::vector<std::string> splitKeyPath(const std::string &path);

struct RegValue {
   std::string name; /* "" is the key's default value */
   DWORD type = REG_NONE;
   std::vector<uint8_t> data;

   bool operator==(const RegValue &other) const
   {
      return name == other.name && type == other.type && data == other.data;
   }
};

/* Byte order of names, as std::less orders strings, found by a view too so
 * that a lookup copies no name. A plain loop: under the address sanitizer the
 * library's comparison goes through a checked memcmp at many times the price,
 * and the registry compares names at nearly every call. */
struct NameOrder {
   using is_transparent = void;
   bool operator()(std::string_view a, std::string_view b) const
   {
      size_t n = a.size() < b.size() ? a.size() : b.size();
      for (size_t i = 0; i < n; i++) {
         if (a[i] != b[i]) {
            return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[i]);
         }
      }
      return a.size() < b.size();
   }
};

struct RegKey {
   RegKey() = default;
   explicit RegKey(std::string keyName) : name(std::move(keyName)) {}
   RegKey(RegKey &&) = default;
   RegKey &operator=(RegKey &&) = default;
   ~RegKey();

   std::string name;
   std::vector<RegValue> values; /* in the order they were created */
   std::map<std::string, std::unique_ptr<RegKey>, NameOrder> subkeys; /* by folded name */

   RegValue *findValue(std::string_view valueName);
   void setValue(std::string_view valueName, DWORD type, const std::vector<uint8_t> &data);
   /* The same from the caller's bytes, written over the old data's room. */
   void setValue(std::string_view valueName, DWORD type, const uint8_t *bytes, size_t size);
   bool deleteValue(std::string_view valueName);

   RegKey *findSubkey(std::string_view subkeyName);
   RegKey *addSubkey(const std::string &subkeyName); /* the existing one when present */
   bool deleteSubkey(const std::string &subkeyName); /* with everything below it */
};

/* How many keys were ever destroyed: a key found earlier is still there while
 * this stays the same, so a lookup may be kept until it changes. */
unsigned long keysDestroyed();

/* The name of LocalSystem's own hive below HKEY_USERS. */
extern const char kLocalSystemHive[];

struct Registry {
   /* LocalSystem's hive is there from the start, as on Windows. */
   Registry() { users.addSubkey(kLocalSystemHive); }

   RegKey localMachine{"HKEY_LOCAL_MACHINE"};
   RegKey currentUser{"HKEY_CURRENT_USER"}; /* the logged-on user's hive */
   RegKey users{"HKEY_USERS"};              /* LocalSystem's hive, .DEFAULT, and any others */

   /* The tree of a predefined root handle; null for any other handle. */
   RegKey *root(HKEY rootHandle);
};

/* A deep copy: the same keys, values and spellings. */
Registry copyRegistry(const Registry &registry);

/* Makes *to the same as from, copying only the keys and values that differ. */
void syncRegistry(Registry *to, const Registry &from);

/* The same keys, values and spellings in both. */
bool sameRegistry(const Registry &a, const Registry &b);

/* FNV-1a, 64 bits: the fingerprint machines are told apart by. */
struct Fingerprint {
   uint64_t value = 14695981039346656037ull;

   void add(const void *bytes, size_t size);
   void add(const std::string &text); /* its length too, so parts cannot run together */
   void add(uint64_t number) { add(&number, sizeof number); }
};

/* Everything sameRegistry compares goes into the fingerprint. */
void addRegistry(Fingerprint *fingerprint, const Registry &registry);

/* The key at path (components) below key; null when any part is missing. */
RegKey *findKey(RegKey *key, const std::vector<std::string> &path);
/* The same for a backslash-separated path (empty components skipped). Keeps
 * the keys it found lately: callers hold machineMutex(). */
RegKey *findKeyPath(RegKey *key, const std::string &path);
/* Creates what is missing of path below key; *created tells whether the last
 * component was new. */
RegKey *createKey(RegKey *key, const std::vector<std::string> &path, bool *created);
RegKey *createKeyPath(RegKey *key, const std::string &path, bool *created);

/* UTF-16 text with its terminator, as Windows stores a string value. */
std::vector<uint8_t> stringData(const std::string &utf8);
/* The text of string value data, up to its first null unit. */
std::string dataString(const std::vector<uint8_t> &data);

}  // namespace standin::detail

#endif
