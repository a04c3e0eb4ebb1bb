/*
 * Redirect and restore of single shell folders, and the Windows XP redirect
 * counter.
 */
#include "tesselUsability/shellRedirect.h"

#include "otHost/supportLib.h"
#include "scoped/scopedResource.h"
#include "tesselLog/operationLog.h"
#include "tesselUsability/location.h"
#include "tesselUsability/tesselUsability.h"

#include <string.h>

#include <optional>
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

/* The length of path in UTF-16 units; none when it does not convert. */
std::optional<size_t> WideUnits(const char *path)
{
   ScopedBuffer<WCHAR> wide(
      static_cast<WCHAR *>(Unicode_GetAllocBytes(path, STRING_ENCODING_UTF16_LE)));
   if (!wide) {
      return std::nullopt;
   }
   return std::char_traits<WCHAR>::length(wide.get());
}

void SetChanged(bool *changed, bool value)
{
   if (changed != NULL) {
      *changed = value;
   }
}

/* What a stored value of the plug-in's key says right now. */
enum class Stored {
   Missing,    /* no such value, an empty one, or one that is no text */
   Present,    /* text is the value as stored */
   Unreadable, /* stored, but cannot be read now */
};

/* The three values kept for one folder. */
enum class Kept { Backup, Target, Pending };

const char *SubkeyOf(Kept kept)
{
   switch (kept) {
   case Kept::Backup:
      return TU_SHELL_BACKUP_KEY;
   case Kept::Target:
      return TU_SHELL_TARGET_KEY;
   case Kept::Pending:
      return TU_SHELL_PENDING_KEY;
   }
   return TU_SHELL_BACKUP_KEY;
}

const char *DescriptionOf(Kept kept)
{
   switch (kept) {
   case Kept::Backup:
      return "backup";
   case Kept::Target:
      return "location set";
   case Kept::Pending:
      return "location being set";
   }
   return "backup";
}

/* A value of another type than a text never becomes one: it is no value of
 * the plug-in's, and counts as missing rather than blocking the folder for
 * ever. Only a value that may read well later (access, memory) is
 * Unreadable. */
Stored ReadKept(const ShellFolderEntry *entry, Kept kept, ScopedBuffer<char> &text)
{
   TU_LOG_AS_CALLER();
   text.reset();
   LONG error =
      WinReg_GetSZEx(HKEY_CURRENT_USER, SubkeyOf(kept), entry->regValueName, 0, text.put(), NULL);
   if (error == ERROR_FILE_NOT_FOUND) {
      text.reset();
      return Stored::Missing;
   }
   if (error == ERROR_INVALID_DATA) {
      text.reset();
      TU_DEBUG("Ignoring the %s for special windows folder %s: it is not a text.\n",
               DescriptionOf(kept), entry->regValueName);
      return Stored::Missing;
   }
   if (error != ERROR_SUCCESS || !text) {
      text.reset();
      TU_DEBUG("Could not read the %s for special windows folder %s.\n", DescriptionOf(kept),
               entry->regValueName);
      return Stored::Unreadable;
   }
   if (text.get()[0] == '\0') {
      text.reset();
      return Stored::Missing;
   }
   return Stored::Present;
}

bool WriteKept(const ShellFolderEntry *entry, Kept kept, const char *text)
{
   TU_LOG_AS_CALLER();
   DWORD type = kept == Kept::Backup ? REG_EXPAND_SZ : REG_SZ;
   if (WinReg_SetSZEx(HKEY_CURRENT_USER, SubkeyOf(kept), entry->regValueName, text, type) !=
       ERROR_SUCCESS) {
      TU_DEBUG("Could not record the %s for special windows folder %s.\n", DescriptionOf(kept),
               entry->regValueName);
      return false;
   }
   return true;
}

/* Deleting a value that is not there leaves what was asked for. */
bool DeleteKept(const ShellFolderEntry *entry, Kept kept)
{
   LONG error = WinReg_DeleteValue(HKEY_CURRENT_USER, SubkeyOf(kept), entry->regValueName);
   return error == ERROR_SUCCESS || error == ERROR_FILE_NOT_FOUND;
}

/* What the plug-in's key holds for one folder: the user's own location
 * (backup), the location the plug-in set (target), and the one a redirect
 * is moving the folder to (pending), kept from before the move until the
 * target names it, so that a process that dies between the two still finds
 * the folder its own. */
struct FolderState {
   Stored backup = Stored::Missing;
   Stored target = Stored::Missing;
   Stored pending = Stored::Missing;
   ScopedBuffer<char> backupText;
   ScopedBuffer<char> targetText;
   ScopedBuffer<char> pendingText;

   bool recorded() const { return target == Stored::Present || pending == Stored::Present; }
};

/* False (after a log line) when a value cannot be read now. */
bool ReadFolderState(const ShellFolderEntry *entry, FolderState &state)
{
   state.backup = ReadKept(entry, Kept::Backup, state.backupText);
   state.target = ReadKept(entry, Kept::Target, state.targetText);
   state.pending = ReadKept(entry, Kept::Pending, state.pendingText);
   return state.backup != Stored::Unreadable && state.target != Stored::Unreadable &&
          state.pending != Stored::Unreadable;
}

/* Where a folder stands against the plug-in's records. */
enum class Ownership {
   NotOurs,
   AtTarget,  /* at the location set */
   AtPending, /* at the location being set, and not at the one set */
   Unknown,   /* a comparison could not be made now */
};

/* Whether the folder at location is where the plug-in put it: at the
 * location set or being set, with the user's own location in its backup. A
 * record without a backup says nothing of the user's location, so it makes
 * no folder the plug-in's: a folder the user puts there later is theirs. */
Ownership OwnershipOf(const FolderState &state, const char *location)
{
   if (state.backup != Stored::Present) {
      return Ownership::NotOurs;
   }
   if (state.target == Stored::Present) {
      switch (CompareLocations(location, state.targetText.get())) {
      case SamePlace::Yes:
         return Ownership::AtTarget;
      case SamePlace::Unknown:
         return Ownership::Unknown;
      case SamePlace::No:
         break;
      }
   }
   if (state.pending == Stored::Present) {
      switch (CompareLocations(location, state.pendingText.get())) {
      case SamePlace::Yes:
         return Ownership::AtPending;
      case SamePlace::Unknown:
         return Ownership::Unknown;
      case SamePlace::No:
         break;
      }
   }
   return Ownership::NotOurs;
}

/* An answer that something the question needs may keep from being given now. */
enum class Answer { Yes, No, Unknown };

/* Whether a folder lies under the default or the remembered shares root;
 * Unknown when a root the answer needs cannot be read now. */
Answer TestInShares(const char *path)
{
   TU_LOG_AS_CALLER();
   std::optional<bool> inRemembered = UncPathTestMRURootShare(path);
   if (!inRemembered) {
      TU_DEBUG("Could not read the remembered shares root.\n");
      return Answer::Unknown;
   }
   if (*inRemembered) {
      return Answer::Yes;
   }
   std::optional<bool> inDefault = UncPathTestTesselShare(path);
   if (!inDefault) {
      TU_DEBUG("Could not read the default shares root.\n");
      return Answer::Unknown;
   }
   return *inDefault ? Answer::Yes : Answer::No;
}

/* Whether the plug-in put the folder at location: by its records, or, with
 * none, by the rule of earlier versions, the roots. Redirection targets the
 * default root, which need not be the remembered one. */
Answer PutThereByThePlugin(const FolderState &state, const char *location)
{
   if (!state.recorded()) {
      return TestInShares(location);
   }
   switch (OwnershipOf(state, location)) {
   case Ownership::AtTarget:
   case Ownership::AtPending:
      return Answer::Yes;
   case Ownership::NotOurs:
      return Answer::No;
   case Ownership::Unknown:
      return Answer::Unknown;
   }
   return Answer::Unknown;
}

/* Backup and records go together: once the folder is back home, or was moved
 * by the user, none says anything any more. The records go only after the
 * backup: a backup left without them would read as one from an earlier
 * version, judged by the roots. A missing backup stops nothing. */
bool DropFolderState(const ShellFolderEntry *entry)
{
   if (!DeleteKept(entry, Kept::Backup)) {
      return false;
   }
   bool dropped = DeleteKept(entry, Kept::Target);
   return DeleteKept(entry, Kept::Pending) && dropped;
}

/* Whether the folder can be pointed at target, checked before anything is
 * written for it. */
bool CanPointAt(const ShellFolderEntry *entry, const char *target)
{
   TU_LOG_AS_CALLER();
   std::optional<size_t> units = WideUnits(target);
   if (!units) {
      TU_DEBUG("Could not set special windows folder %s.\n", entry->regValueName);
      return false;
   }
   /* A folder pointed where the classic calls cannot read it back (into a
    * buffer of MAX_PATH units, terminator included) could never be
    * redirected or restored again. */
   if (!entry->isKnownFolder() && *units >= MAX_PATH) {
      TU_DEBUG("The path for special windows folder %s is too long.\n", entry->regValueName);
      return false;
   }
   return true;
}

/* The folder's location as the user's profile stores it: the registered
 * value keeps the user's environment references, so a backup restores to
 * the same form the profile had. */
char *StoredLocation(const ShellFolderEntry *entry)
{
   TU_LOG_STEP(TUWin32BackupShellRedirKey);
   ScopedBuffer<char> path(
      ReadStoredString(HKEY_CURRENT_USER, TU_USER_SHELL_FOLDERS_KEY, entry->regValueName));
   /* An empty value names no location: a backup of it would read as none,
    * and the folder could never come back. The shell's answer is where the
    * user finds the folder. */
   if (path && path.get()[0] != '\0') {
      return path.release();
   }
   ScopedBuffer<char> current;
   if (FAILED(GetShellFolderPath(entry, current.put()))) {
      return NULL;
   }
   if (current.get()[0] == '\0') {
      TU_DEBUG("Special windows folder %s has no location to back up.\n", entry->regValueName);
      return NULL;
   }
   UnExpandInPlace(current);
   return current.release();
}

/* What the backup step decides for a folder at current. */
enum class BackupNeed {
   Keep,    /* the backup already holds the user's location */
   Write,   /* current is the user's location */
   Unknown, /* something the decision needs cannot be read now */
};

/* ownership is the folder's, OwnershipOf(state, current location). */
BackupNeed DecideBackup(const FolderState &state, Ownership ownership, const char *stored)
{
   TU_LOG_STEP(TUWin32BackupShellRedirKey);
   /* With a record: the folder where the plug-in put it keeps its backup, and
    * a second redirect must not overwrite it; anywhere else, the user moved
    * the folder since, and that location is theirs. */
   if (state.recorded()) {
      switch (ownership) {
      case Ownership::AtTarget:
      case Ownership::AtPending:
         return BackupNeed::Keep;
      case Ownership::NotOurs:
         return BackupNeed::Write;
      case Ownership::Unknown:
         return BackupNeed::Unknown;
      }
   }
   /* No record: a folder never redirected, or redirected before the record
    * was kept. Only an existing backup of a folder that still points into
    * the shares can be the user's location; without a backup the current one
    * is, wherever it is. */
   if (state.backup != Stored::Present) {
      return BackupNeed::Write;
   }
   switch (TestInShares(stored)) {
   case Answer::Yes:
      return BackupNeed::Keep;
   case Answer::No:
      return BackupNeed::Write;
   case Answer::Unknown:
      return BackupNeed::Unknown;
   }
   return BackupNeed::Unknown;
}

/* The folder's current location; false after a log line. */
bool ReadLocation(const ShellFolderEntry *entry, ScopedBuffer<char> &location)
{
   TU_LOG_AS_CALLER();
   if (FAILED(GetShellFolderPath(entry, location.put()))) {
      TU_DEBUG("Could not get special windows folder %s.\n", entry->regValueName);
      return false;
   }
   return true;
}

/* What a set call did to the folder. */
enum class Move {
   Moved,
   NotMoved,
   Unknown, /* the call failed and the folder's location cannot be read back */
};

/* Points the folder at target; the caller has checked it is not there. A
 * call that fails may still have changed the value, so the location is read
 * back before anything is taken back. */
Move MoveFolder(const ShellFolderEntry *entry, const char *target)
{
   TU_LOG_STEP(TUWin32SetShellRedir);
   if (SUCCEEDED(SetShellFolderPath(entry, target))) {
      return Move::Moved;
   }
   TU_DEBUG("Could not set special windows folder %s.\n", entry->regValueName);
   ScopedBuffer<char> location;
   if (FAILED(GetShellFolderPath(entry, location.put()))) {
      return Move::Unknown;
   }
   switch (CompareLocations(location.get(), target)) {
   case SamePlace::Yes:
      return Move::Moved;
   case SamePlace::No:
      return Move::NotMoved;
   case SamePlace::Unknown:
      return Move::Unknown;
   }
   return Move::Unknown;
}

/* Once the folder is at target, the location set names it and the one
 * being set goes. Should the first write fail, the pending value still
 * names the folder's location beside its backup. */
void SettleTarget(const ShellFolderEntry *entry, const char *target)
{
   if (WriteKept(entry, Kept::Target, target)) {
      DeleteKept(entry, Kept::Pending);
   }
}

/* What the set step finds before it writes anything. */
enum class SetPlan {
   Move,     /* the folder is elsewhere */
   AtTarget, /* the folder is at the target already */
   Failed,   /* after a log line, or a comparison that cannot be made now */
};

/* The target for share, checked, and the folder's location now (current). */
SetPlan PrepareSet(const ShellFolderEntry *entry, const char *share, ScopedBuffer<char> &target,
                   ScopedBuffer<char> &current)
{
   TU_LOG_STEP(TUWin32SetShellRedir);
   target.reset(TesselShareToUncPath(share));
   if (!target || !CanPointAt(entry, target.get())) {
      return SetPlan::Failed;
   }
   if (!ReadLocation(entry, current)) {
      return SetPlan::Failed;
   }
   switch (CompareLocations(current.get(), target.get())) {
   case SamePlace::Yes:
      return SetPlan::AtTarget;
   case SamePlace::No:
      return SetPlan::Move;
   case SamePlace::Unknown:
      return SetPlan::Failed;
   }
   return SetPlan::Failed;
}

/* Neither set call documents that it expands environment references in the
 * path it is given, so the backup is handed over in full; the system stores
 * it with the profile's references put back, as it stores every new path. */
bool SetToBackup(const ShellFolderEntry *entry, const char *backup)
{
   ScopedBuffer<char> path(ExpandLocation(backup));
   return path && SetShellFolderPath(entry, path.get()) == S_OK;
}

/* What a restore from the backup did. */
enum class Restore {
   Moved,
   AlreadyHome, /* the backup names where the folder is: only the values went */
   Failed,
};

Restore RestoreFromBackup(const ShellFolderEntry *entry, const FolderState &state,
                          const char *current)
{
   TU_LOG_AS_CALLER();
   /* A backup that names where the folder already is needs no set: the
    * folder is home, and only the values go. */
   SamePlace home = CompareLocations(current, state.backupText.get());
   if (home == SamePlace::Unknown) {
      return Restore::Failed;
   }
   if (home == SamePlace::No && !SetToBackup(entry, state.backupText.get())) {
      TU_DEBUG("Could not set special windows folder %s.\n", entry->regValueName);
      return Restore::Failed;
   }

   if (!DropFolderState(entry)) {
      TU_DEBUG("Failed to remove backup key after restoring the shell folder path\n");
   }
   return home == SamePlace::No ? Restore::Moved : Restore::AlreadyHome;
}

/* What a redirect of one folder did. */
enum class Redirect {
   Moved,
   AtTarget,     /* the folder was there already: nothing was written */
   NotMoved,     /* the set step failed, or cannot tell whether it moved the folder */
   NotAttempted, /* failed before the set step */
};

/* The redirect of one folder into share, with its backup step when
 * withBackup. The location being set is written before the folder moves
 * and the location set after it, so that at every moment some record beside
 * the backup names where the folder is: a process that dies in between, or
 * a step that fails and so does its undoing, leaves nothing a later restore
 * would take for a move by the user. A folder already at the target is left
 * as it is and nothing is written: it may be the user's own location. */
Redirect RedirectFolder(const ShellFolderEntry *entry, const char *share, bool withBackup)
{
   ScopedBuffer<char> target;
   ScopedBuffer<char> current;
   switch (PrepareSet(entry, share, target, current)) {
   case SetPlan::Move:
      break;
   case SetPlan::AtTarget:
      return Redirect::AtTarget;
   case SetPlan::Failed:
      return Redirect::NotAttempted;
   }

   FolderState state;
   if (!ReadFolderState(entry, state)) {
      return Redirect::NotAttempted;
   }
   Ownership ownership = OwnershipOf(state, current.get());
   if (ownership == Ownership::Unknown) {
      return Redirect::NotAttempted;
   }
   /* The location being set is about to name the new target: a folder found
    * only there is first recorded where it is. */
   if (ownership == Ownership::AtPending &&
       !WriteKept(entry, Kept::Target, state.pendingText.get())) {
      return Redirect::NotAttempted;
   }

   BackupNeed need = BackupNeed::Keep;
   ScopedBuffer<char> stored;
   if (withBackup) {
      stored.reset(StoredLocation(entry));
      if (!stored) {
         return Redirect::NotAttempted;
      }
      need = DecideBackup(state, ownership, stored.get());
      if (need == BackupNeed::Unknown) {
         return Redirect::NotAttempted;
      }
   }

   if (!WriteKept(entry, Kept::Pending, target.get())) {
      return Redirect::NotAttempted;
   }
   /* Without a location set, the pending one is the only record beside the
    * backup; were the backup left alone once the pending location goes, it
    * would read as state from an earlier version, judged by the roots. When
    * the user's location is being backed up, whatever backup is there is not
    * theirs (or is this redirect's own), so it goes first. */
   bool backupAlone = need == BackupNeed::Write && state.target != Stored::Present;
   auto takeBack = [&]() {
      if (!backupAlone || DeleteKept(entry, Kept::Backup)) {
         DeleteKept(entry, Kept::Pending);
      }
   };
   if (need == BackupNeed::Write && !WriteKept(entry, Kept::Backup, stored.get())) {
      takeBack();
      return Redirect::NotAttempted;
   }

   switch (MoveFolder(entry, target.get())) {
   case Move::Moved:
      SettleTarget(entry, target.get());
      return Redirect::Moved;
   case Move::NotMoved:
      takeBack();
      return Redirect::NotMoved;
   case Move::Unknown:
      /* The folder may be at either place, and the records name both. */
      return Redirect::NotMoved;
   }
   return Redirect::NotMoved;
}

}  // namespace

bool TUPlatformCanRedirectShell(void)
{
   TU_LOG_OPERATION();
   DWORD flags = 0;
   if (!GetProfileType(&flags)) {
      TU_DEBUG("Could not get the current profile type.\n");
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
   TU_LOG_OPERATION();
   /* A My Music without a registered location of its own is found below
    * Documents and would follow it into the share; pin it where it is now. */
   if (strcmp(tag, "documents") == 0) {
      TU_DEBUG("About to redirect My Documents. Check for My Music key first.\n");
      const ShellFolderEntry *music = FindShellFolder("music");
      if (music == NULL ||
          !TUWin32SetMyMusicKeyIfEnablingDocuments(music->regValueName, music->csidl)) {
         TU_DEBUG("Couldn't handle special case My Music backup\n");
         return false;
      }
   }

   const ShellFolderEntry *entry = FindShellFolder(tag);
   if (entry == NULL) {
      return false;
   }
   Redirect result = RedirectFolder(entry, share, true);
   /* The flag is written only once the set step is reached, as the caller
    * may read it after a failure. */
   if (result != Redirect::NotAttempted) {
      SetChanged(changed, result == Redirect::Moved);
   }
   if (result == Redirect::Moved) {
      TUWin32UpdateShellRedirCount(true);
   }
   return result == Redirect::Moved || result == Redirect::AtTarget;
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
   TU_LOG_OPERATION();
   FolderState state;
   if (!ReadFolderState(entry, state)) {
      return false;
   }
   ScopedBuffer<char> current;
   ScopedBuffer<char> stored(StoredLocation(entry));
   if (!stored || FAILED(GetShellFolderPath(entry, current.put()))) {
      return false;
   }
   switch (DecideBackup(state, OwnershipOf(state, current.get()), stored.get())) {
   case BackupNeed::Keep:
      return true;
   case BackupNeed::Write:
      return WriteKept(entry, Kept::Backup, stored.get());
   case BackupNeed::Unknown:
      return false;
   }
   return false;
}

/* The set step on its own: the location being set is written before the
 * folder moves and taken back when it does not. */
bool TUWin32SetShellRedir(const ShellFolderEntry *entry, const char *share, bool *changed)
{
   TU_LOG_OPERATION();
   Redirect result = RedirectFolder(entry, share, false);
   SetChanged(changed, result == Redirect::Moved);
   return result == Redirect::Moved || result == Redirect::AtTarget;
}

bool TUWin32RestoreShellRedirKey(const ShellFolderEntry *entry, bool *changed)
{
   TU_LOG_OPERATION();
   SetChanged(changed, false);

   ScopedBuffer<char> current;
   FolderState state;
   if (!ReadLocation(entry, current) || !ReadFolderState(entry, state)) {
      return false;
   }

   /* Only a folder this plug-in put where it is goes back; one the user moved
    * since stays where they put it, and its stale backup goes. While that
    * cannot be told, the backup may be all that is left of the user's
    * location: nothing changes. */
   switch (PutThereByThePlugin(state, current.get())) {
   case Answer::Yes:
      break;
   case Answer::No:
      DropFolderState(entry);
      return true;
   case Answer::Unknown:
      return false;
   }
   if (state.backup != Stored::Present) {
      return false;
   }
   Restore result = RestoreFromBackup(entry, state, current.get());
   SetChanged(changed, result == Restore::Moved);
   return result != Restore::Failed;
}

bool TUWin32SetMyMusicKeyIfEnablingDocuments(const char *valueName, int csidl)
{
   TU_LOG_OPERATION();
   ScopedBuffer<char> registered(
      ReadStoredString(HKEY_CURRENT_USER, TU_USER_SHELL_FOLDERS_KEY, valueName));
   if (registered) {
      TU_DEBUG("My Music key exists.\n");
      return true;
   }

   ScopedBuffer<char> path;
   if (FAILED(Win32U_SHGetFolderPath(NULL, csidl | CSIDL_FLAG_DONT_VERIFY, NULL, 0, path.put()))) {
      TU_DEBUG("Couldn't get a value for My Music.\n");
      return false;
   }
   TU_DEBUG("My Music shell folder path of %s\n", path.get());

   if (UncPathContainsTesselShare(path.get())) {
      TU_DEBUG("My Music points at Tessel.\n");
      return true;
   }

   UnExpandInPlace(path);
   if (WinReg_SetSZEx(HKEY_CURRENT_USER, TU_USER_SHELL_FOLDERS_KEY, valueName, path.get(),
                      REG_EXPAND_SZ) != ERROR_SUCCESS) {
      TU_DEBUG("Could not set the My Music key to %s\n", path.get());
      return false;
   }
   return true;
}

bool TUWin32CheckOsIsWinXp(bool *isXp)
{
   TU_LOG_OPERATION();
   int osType = Hostinfo_GetOSType();
   if (osType == HOSTINFO_OS_UNKNOWN) {
      TU_DEBUG("Could not get the OS type\n");
      return false;
   }
   *isXp = osType == HOSTINFO_OS_WINXP;
   return true;
}

bool TUWin32QueryShellRedirCount(DWORD *count)
{
   TU_LOG_OPERATION();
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
      TU_DEBUG("No WinXP key %s value %s\n", TU_PLUGIN_KEY, TU_REDIRECT_COUNT_VALUE);
      return false;
   }
   return true;
}

bool TUWin32UpdateShellRedirCount(bool increment)
{
   TU_LOG_OPERATION();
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
      Debug("%s:(%d) No WinXP key %s value %s\n", TU_LOG_NAME, increment ? 1 : 0, TU_PLUGIN_KEY,
            TU_REDIRECT_COUNT_VALUE);
      count = increment ? 1 : 0;
   } else {
      count = increment ? count + 1 : count - 1;
   }
   Debug("%s:(%d) Set WinXP key %s value %s to %d\n", TU_LOG_NAME, increment ? 1 : 0, TU_PLUGIN_KEY,
         TU_REDIRECT_COUNT_VALUE, (int)count);

   if (WinReg_SetDWORD(HKEY_CURRENT_USER, TU_PLUGIN_KEY, TU_REDIRECT_COUNT_VALUE, count) !=
       ERROR_SUCCESS) {
      TU_DEBUG("Could not update WinXP key %s value %s to %u\n", TU_PLUGIN_KEY,
               TU_REDIRECT_COUNT_VALUE, (unsigned int)count);
      return false;
   }
   return true;
}
