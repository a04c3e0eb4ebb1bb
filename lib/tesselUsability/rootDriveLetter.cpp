/*
 * The root drive letter: the highest free letter mapped to the default root
 * as a remembered connection, recorded with its root in the plug-in's key,
 * and cancelled only while it is still the plug-in's.
 */
#include "tesselUsability/rootDriveLetter.h"

#include "mapDrive/mapDrive.h"
#include "otHost/supportLib.h"
#include "scoped/scopedResource.h"
#include "tesselLog/operationLog.h"
#include "tesselUsability/location.h"
#include "tesselUsability/pluginKey.h"
#include "tesselUsability/registryText.h"
#include "tesselUsability/sharesRoot.h"
#include "tesselUsability/wideText.h"

static const WCHAR MappedDriveLetterValue[] = TU_W("mappedDriveLetter");
static const WCHAR MappedDriveRootValue[] = TU_W("mappedDriveRoot");

/* The root a remembered letter was mapped to, recorded beside it, so that
 * unmap and the next map know the connection is this plug-in's whatever root
 * is remembered since (a link remembers its own). False when it is stored but
 * cannot be read now; root stays null when none is recorded (a letter written
 * before the root was kept beside it). A value of another type than REG_SZ
 * is not the plug-in's and never becomes so: it counts as none, or map and
 * unmap would fail for ever. */
static StoredText ReadMappedRoot(HKEY key, ScopedWideString &root)
{
   TU_LOG_AS_CALLER();
   StoredText stored = ReadText(key, MappedDriveRootValue, root);
   if (stored == StoredText::WrongType) {
      TU_DEBUG("Ignoring the root of the mapped drive letter: it is not a text.\n");
      return StoredText::Missing;
   }
   return stored;
}

/* The same, from the plug-in key, which need not exist yet. */
static StoredText ReadMappedRootOfPluginKey(ScopedWideString &root)
{
   ScopedKey key;
   LONG error = RegOpenKeyExW(HKEY_CURRENT_USER, TU_PLUGIN_KEY_W, 0, KEY_QUERY_VALUE, key.put());
   if (error == ERROR_FILE_NOT_FOUND) {
      return StoredText::Missing;
   }
   if (error != ERROR_SUCCESS) {
      return StoredText::Unreadable;
   }
   return ReadMappedRoot(key.get(), root);
}

/* Records the letter of a connection this plug-in made and the root it maps;
 * the root is then remembered by the caller. Either both are recorded or
 * neither. */
static bool RememberMappedLetter(WCHAR letter, const WCHAR *root)
{
   TU_LOG_AS_CALLER();
   ScopedKey key;
   if (RegCreateKeyExW(HKEY_CURRENT_USER, TU_PLUGIN_KEY_W, 0, NULL, REG_OPTION_NON_VOLATILE,
                       KEY_SET_VALUE, NULL, key.put(), NULL) != ERROR_SUCCESS) {
      TU_DEBUG("Could not write the drive letter to the registry\n");
      return false;
   }
   const WCHAR value[2] = {letter, 0};
   if (!WriteText(key.get(), MappedDriveRootValue, root) ||
       !WriteText(key.get(), MappedDriveLetterValue, value)) {
      TU_DEBUG("Could not write the drive letter to the registry\n");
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

/* What unmapping the plug-in's letter left. */
enum class LetterUnmap {
   Unmapped, /* its connection was cancelled, or it was connected no more */
   NoneLeft, /* no letter of the plug-in's is left: none was recorded, or it is the user's now */
   Stays,    /* a letter of the plug-in's may still be connected, its record in place */
};

static LetterUnmap UnmapMappedLetter(void);

/* The remembered letter, as far as the plug-in's key tells it. */
struct MappedLetter {
   StoredText stored; /* Present, Missing (none usable) or Unreadable */
   WCHAR letter;      /* upper-cased, when Present */
};

/* Missing after a log line when the value is no usable letter. Only an ASCII
 * letter counts, and it is checked before upper-casing: dotless i (U+0131)
 * and long s (U+017F) upper-case to I and S, and unmap would then answer for
 * a drive it never mapped and forget the one it did. */
static MappedLetter ReadMappedLetter(HKEY key)
{
   TU_LOG_AS_CALLER();
   WCHAR value[16] = {0};
   DWORD size = sizeof value;
   DWORD type = REG_NONE;
   LONG error = RegQueryValueExW(key, MappedDriveLetterValue, NULL, &type,
                                 reinterpret_cast<BYTE *>(value), &size);
   if (error != ERROR_SUCCESS) {
      /* Longer data than a letter is no letter; any other failure is a
       * letter that cannot be read right now. */
      bool none = error == ERROR_FILE_NOT_FOUND || error == ERROR_MORE_DATA;
      return {none ? StoredText::Missing : StoredText::Unreadable, 0};
   }
   if (type != REG_SZ) {
      TU_DEBUG("Unexpected type for drive letter in the windows registry.\n");
      return {StoredText::Missing, 0};
   }
   bool ascii = (value[0] >= 'A' && value[0] <= 'Z') || (value[0] >= 'a' && value[0] <= 'z');
   CharUpperBuffW(value, size / sizeof(WCHAR));
   if (!ascii || value[0] < 'A' || value[0] > 'Z') {
      TU_DEBUG("invalid drive letter specified\n");
      return {StoredText::Missing, 0};
   }
   return {StoredText::Present, value[0]};
}

/* Whether the connection found on a letter names root spelled otherwise (a
 * provider may give the name back in its own case): then it is still the
 * connection the plug-in made, under the name the system keeps for it. */
static SamePlace IsRootSpelledOtherwise(const DriveConnection &found, const WCHAR *root)
{
   if ((found.error != NO_ERROR && found.error != ERROR_CONNECTION_UNAVAIL) || !found.remoteName ||
       WideEquals(found.remoteName.get(), root)) {
      return SamePlace::No;
   }
   return CompareLocationsW(found.remoteName.get(), root);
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
   MappedLetter mapped = ReadMappedLetter(key.get());
   if (mapped.stored == StoredText::Unreadable) {
      return SamePlace::Unknown;
   }
   if (mapped.stored != StoredText::Present) {
      return SamePlace::No;
   }
   return IsRootSpelledOtherwise(MapDrive_GetConnection(mapped.letter), root);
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
   TU_LOG_OPERATION();
   ScopedWideString root(GetSharesDefaultRootPathW());
   if (!root) {
      TU_DEBUG("Could not get the TESSEL Default Root Path.\n");
      return false;
   }

   /* A letter mapped to an older root is dropped before the new root is
    * mapped; while its record cannot be read, nothing is mapped, or the old
    * letter would be left behind. */
   ScopedWideString mappedRoot;
   if (ReadMappedRootOfPluginKey(mappedRoot) == StoredText::Unreadable) {
      TU_DEBUG("Could not read the root of the mapped drive letter.\n");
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
   case MappedRoot::Older:
      /* Another letter now would leave the old one ours with nothing naming it. */
      if (UnmapMappedLetter() == LetterUnmap::Stays) {
         return false;
      }
      break;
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

/* Unmaps the letter this plug-in mapped. It Stays while the record or the
 * connection cannot be read or cancelled. */
static LetterUnmap UnmapMappedLetter(void)
{
   /* Unmap's own work, also when a map drops the letter of an older root. */
   TU_LOG_STEP(TUPlatformUnmapRootShare);
   ScopedKey key;
   LONG error = RegOpenKeyExW(HKEY_CURRENT_USER, TU_PLUGIN_KEY_W, 0,
                              KEY_QUERY_VALUE | KEY_SET_VALUE, key.put());
   if (error != ERROR_SUCCESS) {
      return error == ERROR_FILE_NOT_FOUND ? LetterUnmap::NoneLeft : LetterUnmap::Stays;
   }
   MappedLetter mapped = ReadMappedLetter(key.get());
   if (mapped.stored != StoredText::Present) {
      return mapped.stored == StoredText::Unreadable ? LetterUnmap::Stays : LetterUnmap::NoneLeft;
   }
   WCHAR letter = mapped.letter;

   /* The letter is cancelled only while it maps the root it was mapped to,
    * so a connection the user has put on it since is left alone. */
   ScopedWideString root;
   if (ReadMappedRoot(key.get(), root) == StoredText::Unreadable) {
      TU_DEBUG("Could not read the root of the mapped drive letter.\n");
      return LetterUnmap::Stays;
   }
   /* Without a recorded root, the remembered one names the letter; while it
    * cannot be read the letter may still be ours, and is left with its record. */
   if (!root && ReadRememberedRoot(root) == StoredText::Unreadable) {
      TU_DEBUG("Could not read the remembered shares root.\n");
      return LetterUnmap::Stays;
   }
   if (!root) {
      root.reset(GetSharesDefaultRootPathW());
   }
   if (!root) {
      TU_DEBUG("Could not get the TESSEL Default Root Path.\n");
      return LetterUnmap::Stays;
   }

   /* The connection the plug-in made, given back spelled otherwise, is still
    * its own: it is cancelled as the system names it. The letter is read
    * once, for that judgement and the cancel alike. */
   DriveConnection found = MapDrive_GetConnection(letter);
   const WCHAR *connectedAs = root.get();
   switch (IsRootSpelledOtherwise(found, root.get())) {
   case SamePlace::Yes:
      connectedAs = found.remoteName.get();
      break;
   case SamePlace::No:
      break;
   case SamePlace::Unknown:
      return LetterUnmap::Stays;
   }

   /* A read that failed is not the last word on the letter: the unmap reads
    * it again for itself, so one failed call does not keep the letter. */
   bool readFailed = found.error != NO_ERROR && found.error != ERROR_CONNECTION_UNAVAIL &&
                     found.error != ERROR_NOT_CONNECTED;
   UnmapResult result = readFailed
                           ? MapDrive_UnmapDriveWithUncPath(letter, true, false, root.get())
                           : MapDrive_UnmapConnection(letter, found, connectedAs, true, false);
   if (result == UnmapResult::Failed) {
      return LetterUnmap::Stays;
   }
   /* Cancelled, or the user's own now: no letter of ours is left either way. */
   LetterUnmap left =
      result == UnmapResult::Unmapped ? LetterUnmap::Unmapped : LetterUnmap::NoneLeft;
   if (RegDeleteValueW(key.get(), MappedDriveLetterValue) != ERROR_SUCCESS) {
      TU_DEBUG("Could not delete the drive letter key from the registry.\n");
      return left;
   }
   RegDeleteValueW(key.get(), MappedDriveRootValue);
   return left;
}

bool TUPlatformUnmapRootShare(void)
{
   return UnmapMappedLetter() == LetterUnmap::Unmapped;
}
