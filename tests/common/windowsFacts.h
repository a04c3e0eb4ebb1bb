/*
 * What the tests know of Windows and of the plug-in's places in the registry,
 * spelt out here instead of taken from the product's macros: a wrong product
 * constant then fails a test rather than agreeing with it.
 */
#ifndef TESSEL_TESTS_WINDOWSFACTS_H
#define TESSEL_TESTS_WINDOWSFACTS_H

namespace winfacts {

/* Under HKEY_CURRENT_USER. */
inline constexpr char kUserShellFolders[] =
   "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";
inline constexpr char kPluginKey[] = "Software\\Ostrel, Inc.\\Ostrel Tools\\Tessel Usability";
inline constexpr char kMruKey[] =
   "Software\\Ostrel, Inc.\\Ostrel Tools\\Tessel Usability\\MRU RootShare";
inline constexpr char kBackupKey[] =
   "Software\\Ostrel, Inc.\\Ostrel Tools\\Tessel Usability\\Shell Folder Backup";
inline constexpr char kTargetKey[] =
   "Software\\Ostrel, Inc.\\Ostrel Tools\\Tessel Usability\\Shell Folder Target";
inline constexpr char kRedirectCount[] = "RdrCount";
inline constexpr char kMappedDriveLetter[] = "mappedDriveLetter";

/* Under HKEY_USERS: LocalSystem's own hive, the HKEY_CURRENT_USER of the
 * service container. */
inline constexpr char kLocalSystemHive[] = ".DEFAULT";

/* Under HKEY_LOCAL_MACHINE. */
inline constexpr char kNeedRebootKey[] = "SOFTWARE\\Ostrel, Inc.\\NeedReboot";

/* The default machine's shares root, and the redirect command. */
inline constexpr char kDefaultRoot[] = "\\\\tessel-host\\Shared Folders";
inline constexpr char kRedirectCommand[] = "tesselusability.redirectshell";

inline constexpr char kDownloadsId[] = "{374DE290-123F-4565-9164-39C4925E467B}";

/* The six folders the redirect command moves. */
struct Folder {
   const char *tag;          /* the command's name for it */
   const char *valueName;    /* its "User Shell Folders" value */
   const char *profileDir;   /* where a fresh profile keeps it, below %USERPROFILE% */
   bool classic;             /* reached through a CSIDL; Downloads only as a known folder */
};

inline constexpr Folder kFolders[] = {
   {"desktop", "Desktop", "Desktop", true},
   {"pictures", "My Pictures", "Pictures", true},
   {"documents", "Personal", "Documents", true},
   {"music", "My Music", "Music", true},
   {"downloads", kDownloadsId, "Downloads", false},
   {"movies", "My Video", "Videos", true},
};

}  // namespace winfacts

#endif
