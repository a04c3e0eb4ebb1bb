/*
 * The user's shell folders: where each one is (User Shell Folders, with
 * environment strings, falling back to the Windows default), SHGetFolderPathW
 * and SHSetFolderPathW over them, and which folders the system refuses to
 * redirect.
 */
#include "callGate.h"
#include "driveC.h"
#include "machine.h"
#include "shellInternal.h"
#include "win32StandIn/standIn.h"

#include <glib.h>

#include <cstdio>

namespace standin::shell {

// Holds locations with their environment strings, while the key below holds them expanded;
// writeFolderPath keeps the two in step.
const char kUserShellFolders[] =
   "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";
const char kShellFolders[] =
   "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";

namespace {

// Downloads has no CSIDL, so its -1 keeps it out of folderByCsidl and only folderById finds it.
// Its null XP path makes storedLocation use the ordinary default.
const ShellFolder kFolders[] = {
   {CSIDL_DESKTOPDIRECTORY, &FOLDERID_Desktop, "Desktop", "%USERPROFILE%\\Desktop",
    "%USERPROFILE%\\Desktop"},
   {CSIDL_PERSONAL, &FOLDERID_Documents, "Personal", "%USERPROFILE%\\Documents",
    "%USERPROFILE%\\My Documents"},
   {CSIDL_MYMUSIC, &FOLDERID_Music, "My Music", "%USERPROFILE%\\Music",
    "%USERPROFILE%\\My Documents\\My Music"},
   {CSIDL_MYPICTURES, &FOLDERID_Pictures, "My Pictures", "%USERPROFILE%\\Pictures",
    "%USERPROFILE%\\My Documents\\My Pictures"},
   {CSIDL_MYVIDEO, &FOLDERID_Videos, "My Video", "%USERPROFILE%\\Videos",
    "%USERPROFILE%\\My Documents\\My Videos"},
   {-1, &FOLDERID_Downloads, "{374DE290-123F-4565-9164-39C4925E467B}", "%USERPROFILE%\\Downloads",
    nullptr},
};

/* The all-users desktop lives in the machine's half of the registry. */
const char kCommonDesktopValue[] = "Common Desktop";
// Expands to C:\Users\Public\Desktop.
const char kCommonDesktopDefault[] = "%PUBLIC%\\Desktop";

// Returns the location still unexpanded; readFolderPath expands it.
std::string storedLocation(const ShellFolder &folder, unsigned options)
{
   const char *fallback =
      machineIsXp() && folder.xpDefaultPath != nullptr ? folder.xpDefaultPath : folder.defaultPath;
   // Answered before the registry is read, so a redirected folder still reports its default.
   if ((options & kDefaultOnly) != 0) {
      return fallback;
   }
   detail::CurrentUserKey key = detail::currentUserKey(kUserShellFolders);
   std::optional<std::string> value = regGetString(key.root, key.subkey, folder.valueName);
   return value ? std::move(*value) : std::string(fallback);
}

/* Creates a missing folder when asked and checks that it exists when asked. */
HRESULT settleFolder(const std::string &path, unsigned options)
{
   // Creation comes before the check, so a folder just made passes it. Nothing is made outside
   // drive C: a missing folder elsewhere fails under kVerify and is returned as it is without it.
   if ((options & kCreate) != 0 && detail::onDriveC(path) && !windowsPathExists(path)) {
      detail::makeDriveFolders(path);
   }
   if ((options & kVerify) != 0 && !windowsPathExists(path)) {
      return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
   }
   return S_OK;
}

/* The folders that have no place in User Shell Folders of their own. */
bool fixedFolderPath(int csidl, unsigned options, std::string *path)
{
   if (csidl == CSIDL_PROFILE) {
      *path = userProfile();
      return true;
   }
   // Read from HKEY_LOCAL_MACHINE, not the user's hive. The path is only worked out here; the
   // caller passes it to settleFolder.
   if (csidl == CSIDL_COMMON_DESKTOPDIRECTORY) {
      std::optional<std::string> value =
         (options & kDefaultOnly) != 0
            ? std::nullopt
            : regGetString(HKEY_LOCAL_MACHINE, kUserShellFolders, kCommonDesktopValue);
      *path = expandEnvironment(value ? *value : std::string(kCommonDesktopDefault));
      return true;
   }
   return false;
}

// Needs the csidl with its flag bits still in place. Verification is on unless the caller turns it
// off, so CSIDL_PERSONAL with CSIDL_FLAG_CREATE gives kVerify and kCreate.
unsigned optionsOf(int csidl, DWORD flags)
{
   unsigned options = 0;
   if ((csidl & CSIDL_FLAG_DONT_VERIFY) == 0) {
      options |= kVerify;
   }
   if ((csidl & CSIDL_FLAG_CREATE) != 0) {
      options |= kCreate;
   }
   if (flags == SHGFP_TYPE_DEFAULT) {
      options |= kDefaultOnly;
   }
   return options;
}

}  // namespace

const ShellFolder *folderByCsidl(int csidl)
{
   for (const ShellFolder &folder : kFolders) {
      // The test for a negative entry keeps a caller's -1 from matching Downloads.
      if (folder.csidl >= 0 && folder.csidl == csidl) {
         return &folder;
      }
   }
   return nullptr;
}

const ShellFolder *folderById(const GUID &id)
{
   for (const ShellFolder &folder : kFolders) {
      if (*folder.id == id) {
         return &folder;
      }
   }
   return nullptr;
}

bool machineIsXp()
{
   // 5.1 is the version number of Windows XP.
   return fact("machine", "windows") == "5.1";
}

HRESULT readFolderPath(const ShellFolder &folder, unsigned options, std::string *path)
{
   std::string expanded = expandEnvironment(storedLocation(folder, options));
   // The check runs on the expanded path, and *path is left alone when it fails.
   HRESULT hr = settleFolder(expanded, options);
   if (SUCCEEDED(hr)) {
      *path = std::move(expanded);
   }
   return hr;
}

HRESULT writeFolderPath(const ShellFolder &folder, const std::string &path, bool unexpand)
{
   // Refused before anything is written, so a denied folder keeps its old location in both keys.
   if (redirectionDenied(folder)) {
      return E_ACCESSDENIED;
   }
   bool replaced = false;
   std::string stored = unexpand ? unexpandEnvironment(path, &replaced) : path;
   detail::CurrentUserKey userFolders = detail::currentUserKey(kUserShellFolders);
   detail::CurrentUserKey folders = detail::currentUserKey(kShellFolders);
   regSetString(userFolders.root, userFolders.subkey, folder.valueName, stored, REG_EXPAND_SZ);
   // Expanded from the caller's path, which may itself contain variables, since a REG_SZ value is
   // not meant to be expanded by its reader.
   regSetString(folders.root, folders.subkey, folder.valueName, expandEnvironment(path), REG_SZ);
   return S_OK;
}

std::string guidText(const GUID &id)
{
   // The text is 38 characters with braces and dashes, so it fits with its terminator.
   char text[40];
   std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                 unsigned(id.Data1), unsigned(id.Data2), unsigned(id.Data3), id.Data4[0],
                 id.Data4[1], id.Data4[2], id.Data4[3], id.Data4[4], id.Data4[5], id.Data4[6],
                 id.Data4[7]);
   return text;
}

bool redirectionDenied(const ShellFolder &folder)
{
   // SHSetFolderPathW already holds this mutex when it gets here, which works because the mutex is
   // recursive.
   std::lock_guard<std::recursive_mutex> lock(detail::machineMutex());
   std::string id = guidText(*folder.id);
   std::string csidl = folder.csidl >= 0 ? std::to_string(folder.csidl) : std::string();
   for (const std::string &denied : detail::machineRun().deniedRedirections) {
      // An entry may be the GUID text in either case or the CSIDL in decimal: "5" denies
      // CSIDL_PERSONAL.
      if (g_ascii_strcasecmp(denied.c_str(), id.c_str()) == 0 || denied == csidl) {
         return true;
      }
   }
   return false;
}

}  // namespace standin::shell

namespace standin {

// The text is stored unchecked and compared at each later redirection, so it must have one of the
// forms redirectionDenied matches: a GUID in braces or a decimal CSIDL.
void denyRedirection(const std::string &folder)
{
   std::lock_guard<std::recursive_mutex> lock(detail::machineMutex());
   detail::machineRun().deniedRedirections.push_back(folder);
}

}  // namespace standin

extern "C" {

HRESULT WINAPI SHGetFolderPathW(HWND, int csidl, HANDLE, DWORD dwFlags, LPWSTR pszPath)
{
   using namespace standin::shell;
   STANDIN_FAULT_GATE("SHGetFolderPathW", fault.hresultEmptying(pszPath, MAX_PATH));
   if (pszPath == nullptr) {
      return E_INVALIDARG;
   }
   // The error returns below leave the caller an empty string rather than old buffer contents.
   pszPath[0] = 0;
   std::lock_guard<std::recursive_mutex> lock(standin::detail::machineMutex());
   // The lookups need the bare folder number, while optionsOf reads the flags from the original
   // csidl.
   int id = csidl & ~CSIDL_FLAG_MASK;
   unsigned options = optionsOf(csidl, dwFlags);
   std::string path;
   HRESULT hr = S_OK;
   const ShellFolder *folder = folderByCsidl(id);
   if (fixedFolderPath(id, options, &path)) {
      // readFolderPath settles its folder itself; the fixed folders need it done here.
      hr = settleFolder(path, options);
   } else if (folder != nullptr) {
      hr = readFolderPath(*folder, options, &path);
   } else {
      return E_INVALIDARG;
   }
   if (FAILED(hr)) {
      return hr;
   }
   // The limit is in UTF-16 units, and for ASCII text the byte count is the same number, which
   // spares a conversion.
   size_t ascii = standin::detail::asciiLength(path);
   size_t units = ascii != std::string::npos ? ascii : standin::detail::toUtf16(path).size();
   // Equality fails too, because the terminator needs a place: with MAX_PATH at 260, 259 units are
   // the most that fit.
   if (units >= MAX_PATH) {
      return HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE);
   }
   copyOut(path, pszPath, MAX_PATH);
   return S_OK;
}

HRESULT WINAPI SHSetFolderPathW(int csidl, HANDLE, DWORD, LPCWSTR pszPath)
{
   using namespace standin::shell;
   STANDIN_FAULT_GATE("SHSetFolderPathW", fault.hresult());
   const ShellFolder *folder = folderByCsidl(csidl & ~CSIDL_FLAG_MASK);
   if (folder == nullptr || pszPath == nullptr) {
      return E_INVALIDARG;
   }
   // Held over the denial check and both registry writes, so other holders of the mutex never see
   // just one key changed.
   std::lock_guard<std::recursive_mutex> lock(standin::detail::machineMutex());
   // The flag asks for the path to be stored as given, so its absence turns unexpanding on.
   bool unexpand = (csidl & CSIDL_FLAG_DONT_UNEXPAND) == 0;
   return writeFolderPath(*folder, standin::detail::toUtf8(pszPath), unexpand);
}

} /* extern "C" */
