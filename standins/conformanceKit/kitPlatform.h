/*
 * What the runner does differently on the stand-in and on Windows (real or
 * Wine): where its machine is, how machine facts are set, files on drive C,
 * whole key trees, and how the agent host is started. One file per side,
 * chosen by the build: kitPlatformStandIn.cpp, kitPlatformWindows.cpp.
 */
#ifndef CONFORMANCEKIT_KITPLATFORM_H
#define CONFORMANCEKIT_KITPLATFORM_H

#include "kitScenario.h"
#include "kitText.h"

#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kit {

class Journal;

/* The platform this build runs on: the stand-in for the Linux build; Wine
 * (ntdll exports wine_get_version) or Windows for the Windows build. */
PlatformBit DetectPlatform();

/* Standard output in UTF-8 with "\n" line ends. */
void PrepareOutput();

/* The folder of the runner's own program. */
std::string ProgramDirectory();
/* agent-host beside the runner. */
std::string DefaultHostPath();
/* The scenarios folder the runner reads without --scenarios. */
std::string DefaultScenarioDirectory();
/* Where the runner keeps its journal, logs and catalogues without --work. */
std::string DefaultWorkDirectory();
/* "/" or "\\", to join the runner's own paths. */
char PathSeparator();

/* The machine the scenarios run on. Stand-in: the machine directory dir (a
 * fresh default one when missing) is loaded, and the host is given it.
 * With fresh, what dir held is removed first. Windows: the machine the runner
 * runs on; dir is unused. */
bool OpenMachine(const std::string &dir, bool fresh, std::string *error);
/* What a journal records of the machine it is for, to tell it at the next
 * start. Stand-in: the open machine's directory, absolute and canonical (the
 * machine to open then); Windows: COMPUTER\\user and the user's SID. */
std::string MachineIdentity();
/* Stand-in: the machine written back before a host run, and read again
 * after it, so the host and the runner see one machine. */
bool SaveMachine(std::string *error);
bool ReloadMachine(std::string *error);
/* The host's options that name the machine (stand-in: --machine DIR). */
std::vector<std::string> MachineOptions();

/* The user's name and profile folder, for ${USER} and ${USERPROFILE}. */
std::string UserName();
std::string UserProfile();

/* Whether the host's message boxes can show (Wine: a display is set). */
bool HasDisplay();

/* Sets the scenario's machine facts but the network key, each saved in the
 * journal first. Wine and Windows: the registry values the shares helper, the
 * platform check and the network provider are read from (on platform
 * Windows the provider only when the scenario states it); stand-in: the
 * machine's facts. */
bool ApplyPlatformFacts(const MachineFacts &facts, PlatformBit platform, Journal *journal,
                        std::string *error);
/* Stand-in: a set or delete of a value the stand-in keeps as a machine fact
 * (the helper's default root, the platform check's product) is made to the
 * fact, answering true; false for every other value and on Windows. */
bool SetAsFact(const RegKey &key, const std::string &name, const RegData *data, Journal *journal);

/* Stand-in machine facts (group, key); on Windows none, and nothing is set. */
std::optional<std::string> ReadFact(const std::string &group, const std::string &key);
void WriteFact(const std::string &group, const std::string &key, const std::string &value);
/* The facts the host writes back on the stand-in (the prompt, the log-off). */
std::vector<std::pair<std::string, std::string>> WatchedFacts();

/* Files on the machine, by Windows path: the bytes, or nothing when there
 * is no such file. */
std::optional<std::string> ReadMachineFile(const std::string &path);
/* Whether a file or folder of that name is there, the name taken as it
 * stands (a device's name such as "nul.txt" is a file's name here). */
bool MachineFileExists(const std::string &path);
/* Makes the file (and its folders) with bytes, replacing one that is there. */
bool WriteMachineFile(const std::string &path, const std::string &bytes, std::string *error);
bool DeleteMachineFile(const std::string &path, std::string *error);
/* Removes a folder only when it is empty; false when it is not removed. */
bool RemoveEmptyMachineFolder(const std::string &path);

/* Where the Windows calls open a key, for as long as it lives. On the
 * stand-in LocalSystem's hive (HKEY_USERS\.DEFAULT) is reached as the service
 * container's HKEY_CURRENT_USER; on Windows every key is where it is named. */
class KeyAccess {
public:
   explicit KeyAccess(const RegKey &key);
   ~KeyAccess();
   KeyAccess(const KeyAccess &) = delete;
   KeyAccess &operator=(const KeyAccess &) = delete;
   HKEY root;
   Wide subkey;

private:
   bool switched_ = false;
};

/* Deletes key with everything below it; a missing key is no failure. */
bool DeleteKeyTree(const RegKey &key, std::string *error);

struct ProcessResult {
   int status = -1;
   std::string output; /* standard output, line ends as written */
   std::string errors; /* standard error */
};

/* Runs argv[0] with argv, the environment with env added, to its end. */
bool RunProcess(const std::vector<std::string> &argv,
                const std::vector<std::pair<std::string, std::string>> &env, ProcessResult *result,
                std::string *error);

/* Flushes the runner's own file to the disk (the journal). */
bool FlushToDisk(FILE *file);

/* Copies a file of the runner's own (not the machine's). */
bool CopyOwnFile(const std::string &from, const std::string &to, std::string *error);

/* Whether shell32 exports SHSetFolderPathW by name (and what its ordinal
 * 232 is), as found. */
std::string ProbeSetFolderPathExport();

/* SHSetFolderPathW(csidl, path) as shell32 exports it by name; false when
 * it has no such name (then nothing is set). */
bool SetFolderPathByName(int csidl, const std::string &path, HRESULT *result);

/* Whether the runner runs on a machine of its own (Windows, Wine): then it
 * runs only when told so, and only where it is safe. */
bool OnRealMachine();

/* Takes the lock one runner holds at a time, from before the leftover
 * journal is read to the process's end (the system lets it go when the
 * process dies); false with the reason when another runner holds it.
 * Windows and Wine: the named mutex Global\tesselUsabilityCheck; stand-in:
 * the work folder and, when given, the machine (its drive folder, as each
 * host run locks the machine folder), locked as they stand: nothing is added
 * to them. */
bool TakeRunLock(const std::string &work, const std::string &machine, std::string *reason);

/* Takes the machine a leftover journal names before anything is put back
 * into it. Stand-in: the folder must be a machine; it is held as a runner
 * holds its own (false when another runner holds it), then the runner waits
 * until no host of an earlier run works on it, so that what is put back is
 * not written over after (each host holds the machine folder's lock while it
 * runs, and one started through a script may outlive a runner cut short;
 * false with the reason after a minute). Windows: the runner's own mutex
 * already holds the machine, and hosts end with their runner (a job). */
bool TakeLeftoverMachine(const std::string &machine, std::string *reason);

/* Safety checks on a real machine (Windows and Wine): false with the reason
 * when the runner must not run here (as a service). */
bool SafeToRunHere(std::string *reason);

}  // namespace kit

#endif
