/*
 * The shell folders the redirect command can move, named by short tags, and
 * access to a folder's current location. The table is constant; it answers
 * only once the frame has set up the library, which stores the two log-off
 * texts. Afterwards both are only read.
 */
#ifndef TESSELUSABILITY_SHELLFOLDERS_H
#define TESSELUSABILITY_SHELLFOLDERS_H

#include "platform/tesselPlatform.h"

struct ShellFolderEntry {
   /* A classic folder has a CSIDL; a folder that only the known-folder
    * interface knows (Downloads) has its GUID instead, and no CSIDL (-1). */
   int csidl;
   const GUID *knownFolderId;
   const char *tag;          /* the redirect command's name for the folder */
   const char *regValueName; /* value name under "User Shell Folders" and in the backup key */

   bool isKnownFolder() const { return knownFolderId != NULL; }
};

/* Where the user's profile registers its shell folder locations (HKEY_CURRENT_USER). */
#define TU_USER_SHELL_FOLDERS_KEY                                                                  \
  "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders"

/* The row whose tag equals tag exactly (case-sensitive), or null; null while
 * the library is not initialised. */
const ShellFolderEntry *FindShellFolder(const char *tag);

/* The folder's current location as a new UTF-8 string (free). */
HRESULT GetShellFolderPath(const ShellFolderEntry *entry, char **path);
HRESULT SetShellFolderPath(const ShellFolderEntry *entry, const char *path);

/* The same through the known-folder manager. */
HRESULT TUWin32GetPathForFolderId(const GUID *id, DWORD flags, char **path);
HRESULT TUWin32SetPathForFolderId(const GUID *id, DWORD flags, const char *path);

/* The log-off prompt's texts (UTF-16), null until TUPlatformInit stored them. */
const WCHAR *TUGetLogOffMessage(void);
const WCHAR *TUGetLogOffTitle(void);

#ifdef TESSEL_TEST_HOOKS
/* Frees the texts and hides the table again, as before TUPlatformInit. Test builds only. */
void TUTestResetShellFolders(void);
#endif

#endif
