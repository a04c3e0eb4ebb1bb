/*
 * What the shell, known-folder, ShellLink and network-connection parts of the
 * stand-in share: the user's shell folders and where their locations live in
 * the registry, environment strings, Windows paths on the simulated machine,
 * and the live network connections that give drive letters a remote.
 * All text is UTF-8.
 */
#ifndef WIN32STANDIN_SHELLINTERNAL_H
#define WIN32STANDIN_SHELLINTERNAL_H

#include "win32StandIn/windows.h"

#include <string>
#include <vector>

namespace standin::shell {

extern const char kUserShellFolders[]; /* HKCU: the locations as the user set them */
extern const char kShellFolders[];     /* HKCU: the same, expanded, for old programs */

/* A folder whose location the user can move. */
struct ShellFolder {
   int csidl; /* -1: known only by its id */
   const GUID *id;
   const char *valueName;     /* under User Shell Folders and Shell Folders */
   const char *defaultPath;   /* unexpanded, where Windows puts it for a new profile */
   const char *xpDefaultPath; /* the same on Windows XP; null: not on XP */
};

const ShellFolder *folderByCsidl(int csidl);
const ShellFolder *folderById(const GUID &id);

/* How readFolderPath treats the folder on disk. */
enum FolderPathOptions : unsigned {
   kVerify = 0x1,      /* fail when the folder does not exist */
   kCreate = 0x2,      /* create a missing folder on drive C: */
   kDefaultOnly = 0x4, /* the default location, not the user's */
};

/* The folder's expanded location; HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) when
 * it must exist and does not. */
HRESULT readFolderPath(const ShellFolder &folder, unsigned options, std::string *path);

/* Stores a new location: User Shell Folders (REG_EXPAND_SZ, with environment
 * strings put back in unless unexpand is false) and Shell Folders (REG_SZ,
 * expanded). E_ACCESSDENIED when the system denies redirecting the folder. */
HRESULT writeFolderPath(const ShellFolder &folder, const std::string &path, bool unexpand);

/* Whether standin::denyRedirection named the folder (by CSIDL or GUID text). */
bool redirectionDenied(const ShellFolder &folder);

/* "{374DE290-123F-4565-9164-39C4925E467B}" */
std::string guidText(const GUID &id);

/* Windows XP: the release the machine reports. */
bool machineIsXp();

/* ---- Environment strings ---------------------------------------------------- */

std::string expandEnvironment(const std::string &text);

/* path with the longest matching folder prefix replaced by its variable;
 * replaced is false (and path is returned) when none matches. */
std::string unexpandEnvironment(const std::string &path, bool *replaced);

/* ---- Paths on the simulated machine ------------------------------------------- */

bool isUncPath(const std::string &path);

/* Case-insensitive: path is root or lies below it, on a component boundary. */
bool pathIsUnder(const std::string &path, const std::string &root);

/* The UNC roots a connection can be made to (machine.ini network/reachable),
 * read at every call so tests can change them. */
std::vector<std::string> reachableRoots();
bool uncReachable(const std::string &path);

/* Whether a file or folder exists at the Windows path: on drive C: the
 * machine's files, on a share anything under a reachable root, on a network
 * drive letter the same through its live connection. */
bool windowsPathExists(const std::string &path);

/* Whether a path on a drive names a device instead of a file, as on Windows 10
 * and before: its last component's part before the first dot, without the
 * spaces at that part's end, is CON, PRN, AUX, NUL, COM0 to COM9 or LPT0 to
 * LPT9 (the digit may be a superscript one, two or three), in any case, in
 * any folder. "C:\Users\Public\Desktop\nul.txt.lnk" is the NUL device. */
bool namesDevice(const std::string &path);

/* The folder part of a path, without its trailing backslash ("C:\" stays). */
std::string parentPath(const std::string &path);

/* ---- Network connections -------------------------------------------------------- */

/* The remote of the live connection of a drive letter; false when none. */
bool liveConnection(char letter, std::string *remote);

/* ---- Buffers ------------------------------------------------------------------------ */

/* Copies text into a caller's buffer of cch units, terminated, cut to fit. */
void copyOut(const std::string &text, WCHAR *buffer, size_t cch);

/* A heap copy for the caller to release with CoTaskMemFree. */
LPWSTR coTaskCopy(const std::string &text);

}  // namespace standin::shell

#endif
