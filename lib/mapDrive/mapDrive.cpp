/*
 * Network drive mapping over the Windows network-connection calls (mpr): the
 * user's remembered drives, mapping a UNC path to the highest free letter,
 * unmapping a letter only when it still points at a given UNC path, and the
 * provider's extended error. Failures answer FALSE; nothing is retried.
 */
#include "mapDrive/mapDrive.h"

#include "otHost/supportLib.h"
#include "platform/tesselPlatform.h"
#include "scoped/scopedResource.h"
#include "tesselLog/operationLog.h"

#include <stdlib.h>

#include <utility>

namespace {

/* One NETRESOURCEW entry and the strings the provider packs behind it. */
const DWORD kEnumBufferBytes = 3000;
/* An entry whose strings do not fit is asked for again in a buffer of the size
 * the provider names, up to this; a remote name of a few thousand characters
 * is rare but real, and without it the letters after it are never seen. */
const DWORD kEnumBufferLimit = 64 * 1024;
/* Description and provider name of an extended error, in UTF-16 units. */
const DWORD kExtendedErrorUnits = 300;
/* A connection's remote name, in UTF-16 units, as first asked for; a longer
 * one is read again at the length the system names. */
const DWORD kConnectionUnits = 260;
/* A name can change between the two asks; a few tries cover that. */
const int kConnectionAttempts = 4;

const int kLetterCount = 26;

bool IsDriveLetter(WCHAR letter)
{
   return (letter >= 'A' && letter <= 'Z') || (letter >= 'a' && letter <= 'z');
}

/* The bit of a letter in a drive mask, upper or lower case alike. */
DWORD LetterBit(WCHAR letter)
{
   WCHAR upper = (letter >= 'a' && letter <= 'z') ? WCHAR(letter - 'a' + 'A') : letter;
   return DWORD(1) << (upper - 'A');
}

/* "X:" from the template "a:", for the calls that take a local device name. */
struct DeviceName {
   WCHAR units[3];
};

DeviceName MakeDeviceName(WCHAR letter)
{
   DeviceName device = {{'a', ':', 0}};
   device.units[0] = letter;
   return device;
}

bool SameString(const WCHAR *a, const WCHAR *b)
{
   while (*a != 0 && *a == *b) {
      a++;
      b++;
   }
   return *a == *b;
}

/* A local name of exactly "X:" names a drive; anything else (LPT1:, longer
 * names) adds nothing to the mask. */
bool IsDriveDevice(const WCHAR *localName)
{
   return IsDriveLetter(localName[0]) && localName[1] == ':' && localName[2] == 0;
}

/* Folds one remembered connection into the mask and tells whether it is the
 * connection asked for. A provider may report an entry without a remote name;
 * it never matches. */
bool TakeRememberedEntry(const NETRESOURCEW *entry, const WCHAR *remoteName, DWORD *mask)
{
   if (entry->lpLocalName == NULL) {
      return false;
   }
   if (mask != NULL && IsDriveDevice(entry->lpLocalName)) {
      *mask |= LetterBit(entry->lpLocalName[0]);
   }
   return remoteName != NULL && entry->lpRemoteName != NULL &&
          SameString(entry->lpRemoteName, remoteName);
}

/* The buffer entries are enumerated into: the fixed one first, a heap block
 * once an entry asked for more. */
class EnumBuffer {
public:
   EnumBuffer() = default;
   EnumBuffer(const EnumBuffer &) = delete;
   EnumBuffer &operator=(const EnumBuffer &) = delete;

   BYTE *bytes() { return grown_ ? grown_.get() : fixed_.bytes; }
   DWORD size() const { return size_; }
   const NETRESOURCEW *entry() { return reinterpret_cast<const NETRESOURCEW *>(bytes()); }

   /* False when the size asked for is no larger than what the entry already
    * had (the provider's answer cannot help) or beyond the limit. */
   bool grow(DWORD needed)
   {
      if (needed <= size_ || needed > kEnumBufferLimit) {
         return false;
      }
      /* malloc's alignment suits the entry's pointers. */
      BYTE *block = static_cast<BYTE *>(malloc(needed));
      if (block == NULL) {
         return false;
      }
      grown_.reset(block);
      size_ = needed;
      return true;
   }

private:
   /* The union keeps the bytes aligned for the entry's pointers. */
   union {
      NETRESOURCEW entry;
      BYTE bytes[kEnumBufferBytes];
   } fixed_;
   ScopedBuffer<BYTE> grown_;
   DWORD size_ = kEnumBufferBytes;
};

/* The highest letter whose bit is clear in the mask (Z before Y), or 0. */
WCHAR HighestFreeLetter(DWORD mask)
{
   for (int index = kLetterCount - 1; index >= 0; index--) {
      if ((mask & (DWORD(1) << index)) == 0) {
         return WCHAR('A' + index);
      }
   }
   return 0;
}

/* The remote name of the letter's connection, at whatever length the system
 * reports: a root the plug-in could map must be one it can unmap. Answers
 * WNetGetConnectionW's result; the name is read only for NO_ERROR and
 * ERROR_CONNECTION_UNAVAIL. */
DWORD ReadConnection(const DeviceName &device, ScopedWideString &remote)
{
   DWORD units = kConnectionUnits;
   DWORD error = ERROR_MORE_DATA;
   for (int attempt = 0; attempt < kConnectionAttempts && error == ERROR_MORE_DATA; attempt++) {
      remote.reset(static_cast<WCHAR *>(calloc(size_t(units) + 1, sizeof(WCHAR))));
      if (!remote) {
         return ERROR_NOT_ENOUGH_MEMORY;
      }
      DWORD length = units;
      error = WNetGetConnectionW(device.units, remote.get(), &length);
      /* Only a larger size can help; the same one again would loop. */
      if (error == ERROR_MORE_DATA && length <= units) {
         break;
      }
      units = length;
   }
   return error;
}

}  // namespace

namespace {

/* What the enumeration of the remembered connections found. */
enum class Remembered {
   Found,      /* a connection to the remote name, whether or not every one was seen */
   Absent,     /* every connection was seen, and none is to the remote name */
   Incomplete, /* none to the remote name among those seen before the enumeration stopped */
};

/* The enumeration behind MapDriveEnumerateNetworkDrives. */
Remembered EnumerateRemembered(const WCHAR *remoteName, DWORD *mask)
{
   TU_LOG_STEP(MapDriveEnumerateNetworkDrives);
   ScopedEnumHandle handle;
   DWORD error = WNetOpenEnumW(RESOURCE_REMEMBERED, RESOURCETYPE_DISK, 0, NULL, handle.put());
   if (error != NO_ERROR) {
      TU_LOG("Failed to enumerate drives: %d\n", (int)error);
      LogExtendedError(error);
      return Remembered::Incomplete;
   }

   EnumBuffer buffer;
   bool found = false;
   bool complete = false;
   for (;;) {
      DWORD count = 1;
      DWORD size = buffer.size();
      error = WNetEnumResourceW(handle.get(), &count, buffer.bytes(), &size);
      if (error == ERROR_NO_MORE_ITEMS) {
         complete = true;
         break;
      }
      /* The entry that did not fit is still the next one: ask again. */
      if (error == ERROR_MORE_DATA && buffer.grow(size)) {
         continue;
      }
      if (error != NO_ERROR || count != 1) {
         TU_LOG("Enumeration failed with %d %d\n", (int)error, (int)count);
         LogExtendedError(error);
         break;
      }
      if (TakeRememberedEntry(buffer.entry(), remoteName, mask)) {
         found = true;
      }
   }
   if (found) {
      return Remembered::Found;
   }
   return complete ? Remembered::Absent : Remembered::Incomplete;
}

}  // namespace

bool MapDriveEnumerateNetworkDrives(const WCHAR *remoteName, DWORD *mask)
{
   return EnumerateRemembered(remoteName, mask) == Remembered::Found;
}

FreeDrive MapDrive_ChooseFreeDrive(const WCHAR *remoteName, WCHAR *letter)
{
   /* The choosing step of MapDrive_MapToFreeDrive, whose name its line carries. */
   TU_LOG_STEP(MapDrive_MapToFreeDrive);
   /* An enumeration that stopped early cannot tell that the remote name is
    * not mapped yet, nor which letters are remembered: a new letter could be
    * a second one for the same name, or a letter the user remembers. */
   switch (EnumerateRemembered(remoteName, NULL)) {
   case Remembered::Found:
      return FreeDrive::AlreadyMapped;
   case Remembered::Incomplete:
      return FreeDrive::None;
   case Remembered::Absent:
      break;
   }

   DWORD mask = GetLogicalDrives();
   if (mask == 0) {
      TU_LOG("MapDrive_MapToFreeDrive: Failed to get free drives.\n");
      return FreeDrive::None;
   }
   /* A remembered connection holds its letter even while it is disconnected. */
   if (EnumerateRemembered(NULL, &mask) != Remembered::Absent) {
      return FreeDrive::None;
   }

   *letter = HighestFreeLetter(mask);
   return *letter != 0 ? FreeDrive::Found : FreeDrive::None;
}

bool MapDrive_MapToFreeDrive(const WCHAR *remoteName, const WCHAR *userName, const WCHAR *password,
                             WCHAR *letter, bool *newlyMapped)
{
   WCHAR chosen = 0;
   switch (MapDrive_ChooseFreeDrive(remoteName, &chosen)) {
   case FreeDrive::AlreadyMapped:
      return true;
   case FreeDrive::None:
      return false;
   case FreeDrive::Found:
      break;
   }
   if (!MapDrive_MapDrive(chosen, remoteName, userName, password)) {
      return false;
   }
   if (letter != NULL) {
      *letter = chosen;
   }
   if (newlyMapped != NULL) {
      *newlyMapped = true;
   }
   return true;
}

bool MapDrive_MapDrive(WCHAR letter, const WCHAR *remoteName, const WCHAR *userName,
                       const WCHAR *password)
{
   TU_LOG_OPERATION();
   if (!IsDriveLetter(letter)) {
      TU_LOG("invalid drive letter specified\n");
      return false;
   }

   DeviceName device = MakeDeviceName(letter);
   NETRESOURCEW resource = {};
   resource.dwType = RESOURCETYPE_DISK;
   resource.lpLocalName = device.units;
   /* The structure's fields are not const, but the call only reads them. */
   resource.lpRemoteName = const_cast<WCHAR *>(remoteName);

   /* CONNECT_UPDATE_PROFILE: the connection comes back at the next logon. */
   DWORD error = WNetAddConnection2W(&resource, password, userName, CONNECT_UPDATE_PROFILE);
   if (error == NO_ERROR) {
      return true;
   }
   if (error == ERROR_ALREADY_ASSIGNED) {
      TU_LOG("Failed to map drive '%c': drive already in use\n", (char)letter);
      return false;
   }
   TU_LOG("Failed to map drive '%c': %d\n", (char)letter, (int)error);
   LogExtendedError(error);
   return false;
}

DriveConnection MapDrive_GetConnection(WCHAR letter)
{
   DriveConnection found = {ERROR_BAD_DEVICE, ScopedWideString()};
   if (!IsDriveLetter(letter)) {
      return found;
   }
   ScopedWideString connection;
   found.error = ReadConnection(MakeDeviceName(letter), connection);
   if (found.error == NO_ERROR || found.error == ERROR_CONNECTION_UNAVAIL) {
      found.remoteName = std::move(connection);
   }
   return found;
}

UnmapResult MapDrive_UnmapDriveWithUncPath(WCHAR letter, bool updateProfile, bool force,
                                           const WCHAR *remoteName)
{
   TU_LOG_OPERATION();
   if (!IsDriveLetter(letter)) {
      TU_LOG("invalid drive letter specified\n");
      return UnmapResult::Failed;
   }
   if (remoteName == NULL) {
      TU_LOG("no remote path specified\n");
      return UnmapResult::Failed;
   }
   return MapDrive_UnmapConnection(letter, MapDrive_GetConnection(letter), remoteName,
                                   updateProfile, force);
}

UnmapResult MapDrive_UnmapConnection(WCHAR letter, const DriveConnection &found,
                                     const WCHAR *remoteName, bool updateProfile, bool force)
{
   /* A letter that is not connected has nothing left to unmap. */
   if (found.error == ERROR_NOT_CONNECTED) {
      return UnmapResult::Unmapped;
   }
   /* An unavailable connection is still remembered and still worth cancelling. */
   if (found.error != NO_ERROR && found.error != ERROR_CONNECTION_UNAVAIL) {
      return UnmapResult::Failed;
   }
   if (!SameString(found.remoteName.get(), remoteName)) {
      return UnmapResult::PointsElsewhere;
   }
   return MapDrive_UnmapDrive(letter, updateProfile, force) ? UnmapResult::Unmapped
                                                            : UnmapResult::Failed;
}

bool MapDrive_UnmapDrive(WCHAR letter, bool updateProfile, bool force)
{
   TU_LOG_OPERATION();
   if (!IsDriveLetter(letter)) {
      TU_LOG("invalid drive letter specified\n");
      return false;
   }

   DeviceName device = MakeDeviceName(letter);
   DWORD error = WNetCancelConnection2W(device.units, updateProfile ? CONNECT_UPDATE_PROFILE : 0,
                                        force ? TRUE : FALSE);
   if (error == NO_ERROR || error == ERROR_NOT_CONNECTED) {
      return true;
   }
   TU_LOG("Failed to unmap drive '%c': %d\n", (char)letter, (int)error);
   LogExtendedError(error);
   return false;
}

void LogExtendedError(DWORD error)
{
   TU_LOG_OPERATION();
   if (error != ERROR_EXTENDED_ERROR) {
      return;
   }

   DWORD code = 0;
   WCHAR description[kExtendedErrorUnits] = {};
   WCHAR provider[kExtendedErrorUnits] = {};
   DWORD result =
      WNetGetLastErrorW(&code, description, kExtendedErrorUnits, provider, kExtendedErrorUnits);
   if (result != NO_ERROR) {
      TU_LOG("failed to get extended error: %d\n", (int)result);
      return;
   }
   TU_LOG("LogNetError: extended info: %d '%S' '%S'\n", (int)code, description, provider);
}
