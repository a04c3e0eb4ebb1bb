/*
 * Network provider stand-in for the shares root.
 *
 * The shares redirector lies outside this system. Under Wine there is no
 * provider at all, and then every WNet call answers ERROR_NO_NETWORK; this
 * small provider, registered under the network provider order of a test
 * prefix, answers for the default shares root instead, through the documented
 * NP* entry points the multiple provider router (mpr.dll) calls.
 *
 * What it serves: every share of the shares redirector's server, as the
 * redirector does ("\\tessel-host\Shared Folders", "\\tessel-host\Media\x"),
 * compared without regard to case as UNC names are. Any other server is not
 * on its network, so a root moved elsewhere cannot be connected.
 *
 * Its connections (drive letter -> remote name) live in a key of the user's
 * registry, so they outlast the process that made them as a redirector's last
 * for the logon session; a test prefix is one session. Remembered connections
 * are not its business: the router keeps those under HKCU\Network itself, and
 * Wine's router drops one only when the provider cancels it.
 */
#ifndef UNICODE
#  define UNICODE
#endif
#ifndef _UNICODE
#  define _UNICODE
#endif
#include <windows.h>
#include <winnetwk.h>
extern "C" {
#include <npapi.h>
}

#include <cwchar>
#include <new>
#include <string>
#include <vector>

namespace {

const wchar_t kServer[] = L"\\\\tessel-host";
const wchar_t kRootShare[] = L"Shared Folders";
const wchar_t kConnectionsKey[] = L"Software\\Ostrel, Inc.\\Tessel Helper\\Connections";
const wchar_t kProviderName[] = L"Tessel Shares";

/* An unassigned network type: no real provider answers to it. */
const DWORD kNetType = 0x00FE0000;

/* Closes a registry key on scope exit. */
class Key {
public:
   Key() = default;
   Key(const Key &) = delete;
   Key &operator=(const Key &) = delete;
   ~Key()
   {
      if (mKey) {
         RegCloseKey(mKey);
      }
   }
   HKEY *out() { return &mKey; }
   HKEY get() const { return mKey; }
   explicit operator bool() const { return mKey != nullptr; }

private:
   HKEY mKey = nullptr;
};

std::wstring ReadString(HKEY key, const wchar_t *name)
{
   DWORD type = 0;
   DWORD size = 0;
   if (RegQueryValueExW(key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS ||
       (type != REG_SZ && type != REG_EXPAND_SZ) || size < sizeof(wchar_t)) {
      return std::wstring();
   }
   std::vector<wchar_t> buffer(size / sizeof(wchar_t) + 1, L'\0');
   if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE *>(buffer.data()),
                        &size) != ERROR_SUCCESS) {
      return std::wstring();
   }
   return std::wstring(buffer.data());
}

bool EqualNoCase(const std::wstring &a, const std::wstring &b)
{
   return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(),
                               static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

/* "\\tessel-host\SHARE" or a path below it; the server alone names no share. */
bool IsServed(const wchar_t *remote)
{
   if (!remote) {
      return false;
   }
   std::wstring name(remote);
   std::wstring server(kServer);
   if (name.size() <= server.size() + 1 || !EqualNoCase(name.substr(0, server.size()), server) ||
       name[server.size()] != L'\\') {
      return false;
   }
   std::wstring share = name.substr(server.size() + 1);
   return !share.empty() && share[0] != L'\\';
}

/* "Y:" (either case) to "Y:"; anything else to an empty string. */
std::wstring DeviceName(const wchar_t *local)
{
   if (!local || !local[0] || local[1] != L':' || local[2] != L'\0') {
      return std::wstring();
   }
   wchar_t letter = local[0];
   if (letter >= L'a' && letter <= L'z') {
      letter = static_cast<wchar_t>(letter - L'a' + L'A');
   }
   if (letter < L'A' || letter > L'Z') {
      return std::wstring();
   }
   return std::wstring(1, letter) + L":";
}

bool OpenConnections(Key &key, REGSAM access, bool create)
{
   if (!create) {
      return RegOpenKeyExW(HKEY_CURRENT_USER, kConnectionsKey, 0, access, key.out()) ==
             ERROR_SUCCESS;
   }
   return RegCreateKeyExW(HKEY_CURRENT_USER, kConnectionsKey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                          access, nullptr, key.out(), nullptr) == ERROR_SUCCESS;
}

std::wstring ConnectionOf(const std::wstring &device)
{
   Key key;
   if (!OpenConnections(key, KEY_QUERY_VALUE, false)) {
      return std::wstring();
   }
   return ReadString(key.get(), device.c_str());
}

struct Connection {
   std::wstring device;
   std::wstring remote;
};

std::vector<Connection> AllConnections()
{
   std::vector<Connection> all;
   Key key;
   if (!OpenConnections(key, KEY_QUERY_VALUE, false)) {
      return all;
   }
   for (DWORD index = 0;; ++index) {
      wchar_t name[16];
      DWORD nameLength = ARRAYSIZE(name);
      if (RegEnumValueW(key.get(), index, name, &nameLength, nullptr, nullptr, nullptr, nullptr) !=
          ERROR_SUCCESS) {
         break;
      }
      std::wstring remote = ReadString(key.get(), name);
      if (!remote.empty()) {
         all.push_back({name, remote});
      }
   }
   return all;
}

/* What one enumeration hands out, in order. */
struct Entry {
   DWORD scope;
   DWORD type;
   DWORD displayType;
   DWORD usage;
   std::wstring local;
   std::wstring remote;
};

struct Enumeration {
   std::vector<Entry> entries;
   size_t next = 0;
};

/* Bytes one entry takes in an enumeration buffer: the record and its strings. */
size_t EntrySize(const Entry &entry)
{
   size_t size = sizeof(NETRESOURCEW) + (entry.remote.size() + 1) * sizeof(wchar_t) +
                 (ARRAYSIZE(kProviderName)) * sizeof(wchar_t);
   if (!entry.local.empty()) {
      size += (entry.local.size() + 1) * sizeof(wchar_t);
   }
   return size;
}

/* Copies text below *top (strings fill the buffer from its end) and returns where it went. */
wchar_t *PlaceString(BYTE *&top, const std::wstring &text)
{
   size_t bytes = (text.size() + 1) * sizeof(wchar_t);
   top -= bytes;
   wchar_t *dest = reinterpret_cast<wchar_t *>(top);
   wmemcpy(dest, text.c_str(), text.size() + 1);
   return dest;
}

}  // namespace

extern "C" {

DWORD APIENTRY NPGetCaps(DWORD index)
{
   switch (index) {
   case WNNC_SPEC_VERSION:
      return WNNC_SPEC_VERSION51;
   case WNNC_NET_TYPE:
      return kNetType;
   case WNNC_DRIVER_VERSION:
      return 1;
   case WNNC_CONNECTION:
      return WNNC_CON_ADDCONNECTION | WNNC_CON_ADDCONNECTION3 | WNNC_CON_CANCELCONNECTION |
             WNNC_CON_GETCONNECTIONS;
   case WNNC_ENUMERATION:
      return WNNC_ENUM_GLOBAL | WNNC_ENUM_LOCAL | WNNC_ENUM_CONTEXT;
   case WNNC_START:
      return 1; /* started */
   default:
      return 0; /* user, dialog and admin calls: none */
   }
}

DWORD APIENTRY NPAddConnection3(HWND owner, LPNETRESOURCEW resource, LPWSTR password,
                                LPWSTR userName, DWORD flags)
{
   (void)owner;
   (void)password;
   (void)userName;
   (void)flags;
   if (!resource) {
      return WN_BAD_VALUE;
   }
   if (resource->dwType != RESOURCETYPE_DISK && resource->dwType != RESOURCETYPE_ANY) {
      return WN_BAD_DEV_TYPE;
   }
   if (!IsServed(resource->lpRemoteName)) {
      return WN_BAD_NETNAME;
   }
   if (!resource->lpLocalName || !resource->lpLocalName[0]) {
      return WN_SUCCESS; /* a deviceless connection: nothing to remember here */
   }
   std::wstring device = DeviceName(resource->lpLocalName);
   if (device.empty()) {
      return WN_BAD_LOCALNAME;
   }
   std::wstring root = device + L"\\";
   if (!ConnectionOf(device).empty() || GetDriveTypeW(root.c_str()) != DRIVE_NO_ROOT_DIR) {
      return WN_ALREADY_CONNECTED;
   }
   Key key;
   if (!OpenConnections(key, KEY_SET_VALUE, true)) {
      return WN_WINDOWS_ERROR;
   }
   std::wstring remote(resource->lpRemoteName);
   if (RegSetValueExW(key.get(), device.c_str(), 0, REG_SZ,
                      reinterpret_cast<const BYTE *>(remote.c_str()),
                      static_cast<DWORD>((remote.size() + 1) * sizeof(wchar_t))) != ERROR_SUCCESS) {
      return WN_WINDOWS_ERROR;
   }
   return WN_SUCCESS;
}

DWORD APIENTRY NPAddConnection(LPNETRESOURCEW resource, LPWSTR password, LPWSTR userName)
{
   return NPAddConnection3(nullptr, resource, password, userName, 0);
}

DWORD APIENTRY NPCancelConnection(LPWSTR name, BOOL force)
{
   (void)force;
   std::wstring device = DeviceName(name);
   if (device.empty()) {
      /* A deviceless connection was never recorded; one of ours is simply gone. */
      return IsServed(name) ? WN_SUCCESS : WN_NOT_CONNECTED;
   }
   Key key;
   if (!OpenConnections(key, KEY_SET_VALUE | KEY_QUERY_VALUE, false) ||
       ReadString(key.get(), device.c_str()).empty()) {
      return WN_NOT_CONNECTED;
   }
   return RegDeleteValueW(key.get(), device.c_str()) == ERROR_SUCCESS ? WN_SUCCESS
                                                                      : WN_WINDOWS_ERROR;
}

DWORD APIENTRY NPGetConnection(LPWSTR localName, LPWSTR remoteName, LPDWORD length)
{
   std::wstring device = DeviceName(localName);
   if (device.empty()) {
      return WN_BAD_LOCALNAME;
   }
   std::wstring remote = ConnectionOf(device);
   if (remote.empty()) {
      return WN_NOT_CONNECTED;
   }
   if (!length) {
      return WN_BAD_VALUE;
   }
   DWORD needed = static_cast<DWORD>(remote.size() + 1);
   if (!remoteName || *length < needed) {
      *length = needed;
      return WN_MORE_DATA;
   }
   wmemcpy(remoteName, remote.c_str(), needed);
   return WN_SUCCESS;
}

DWORD APIENTRY NPOpenEnum(DWORD scope, DWORD type, DWORD usage, LPNETRESOURCEW resource,
                          LPHANDLE handle)
{
   (void)usage;
   if (!handle) {
      return WN_BAD_VALUE;
   }
   auto *enumeration = new (std::nothrow) Enumeration;
   if (!enumeration) {
      return WN_OUT_OF_MEMORY;
   }
   bool disks = type == RESOURCETYPE_ANY || (type & RESOURCETYPE_DISK) != 0;
   std::wstring server(kServer);
   std::wstring root = server + L"\\" + kRootShare;
   switch (scope) {
   case RESOURCE_CONNECTED:
      if (disks) {
         for (const Connection &c : AllConnections()) {
            enumeration->entries.push_back({RESOURCE_CONNECTED, RESOURCETYPE_DISK,
                                            RESOURCEDISPLAYTYPE_SHARE, RESOURCEUSAGE_CONNECTABLE,
                                            c.device, c.remote});
         }
      }
      break;
   case RESOURCE_GLOBALNET:
   case RESOURCE_CONTEXT:
      if (!resource || !resource->lpRemoteName) {
         /* The top of our network: the one server. */
         enumeration->entries.push_back({RESOURCE_GLOBALNET, RESOURCETYPE_ANY,
                                         RESOURCEDISPLAYTYPE_SERVER, RESOURCEUSAGE_CONTAINER,
                                         std::wstring(), server});
      } else if (EqualNoCase(resource->lpRemoteName, server)) {
         if (disks) {
            enumeration->entries.push_back({RESOURCE_GLOBALNET, RESOURCETYPE_DISK,
                                            RESOURCEDISPLAYTYPE_SHARE, RESOURCEUSAGE_CONNECTABLE,
                                            std::wstring(), root});
         }
      } else if (!IsServed(resource->lpRemoteName)) {
         delete enumeration;
         return WN_BAD_NETNAME;
      }
      break;
   default:
      delete enumeration;
      return WN_NOT_SUPPORTED;
   }
   *handle = reinterpret_cast<HANDLE>(enumeration);
   return WN_SUCCESS;
}

DWORD APIENTRY NPEnumResource(HANDLE handle, LPDWORD count, LPVOID buffer, LPDWORD bufferSize)
{
   auto *enumeration = reinterpret_cast<Enumeration *>(handle);
   if (!enumeration || !count || !bufferSize) {
      return WN_BAD_VALUE;
   }
   if (enumeration->next >= enumeration->entries.size()) {
      *count = 0;
      return WN_NO_MORE_ENTRIES;
   }
   auto *records = static_cast<NETRESOURCEW *>(buffer);
   BYTE *top = static_cast<BYTE *>(buffer) + *bufferSize;
   size_t used = 0;
   DWORD filled = 0;
   while (filled < *count && enumeration->next < enumeration->entries.size()) {
      const Entry &entry = enumeration->entries[enumeration->next];
      size_t size = EntrySize(entry);
      if (!buffer || used + size > *bufferSize) {
         if (filled == 0) {
            *bufferSize = static_cast<DWORD>(size);
            return WN_MORE_DATA;
         }
         break;
      }
      NETRESOURCEW &record = records[filled];
      ZeroMemory(&record, sizeof record);
      record.dwScope = entry.scope;
      record.dwType = entry.type;
      record.dwDisplayType = entry.displayType;
      record.dwUsage = entry.usage;
      record.lpRemoteName = PlaceString(top, entry.remote);
      record.lpProvider = PlaceString(top, kProviderName);
      if (!entry.local.empty()) {
         record.lpLocalName = PlaceString(top, entry.local);
      }
      used += size;
      ++filled;
      ++enumeration->next;
   }
   *count = filled;
   return WN_SUCCESS;
}

DWORD APIENTRY NPCloseEnum(HANDLE handle)
{
   delete reinterpret_cast<Enumeration *>(handle);
   return WN_SUCCESS;
}

}  // extern "C"
