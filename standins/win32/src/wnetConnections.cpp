/*
 * Network connections (mpr) over the simulated machine. Remembered
 * connections live where Windows keeps them, under HKCU\Network\<letter>; the
 * live ones are held per run. When a machine is first used after it was
 * loaded, every remembered connection to a reachable remote is made live, as
 * Windows restores them at logon; the others stay remembered but unavailable.
 */
#include "callGate.h"
#include "machine.h"
#include "shellInternal.h"
#include "win32StandIn/standIn.h"

#include <glib.h>

#include <cstring>
#include <map>
#include <set>

namespace {

using standin::detail::toUtf16;
using standin::detail::toUtf8;

/* The provider our shares redirector registers. */
const char kProviderName[] = "Tessel Shares";
const DWORD kProviderType = 0x00FE0000;
/* What Windows writes for a drive connection restored in the background. */
const DWORD kConnectionTypeDisk = 1;
const DWORD kDeferFlags = 4;

const char kExtendedErrorText[] = "The stand-in provider refused the request.";

/* Where the running container remembers the connection of a letter. */
standin::detail::CurrentUserKey networkKey(char letter)
{
   // For Z the subkey is "Network\Z". Letters are passed in upper case throughout.
   return standin::detail::currentUserKey(std::string("Network\\") + letter);
}

struct Remembered {
   char letter;
   std::string remote;
   std::string provider;
};

/* The remembered connections in letter order. */
std::vector<Remembered> rememberedConnections()
{
   // Each possible letter is asked for by name, which gives the letter order. A key without
   // RemotePath is passed over, and one without ProviderName is taken to be our own provider's.
   std::vector<Remembered> found;
   for (char letter = 'A'; letter <= 'Z'; letter++) {
      standin::detail::CurrentUserKey key = networkKey(letter);
      std::optional<std::string> remote = standin::regGetString(key.root, key.subkey, "RemotePath");
      if (!remote) {
         continue;
      }
      std::optional<std::string> provider =
         standin::regGetString(key.root, key.subkey, "ProviderName");
      found.push_back(Remembered{letter, *remote, provider ? *provider : kProviderName});
   }
   return found;
}

bool isRemembered(char letter)
{
   standin::detail::CurrentUserKey key = networkKey(letter);
   // The key alone decides, whether or not it holds a RemotePath, so such a letter counts as taken
   // in addConnection.
   return standin::regKeyExists(key.root, key.subkey);
}

/* The live connections are part of the run on the machine. */
using Connections = standin::detail::MachineRun;

/* The live connections of the run; at its start restored from the remembered ones. */
Connections &connections()
{
   // The caller must hold machineMutex(), since this may read the registry and fill the shared
   // table on its first use in a run.
   Connections &c = standin::detail::machineRun();
   if (!c.connectionsRestored) {
      // The flag goes up once per run, whatever gets restored. Without it a connection cancelled
      // for this run only, and thus still remembered, would come back at the next call. A remote
      // that becomes reachable later in the run is not picked up either.
      c.connectionsRestored = true;
      for (const Remembered &r : rememberedConnections()) {
         if (standin::shell::uncReachable(r.remote)) {
            c.drives[r.letter] = r.remote;
         }
      }
   }
   return c;
}

std::set<char> localDrives()
{
   std::set<char> letters;
   gchar **parts = g_strsplit(standin::fact("drives", "local").c_str(), ";", -1);
   for (gchar **part = parts; *part != nullptr; part++) {
      // g_strstrip works in place and returns a pointer into the same string, so g_strfreev still
      // releases everything. Only the first character counts: "c", "C:" and " c " all give C, and
      // an empty piece is skipped.
      gchar *letter = g_strstrip(*part);
      if (g_ascii_isalpha(letter[0])) {
         letters.insert(g_ascii_toupper(letter[0]));
      }
   }
   g_strfreev(parts);
   return letters;
}

/* The upper-case letter of a local device name "X:"; 0 for anything else. */
char deviceLetter(LPCWSTR name)
{
   // The tests stop at the first failure, so a short name is not read past its terminator. The
   // range test must precede the cast: the unit 0x0141 would shrink to 0x41 and pass for "A".
   // "Z:\" is refused because of its third character, and null gives 0 like any other bad name.
   if (name == nullptr || name[0] > 0x7F || !g_ascii_isalpha(char(name[0])) || name[1] != u':' ||
       name[2] != 0) {
      return 0;
   }
   return g_ascii_toupper(char(name[0]));
}

/* ---- Extended errors --------------------------------------------------------- */

struct ExtendedError {
   DWORD code = 0;
   std::string description;
   std::string provider;
};

// Kept per thread, like the last error, and written only by injectedFailure; a later call that
// succeeds does not clear it.
thread_local ExtendedError lastExtendedError;

/* A connection call's answer, which it also leaves as the last error. */
DWORD answer(DWORD error)
{
   // Success leaves an earlier last error in place.
   if (error != NO_ERROR) {
      SetLastError(error);
   }
   return error;
}

/* The answer of a connection call that must fail now: no network, unless the
 * test chose the error; an ERROR_EXTENDED_ERROR comes with the provider's own. */
DWORD injectedFailure(const standin::detail::Fault &fault)
{
   DWORD error = fault.error(ERROR_NO_NETWORK);
   if (error == ERROR_EXTENDED_ERROR) {
      // The details are stored before the call returns so that WNetGetLastErrorW can fetch them on
      // the same thread. The caller sees ERROR_EXTENDED_ERROR, while the provider's own code is
      // ERROR_ACCESS_DENIED.
      lastExtendedError = ExtendedError{ERROR_ACCESS_DENIED, kExtendedErrorText, kProviderName};
   }
   return answer(error);
}

/* ---- Enumeration -------------------------------------------------------------- */

struct Entry {
   DWORD scope;
   std::string local; /* empty: no local name */
   std::string remote;
   std::string provider;
};

// A copy of the connections as they stood when the enumeration was opened; those added or
// cancelled afterwards do not change it. next is the index of the first entry not handed out yet.
struct Enumeration {
   std::vector<Entry> entries;
   size_t next = 0;
};

// The handles given to callers are these pointers. A handle must be found here before it is
// dereferenced, so a closed or made-up one is merely compared. The caller holds machineMutex().
std::set<Enumeration *> &openEnumerations()
{
   static std::set<Enumeration *> *open = new std::set<Enumeration *>;
   return *open;
}

std::vector<Entry> rememberedEntries()
{
   std::vector<Entry> entries;
   // Live or not, each remembered connection is listed, so one whose remote cannot be reached
   // shows up here but not in connectedEntries.
   for (const Remembered &r : rememberedConnections()) {
      entries.push_back(
         Entry{RESOURCE_REMEMBERED, std::string(1, r.letter) + ":", r.remote, r.provider});
   }
   return entries;
}

std::vector<Entry> connectedEntries()
{
   std::vector<Entry> entries;
   Connections &c = connections();
   for (const auto &drive : c.drives) {
      entries.push_back(
         Entry{RESOURCE_CONNECTED, std::string(1, drive.first) + ":", drive.second, kProviderName});
   }
   for (const std::string &remote : c.deviceless) {
      // The empty local name ends up as a null lpLocalName in the caller's record.
      entries.push_back(Entry{RESOURCE_CONNECTED, std::string(), remote, kProviderName});
   }
   return entries;
}

size_t stringBytes(const std::string &text)
{
   // Must agree with placeString, which writes nothing for empty text and a terminator otherwise.
   // "Z:" takes 3 units or 6 bytes, and "\\srv\data" takes 11 units or 22 bytes.
   return text.empty() ? 0 : (toUtf16(text).size() + 1) * sizeof(WCHAR);
}

size_t entryBytes(const Entry &entry)
{
   return sizeof(NETRESOURCEW) + stringBytes(entry.local) + stringBytes(entry.remote) +
          stringBytes(entry.provider);
}

/* Writes text at *cursor and moves it past the terminator; null for no text. */
LPWSTR placeString(const std::string &text, BYTE **cursor)
{
   if (text.empty()) {
      return nullptr;
   }
   std::u16string units = toUtf16(text);
   LPWSTR placed = reinterpret_cast<LPWSTR>(*cursor);
   // The count is in whole units including the terminator, so the cursor stays aligned for the
   // next string whenever the buffer itself is.
   std::memcpy(placed, units.c_str(), (units.size() + 1) * sizeof(WCHAR));
   *cursor += (units.size() + 1) * sizeof(WCHAR);
   return placed;
}

/* The records first, then the strings they point at, all in the caller's buffer. */
void packEntries(const std::vector<Entry> &entries, size_t first, size_t count, BYTE *buffer)
{
   // The strings start after all the records, which leaves the records as one array the caller can
   // index. Nothing is checked against the buffer's size here: the caller must have made sure that
   // the sum of entryBytes over these entries fits.
   BYTE *cursor = buffer + count * sizeof(NETRESOURCEW);
   for (size_t i = 0; i < count; i++) {
      const Entry &entry = entries[first + i];
      NETRESOURCEW record = {};
      record.dwScope = entry.scope;
      record.dwType = RESOURCETYPE_DISK;
      record.dwDisplayType = RESOURCEDISPLAYTYPE_SHARE;
      record.dwUsage = RESOURCEUSAGE_CONNECTABLE;
      record.lpLocalName = placeString(entry.local, &cursor);
      record.lpRemoteName = placeString(entry.remote, &cursor);
      record.lpComment = nullptr;
      record.lpProvider = placeString(entry.provider, &cursor);
      // The record is built locally and copied as bytes, so the buffer need not be aligned for the
      // structure. Its pointers lead into that same buffer and hold only while it stays where it
      // is.
      std::memcpy(buffer + i * sizeof(NETRESOURCEW), &record, sizeof record);
   }
}

/* ---- Connections -------------------------------------------------------------- */

void rememberConnection(char letter, const std::string &remote, LPCWSTR userName)
{
   // RemotePath and ProviderName are what rememberedConnections reads back in a later run; the
   // key's existence is what isRemembered tests.
   standin::detail::CurrentUserKey key = networkKey(letter);
   standin::regSetString(key.root, key.subkey, "RemotePath", remote);
   /* The user name only; a password is never written anywhere. */
   standin::regSetString(key.root, key.subkey, "UserName",
                         userName != nullptr ? toUtf8(userName) : std::string());
   standin::regSetString(key.root, key.subkey, "ProviderName", kProviderName);
   standin::regSetDword(key.root, key.subkey, "ProviderType", kProviderType);
   standin::regSetDword(key.root, key.subkey, "ConnectionType", kConnectionTypeDisk);
   standin::regSetDword(key.root, key.subkey, "DeferFlags", kDeferFlags);
}

bool sameRemote(const std::string &a, const std::string &b)
{
   // Each lying under the other means that neither is deeper, so they are equal apart from case
   // and trailing backslashes.
   return standin::shell::pathIsUnder(a, b) && standin::shell::pathIsUnder(b, a);
}

DWORD addDeviceless(const std::string &remote)
{
   std::vector<std::string> &deviceless = connections().deviceless;
   // Connecting to the same remote again succeeds without a second entry, so no count is kept and
   // one cancel ends it.
   for (const std::string &existing : deviceless) {
      if (sameRemote(existing, remote)) {
         return NO_ERROR;
      }
   }
   deviceless.push_back(remote);
   return NO_ERROR;
}

DWORD cancelDeviceless(const std::string &remote)
{
   std::vector<std::string> &deviceless = connections().deviceless;
   for (auto it = deviceless.begin(); it != deviceless.end(); ++it) {
      if (sameRemote(*it, remote)) {
         // erase invalidates the iterator, so the loop has to be left at once.
         deviceless.erase(it);
         return NO_ERROR;
      }
   }
   return ERROR_NOT_CONNECTED;
}

// Gives the error without setting it; WNetAddConnection2W passes it through answer(). Nothing is
// stored until every check has passed, so a refused request leaves both the live table and the
// registry unchanged.
DWORD addConnection(const NETRESOURCEW &resource, LPCWSTR userName, DWORD flags)
{
   if (resource.dwType != RESOURCETYPE_ANY && resource.dwType != RESOURCETYPE_DISK) {
      return ERROR_BAD_DEV_TYPE;
   }
   std::string remote = toUtf8(resource.lpRemoteName);
   if (!standin::shell::isUncPath(remote)) {
      return ERROR_BAD_NET_NAME;
   }
   // Without a local name the connection is held for the run only: the flags and the user name are
   // not looked at, and nothing is written to the registry.
   if (resource.lpLocalName == nullptr || resource.lpLocalName[0] == 0) {
      return standin::shell::uncReachable(remote) ? addDeviceless(remote) : ERROR_BAD_NET_NAME;
   }
   char letter = deviceLetter(resource.lpLocalName);
   if (letter == 0) {
      return ERROR_BAD_DEVICE;
   }
   Connections &c = connections();
   // A remembered letter is taken even while its remote is unavailable. This is tested before the
   // remote, so a taken letter is reported as such even when the remote cannot be reached.
   if (localDrives().count(letter) != 0 || c.drives.count(letter) != 0 || isRemembered(letter)) {
      return ERROR_ALREADY_ASSIGNED;
   }
   if (!standin::shell::uncReachable(remote)) {
      return ERROR_BAD_NET_NAME;
   }
   c.drives[letter] = remote;
   // Without CONNECT_UPDATE_PROFILE the letter is live for this run and is not restored in the
   // next.
   if ((flags & CONNECT_UPDATE_PROFILE) != 0) {
      rememberConnection(letter, remote, userName);
   }
   return NO_ERROR;
}

DWORD cancelConnection(LPCWSTR name, DWORD flags)
{
   std::string text = toUtf8(name);
   // A UNC name ends only a connection made without a letter. A drive letter connected to the same
   // remote stays and has to be cancelled by its letter.
   if (standin::shell::isUncPath(text)) {
      return cancelDeviceless(text);
   }
   char letter = deviceLetter(name);
   if (letter == 0) {
      return ERROR_NOT_CONNECTED;
   }
   Connections &c = connections();
   bool live = c.drives.erase(letter) != 0;
   bool remembered = isRemembered(letter);
   if (!live && !remembered) {
      return ERROR_NOT_CONNECTED;
   }
   // Without CONNECT_UPDATE_PROFILE the key stays, so the letter is afterwards reported as
   // ERROR_CONNECTION_UNAVAIL and can be restored in the next run.
   if ((flags & CONNECT_UPDATE_PROFILE) != 0 && remembered) {
      standin::detail::CurrentUserKey key = networkKey(letter);
      standin::regDeleteKey(key.root, key.subkey);
   }
   return NO_ERROR;
}

/* The remote of a letter and whether it is connected now. */
DWORD connectionOf(char letter, std::string *remote)
{
   // A live connection takes precedence over the remembered one. The remote is filled in for
   // NO_ERROR and for ERROR_CONNECTION_UNAVAIL, but left untouched for ERROR_NOT_CONNECTED.
   Connections &c = connections();
   auto live = c.drives.find(letter);
   if (live != c.drives.end()) {
      *remote = live->second;
      return NO_ERROR;
   }
   standin::detail::CurrentUserKey key = networkKey(letter);
   std::optional<std::string> remembered =
      standin::regGetString(key.root, key.subkey, "RemotePath");
   if (remembered) {
      *remote = *remembered;
      return ERROR_CONNECTION_UNAVAIL;
   }
   return ERROR_NOT_CONNECTED;
}

}  // namespace

namespace standin::shell {

bool liveConnection(char letter, std::string *remote)
{
   // Callers such as PathFileExistsW already hold this mutex, which works because it is recursive.
   std::lock_guard<std::recursive_mutex> lock(detail::machineMutex());
   Connections &c = connections();
   // The table is keyed by upper-case letters, while paths may come with either case.
   auto live = c.drives.find(char(g_ascii_toupper(letter)));
   if (live == c.drives.end()) {
      return false;
   }
   *remote = live->second;
   return true;
}

}  // namespace standin::shell

extern "C" {

DWORD WINAPI WNetOpenEnumW(DWORD dwScope, DWORD dwType, DWORD, LPNETRESOURCEW, LPHANDLE lphEnum)
{
   STANDIN_FAULT_GATE("WNetOpenEnumW", injectedFailure(fault));
   if (lphEnum == nullptr) {
      return answer(ERROR_INVALID_ADDRESS);
   }
   if (dwScope != RESOURCE_REMEMBERED && dwScope != RESOURCE_CONNECTED) {
      return answer(ERROR_NOT_SUPPORTED);
   }
   if (dwType != RESOURCETYPE_ANY && dwType != RESOURCETYPE_DISK && dwType != RESOURCETYPE_PRINT) {
      return answer(ERROR_INVALID_PARAMETER);
   }
   std::lock_guard<std::recursive_mutex> lock(standin::detail::machineMutex());
   Enumeration *enumeration = new Enumeration;
   /* Every connection here is a disk; a printer enumeration finds none. */
   if (dwType != RESOURCETYPE_PRINT) {
      enumeration->entries =
         dwScope == RESOURCE_REMEMBERED ? rememberedEntries() : connectedEntries();
   }
   // From here on the set keeps the enumeration until WNetCloseEnum deletes it; enumHandleOpened
   // is matched by enumHandleClosed there.
   openEnumerations().insert(enumeration);
   standin::detail::enumHandleOpened();
   *lphEnum = enumeration;
   return NO_ERROR;
}

DWORD WINAPI WNetEnumResourceW(HANDLE hEnum, LPDWORD lpcCount, LPVOID lpBuffer,
                               LPDWORD lpBufferSize)
{
   STANDIN_FAULT_GATE("WNetEnumResourceW", injectedFailure(fault));
   std::lock_guard<std::recursive_mutex> lock(standin::detail::machineMutex());
   Enumeration *enumeration = static_cast<Enumeration *>(hEnum);
   if (openEnumerations().count(enumeration) == 0) {
      return answer(ERROR_INVALID_HANDLE);
   }
   // A null buffer is accepted with a size of zero, which lets a caller ask for the size needed
   // and get it through ERROR_MORE_DATA below.
   if (lpcCount == nullptr || lpBufferSize == nullptr ||
       (lpBuffer == nullptr && *lpBufferSize != 0)) {
      return answer(ERROR_INVALID_ADDRESS);
   }
   if (*lpcCount == 0) {
      return answer(ERROR_INVALID_PARAMETER);
   }
   const std::vector<Entry> &entries = enumeration->entries;
   // Tested before any fitting, so the end is reported even when the buffer is too small for an
   // entry. An enumeration without entries gives this on its first call.
   if (enumeration->next >= entries.size()) {
      *lpcCount = 0;
      return answer(ERROR_NO_MORE_ITEMS);
   }
   /* As many whole entries as were asked for and fit; 0xFFFFFFFF asks for all. */
   size_t count = 0;
   size_t used = 0;
   // With three entries left and room for two, count stops at 2; those are handed out with
   // NO_ERROR and the next call goes on with the third. used mirrors what packEntries will write.
   while (enumeration->next + count < entries.size() && count < *lpcCount &&
          used + entryBytes(entries[enumeration->next + count]) <= *lpBufferSize) {
      used += entryBytes(entries[enumeration->next + count]);
      count++;
   }
   // Not even the next entry fits. The size reported is for that one entry alone, and next does
   // not move, so a retry with a larger buffer gets the same entry.
   if (count == 0) {
      *lpBufferSize = DWORD(entryBytes(entries[enumeration->next]));
      return answer(ERROR_MORE_DATA);
   }
   packEntries(entries, enumeration->next, count, static_cast<BYTE *>(lpBuffer));
   enumeration->next += count;
   *lpcCount = DWORD(count);
   return NO_ERROR;
}

DWORD WINAPI WNetCloseEnum(HANDLE hEnum)
{
   // The call is counted here without the usual gate, because an injected failure must not return
   // before the enumeration is released.
   standin::detail::Fault fault = standin::detail::countCall("WNetCloseEnum");
   std::lock_guard<std::recursive_mutex> lock(standin::detail::machineMutex());
   Enumeration *enumeration = static_cast<Enumeration *>(hEnum);
   // The erase also checks the handle: a second close finds nothing and does not delete again.
   if (openEnumerations().erase(enumeration) == 0) {
      return answer(ERROR_INVALID_HANDLE);
   }
   /* Even a close that reports a failure ends the enumeration: the caller has
    * no other way to release it. */
   delete enumeration;
   standin::detail::enumHandleClosed();
   return fault ? injectedFailure(fault) : NO_ERROR;
}

DWORD WINAPI WNetAddConnection2W(LPNETRESOURCEW lpNetResource, LPCWSTR, LPCWSTR lpUserName,
                                 DWORD dwFlags)
{
   STANDIN_FAULT_GATE("WNetAddConnection2W", injectedFailure(fault));
   if (lpNetResource == nullptr) {
      return answer(ERROR_INVALID_ADDRESS);
   }
   std::lock_guard<std::recursive_mutex> lock(standin::detail::machineMutex());
   return answer(addConnection(*lpNetResource, lpUserName, dwFlags));
}

DWORD WINAPI WNetCancelConnection2W(LPCWSTR lpName, DWORD dwFlags, BOOL)
{
   STANDIN_FAULT_GATE("WNetCancelConnection2W", injectedFailure(fault));
   if (lpName == nullptr) {
      return answer(ERROR_INVALID_ADDRESS);
   }
   std::lock_guard<std::recursive_mutex> lock(standin::detail::machineMutex());
   return answer(cancelConnection(lpName, dwFlags));
}

DWORD WINAPI WNetGetConnectionW(LPCWSTR lpLocalName, LPWSTR lpRemoteName, LPDWORD lpnLength)
{
   STANDIN_FAULT_GATE("WNetGetConnectionW", injectedFailure(fault));
   // A null name gives 0 too, so it is answered with ERROR_BAD_DEVICE.
   char letter = deviceLetter(lpLocalName);
   if (letter == 0) {
      return answer(ERROR_BAD_DEVICE);
   }
   if (lpnLength == nullptr) {
      return answer(ERROR_INVALID_ADDRESS);
   }
   std::lock_guard<std::recursive_mutex> lock(standin::detail::machineMutex());
   std::string remote;
   DWORD status = connectionOf(letter, &remote);
   if (status == ERROR_NOT_CONNECTED) {
      return answer(status);
   }
   // Counted in characters with the terminator, not in bytes: 11 for "\\srv\data".
   DWORD needed = DWORD(toUtf16(remote).size() + 1);
   if (lpRemoteName == nullptr || *lpnLength < needed) {
      *lpnLength = needed;
      return answer(ERROR_MORE_DATA);
   }
   standin::shell::copyOut(remote, lpRemoteName, *lpnLength);
   // For a remembered but unavailable letter the buffer is filled and ERROR_CONNECTION_UNAVAIL is
   // still returned, so callers can use the remote in spite of the error.
   return answer(status);
}

DWORD WINAPI WNetGetLastErrorW(LPDWORD lpError, LPWSTR lpErrorBuf, DWORD nErrorBufSize,
                               LPWSTR lpNameBuf, DWORD nNameBufSize)
{
   STANDIN_FAULT_GATE("WNetGetLastErrorW", fault.error(ERROR_INVALID_ADDRESS));
   // Errors are returned directly and not through answer(), so asking for the details does not
   // itself replace the thread's last error.
   if (lpError == nullptr || lpErrorBuf == nullptr || lpNameBuf == nullptr) {
      return ERROR_INVALID_ADDRESS;
   }
   *lpError = lastExtendedError.code;
   // Texts longer than the caller's buffers are cut to fit, and the call still succeeds.
   standin::shell::copyOut(lastExtendedError.description, lpErrorBuf, nErrorBufSize);
   standin::shell::copyOut(lastExtendedError.provider, lpNameBuf, nNameBufSize);
   return NO_ERROR;
}

DWORD WINAPI GetLogicalDrives(void)
{
   STANDIN_FAULT_GATE("GetLogicalDrives", fault.zeroWithLastError(ERROR_NOT_ENOUGH_MEMORY));
   std::lock_guard<std::recursive_mutex> lock(standin::detail::machineMutex());
   DWORD mask = 0;
   for (char letter : localDrives()) {
      // Bit 0 stands for A, so both tables must hold upper-case letters. A local C and a live Z
      // give 0x4 and 0x2000000, together 0x2000004.
      mask |= DWORD(1) << (letter - 'A');
   }
   // Only live connections add a bit; a letter that is merely remembered does not appear as a
   // drive.
   for (const auto &drive : connections().drives) {
      mask |= DWORD(1) << (drive.first - 'A');
   }
   return mask;
}

} /* extern "C" */
