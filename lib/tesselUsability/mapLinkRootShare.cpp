/*
 * The shares root: where it lives, whether a path lies under it, the desktop
 * link to it and the drive letter mapped to it.
 */
#include "tesselUsability/mapLinkRootShare.h"

#include "mapDrive/mapDrive.h"
#include "otHost/supportLib.h"
#include "otHost/tesselHelper.h"
#include "scoped/scopedResource.h"
#include "tesselUsability/linkFileName.h"
#include "tesselUsability/location.h"
#include "tesselUsability/tesselUsability.h"

#include <string.h>

#include <string>

const char SharesFallbackRoot[] = "\\\\" TESSEL_SERVER_NAME "\\Shared Folders";

static const WCHAR MappedDriveLetterValue[] = TU_W("mappedDriveLetter");
static const WCHAR MappedDriveRootValue[] = TU_W("mappedDriveRoot");

static size_t WideLength(const WCHAR *text)
{
   return std::char_traits<WCHAR>::length(text);
}

static bool SetWideValue(HKEY key, const WCHAR *name, const WCHAR *text)
{
   DWORD bytes = DWORD((WideLength(text) + 1) * sizeof(WCHAR));
   return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE *>(text), bytes) ==
          ERROR_SUCCESS;
}

static bool WideEquals(const WCHAR *a, const WCHAR *b)
{
   size_t length = WideLength(a);
   return length == WideLength(b) && std::char_traits<WCHAR>::compare(a, b, length) == 0;
}

/* ---- Roots ---------------------------------------------------------------- */

/* A remembered root that reads as empty (stored so, or its data unreadable)
 * names no connection and no folder: it counts as none. */
static bool IsRoot(const WCHAR *root)
{
   return root != NULL && root[0] != 0;
}

WCHAR *GetSharesDefaultRootPathW(void)
{
   ScopedSharesRoot root;
   if (!TesselHlpr_QuerySharesDefaultRootPath(root.put())) {
      Debug("%s: Unable to get TESSEL Default Root Path.\n", "GetSharesDefaultRootPathW");
      return NULL;
   }
   WCHAR *rootW = static_cast<WCHAR *>(Unicode_GetAllocBytes(root.get(), STRING_ENCODING_UTF16_LE));
   if (rootW == NULL) {
      Debug("%s: Unable to convert TESSEL Default Root Path to UTF16.\n",
            "GetSharesDefaultRootPathW");
   }
   return rootW;
}

WCHAR *GetSharesMRURootPathW(void)
{
   ScopedKey key;
   if (RegOpenKeyExW(HKEY_CURRENT_USER, TU_MRU_ROOT_KEY_W, 0, KEY_QUERY_VALUE, key.put()) !=
       ERROR_SUCCESS) {
      Debug("%s: Failed to open registry key %S, err = %d\n", "GetSharesMRURootPathW",
            TU_MRU_ROOT_KEY_W, (int)GetLastError());
      return NULL;
   }

   DWORD size = 0;
   if (RegQueryValueExW(key.get(), NULL, NULL, NULL, NULL, &size) != ERROR_SUCCESS) {
      Debug("%s: Failed to query size of registry key %S, err = %d\n", "GetSharesMRURootPathW",
            TU_MRU_ROOT_KEY_W, (int)GetLastError());
      return NULL;
   }

   /* Whole UTF-16 units plus a terminator, so an odd byte count or data stored
    * without its terminator still reads as a terminated string. */
   size_t units = (size_t(size) + 1) / sizeof(WCHAR) + 1;
   WCHAR *buffer = static_cast<WCHAR *>(UtilSafeCalloc0(units, sizeof(WCHAR)));
   if (buffer == NULL) {
      Panic("MEM_ALLOC %s:%d \n", __FILE__, __LINE__);
   }

   DWORD dataSize = size;
   if (RegQueryValueExW(key.get(), NULL, NULL, NULL, reinterpret_cast<BYTE *>(buffer), &dataSize) !=
       ERROR_SUCCESS) {
      Debug("%s: Failed to query registry key %S, err = %d\n", "GetSharesMRURootPathW",
            TU_MRU_ROOT_KEY_W, (int)GetLastError());
   }
   return buffer;
}

/* The remembered root is written only here. */
bool SetSharesMRURootPathW(const WCHAR *root)
{
   ScopedKey key;
   if (RegCreateKeyExW(HKEY_CURRENT_USER, TU_MRU_ROOT_KEY_W, 0, NULL, REG_OPTION_NON_VOLATILE,
                       KEY_SET_VALUE, NULL, key.put(), NULL) != ERROR_SUCCESS) {
      Debug("%s: Failed to open or create registry key %S, err = %d\n", "SetSharesMRURootPathW",
            TU_MRU_ROOT_KEY_W, (int)GetLastError());
      return false;
   }

   if (!SetWideValue(key.get(), NULL, root)) {
      Debug("%s: Failed to set registry key %S to value %S, err = %d\n", "SetSharesMRURootPathW",
            TU_MRU_ROOT_KEY_W, root, (int)GetLastError());
      return false;
   }
   return true;
}

/* Case-sensitive, and with no separator required after the root: a share whose
 * name merely begins with the root's share name counts as under the root. */
bool UncPathStartsWith(const char *path, const char *root)
{
   UnicodeIndex pathLength = Unicode_LengthInCodePoints(path);
   UnicodeIndex rootLength = Unicode_LengthInCodePoints(root);
   if (rootLength > pathLength) {
      return false;
   }
   return Unicode_CompareRange(path, 0, rootLength, root, 0, rootLength, false) == 0;
}

/* Whether path lies under root: it begins with root's text (case-sensitive)
 * and the next character starts a component of its own. A share whose name
 * merely begins with the root's share name (\\server\Shared Folders2 under
 * \\server\Shared Folders) is another share, and a folder the user put there
 * must never be taken for one the plug-in moved. */
static bool LiesUnder(const char *path, const char *root)
{
   if (!UncPathStartsWith(path, root)) {
      return false;
   }
   size_t length = strlen(root);
   char next = path[length];
   bool rootEndsInSeparator = length > 0 && (root[length - 1] == '\\' || root[length - 1] == '/');
   return next == '\0' || next == '\\' || next == '/' || rootEndsInSeparator;
}

/* The test as it is, and again with the environment references of both
 * sides expanded: a root may hold one (\\server\Shared %USERNAME%), and a
 * folder's location reads back expanded while its stored value keeps the
 * reference. False when an expansion cannot be had now. */
static bool TestUnder(const char *path, const char *root, bool *contains)
{
   if (LiesUnder(path, root)) {
      *contains = true;
      return true;
   }
   if (strchr(path, '%') == NULL && strchr(root, '%') == NULL) {
      *contains = false;
      return true;
   }
   ScopedBuffer<char> pathExpanded(ExpandLocation(path));
   ScopedBuffer<char> rootExpanded(ExpandLocation(root));
   if (!pathExpanded || !rootExpanded) {
      return false;
   }
   *contains = LiesUnder(pathExpanded.get(), rootExpanded.get());
   return true;
}

bool UncPathTestTesselShare(const char *path, bool *contains)
{
   ScopedSharesRoot root;
   if (!TesselHlpr_QuerySharesDefaultRootPath(root.put())) {
      return false;
   }
   return TestUnder(path, root.get(), contains);
}

bool UncPathContainsTesselShare(const char *path)
{
   bool contains = false;
   if (!UncPathTestTesselShare(path, &contains)) {
      Debug("%s: Cannot get TESSEL Default Root Path.\n", "UncPathContainsTesselShare");
   }
   return contains;
}

bool UncPathContainsMRURootShare(const char *path)
{
   ScopedBuffer<char> root;
   if (WinReg_GetSZ(HKEY_CURRENT_USER, TU_MRU_ROOT_KEY, "", root.put()) != 0) {
      root.reset(UtilSafeStrdup0(SharesFallbackRoot));
   }
   return UncPathStartsWith(path, root.get());
}

bool UncPathTestMRURootShare(const char *path, bool *contains)
{
   ScopedBuffer<char> root;
   LONG error = WinReg_GetSZ(HKEY_CURRENT_USER, TU_MRU_ROOT_KEY, "", root.put());
   /* An empty root would begin every path: it counts as none stored. */
   if (error == ERROR_SUCCESS && root && root.get()[0] != '\0') {
      return TestUnder(path, root.get(), contains);
   }
   /* A root that is stored but unreadable for now (access, memory) says
    * nothing about where the shares are; the fallback root would. */
   if (error != ERROR_SUCCESS && error != ERROR_FILE_NOT_FOUND && error != ERROR_INVALID_DATA) {
      return false;
   }
   return TestUnder(path, SharesFallbackRoot, contains);
}

char *TesselShareToUncPath(const char *shareName)
{
   ScopedSharesRoot root;
   if (!TesselHlpr_ReadRegistryDefaultRootPath(root.put())) {
      Debug("%s: Cannot get TESSEL Default Root Path.\n", "TesselShareToUncPath");
      return NULL;
   }

   size_t length = strlen(shareName);
   size_t escapedSize = TesselEscape_GetSize(shareName, length);
   if (escapedSize == 0) {
      return Unicode_Format("%s\\%s", root.get(), shareName);
   }
   ScopedBuffer<char> escaped(static_cast<char *>(UtilSafeMalloc0(escapedSize + 4)));
   TesselEscape_Do(shareName, length, escapedSize + 4, escaped.get());
   return Unicode_Format("%s\\%s", root.get(), escaped.get());
}

/* ---- Desktop link --------------------------------------------------------- */

/* The all-users desktop, in a buffer of MAX_PATH units. */
static bool QueryLinkDirectory(WCHAR *path)
{
   return SUCCEEDED(
      SHGetFolderPathW(NULL, CSIDL_COMMON_DESKTOPDIRECTORY, NULL, SHGFP_TYPE_CURRENT, path));
}

/* The path of fileName on the all-users desktop, in a buffer of MAX_PATH units. */
static bool BuildLinkPath(WCHAR *path, const WCHAR *fileName)
{
   return QueryLinkDirectory(path) && PathAppendW(path, fileName) != FALSE;
}

/* The path of the link named for a display name on the all-users desktop, in a
 * buffer of MAX_PATH units: the file name is cut to what the desktop's path
 * leaves of the buffer, so that a long translation still makes a shortcut. */
static bool BuildNamedLinkPath(WCHAR *path, const WCHAR *nameW)
{
   if (!QueryLinkDirectory(path)) {
      return false;
   }
   size_t used = WideLength(path);
   /* The separator PathAppendW puts between the two, and the terminator. */
   size_t taken = used + (used > 0 && path[used - 1] == '\\' ? 0 : 1) + 1;
   if (taken >= MAX_PATH) {
      return false;
   }
   ScopedBuffer<WCHAR> linkFile(LinkFileName(nameW, MAX_PATH - taken));
   if (!linkFile) {
      return false;
   }
   return PathAppendW(path, linkFile.get()) != FALSE;
}

/* What a look at a file on the desktop found. PathFileExistsW answers FALSE
 * both for a file that is not there and for a look that failed (access
 * denied, a sharing violation); only the last error tells them apart. */
enum class FileFound {
   Present,
   Absent,
   Unknown,
};

static FileFound LookForFile(const WCHAR *path)
{
   if (PathFileExistsW(path)) {
      return FileFound::Present;
   }
   DWORD error = GetLastError();
   return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? FileFound::Absent
                                                                         : FileFound::Unknown;
}

/* True once no file is at path: a look that cannot tell is a failure, never
 * "no file". */
static bool DeleteIfPresent(const WCHAR *path)
{
   switch (LookForFile(path)) {
   case FileFound::Absent:
      return true;
   case FileFound::Present:
      return DeleteFileW(path) != FALSE;
   case FileFound::Unknown:
      return false;
   }
   return false;
}

/* Deletes the shortcut made under the default display name, whose path is
 * left in defaultPath (MAX_PATH units). */
static bool RemoveDefaultLink(WCHAR *defaultPath)
{
   return BuildLinkPath(defaultPath, DefaultLinkFileName) && DeleteIfPresent(defaultPath);
}

static bool SaveLink(const WCHAR *linkPath, const WCHAR *nameW)
{
   ScopedCom<IShellLinkW> link;
   if (FAILED(CoCreateInstance(CLSID_ShellLink, NULL, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                               link.putVoid()))) {
      return false;
   }

   ScopedBuffer<WCHAR> root(GetSharesDefaultRootPathW());
   if (!root) {
      Debug("%s: Could not get the TESSEL Default Root Path.\n", "TUPlatformLinkRootShare");
      return false;
   }

   /* A shortcut without its target would open nothing, and one without its
    * description would not carry the display name: neither is saved, and
    * nothing is remembered, as when the link cannot be saved at all. The
    * description keeps the display name as the host gave it. */
   if (FAILED(link->SetPath(root.get())) || FAILED(link->SetDescription(nameW))) {
      return false;
   }

   ScopedCom<IPersistFile> file;
   if (FAILED(link->QueryInterface(IID_IPersistFile, file.putVoid()))) {
      return false;
   }
   bool saved = file->Save(linkPath, TRUE) == S_OK;

   /* The root is remembered even when the save failed: it is the root the host
    * asked for, and later tests against the remembered root must know it. */
   SetSharesMRURootPathW(root.get());
   return saved;
}

static bool LinkRootShareW(const WCHAR *nameW)
{
   /* Everything up to the existence check runs before any COM object exists, so a
    * default shortcut that cannot be deleted, or looked for, stops the whole
    * operation. */
   WCHAR defaultPath[MAX_PATH];
   if (!RemoveDefaultLink(defaultPath)) {
      return false;
   }

   WCHAR linkPath[MAX_PATH];
   if (!BuildNamedLinkPath(linkPath, nameW)) {
      return false;
   }

   /* A name whose file is the default one, in any spelling the file system
    * takes for it (the default name, a device name, "OSTREL SHARED FOLDERS"),
    * has just had its shortcut deleted: it is made afresh, never taken for one
    * to keep. Any other file is a shortcut of its own, and an existing one is
    * left as it is; a look that cannot tell leaves the desktop alone. */
   if (!SameFilePath(linkPath, defaultPath)) {
      switch (LookForFile(linkPath)) {
      case FileFound::Present:
         return true;
      case FileFound::Unknown:
         return false;
      case FileFound::Absent:
         break;
      }
   }
   return SaveLink(linkPath, nameW);
}

/* Runs a link operation on the UTF-16 form of the display name, then releases
 * that copy keeping the last-error value and errno the operation left. */
static bool WithWideName(const char *name, bool (*operation)(const WCHAR *nameW))
{
   WCHAR *nameW = static_cast<WCHAR *>(Unicode_GetAllocBytes(name, STRING_ENCODING_UTF16_LE));
   if (nameW == NULL) {
      return false;
   }
   bool done = operation(nameW);
   ReleasePreservingErrors([nameW] { free(nameW); });
   return done;
}

bool TUPlatformLinkRootShare(const char *name)
{
   return WithWideName(name, LinkRootShareW);
}

static bool UnlinkRootShareW(const WCHAR *nameW)
{
   WCHAR linkPath[MAX_PATH];
   if (!BuildNamedLinkPath(linkPath, nameW)) {
      return false;
   }
   /* Handled only once the shortcut is gone, so the host may try again. */
   return DeleteIfPresent(linkPath);
}

bool TUPlatformUnlinkRootShare(const char *name)
{
   return WithWideName(name, UnlinkRootShareW);
}

/* ---- Root drive letter ---------------------------------------------------- */

/* What a text value of the plug-in's key holds right now. */
enum class StoredText {
   Missing, /* no such value, or an empty one */
   Present,
   WrongType,  /* not REG_SZ: no value of the plug-in's, and never becomes one */
   Unreadable, /* stored, but cannot be read now */
};

/* A REG_SZ value read whole, always terminated: whole units plus a
 * terminator, so an odd byte count or data stored without its terminator
 * still reads as a string. */
static StoredText ReadText(HKEY key, const WCHAR *name, ScopedWideString &text)
{
   DWORD type = REG_NONE;
   DWORD size = 0;
   LONG error = RegQueryValueExW(key, name, NULL, &type, NULL, &size);
   if (error == ERROR_FILE_NOT_FOUND) {
      return StoredText::Missing;
   }
   if (error != ERROR_SUCCESS) {
      return StoredText::Unreadable;
   }
   if (type != REG_SZ) {
      return StoredText::WrongType;
   }
   size_t units = (size_t(size) + 1) / sizeof(WCHAR) + 1;
   ScopedWideString buffer(static_cast<WCHAR *>(calloc(units, sizeof(WCHAR))));
   DWORD bytes = size;
   if (!buffer || RegQueryValueExW(key, name, NULL, &type, reinterpret_cast<BYTE *>(buffer.get()),
                                   &bytes) != ERROR_SUCCESS) {
      return StoredText::Unreadable;
   }
   if (type != REG_SZ) {
      return StoredText::WrongType;
   }
   if (!IsRoot(buffer.get())) {
      return StoredText::Missing;
   }
   text = std::move(buffer);
   return StoredText::Present;
}

/* The root a remembered letter was mapped to, recorded beside it, so that
 * unmap and the next map know the connection is this plug-in's whatever root
 * is remembered since (a link remembers its own). False when it is stored but
 * cannot be read now; root stays null when none is recorded (a letter written
 * before the root was kept beside it). A value of another type than REG_SZ
 * is not the plug-in's and never becomes so: it counts as none, or map and
 * unmap would fail for ever. */
static bool ReadMappedRoot(HKEY key, ScopedWideString &root, const char *caller)
{
   switch (ReadText(key, MappedDriveRootValue, root)) {
   case StoredText::Missing:
   case StoredText::Present:
      return true;
   case StoredText::WrongType:
      Debug("%s: Ignoring the root of the mapped drive letter: it is not a text.\n", caller);
      return true;
   case StoredText::Unreadable:
      return false;
   }
   return false;
}

/* The remembered root, for a letter recorded without its root: unlike
 * GetSharesMRURootPathW it tells a root that is not there from one that
 * cannot be read now, which says nothing about the letter. */
static StoredText ReadRememberedRoot(ScopedWideString &root)
{
   ScopedKey key;
   LONG error = RegOpenKeyExW(HKEY_CURRENT_USER, TU_MRU_ROOT_KEY_W, 0, KEY_QUERY_VALUE, key.put());
   if (error == ERROR_FILE_NOT_FOUND) {
      return StoredText::Missing;
   }
   if (error != ERROR_SUCCESS) {
      return StoredText::Unreadable;
   }
   return ReadText(key.get(), NULL, root);
}

/* The same, from the plug-in key, which need not exist yet. */
static bool ReadMappedRootOfPluginKey(ScopedWideString &root)
{
   ScopedKey key;
   LONG error = RegOpenKeyExW(HKEY_CURRENT_USER, TU_PLUGIN_KEY_W, 0, KEY_QUERY_VALUE, key.put());
   if (error == ERROR_FILE_NOT_FOUND) {
      return true;
   }
   return error == ERROR_SUCCESS && ReadMappedRoot(key.get(), root, "TUPlatformMapRootShare");
}

/* Records the letter of a connection this plug-in made and the root it maps;
 * the root is then remembered by the caller. Either both are recorded or
 * neither. */
static bool RememberMappedLetter(WCHAR letter, const WCHAR *root)
{
   ScopedKey key;
   if (RegCreateKeyExW(HKEY_CURRENT_USER, TU_PLUGIN_KEY_W, 0, NULL, REG_OPTION_NON_VOLATILE,
                       KEY_SET_VALUE, NULL, key.put(), NULL) != ERROR_SUCCESS) {
      Debug("%s: Could not write the drive letter to the registry\n", "TUPlatformMapRootShare");
      return false;
   }
   const WCHAR value[2] = {letter, 0};
   if (!SetWideValue(key.get(), MappedDriveRootValue, root) ||
       !SetWideValue(key.get(), MappedDriveLetterValue, value)) {
      Debug("%s: Could not write the drive letter to the registry\n", "TUPlatformMapRootShare");
      RegDeleteValueW(key.get(), MappedDriveRootValue);
      return false;
   }
   return true;
}

/* Drops the record of a letter that was never connected: the letter first,
 * so that a root left behind names no letter. */
static void ForgetMappedLetter(void)
{
   ScopedKey key;
   if (RegOpenKeyExW(HKEY_CURRENT_USER, TU_PLUGIN_KEY_W, 0, KEY_SET_VALUE, key.put()) !=
       ERROR_SUCCESS) {
      return;
   }
   if (RegDeleteValueW(key.get(), MappedDriveLetterValue) == ERROR_SUCCESS) {
      RegDeleteValueW(key.get(), MappedDriveRootValue);
   }
}

static bool UnmapMappedLetter(bool *letterStays);

/* The remembered letter, upper-cased; 0 after a log line when there is none
 * usable. Only an ASCII letter counts, and it is checked before upper-casing:
 * dotless i (U+0131) and long s (U+017F) upper-case to I and S, and unmap
 * would then answer for a drive it never mapped and forget the one it did. */
static WCHAR ReadMappedLetter(HKEY key, bool *unreadable, const char *caller)
{
   WCHAR value[16] = {0};
   DWORD size = sizeof value;
   DWORD type = REG_NONE;
   LONG error = RegQueryValueExW(key, MappedDriveLetterValue, NULL, &type,
                                 reinterpret_cast<BYTE *>(value), &size);
   if (error != ERROR_SUCCESS) {
      /* Longer data than a letter is no letter; any other failure is a
       * letter that cannot be read right now. */
      *unreadable = error != ERROR_FILE_NOT_FOUND && error != ERROR_MORE_DATA;
      return 0;
   }
   if (type != REG_SZ) {
      Debug("%s: Unexpected type for drive letter in the windows registry.\n", caller);
      return 0;
   }
   bool ascii = (value[0] >= 'A' && value[0] <= 'Z') || (value[0] >= 'a' && value[0] <= 'z');
   CharUpperBuffW(value, size / sizeof(WCHAR));
   if (!ascii || value[0] < 'A' || value[0] > 'Z') {
      Debug("%s: invalid drive letter specified\n", caller);
      return 0;
   }
   return value[0];
}

/* Whether the letter's connection names root spelled otherwise (a provider
 * may give the name back in its own case): then it is still the connection
 * the plug-in made, and spelling holds its name as the system keeps it. */
static SamePlace ConnectionIsRootSpelledOtherwise(WCHAR letter, const WCHAR *root,
                                                  ScopedWideString &spelling)
{
   WCHAR *name = NULL;
   DWORD error = MapDrive_GetConnectionName(letter, &name);
   spelling.reset(name);
   if ((error != NO_ERROR && error != ERROR_CONNECTION_UNAVAIL) || !spelling ||
       WideEquals(spelling.get(), root)) {
      return SamePlace::No;
   }
   return CompareLocationsW(spelling.get(), root);
}

/* Whether the letter this plug-in recorded maps root spelled otherwise, which
 * the enumeration, comparing names as they are, cannot see. */
static SamePlace RecordedLetterMaps(const WCHAR *root)
{
   ScopedKey key;
   LONG error = RegOpenKeyExW(HKEY_CURRENT_USER, TU_PLUGIN_KEY_W, 0, KEY_QUERY_VALUE, key.put());
   if (error == ERROR_FILE_NOT_FOUND) {
      return SamePlace::No;
   }
   if (error != ERROR_SUCCESS) {
      return SamePlace::Unknown;
   }
   bool unreadable = false;
   WCHAR letter = ReadMappedLetter(key.get(), &unreadable, "TUPlatformMapRootShare");
   if (letter == 0) {
      return unreadable ? SamePlace::Unknown : SamePlace::No;
   }
   ScopedWideString spelling;
   return ConnectionIsRootSpelledOtherwise(letter, root, spelling);
}

/* What the letter this plug-in mapped, if any, maps against root. */
enum class MappedRoot {
   None,      /* no letter of ours for another root */
   SamePlace, /* the recorded root is root spelled otherwise */
   Older,     /* another root */
   Unknown,   /* the two cannot be compared now */
};

/* By the root recorded beside the letter, compared as Windows reads
 * locations; else (a letter from before the root was kept) by the
 * remembered root, as it was then. */
static MappedRoot CompareMappedRoot(const WCHAR *root, const WCHAR *mappedRoot)
{
   if (mappedRoot != NULL) {
      if (WideEquals(mappedRoot, root)) {
         return MappedRoot::None;
      }
      switch (CompareLocationsW(mappedRoot, root)) {
      case SamePlace::Yes:
         return MappedRoot::SamePlace;
      case SamePlace::No:
         return MappedRoot::Older;
      case SamePlace::Unknown:
         return MappedRoot::Unknown;
      }
   }
   ScopedWideString remembered;
   switch (ReadRememberedRoot(remembered)) {
   case StoredText::Present:
      return WideEquals(remembered.get(), root) ? MappedRoot::None : MappedRoot::Older;
   case StoredText::Missing:
   case StoredText::WrongType:
      return MappedRoot::None;
   case StoredText::Unreadable:
      return MappedRoot::Unknown;
   }
   return MappedRoot::Unknown;
}

bool TUPlatformMapRootShare(void)
{
   ScopedWideString root(GetSharesDefaultRootPathW());
   if (!root) {
      Debug("%s: Could not get the TESSEL Default Root Path.\n", "TUPlatformMapRootShare");
      return false;
   }

   /* A letter mapped to an older root is dropped before the new root is
    * mapped; while its record cannot be read, nothing is mapped, or the old
    * letter would be left behind. */
   ScopedWideString mappedRoot;
   if (!ReadMappedRootOfPluginKey(mappedRoot)) {
      Debug("%s: Could not read the root of the mapped drive letter.\n", "TUPlatformMapRootShare");
      return false;
   }
   /* The connection is made and looked for as spelled: the same root spelled
    * otherwise is mapped as the letter already maps it, so no second letter
    * is taken for it. */
   const WCHAR *connectTo = root.get();
   switch (CompareMappedRoot(root.get(), mappedRoot.get())) {
   case MappedRoot::None:
      break;
   case MappedRoot::SamePlace:
      connectTo = mappedRoot.get();
      break;
   case MappedRoot::Unknown:
      return false;
   case MappedRoot::Older: {
      bool oldLetterStays = false;
      UnmapMappedLetter(&oldLetterStays);
      /* Another letter now would leave the old one ours with nothing naming it. */
      if (oldLetterStays) {
         return false;
      }
      break;
   }
   }

   switch (RecordedLetterMaps(connectTo)) {
   case SamePlace::Yes:
      SetSharesMRURootPathW(root.get());
      return true;
   case SamePlace::No:
      break;
   case SamePlace::Unknown:
      return false;
   }

   WCHAR letter = 0;
   switch (MapDrive_ChooseFreeDrive(connectTo, &letter)) {
   case FreeDrive::AlreadyMapped:
      SetSharesMRURootPathW(root.get());
      return true;
   case FreeDrive::None:
      SetSharesMRURootPathW(root.get());
      return false;
   case FreeDrive::Found:
      break;
   }
   /* The letter is recorded before it is connected: a letter that cannot be
    * recorded could never be unmapped, and a process that dies in between
    * leaves the record of a letter not connected, which unmap drops, never a
    * connection of the plug-in's that nothing names. */
   if (!RememberMappedLetter(letter, connectTo)) {
      return false;
   }
   bool mapped = MapDrive_MapDrive(letter, connectTo, NULL, NULL);
   if (!mapped) {
      ForgetMappedLetter();
   }
   SetSharesMRURootPathW(root.get());
   return mapped;
}

/* Unmaps the letter this plug-in mapped; letterStays tells whether a letter
 * it mapped may still be connected with its record in place (the record or
 * the connection could not be read or cancelled), as opposed to there being
 * none, or none any more. */
static bool UnmapMappedLetter(bool *letterStays)
{
   *letterStays = false;
   ScopedKey key;
   LONG error = RegOpenKeyExW(HKEY_CURRENT_USER, TU_PLUGIN_KEY_W, 0,
                              KEY_QUERY_VALUE | KEY_SET_VALUE, key.put());
   if (error != ERROR_SUCCESS) {
      *letterStays = error != ERROR_FILE_NOT_FOUND;
      return false;
   }
   bool unreadable = false;
   WCHAR letter = ReadMappedLetter(key.get(), &unreadable, "TUPlatformUnmapRootShare");
   if (letter == 0) {
      *letterStays = unreadable;
      return false;
   }
   *letterStays = true;

   /* The letter is cancelled only while it maps the root it was mapped to,
    * so a connection the user has put on it since is left alone. */
   ScopedWideString root;
   if (!ReadMappedRoot(key.get(), root, "TUPlatformUnmapRootShare")) {
      Debug("%s: Could not read the root of the mapped drive letter.\n",
            "TUPlatformUnmapRootShare");
      return false;
   }
   /* Without a recorded root, the remembered one names the letter; while it
    * cannot be read the letter may still be ours, and is left with its record. */
   if (!root && ReadRememberedRoot(root) == StoredText::Unreadable) {
      Debug("%s: Could not read the remembered shares root.\n", "TUPlatformUnmapRootShare");
      return false;
   }
   if (!root) {
      root.reset(GetSharesDefaultRootPathW());
   }
   if (!root) {
      Debug("%s: Could not get the TESSEL Default Root Path.\n", "TUPlatformUnmapRootShare");
      return false;
   }

   /* The connection the plug-in made, given back spelled otherwise, is still
    * its own: it is cancelled as the system names it. */
   ScopedWideString spelling;
   switch (ConnectionIsRootSpelledOtherwise(letter, root.get(), spelling)) {
   case SamePlace::Yes:
      root = std::move(spelling);
      break;
   case SamePlace::No:
      break;
   case SamePlace::Unknown:
      return false;
   }

   bool pointsElsewhere = false;
   bool unmapped =
      MapDrive_UnmapDriveWithUncPath(letter, true, false, root.get(), &pointsElsewhere);
   if (!pointsElsewhere && !unmapped) {
      return false;
   }
   /* Cancelled, or the user's own now: no letter of ours is left either way. */
   *letterStays = false;
   if (RegDeleteValueW(key.get(), MappedDriveLetterValue) != ERROR_SUCCESS) {
      Debug("%s: Could not delete the drive letter key from the registry.\n",
            "TUPlatformUnmapRootShare");
      return unmapped;
   }
   RegDeleteValueW(key.get(), MappedDriveRootValue);
   return unmapped;
}

bool TUPlatformUnmapRootShare(void)
{
   bool letterStays = false;
   return UnmapMappedLetter(&letterStays);
}
