/*
 * Redirecting one shell folder into a host share, with a backup of where it
 * was, and restoring it from that backup. On Windows XP a counter of
 * redirections is kept in the plug-in's key. TUPlatformCanRedirectShell,
 * TUPlatformRedirectShellToTessel and TUPlatformRestoreShell are declared in
 * tesselUsability.h.
 */
#ifndef TESSELUSABILITY_SHELLREDIRECT_H
#define TESSELUSABILITY_SHELLREDIRECT_H

#include "platform/tesselPlatform.h"
#include "tesselUsability/sharesRoot.h"
#include "tesselUsability/shellFolders.h"

/* Where a folder's location before redirection is kept (HKEY_CURRENT_USER),
 * one REG_EXPAND_SZ value per folder, named by its regValueName. */
#define TU_SHELL_BACKUP_KEY TU_PLUGIN_KEY "\\Shell Folder Backup"
/* The exact location this plug-in last set for each folder (HKEY_CURRENT_USER),
 * one REG_SZ value per folder, named by its regValueName. A folder found there,
 * with a backup beside it, is in a share because of the plug-in, so its backup
 * is the user's own location; a folder found anywhere else was put there by
 * the user. */
#define TU_SHELL_TARGET_KEY TU_PLUGIN_KEY "\\Shell Folder Target"
/* The location a redirect is moving each folder to, written before the move
 * and deleted once TU_SHELL_TARGET_KEY names it (REG_SZ, by regValueName): a
 * folder found there is the plug-in's as well, so a process that dies between
 * moving the folder and recording it loses nothing. */
#define TU_SHELL_PENDING_KEY TU_PLUGIN_KEY "\\Shell Folder Pending"
/* The redirect counter in TU_PLUGIN_KEY (Windows XP only). */
#define TU_REDIRECT_COUNT_VALUE "RdrCount"
/* Components waiting for a reboot (HKEY_LOCAL_MACHINE). */
#define TU_NEED_REBOOT_KEY "SOFTWARE\\Ostrel, Inc.\\NeedReboot"

bool TUWin32BackupShellRedirKey(const ShellFolderEntry *entry);
/* changed (may be null) is written on every path. */
bool TUWin32SetShellRedir(const ShellFolderEntry *entry, const char *share, bool *changed);
bool TUWin32RestoreShellRedirKey(const ShellFolderEntry *entry, bool *changed);
bool TUWin32SetMyMusicKeyIfEnablingDocuments(const char *valueName, int csidl);

bool TUWin32CheckOsIsWinXp(bool *isXp);
bool TUWin32QueryShellRedirCount(DWORD *count);
bool TUWin32UpdateShellRedirCount(bool increment);

#endif
