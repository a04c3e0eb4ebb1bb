/*
 * The registry calls of advapi32 over the machine's registry. Handles carry the
 * access they were opened with and the path of their key, so a key deleted
 * under an open handle is noticed instead of touched.
 */
#include "callGate.h"
#include "machine.h"
#include "win32StandIn/standIn.h"

#include <glib.h>

#include <atomic>
#include <cstring>
#include <iterator>
#include <string_view>

namespace standin {
namespace {

using detail::RegKey;
using detail::RegValue;

struct OpenKey {
   HKEY root;
   std::string path; /* below root, backslashes between the parts */
   REGSAM access;
   /* The key last found at path, while no key was destroyed since: most calls
    * on a handle come right after it was opened. */
   RegKey *found = nullptr;
   unsigned long keysDestroyedThen = 0;
};

/* Few keys are open at once: a short list of slots. A closed key's slot keeps
 * the room its path had, so once the list has grown an open costs no heap
 * block. Handles are never given out twice. */
struct KeyTable {
   std::vector<std::pair<HKEY, OpenKey>> slots; /* a null handle marks a free slot */
   uintptr_t next = 0x1000;
   int open = 0;

   OpenKey *find(HKEY handle)
   {
      for (auto &slot : slots) {
         if (slot.first == handle) {
            return &slot.second;
         }
      }
      return nullptr;
   }

   HKEY add(HKEY root, const std::string &path, REGSAM access, RegKey *key)
   {
      HKEY handle = reinterpret_cast<HKEY>(next);
      next += 4;
      std::pair<HKEY, OpenKey> *slot = nullptr;
      for (auto &candidate : slots) {
         if (candidate.first == nullptr) {
            slot = &candidate;
            break;
         }
      }
      if (slot == nullptr) {
         slots.emplace_back(nullptr, OpenKey{root, std::string(), access});
         slot = &slots.back();
      }
      slot->first = handle;
      slot->second.root = root;
      slot->second.path.assign(path);
      slot->second.access = access;
      slot->second.found = key;
      slot->second.keysDestroyedThen = detail::keysDestroyed();
      open++;
      return handle;
   }

   bool remove(HKEY handle)
   {
      for (auto &slot : slots) {
         if (slot.first == handle) {
            slot.first = nullptr;
            open--;
            return true;
         }
      }
      return false;
   }
};

KeyTable &keys()
{
   static KeyTable *table = new KeyTable;
   return *table;
}

bool isPredefined(HKEY key)
{
   return key == HKEY_LOCAL_MACHINE || key == HKEY_CURRENT_USER;
}

/* The account this process runs as: a process has one for its whole life,
 * whichever machine it loads. */
std::atomic<Container> runningContainer{Container::user};

LONG resolveHandle(HKEY handle, OpenKey **out)
{
   static OpenKey localMachine{HKEY_LOCAL_MACHINE, std::string(), KEY_ALL_ACCESS};
   static OpenKey user{HKEY_CURRENT_USER, std::string(), KEY_ALL_ACCESS};
   static OpenKey localSystem{HKEY_USERS, detail::kLocalSystemHive, KEY_ALL_ACCESS};
   if (handle == HKEY_LOCAL_MACHINE) {
      *out = &localMachine;
      return ERROR_SUCCESS;
   }
   if (handle == HKEY_CURRENT_USER) {
      *out = runningContainer == Container::service ? &localSystem : &user;
      return ERROR_SUCCESS;
   }
   *out = keys().find(handle);
   return *out != nullptr ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

/* The key behind a handle that needs access for what the caller does. */
LONG keyOfHandle(HKEY handle, REGSAM access, RegKey **key)
{
   OpenKey *open = nullptr;
   LONG status = resolveHandle(handle, &open);
   if (status != ERROR_SUCCESS) {
      return status;
   }
   if ((open->access & access) != access) {
      return ERROR_ACCESS_DENIED;
   }
   if (open->found == nullptr || open->keysDestroyedThen != detail::keysDestroyed()) {
      open->found = detail::findKeyPath(detail::machineRegistry().root(open->root), open->path);
      open->keysDestroyedThen = detail::keysDestroyed();
   }
   *key = open->found;
   return *key == nullptr ? ERROR_KEY_DELETED : ERROR_SUCCESS;
}

HKEY newHandle(HKEY root, const std::string &path, REGSAM access, RegKey *key)
{
   return keys().add(root, path, access, key);
}

/* The machine.ini fact that lists the keys standin::denyKeyAccess shut the
 * user out of: full key paths, ";"-separated. Kept with the machine, so the
 * denial outlives the process as an ACL would. */
const char kDeniedGroup[] = "registry";
const char kDeniedKey[] = "denied";

/* A key path in the one form two paths are compared in. */
std::string foldedKeyPath(const std::string &rootName, const std::vector<std::string> &path)
{
   std::string text = detail::foldName(rootName);
   for (const std::string &part : path) {
      text += "\\" + detail::foldName(part);
   }
   return text;
}

const char *rootNameOf(HKEY root)
{
   if (root == HKEY_LOCAL_MACHINE) {
      return "HKEY_LOCAL_MACHINE";
   }
   return root == HKEY_USERS ? "HKEY_USERS" : "HKEY_CURRENT_USER";
}

std::vector<std::string> deniedKeys()
{
   std::vector<std::string> denied;
   std::string list = fact(kDeniedGroup, kDeniedKey);
   if (list.empty()) {
      return denied;
   }
   gchar **parts = g_strsplit(list.c_str(), ";", -1);
   for (gchar **part = parts; *part != nullptr; part++) {
      if (**part != '\0') {
         denied.push_back(*part);
      }
   }
   g_strfreev(parts);
   return denied;
}

/* The denied list entry (as written) naming the key; empty when none does. */
std::string denialOf(HKEY root, const std::string &path)
{
   std::vector<std::string> denied = deniedKeys();
   if (denied.empty()) {
      return std::string(); /* nearly always: every open asks */
   }
   std::string wanted = foldedKeyPath(rootNameOf(root), detail::splitKeyPath(path));
   for (const std::string &entry : denied) {
      std::vector<std::string> parts = detail::splitKeyPath(entry);
      if (parts.empty()) {
         continue;
      }
      std::string rootName = parts.front();
      parts.erase(parts.begin());
      if (foldedKeyPath(rootName, parts) == wanted) {
         return entry;
      }
   }
   return std::string();
}

bool accessDenied(HKEY root, const std::string &path)
{
   return !denialOf(root, path).empty();
}

/* A key or value name in UTF-8; a short ASCII one (nearly every name) is kept
 * on the stack, so looking it up copies nothing onto the heap. */
class Utf8Name {
public:
   explicit Utf8Name(LPCWSTR name)
   {
      size_t n = 0;
      while (name != nullptr && name[n] != 0 && n < sizeof ascii_ && name[n] < 0x80) {
         ascii_[n] = static_cast<char>(name[n]);
         n++;
      }
      if (name == nullptr || name[n] == 0) {
         view_ = std::string_view(ascii_, n);
         return;
      }
      converted_ = detail::toUtf8(name);
      view_ = converted_;
   }
   Utf8Name(const Utf8Name &) = delete;
   Utf8Name &operator=(const Utf8Name &) = delete;

   std::string_view view() const { return view_; }

private:
   char ascii_[128];
   std::string converted_;
   std::string_view view_;
};

/* The path of subkey below base, written into one string kept for it, so that
 * its room serves every open. Callers hold machineMutex(). */
const std::string &joinedPath(const OpenKey &base, LPCWSTR subkey)
{
   static std::string *path = new std::string;
   Utf8Name name(subkey);
   path->assign(base.path);
   if (!base.path.empty() && !name.view().empty()) {
      *path += '\\';
   }
   path->append(name.view());
   return *path;
}

/* Copies value data the way RegQueryValueExW reports it. */
LONG reportData(const RegValue &value, LPDWORD type, LPBYTE data, LPDWORD size)
{
   if (type != nullptr) {
      *type = value.type;
   }
   if (size == nullptr) {
      return ERROR_SUCCESS;
   }
   DWORD needed = static_cast<DWORD>(value.data.size());
   if (data != nullptr && *size < needed) {
      *size = needed;
      return ERROR_MORE_DATA;
   }
   if (data != nullptr && needed != 0) {
      std::memcpy(data, value.data.data(), needed);
   }
   *size = needed;
   return ERROR_SUCCESS;
}

/* Copies a name with its terminator into a buffer of *count units. */
LONG reportName(const std::string &name, LPWSTR buffer, LPDWORD count)
{
   std::u16string units = detail::toUtf16(name);
   if (units.size() + 1 > *count) {
      return ERROR_MORE_DATA;
   }
   std::memcpy(buffer, units.c_str(), (units.size() + 1) * sizeof(WCHAR));
   *count = static_cast<DWORD>(units.size());
   return ERROR_SUCCESS;
}

}  // namespace

void setCurrentUserHive(Container container)
{
   runningContainer = container;
}

namespace detail {

bool runningAsService()
{
   return runningContainer == Container::service;
}

CurrentUserKey currentUserKey(const std::string &subkey)
{
   if (runningContainer == Container::user) {
      return CurrentUserKey{HKEY_CURRENT_USER, subkey};
   }
   std::string below = kLocalSystemHive;
   if (!subkey.empty()) {
      below += "\\" + subkey;
   }
   return CurrentUserKey{HKEY_USERS, below};
}

}  // namespace detail

void denyKeyAccess(HKEY root, const std::string &subkey)
{
   std::lock_guard<std::recursive_mutex> lock(detail::machineMutex());
   if (accessDenied(root, subkey)) {
      return;
   }
   std::string list = fact(kDeniedGroup, kDeniedKey);
   std::string entry = rootNameOf(root);
   for (const std::string &part : detail::splitKeyPath(subkey)) {
      entry += "\\" + part;
   }
   setFact(kDeniedGroup, kDeniedKey, list.empty() ? entry : list + ";" + entry);
}

void allowKeyAccess(HKEY root, const std::string &subkey)
{
   std::lock_guard<std::recursive_mutex> lock(detail::machineMutex());
   std::string denial = denialOf(root, subkey);
   if (denial.empty()) {
      return;
   }
   std::string list;
   for (const std::string &entry : deniedKeys()) {
      if (entry != denial) {
         list += (list.empty() ? "" : ";") + entry;
      }
   }
   setFact(kDeniedGroup, kDeniedKey, list);
}

int openKeys()
{
   std::lock_guard<std::recursive_mutex> lock(detail::machineMutex());
   return keys().open;
}

}  // namespace standin

using namespace standin;

extern "C" {

LSTATUS WINAPI RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD, REGSAM samDesired, PHKEY phkResult)
{
   STANDIN_FAULT_GATE("RegOpenKeyExW", fault.error(ERROR_ACCESS_DENIED));
   if (phkResult == nullptr) {
      return ERROR_INVALID_PARAMETER;
   }
   std::lock_guard<std::recursive_mutex> lock(detail::machineMutex());
   *phkResult = nullptr;
   OpenKey *base = nullptr;
   LONG status = resolveHandle(hKey, &base);
   if (status != ERROR_SUCCESS) {
      return status;
   }
   const std::string &path = joinedPath(*base, lpSubKey);
   RegKey *key = detail::findKeyPath(detail::machineRegistry().root(base->root), path);
   if (key == nullptr) {
      return ERROR_FILE_NOT_FOUND;
   }
   if (accessDenied(base->root, path)) {
      return ERROR_ACCESS_DENIED;
   }
   *phkResult = newHandle(base->root, path, samDesired, key);
   return ERROR_SUCCESS;
}

LSTATUS WINAPI RegCreateKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD, LPWSTR, DWORD, REGSAM samDesired,
                               const LPSECURITY_ATTRIBUTES, PHKEY phkResult,
                               LPDWORD lpdwDisposition)
{
   STANDIN_FAULT_GATE("RegCreateKeyExW", fault.error(ERROR_ACCESS_DENIED));
   if (phkResult == nullptr) {
      return ERROR_INVALID_PARAMETER;
   }
   if (lpSubKey != nullptr && lpSubKey[0] == u'\\') {
      return ERROR_BAD_PATHNAME;
   }
   std::lock_guard<std::recursive_mutex> lock(detail::machineMutex());
   *phkResult = nullptr;
   OpenKey *base = nullptr;
   LONG status = resolveHandle(hKey, &base);
   if (status != ERROR_SUCCESS) {
      return status;
   }
   RegKey *root = detail::machineRegistry().root(base->root);
   const std::string &path = joinedPath(*base, lpSubKey);
   RegKey *key = detail::findKeyPath(root, path);
   bool exists = key != nullptr;
   if (!exists && (base->access & KEY_CREATE_SUB_KEY) == 0) {
      return ERROR_ACCESS_DENIED;
   }
   if (exists && accessDenied(base->root, path)) {
      return ERROR_ACCESS_DENIED;
   }
   RegKey *baseKey = nullptr;
   if (keyOfHandle(hKey, 0, &baseKey) != ERROR_SUCCESS) {
      return ERROR_KEY_DELETED;
   }
   if (!exists) {
      bool created = false;
      key = detail::createKeyPath(root, path, &created);
   }
   *phkResult = newHandle(base->root, path, samDesired, key);
   if (lpdwDisposition != nullptr) {
      *lpdwDisposition = exists ? REG_OPENED_EXISTING_KEY : REG_CREATED_NEW_KEY;
   }
   return ERROR_SUCCESS;
}

LSTATUS WINAPI RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType,
                                LPBYTE lpData, LPDWORD lpcbData)
{
   STANDIN_FAULT_GATE("RegQueryValueExW", fault.error(ERROR_ACCESS_DENIED));
   if (lpReserved != nullptr || (lpData != nullptr && lpcbData == nullptr)) {
      return ERROR_INVALID_PARAMETER;
   }
   std::lock_guard<std::recursive_mutex> lock(detail::machineMutex());
   RegKey *key = nullptr;
   LONG status = keyOfHandle(hKey, KEY_QUERY_VALUE, &key);
   if (status != ERROR_SUCCESS) {
      return status;
   }
   const RegValue *value = key->findValue(Utf8Name(lpValueName).view());
   if (value == nullptr) {
      return ERROR_FILE_NOT_FOUND;
   }
   return reportData(*value, lpType, lpData, lpcbData);
}

LSTATUS WINAPI RegSetValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD, DWORD dwType,
                              const BYTE *lpData, DWORD cbData)
{
   STANDIN_FAULT_GATE("RegSetValueExW", fault.error(ERROR_ACCESS_DENIED));
   if (lpData == nullptr && cbData != 0) {
      return ERROR_INVALID_PARAMETER;
   }
   std::lock_guard<std::recursive_mutex> lock(detail::machineMutex());
   RegKey *key = nullptr;
   LONG status = keyOfHandle(hKey, KEY_SET_VALUE, &key);
   if (status != ERROR_SUCCESS) {
      return status;
   }
   key->setValue(Utf8Name(lpValueName).view(), dwType, lpData, cbData);
   return ERROR_SUCCESS;
}

LSTATUS WINAPI RegDeleteValueW(HKEY hKey, LPCWSTR lpValueName)
{
   STANDIN_FAULT_GATE("RegDeleteValueW", fault.error(ERROR_ACCESS_DENIED));
   std::lock_guard<std::recursive_mutex> lock(detail::machineMutex());
   RegKey *key = nullptr;
   LONG status = keyOfHandle(hKey, KEY_SET_VALUE, &key);
   if (status != ERROR_SUCCESS) {
      return status;
   }
   return key->deleteValue(Utf8Name(lpValueName).view()) ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
}

/* Not simulated: nothing here deletes a key through the Windows calls. */
LSTATUS WINAPI RegDeleteKeyW(HKEY, LPCWSTR)
{
   return ERROR_CALL_NOT_IMPLEMENTED;
}

LSTATUS WINAPI RegCloseKey(HKEY hKey)
{
   detail::Fault fault = detail::countCall("RegCloseKey");
   std::lock_guard<std::recursive_mutex> lock(detail::machineMutex());
   /* Even a failing close gives the handle up: the caller cannot retry it, and a
    * fault injected here must not read as a leak of the code under test. */
   bool known = keys().remove(hKey);
   if (fault) {
      return fault.error(ERROR_ACCESS_DENIED);
   }
   return known || isPredefined(hKey) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

LSTATUS WINAPI RegEnumValueW(HKEY hKey, DWORD dwIndex, LPWSTR lpValueName, LPDWORD lpcchValueName,
                             LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData)
{
   STANDIN_FAULT_GATE("RegEnumValueW", fault.error(ERROR_ACCESS_DENIED));
   if (lpValueName == nullptr || lpcchValueName == nullptr || lpReserved != nullptr ||
       (lpData != nullptr && lpcbData == nullptr)) {
      return ERROR_INVALID_PARAMETER;
   }
   std::lock_guard<std::recursive_mutex> lock(detail::machineMutex());
   RegKey *key = nullptr;
   LONG status = keyOfHandle(hKey, KEY_QUERY_VALUE, &key);
   if (status != ERROR_SUCCESS) {
      return status;
   }
   if (dwIndex >= key->values.size()) {
      return ERROR_NO_MORE_ITEMS;
   }
   const RegValue &value = key->values[dwIndex];
   status = reportName(value.name, lpValueName, lpcchValueName);
   if (status != ERROR_SUCCESS) {
      return status;
   }
   return reportData(value, lpType, lpData, lpcbData);
}

LSTATUS WINAPI RegEnumKeyExW(HKEY hKey, DWORD dwIndex, LPWSTR lpName, LPDWORD lpcchName,
                             LPDWORD lpReserved, LPWSTR lpClass, LPDWORD lpcchClass,
                             PFILETIME lpftLastWriteTime)
{
   STANDIN_FAULT_GATE("RegEnumKeyExW", fault.error(ERROR_ACCESS_DENIED));
   if (lpName == nullptr || lpcchName == nullptr || lpReserved != nullptr) {
      return ERROR_INVALID_PARAMETER;
   }
   std::lock_guard<std::recursive_mutex> lock(detail::machineMutex());
   RegKey *key = nullptr;
   LONG status = keyOfHandle(hKey, KEY_ENUMERATE_SUB_KEYS, &key);
   if (status != ERROR_SUCCESS) {
      return status;
   }
   if (dwIndex >= key->subkeys.size()) {
      return ERROR_NO_MORE_ITEMS;
   }
   auto it = key->subkeys.begin();
   std::advance(it, dwIndex);
   status = reportName(it->second->name, lpName, lpcchName);
   if (status != ERROR_SUCCESS) {
      return status;
   }
   if (lpClass != nullptr && lpcchClass != nullptr && *lpcchClass > 0) {
      lpClass[0] = 0;
      *lpcchClass = 0;
   }
   if (lpftLastWriteTime != nullptr) {
      *lpftLastWriteTime = FILETIME{0, 0};
   }
   return ERROR_SUCCESS;
}

}  // extern "C"
