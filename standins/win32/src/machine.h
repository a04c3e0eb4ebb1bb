/*
 * The loaded machine: its directory, its registry, its machine.ini facts, the
 * files of drive C when it has no directory, and the state of the run on it.
 * Callers hold machineMutex() while they use what these return.
 */
#ifndef WIN32STANDIN_MACHINE_H
#define WIN32STANDIN_MACHINE_H

#include "registryTree.h"

#include <map>
#include <string>
#include <vector>

namespace standin::detail {

/* The registry of the loaded machine (an empty one before any load). */
Registry &machineRegistry();

/* A file or folder of a drive C held in memory. */
struct MemoryEntry {
   std::string path; /* below drive C, as spelled when it was made, '/' between parts */
   bool folder = false;
   bool readOnly = false;
   std::string bytes;

   bool operator==(const MemoryEntry &other) const
   {
      return path == other.path && folder == other.folder && readOnly == other.readOnly &&
             bytes == other.bytes;
   }
};

/* Drive C of a machine without a directory, by the folded form of each path. */
using MemoryDrive = std::map<std::string, MemoryEntry>;

/* The loaded machine's drive C when it lives in memory; null when drive C is
 * the machine directory's drive_c. */
MemoryDrive *machineMemoryDrive();

/* What a process sees of the machine beyond its files. Each load begins a new
 * run, as a new process logging on would; an image carries the run with it. */
struct MachineRun {
   bool connectionsRestored = false;    /* remembered connections made live yet */
   std::map<char, std::string> drives;  /* live drive connections, by letter */
   std::vector<std::string> deviceless; /* live connections without a letter */
   std::vector<std::string> deniedRedirections;

   bool operator==(const MachineRun &other) const
   {
      return connectionsRestored == other.connectionsRestored && drives == other.drives &&
             deviceless == other.deviceless && deniedRedirections == other.deniedRedirections;
   }
};

MachineRun &machineRun();

/* A key below HKEY_CURRENT_USER of the running container (setCurrentUserHive),
 * named as the direct access calls name it: the user's own, or below
 * HKEY_USERS\.DEFAULT, LocalSystem's. What stands behind a Windows call
 * (remembered connections, shell folders) reads and writes it there. */
struct CurrentUserKey {
   HKEY root;
   std::string subkey;
};
CurrentUserKey currentUserKey(const std::string &subkey);

/* Whether the process runs as the service container (setCurrentUserHive). */
bool runningAsService();

}  // namespace standin::detail

#endif
