/*
 * What the user sees of the machine, and what must always hold of it: one
 * place for the sequence engine, the model checker, the fault sweep and the
 * fuzzers.
 *
 * The observation reads the machine directly (uncounted, never failed): each
 * folder's location as stored and as the user means it, the plug-in's backup,
 * record and pending value of each folder with their types, the remembered
 * connections, the drive letter's values, both remembered roots, and what is
 * left open. The checks are plain functions over observations: each names the
 * rule it found broken and says what the user would see.
 */
#ifndef TESSEL_TESTS_ORACLE_H
#define TESSEL_TESTS_ORACLE_H

#include "windowsFacts.h"

#include "win32StandIn/windows.h"

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace oracle {

constexpr int kFolderCount = 6;

/* A registry value as stored: its type and, for a string, its text (a DWORD
 * shows its number). */
struct Value {
   bool present = false;
   DWORD type = REG_NONE;
   std::string text;

   bool isString() const { return present && (type == REG_SZ || type == REG_EXPAND_SZ); }
   bool operator==(const Value &o) const
   {
      return present == o.present && (!present || (type == o.type && text == o.text));
   }
   bool operator!=(const Value &o) const { return !(*this == o); }
};

/* (none), "text", expand_sz "text", dword 7, ... */
std::string Show(const Value &value);
std::string Show(const std::optional<std::string> &value);

Value ReadValue(HKEY root, const std::string &subkey, const std::string &name);

struct FolderSeen {
   Value stored;           /* its "User Shell Folders" value */
   std::string location;   /* where the user sees it: references spelled out */
   Value backup;           /* the user's own location, kept by the plug-in */
   Value record;           /* the location the plug-in set */
   Value pending;          /* the location a redirect is moving it to */
};

struct Seen {
   FolderSeen folder[kFolderCount];
   std::map<char, std::string> connections;   /* remembered letter -> remote path */
   Value mappedLetter;
   Value mappedRoot;
   std::optional<std::string> rememberedRoot;          /* the user container's */
   std::optional<std::string> serviceRememberedRoot;   /* the service container's */
   bool link = false;                                  /* the all-users desktop shortcut */
   int keys = 0;
   int com = 0;
   int enums = 0;
};

Seen Observe();

/* The pending value's subkey, beside the backup and the record. */
extern const char kPendingKey[];
extern const char kMappedDriveRoot[];
extern const char kLinkPath[];

/* ---- Locations ----------------------------------------------------------- */

/* A stored location as the user means it: the environment references every
 * session defines (%USERPROFILE%, %USERNAME%, %SystemDrive%, ..., any case)
 * spelled out. */
std::string Expand(const std::string &stored);

/* A location as Windows tells places apart: expanded, '/' read as '\',
 * trailing separators dropped (a drive root keeps its own), and every
 * character upper-cased as the file system folds names. */
std::string Folded(const std::string &location);

/* Whether two locations name the same folder. */
bool SamePlace(const std::string &a, const std::string &b);

/* Whether the folder's backup holds the location: a REG_EXPAND_SZ naming it. */
bool BackupHolds(const FolderSeen &folder, const std::string &location);

/* ---- Rules --------------------------------------------------------------- */

/* Where the user has each folder; after damage that leaves two readings of
 * it, the other one too (also empty when there is none). */
struct UserLocations {
   std::string at[kFolderCount];
   std::string also[kFolderCount];

   /* Whether the user has folder i at the location. */
   bool has(int i, const std::string &location) const;
   /* The user's location of folder i, as a message shows it. */
   std::string show(int i) const;
};

/* One reading of each folder. */
UserLocations Only(const std::string (&user)[kFolderCount]);

struct Problem {
   std::string kind;   /* which rule: shrinking keeps a failure of the same kind */
   std::string text;   /* what the user would see, with the values */
   bool seenByRestoreCheck = false;   /* only a restore of every folder shows it */
};
using Problems = std::vector<Problem>;

void Add(Problems &problems, const char *kind, const std::string &text);

/* Nothing the step opened is left open. */
void CheckResources(const std::string &what, const Seen &before, const Seen &after,
                    Problems &problems);

/* Each folder is at the user's own location, or its backup holds it. */
void CheckKept(const UserLocations &user, const Seen &seen, Problems &problems);
void CheckKept(const std::string (&user)[kFolderCount], const Seen &seen, Problems &problems);

/* After a restore of every folder: each folder is at the user's own location.
 * A folder the plug-in has no record of is decided by the roots: while one
 * cannot be read (rootUnreadable) it may wait, unchanged with its backup. */
void CheckRestoredAll(const UserLocations &user, const Seen &before,
                      const Seen &after, bool rootUnreadable, Problems &problems);
void CheckRestoredAll(const std::string (&user)[kFolderCount], const Seen &before,
                      const Seen &after, bool rootUnreadable, Problems &problems);

/* A link or unlink runs in the service container, as LocalSystem: it changes
 * nothing the user's HKEY_CURRENT_USER keeps; a step in the user container
 * never changes the root the service container remembers. */
void CheckHives(const std::string &what, bool serviceStep, const Seen &before, const Seen &after,
                Problems &problems);

/* The drive letters: no connection the plug-in did not make is cancelled, a
 * step other than map makes none, at most one letter is the plug-in's
 * (ours, updated here) and mappedDriveLetter names it, and a map answered
 * handled leaves a letter mapping the root. */
struct LetterStep {
   std::string what;
   bool map = false;
   bool handled = false;
   std::string root;   /* the default root while the step ran */
};
void CheckLetters(const LetterStep &step, std::set<char> &ours, const Seen &before,
                  const Seen &after, Problems &problems);

}  // namespace oracle

#endif
