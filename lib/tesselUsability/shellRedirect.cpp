/*
 * Redirect and restore of single shell folders, and the Windows XP redirect
 * counter.
 */
#include "tesselUsability/shellRedirect.h"

#include "otHost/supportLib.h"
#include "scoped/scopedResource.h"
#include "tesselUsability/tesselUsability.h"

#include <string.h>

#include <string>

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

/* The length of path in UTF-16 units; false when it does not convert. */
bool WideUnits(const char *path, size_t *units)
{
   ScopedBuffer<WCHAR> wide(
      static_cast<WCHAR *>(Unicode_GetAllocBytes(path, STRING_ENCODING_UTF16_LE)));
   if (!wide) {
      return false;
   }
   *units = std::char_traits<WCHAR>::length(wide.get());
   return true;
}

void SetChanged(bool *changed, bool value)
{
   if (changed != NULL) {
      *changed = value;
   }
}

/* What a stored value of the plug-in's key says right now. */
enum class Stored {
   Missing,    /* no such value (or an empty one) */
   Present,    /* text is the value as stored */
   Unreadable, /* stored, but cannot be read now, or not a text */
};

Stored ReadPluginValue(const char *subkey, const char *name, ScopedBuffer<char> &text)
{
   text.reset();
   LONG error = WinReg_GetSZEx(HKEY_CURRENT_USER, subkey, name, 0, text.put(), NULL);
   if (error == ERROR_FILE_NOT_FOUND) {
      text.reset();
      return Stored::Missing;
   }
   if (error != ERROR_SUCCESS || !text) {
      text.reset();
      return Stored::Unreadable;
   }
   if (text.get()[0] == '\0') {
      text.reset();
      return Stored::Missing;
   }
   return Stored::Present;
}

/* The location this plug-in last set for the folder. */
Stored ReadTarget(const ShellFolderEntry *entry, ScopedBuffer<char> &target, const char *caller)
{
   Stored stored = ReadPluginValue(TU_SHELL_TARGET_KEY, entry->regValueName, target);
   if (stored == Stored::Unreadable) {
      Debug("%s: Could not read the location set for special windows folder %s.\n", caller,
            entry->regValueName);
   }
   return stored;
}

bool SameLocation(const char *a, const char *b)
{
   return Unicode_CompareRange(a, 0, -1, b, 0, -1, false) == 0;
}

bool WriteBackup(const ShellFolderEntry *entry, const char *location)
{
   return WinReg_SetSZEx(HKEY_CURRENT_USER, TU_SHELL_BACKUP_KEY, entry->regValueName, location,
                         REG_EXPAND_SZ) == ERROR_SUCCESS;
}

/* Puts the record back as it was before a move that did not happen. */
void PutTargetBack(const ShellFolderEntry *entry, const char *previous)
{
   if (previous != NULL) {
      WinReg_SetSZEx(HKEY_CURRENT_USER, TU_SHELL_TARGET_KEY, entry->regValueName, previous, REG_SZ);
   } else {
      WinReg_DeleteValue(HKEY_CURRENT_USER, TU_SHELL_TARGET_KEY, entry->regValueName);
   }
}

/* Whether a folder with no record lies under the default or the remembered
 * shares root; false when a root the answer needs cannot be read now. */
bool TestInShares(const char *path, bool *inShares, const char *caller)
{
   *inShares = false;
   if (!UncPathTestMRURootShare(path, inShares)) {
      Debug("%s: Could not read the remembered shares root.\n", caller);
      return false;
   }
   if (*inShares) {
      return true;
   }
   if (!UncPathTestTesselShare(path, inShares)) {
      Debug("%s: Could not read the default shares root.\n", caller);
      return false;
   }
   return true;
}

/* Backup and record go together: once the folder is back home, or was moved
 * by the user, neither says anything any more. */
bool DropBackupAndTarget(const ShellFolderEntry *entry)
{
   /* The record goes only after the backup: a backup left without its record
    * would read as one from an earlier version, judged by the roots. */
   if (WinReg_DeleteValue(HKEY_CURRENT_USER, TU_SHELL_BACKUP_KEY, entry->regValueName) !=
       ERROR_SUCCESS) {
      return false;
   }
   WinReg_DeleteValue(HKEY_CURRENT_USER, TU_SHELL_TARGET_KEY, entry->regValueName);
   return true;
}

bool WriteTarget(const ShellFolderEntry *entry, const char *target, const char *caller)
{
   if (WinReg_SetSZEx(HKEY_CURRENT_USER, TU_SHELL_TARGET_KEY, entry->regValueName, target,
                      REG_SZ) != ERROR_SUCCESS) {
      Debug("%s: Could not record the location set for special windows folder %s.\n", caller,
            entry->regValueName);
      return false;
   }
   return true;
}

/* Whether the folder can be pointed at target, checked before anything is
 * written for it. */
bool CanPointAt(const ShellFolderEntry *entry, const char *target)
{
   size_t units = 0;
   if (!WideUnits(target, &units)) {
      Debug("%s: Could not set special windows folder %s.\n", "TUWin32SetShellRedir",
            entry->regValueName);
      return false;
   }
   /* A folder pointed where the classic calls cannot read it back (into a
    * buffer of MAX_PATH units, terminator included) could never be
    * redirected or restored again. */
   if (!entry->isKnownFolder && units >= MAX_PATH) {
      Debug("%s: The path for special windows folder %s is too long.\n", "TUWin32SetShellRedir",
            entry->regValueName);
      return false;
   }
   return true;
}

/* Undoes what a redirect that moved nothing wrote. The first backup goes
 * before the record: should it stay, the new record beside it still says
 * the folder is not where the plug-in put it, and a restore drops both. */
void UndoRedirect(const ShellFolderEntry *entry, const char *previous, bool firstBackup)
{
   if (firstBackup && WinReg_DeleteValue(HKEY_CURRENT_USER, TU_SHELL_BACKUP_KEY,
                                         entry->regValueName) != ERROR_SUCCESS) {
      return;
   }
   PutTargetBack(entry, previous);
}

/* Backs up the folder's location unless it is where the plug-in put it, by
 * the record as it stood before this redirect (record, recorded).
 * firstBackup tells whether this wrote the folder's first backup: there was
 * neither a record nor a backup before. */
bool BackupShellRedirKey(const ShellFolderEntry *entry, Stored record, const char *recorded,
                         bool *firstBackup)
{
   *firstBackup = false;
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

   if (record == Stored::Present) {
      ScopedBuffer<char> current;
      if (FAILED(GetShellFolderPath(entry, current.put()))) {
         return false;
      }
      /* Where this plug-in put it: the backup holds the user's own location
       * and a second redirect must not overwrite it. Anywhere else, the user
       * moved the folder since, and that location is theirs. */
      if (SameLocation(current.get(), recorded)) {
         return true;
      }
      return WriteBackup(entry, path.get());
   }

   /* No record: a folder never redirected, or redirected before the record
    * was kept. Only an existing backup of a folder that still points into
    * the shares can be the user's location; without a backup the current one
    * is, wherever it is. */
   ScopedBuffer<char> backup;
   Stored saved = ReadPluginValue(TU_SHELL_BACKUP_KEY, entry->regValueName, backup);
   if (saved == Stored::Unreadable) {
      return false;
   }
   if (saved == Stored::Present) {
      bool inShares = false;
      if (!TestInShares(path.get(), &inShares, "TUWin32BackupShellRedirKey")) {
         return false;
      }
      if (inShares) {
         return true;
      }
   }
   if (!WriteBackup(entry, path.get())) {
      return false;
   }
   *firstBackup = saved == Stored::Missing;
   return true;
}

/* Points the folder at target unless it is there already; moved tells
 * whether it now is because of this call. */
bool MoveFolder(const ShellFolderEntry *entry, const char *target, bool *moved)
{
   *moved = false;
   ScopedBuffer<char> current;
   if (FAILED(GetShellFolderPath(entry, current.put()))) {
      Debug("%s: Could not get special windows folder %s.\n", "TUWin32SetShellRedir",
            entry->regValueName);
      return false;
   }
   if (SameLocation(current.get(), target)) {
      return true;
   }

   if (FAILED(SetShellFolderPath(entry, target))) {
      Debug("%s: Could not set special windows folder %s.\n", "TUWin32SetShellRedir",
            entry->regValueName);
      return false;
   }
   *moved = true;
   return true;
}

bool RestoreFromBackup(const ShellFolderEntry *entry, bool *changed)
{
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

   if (!DropBackupAndTarget(entry)) {
      Debug("%s: Failed to remove backup key after restoring the shell folder path\n",
            "TUWin32RestoreShellRedirKey");
   }
   SetChanged(changed, true);
   return true;
}

/* What the set step starts with, wherever it runs: the target for share,
 * checked, the record as it stood (previous, record), and the new record
 * written before anything else happens. */
bool RecordTarget(const ShellFolderEntry *entry, const char *share, const char *caller,
                  ScopedBuffer<char> &target, ScopedBuffer<char> &previous, Stored *record)
{
   target.reset(TesselShareToUncPath(share));
   if (!target || !CanPointAt(entry, target.get())) {
      return false;
   }
   *record = ReadTarget(entry, previous, caller);
   if (*record == Stored::Unreadable) {
      return false;
   }
   return WriteTarget(entry, target.get(), caller);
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
   /* The record comes first, then the backup, then the move: a backup is
    * never without a record, even when a step fails and so does its undoing,
    * and a folder is never in a share the plug-in chose without the record
    * saying so. A redirect that moved nothing takes back what it wrote. */
   ScopedBuffer<char> target;
   ScopedBuffer<char> previous;
   Stored record = Stored::Missing;
   if (!RecordTarget(entry, share, "TUPlatformRedirectShellToTessel", target, previous, &record)) {
      return false;
   }
   bool firstBackup = false;
   if (!BackupShellRedirKey(entry, record, previous.get(), &firstBackup)) {
      UndoRedirect(entry, previous.get(), false);
      return false;
   }
   bool moved = false;
   bool set = MoveFolder(entry, target.get(), &moved);
   SetChanged(changed, moved);
   if (!moved) {
      UndoRedirect(entry, previous.get(), firstBackup);
   }
   if (!set) {
      return false;
   }
   if (moved) {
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
   ScopedBuffer<char> recorded;
   Stored record = ReadTarget(entry, recorded, "TUWin32BackupShellRedirKey");
   if (record == Stored::Unreadable) {
      return false;
   }
   bool firstBackup = false;
   return BackupShellRedirKey(entry, record, recorded.get(), &firstBackup);
}

/* The set step on its own: the record is written before the folder moves and
 * put back as it was when the folder does not. */
bool TUWin32SetShellRedir(const ShellFolderEntry *entry, const char *share, bool *changed)
{
   SetChanged(changed, false);
   ScopedBuffer<char> target;
   ScopedBuffer<char> previous;
   Stored record = Stored::Missing;
   if (!RecordTarget(entry, share, "TUWin32SetShellRedir", target, previous, &record)) {
      return false;
   }
   bool moved = false;
   bool set = MoveFolder(entry, target.get(), &moved);
   if (!moved) {
      PutTargetBack(entry, previous.get());
   }
   SetChanged(changed, moved);
   return set;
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

   ScopedBuffer<char> target;
   Stored record = ReadTarget(entry, target, "TUWin32RestoreShellRedirKey");
   if (record == Stored::Unreadable) {
      return false;
   }

   /* Only a folder this plug-in put where it is goes back; one the user moved
    * since stays where they put it, and its stale backup goes. */
   bool ours = record == Stored::Present && SameLocation(current.get(), target.get());

   /* No record: the rule of earlier versions, by the roots. While a root the
    * answer needs cannot be read, the backup may be all that is left of the
    * user's location: nothing changes. Redirection targets the default root,
    * which need not be the remembered one. */
   if (record == Stored::Missing &&
       !TestInShares(current.get(), &ours, "TUWin32RestoreShellRedirKey")) {
      return false;
   }
   if (!ours) {
      DropBackupAndTarget(entry);
      return true;
   }
   return RestoreFromBackup(entry, changed);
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
   if (FAILED(Win32U_SHGetFolderPath(NULL, csidl | CSIDL_FLAG_DONT_VERIFY, NULL, 0, path.put()))) {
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
      Debug("%s: Could not set the My Music key to %s\n", "TUWin32SetMyMusicKeyIfEnablingDocuments",
            path.get());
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
      Debug("%s:(%d) No WinXP key %s value %s\n", "TUWin32UpdateShellRedirCount", increment ? 1 : 0,
            TU_PLUGIN_KEY, TU_REDIRECT_COUNT_VALUE);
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
