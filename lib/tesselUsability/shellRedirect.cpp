/*
 * Redirect and restore of single shell folders, and the Windows XP redirect
 * counter.
 */
#include "tesselUsability/shellRedirect.h"

#include "otHost/supportLib.h"
#include "tesselUsability/scopedOwners.h"
#include "tesselUsability/tesselUsability.h"

#include <string.h>

namespace {

/* A string value read as stored (environment references left unexpanded);
 * null when the value is missing or unreadable. */
char *ReadStoredString(HKEY root, const char *subkey, const char *name)
{
   char *text = NULL;
   if (WinReg_GetSZEx(root, subkey, name, 0, &text, NULL) != ERROR_SUCCESS) {
      free(text);
      return NULL;
   }
   return text;
}

/* The path with environment references put back where the system can
 * ("C:\Users\x\Music" -> "%USERPROFILE%\Music"), or the path itself. */
void UnExpandInPlace(ScopedBuffer<char> &path)
{
   char *unexpanded = Win32U_PathUnExpandEnvStrings(path.get());
   if (unexpanded != NULL) {
      path.reset(unexpanded);
   }
}

/* True when the classic folder calls can hand path back: they return a
 * location in a buffer of MAX_PATH units, terminator included. */
bool FitsClassicFolderCalls(const char *path)
{
   ScopedBuffer<WCHAR> wide(
      static_cast<WCHAR *>(Unicode_GetAllocBytes(path, STRING_ENCODING_UTF16_LE)));
   if (!wide) {
      return false;
   }
   size_t units = 0;
   while (wide.get()[units] != 0) {
      units++;
   }
   return units < MAX_PATH;
}

void SetChanged(bool *changed, bool value)
{
   if (changed != NULL) {
      *changed = value;
   }
}

}  // namespace

bool TUPlatformCanRedirectShell(void)
{
   DWORD flags = 0;
   if (!GetProfileType(&flags)) {
      Debug("%s: Could not get the current profile type.\n", "TUPlatformCanRedirectShell");
      return false;
   }
   /* A roaming profile would carry the share paths to machines without the shares. */
   if ((flags & PT_ROAMING) != 0) {
      return false;
   }

   ScopedBuffer<char> components;
   if (WinReg_GetSZ(HKEY_LOCAL_MACHINE, TU_NEED_REBOOT_KEY, "Components", components.put()) !=
          ERROR_SUCCESS ||
       !components) {
      return true;
   }
   return Unicode_FindSubstrInRange(components.get(), 0, -1, "ottessel", 0, -1) == -1;
}

bool TUPlatformRedirectShellToTessel(const char *tag, const char *share, bool *changed)
{
   /* A My Music without a registered location of its own is found below
    * Documents and would follow it into the share; pin it where it is now. */
   if (strcmp(tag, "documents") == 0) {
      Debug("%s: About to redirect My Documents. Check for My Music key first.\n",
            "TUPlatformRedirectShellToTessel");
      const ShellFolderEntry *music = FindShellFolder("music");
      if (music == NULL ||
          !TUWin32SetMyMusicKeyIfEnablingDocuments(music->regValueName, music->csidl)) {
         Debug("%s: Couldn't handle special case My Music backup\n",
               "TUPlatformRedirectShellToTessel");
         return false;
      }
   }

   const ShellFolderEntry *entry = FindShellFolder(tag);
   if (entry == NULL) {
      return false;
   }
   if (!TUWin32BackupShellRedirKey(entry)) {
      return false;
   }
   if (!TUWin32SetShellRedir(entry, share, changed)) {
      return false;
   }
   if (changed != NULL && *changed) {
      TUWin32UpdateShellRedirCount(true);
   }
   return true;
}

bool TUPlatformRestoreShell(const char *tag, bool *changed)
{
   const ShellFolderEntry *entry = FindShellFolder(tag);
   if (entry == NULL) {
      return false;
   }
   if (!TUWin32RestoreShellRedirKey(entry, changed)) {
      return false;
   }
   if (changed != NULL && *changed) {
      TUWin32UpdateShellRedirCount(false);
   }
   return true;
}

bool TUWin32BackupShellRedirKey(const ShellFolderEntry *entry)
{
   /* The registered value keeps the user's environment references, so the
    * backup restores to the same form the profile had. */
   ScopedBuffer<char> path(
      ReadStoredString(HKEY_CURRENT_USER, TU_USER_SHELL_FOLDERS_KEY, entry->regValueName));
   if (!path) {
      if (FAILED(GetShellFolderPath(entry, path.put()))) {
         return false;
      }
      UnExpandInPlace(path);
   }

   /* The backup is left alone when the folder already points into the shares,
    * so a second redirect cannot overwrite the user's real location. While the
    * remembered root cannot be read, a folder under it cannot be told from
    * one that is not: nothing is written and the folder is not moved. */
   bool inShares = UncPathContainsTesselShare(path.get());
   if (!inShares && !UncPathTestMRURootShare(path.get(), &inShares)) {
      Debug("%s: Could not read the remembered shares root.\n", "TUWin32BackupShellRedirKey");
      return false;
   }
   if (inShares) {
      return true;
   }
   return WinReg_SetSZEx(HKEY_CURRENT_USER, TU_SHELL_BACKUP_KEY, entry->regValueName,
                         path.get(), REG_EXPAND_SZ) == ERROR_SUCCESS;
}

bool TUWin32SetShellRedir(const ShellFolderEntry *entry, const char *share, bool *changed)
{
   SetChanged(changed, false);

   ScopedBuffer<char> current;
   if (FAILED(GetShellFolderPath(entry, current.put()))) {
      Debug("%s: Could not get special windows folder %s.\n", "TUWin32SetShellRedir",
            entry->regValueName);
      return false;
   }

   ScopedBuffer<char> target(TesselShareToUncPath(share));
   if (!target) {
      return false;
   }
   if (Unicode_CompareRange(current.get(), 0, -1, target.get(), 0, -1, false) == 0) {
      return true;
   }

   /* A folder pointed where the classic calls cannot read it back could never
    * be redirected or restored again. */
   if (!entry->isKnownFolder && !FitsClassicFolderCalls(target.get())) {
      Debug("%s: The path for special windows folder %s is too long.\n", "TUWin32SetShellRedir",
            entry->regValueName);
      return false;
   }
   if (FAILED(SetShellFolderPath(entry, target.get()))) {
      Debug("%s: Could not set special windows folder %s.\n", "TUWin32SetShellRedir",
            entry->regValueName);
      return false;
   }
   SetChanged(changed, true);
   return true;
}

bool TUWin32RestoreShellRedirKey(const ShellFolderEntry *entry, bool *changed)
{
   SetChanged(changed, false);

   ScopedBuffer<char> current;
   if (FAILED(GetShellFolderPath(entry, current.put()))) {
      Debug("%s: Could not get special windows folder %s.\n", "TUWin32RestoreShellRedirKey",
            entry->regValueName);
      return false;
   }

   /* The folder was moved away from the shares since; its backup is stale.
    * While the remembered root cannot be read that cannot be told, and the
    * backup may be all that is left of the user's location: it stays. */
   bool inShares = false;
   if (!UncPathTestMRURootShare(current.get(), &inShares)) {
      Debug("%s: Could not read the remembered shares root.\n", "TUWin32RestoreShellRedirKey");
      return false;
   }
   /* Redirection targets the default root, which need not be the remembered
    * one: a folder sent there still has its backup as the only record of the
    * user's own location. */
   if (!inShares) {
      inShares = UncPathContainsTesselShare(current.get());
   }
   if (!inShares) {
      WinReg_DeleteValue(HKEY_CURRENT_USER, TU_SHELL_BACKUP_KEY, entry->regValueName);
      return true;
   }

   ScopedBuffer<char> backup(
      ReadStoredString(HKEY_CURRENT_USER, TU_SHELL_BACKUP_KEY, entry->regValueName));
   if (!backup) {
      return false;
   }

   if (SetShellFolderPath(entry, backup.get()) != S_OK) {
      Debug("%s: Could not set special windows folder %s.\n", "TUWin32RestoreShellRedirKey",
            entry->regValueName);
      return false;
   }

   if (WinReg_DeleteValue(HKEY_CURRENT_USER, TU_SHELL_BACKUP_KEY, entry->regValueName) !=
       ERROR_SUCCESS) {
      Debug("%s: Failed to remove backup key after restoring the shell folder path\n",
            "TUWin32RestoreShellRedirKey");
   }
   SetChanged(changed, true);
   return true;
}

bool TUWin32SetMyMusicKeyIfEnablingDocuments(const char *valueName, int csidl)
{
   ScopedBuffer<char> registered(
      ReadStoredString(HKEY_CURRENT_USER, TU_USER_SHELL_FOLDERS_KEY, valueName));
   if (registered) {
      Debug("%s: My Music key exists.\n", "TUWin32SetMyMusicKeyIfEnablingDocuments");
      return true;
   }

   ScopedBuffer<char> path;
   if (FAILED(Win32U_SHGetFolderPath(NULL, csidl | CSIDL_FLAG_DONT_VERIFY, NULL, 0,
                                     path.put()))) {
      Debug("%s: Couldn't get a value for My Music.\n", "TUWin32SetMyMusicKeyIfEnablingDocuments");
      return false;
   }
   Debug("%s: My Music shell folder path of %s\n", "TUWin32SetMyMusicKeyIfEnablingDocuments",
         path.get());

   if (UncPathContainsTesselShare(path.get())) {
      Debug("%s: My Music points at Tessel.\n", "TUWin32SetMyMusicKeyIfEnablingDocuments");
      return true;
   }

   UnExpandInPlace(path);
   if (WinReg_SetSZEx(HKEY_CURRENT_USER, TU_USER_SHELL_FOLDERS_KEY, valueName, path.get(),
                      REG_EXPAND_SZ) != ERROR_SUCCESS) {
      Debug("%s: Could not set the My Music key to %s\n",
            "TUWin32SetMyMusicKeyIfEnablingDocuments", path.get());
      return false;
   }
   return true;
}

bool TUWin32CheckOsIsWinXp(bool *isXp)
{
   int osType = Hostinfo_GetOSType();
   if (osType == HOSTINFO_OS_UNKNOWN) {
      Debug("%s: Could not get the OS type\n", "TUWin32CheckOsIsWinXp");
      return false;
   }
   *isXp = osType == HOSTINFO_OS_WINXP;
   return true;
}

bool TUWin32QueryShellRedirCount(DWORD *count)
{
   *count = 0;

   bool isXp = false;
   if (!TUWin32CheckOsIsWinXp(&isXp)) {
      return false;
   }
   if (!isXp) {
      return true;
   }

   if (WinReg_GetDWORD(HKEY_CURRENT_USER, TU_PLUGIN_KEY, TU_REDIRECT_COUNT_VALUE, count) !=
       ERROR_SUCCESS) {
      Debug("%s: No WinXP key %s value %s\n", "TUWin32QueryShellRedirCount", TU_PLUGIN_KEY,
            TU_REDIRECT_COUNT_VALUE);
      return false;
   }
   return true;
}

bool TUWin32UpdateShellRedirCount(bool increment)
{
   bool isXp = false;
   if (!TUWin32CheckOsIsWinXp(&isXp)) {
      return false;
   }
   if (!isXp) {
      return true;
   }

   /* The count is unsigned: a decrement from 0 wraps, as the system keeps it. */
   DWORD count = 0;
   if (!TUWin32QueryShellRedirCount(&count)) {
      Debug("%s:(%d) No WinXP key %s value %s\n", "TUWin32UpdateShellRedirCount",
            increment ? 1 : 0, TU_PLUGIN_KEY, TU_REDIRECT_COUNT_VALUE);
      count = increment ? 1 : 0;
   } else {
      count = increment ? count + 1 : count - 1;
   }
   Debug("%s:(%d) Set WinXP key %s value %s to %d\n", "TUWin32UpdateShellRedirCount",
         increment ? 1 : 0, TU_PLUGIN_KEY, TU_REDIRECT_COUNT_VALUE, (int)count);

   if (WinReg_SetDWORD(HKEY_CURRENT_USER, TU_PLUGIN_KEY, TU_REDIRECT_COUNT_VALUE, count) !=
       ERROR_SUCCESS) {
      Debug("%s: Could not update WinXP key %s value %s to %u\n", "TUWin32UpdateShellRedirCount",
            TU_PLUGIN_KEY, TU_REDIRECT_COUNT_VALUE, (unsigned int)count);
      return false;
   }
   return true;
}
