/*
 * Network drive mapping over the Windows network-connection calls. All strings
 * are UTF-16; letters are single units 'A' to 'Z' or 'a' to 'z'.
 */
#ifndef MAPDRIVE_MAPDRIVE_H
#define MAPDRIVE_MAPDRIVE_H

#include "platform/tesselPlatform.h"
#include "scoped/scopedResource.h"

/* TRUE when a remembered disk connection has exactly remoteName; ORs the letters
 * of all remembered drive connections into *mask. Either argument may be null. */
bool MapDriveEnumerateNetworkDrives(const WCHAR *remoteName, DWORD *mask);

/* What MapDrive_ChooseFreeDrive found for a remote name. */
enum class FreeDrive {
   AlreadyMapped, /* a remembered connection has the remote name */
   Found,         /* the highest free letter, neither in use nor remembered */
   None,          /* no letter is free, or not every connection could be listed */
};

/* The letter MapDrive_MapToFreeDrive would map remoteName to, without mapping
 * it, so that a caller can record the letter before the connection exists. */
FreeDrive MapDrive_ChooseFreeDrive(const WCHAR *remoteName, WCHAR *letter);

/* Maps remoteName to the highest free letter unless it is already remembered;
 * TRUE when it is mapped afterwards. */
bool MapDrive_MapToFreeDrive(const WCHAR *remoteName, const WCHAR *userName, const WCHAR *password,
                             WCHAR *letter, bool *newlyMapped);

bool MapDrive_MapDrive(WCHAR letter, const WCHAR *remoteName, const WCHAR *userName,
                       const WCHAR *password);

/* What MapDrive_UnmapDriveWithUncPath did with a letter. */
enum class UnmapResult {
   Unmapped,        /* its connection to the remote name was cancelled, or it had none */
   PointsElsewhere, /* it is connected to another remote name, which is left alone */
   Failed,          /* the letter or its connection could not be read, or not cancelled */
};

/* Cancels the letter's connection only while it is to remoteName, compared
 * exactly. */
UnmapResult MapDrive_UnmapDriveWithUncPath(WCHAR letter, bool updateProfile, bool force,
                                           const WCHAR *remoteName);

/* What is on a letter now, as WNetGetConnectionW answers for it. */
struct DriveConnection {
   DWORD error;                 /* NO_ERROR or ERROR_CONNECTION_UNAVAIL when remoteName is set */
   ScopedWideString remoteName; /* at whatever length the name has */
};

DriveConnection MapDrive_GetConnection(WCHAR letter);

/* MapDrive_UnmapDriveWithUncPath for a letter whose connection the caller has
 * read already (found), so that it can judge the name itself first. */
UnmapResult MapDrive_UnmapConnection(WCHAR letter, const DriveConnection &found,
                                     const WCHAR *remoteName, bool updateProfile, bool force);

bool MapDrive_UnmapDrive(WCHAR letter, bool updateProfile, bool force);

/* Logs the network provider's extended error when error is ERROR_EXTENDED_ERROR. */
void LogExtendedError(DWORD error);

#endif
