/*
 * The shares root: the default one, the remembered one, the fallback, and
 * whether a path lies under one of them.
 */
#include "tesselUsability/sharesRoot.h"

#include "otHost/supportLib.h"
#include "otHost/tesselHelper.h"
#include "tesselLog/operationLog.h"
#include "tesselUsability/location.h"

#include <string.h>

const char SharesFallbackRoot[] = "\\\\" TESSEL_SERVER_NAME "\\Shared Folders";

WCHAR *GetSharesDefaultRootPathW(void)
{
   TU_LOG_OPERATION();
   ScopedSharesRoot root;
   if (!TesselHlpr_QuerySharesDefaultRootPath(root.put())) {
      TU_DEBUG("Unable to get TESSEL Default Root Path.\n");
      return NULL;
   }
   WCHAR *rootW = static_cast<WCHAR *>(Unicode_GetAllocBytes(root.get(), STRING_ENCODING_UTF16_LE));
   if (rootW == NULL) {
      TU_DEBUG("Unable to convert TESSEL Default Root Path to UTF16.\n");
   }
   return rootW;
}

/* The remembered root is written only here. */
bool SetSharesMRURootPathW(const WCHAR *root)
{
   TU_LOG_OPERATION();
   ScopedKey key;
   if (RegCreateKeyExW(HKEY_CURRENT_USER, TU_MRU_ROOT_KEY_W, 0, NULL, REG_OPTION_NON_VOLATILE,
                       KEY_SET_VALUE, NULL, key.put(), NULL) != ERROR_SUCCESS) {
      TU_DEBUG("Failed to open or create registry key %S, err = %d\n", TU_MRU_ROOT_KEY_W,
               (int)GetLastError());
      return false;
   }

   if (!WriteText(key.get(), NULL, root)) {
      TU_DEBUG("Failed to set registry key %S to value %S, err = %d\n", TU_MRU_ROOT_KEY_W, root,
               (int)GetLastError());
      return false;
   }
   return true;
}

StoredText ReadRememberedRoot(ScopedWideString &root)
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
 * reference. No answer when an expansion cannot be had now. */
static std::optional<bool> TestUnder(const char *path, const char *root)
{
   if (LiesUnder(path, root)) {
      return true;
   }
   if (strchr(path, '%') == NULL && strchr(root, '%') == NULL) {
      return false;
   }
   ScopedBuffer<char> pathExpanded(ExpandLocation(path));
   ScopedBuffer<char> rootExpanded(ExpandLocation(root));
   if (!pathExpanded || !rootExpanded) {
      return std::nullopt;
   }
   return LiesUnder(pathExpanded.get(), rootExpanded.get());
}

std::optional<bool> UncPathTestTesselShare(const char *path)
{
   ScopedSharesRoot root;
   if (!TesselHlpr_QuerySharesDefaultRootPath(root.put())) {
      return std::nullopt;
   }
   return TestUnder(path, root.get());
}

bool UncPathContainsTesselShare(const char *path)
{
   TU_LOG_OPERATION();
   std::optional<bool> contains = UncPathTestTesselShare(path);
   if (!contains) {
      TU_DEBUG("Cannot get TESSEL Default Root Path.\n");
   }
   return contains.value_or(false);
}

bool UncPathContainsMRURootShare(const char *path)
{
   ScopedBuffer<char> root;
   if (WinReg_GetSZ(HKEY_CURRENT_USER, TU_MRU_ROOT_KEY, "", root.put()) != 0) {
      root.reset(UtilSafeStrdup0(SharesFallbackRoot));
   }
   return UncPathStartsWith(path, root.get());
}

std::optional<bool> UncPathTestMRURootShare(const char *path)
{
   ScopedBuffer<char> root;
   LONG error = WinReg_GetSZ(HKEY_CURRENT_USER, TU_MRU_ROOT_KEY, "", root.put());
   /* An empty root would begin every path: it counts as none stored. */
   if (error == ERROR_SUCCESS && root && root.get()[0] != '\0') {
      return TestUnder(path, root.get());
   }
   /* A root that is stored but unreadable for now (access, memory) says
    * nothing about where the shares are; the fallback root would. */
   if (error != ERROR_SUCCESS && error != ERROR_FILE_NOT_FOUND && error != ERROR_INVALID_DATA) {
      return std::nullopt;
   }
   return TestUnder(path, SharesFallbackRoot);
}

char *TesselShareToUncPath(const char *shareName)
{
   TU_LOG_OPERATION();
   ScopedSharesRoot root;
   if (!TesselHlpr_ReadRegistryDefaultRootPath(root.put())) {
      TU_DEBUG("Cannot get TESSEL Default Root Path.\n");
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
