/*
 * Control surface of the Linux stand-in of the Windows API: the simulated
 * machine it runs on, direct (uncounted) access to its state for fixtures and
 * checks, resource counters, and fault injection. Product code never includes
 * this; the agent host, the support library's Linux-only parts, the shares
 * helper stand-in and the tests do.
 */
#ifndef WIN32STANDIN_STANDIN_H
#define WIN32STANDIN_STANDIN_H

#include "win32StandIn/windows.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace standin {

/* ---- The simulated machine ------------------------------------------------ */

struct MachineError {
   std::string file; /* path of the file that could not be read */
   int line = 0;     /* 1-based line; 0 for a folder or a failed write */
   std::string message;
};

/* Loads the machine kept in dir: registry.reg, machine.ini, drive_c/. A part
 * dir lacks (all of them when dir is missing) is made as the default machine's.
 * A damaged file is refused: nothing is loaded or written and error says which
 * file and line. Replaces any machine loaded before. */
bool loadMachine(const std::string &dir, MachineError *error);

/* Writes the loaded machine back to its dir (registry.reg as UTF-16LE with a
 * byte-order mark, machine.ini), each file replaced whole, one after the other.
 * A state the next load would refuse is not written. */
bool saveMachine(MachineError *error);

/* The dir of the loaded machine; empty when none is loaded or it is held in memory. */
std::string machineDir();

/* Loads the default machine held in memory only: no directory, and nothing is
 * read or written on disk, drive C's files included. The same registry, shell
 * and network calls serve it. Replaces any machine loaded before. */
bool loadMemoryMachine(MachineError *error);

bool machineInMemory();

namespace detail {
struct MachineState;
}

/* A copy of the whole machine (registry, facts, drive C's files, and the
 * live connections of the run on it), held in memory. Copies share it. */
class MachineImage {
public:
   bool empty() const { return state_ == nullptr; }

private:
   friend MachineImage captureMachine();
   friend void restoreMachine(const MachineImage &image);
   friend bool machineIs(const MachineImage &image);
   std::shared_ptr<const detail::MachineState> state_;
};

MachineImage captureMachine();

/* Whether the loaded machine is exactly the image's (registry, facts, drive
 * C's files, the run's live connections): what restoring it would change
 * nothing of. False for an empty image. */
bool machineIs(const MachineImage &image);

/* A 64-bit hash of all that machineIs compares: machines that are the same have
 * the same fingerprint, so it finds the images worth comparing. */
uint64_t machineFingerprint();

/* Makes the image's machine the loaded one, exactly as it was captured. A
 * machine kept in a directory gets its drive_c back on disk; its registry.reg
 * and machine.ini are written only by saveMachine, as always. */
void restoreMachine(const MachineImage &image);

/* What a new process would see: the machine written in its file formats and
 * read back (saved to and loaded from its directory; in memory when it has
 * none), and a new run on it. On a parse error the machine is left as it was. */
bool reloadMachine(MachineError *error);

/* Facts of machine.ini (group, key). Unset keys answer their default. Values
 * are kept as written (a UNC path keeps its single backslashes); a value with a
 * line break is kept with the key file's escapes and answered in that form. */
std::string fact(const std::string &group, const std::string &key);
void setFact(const std::string &group, const std::string &key, const std::string &value);

/* The Linux path of a Windows path on the machine ("C:\Users\x" -> dir/drive_c/Users/x);
 * empty when the path is not on drive C or the machine is held in memory. */
std::string hostPath(const std::string &windowsPath);

/* Files on drive C, whether on disk or in memory (not counted, never failed by
 * injection). Windows paths; names compare without regard to case. */
bool driveExists(const std::string &windowsPath); /* a file or a folder */
bool driveFolderExists(const std::string &windowsPath);
std::optional<std::string> driveReadFile(const std::string &windowsPath);
bool driveWriteFile(const std::string &windowsPath,
                    const std::string &bytes); /* makes its folders */
void driveMakeFolders(const std::string &windowsPath);
bool driveSetReadOnly(const std::string &windowsPath, bool readOnly); /* a file's attribute */

/* The user's profile directory as Windows sees it ("C:\Users\<user>"). */
std::string userProfile();

/* ---- The running container ------------------------------------------------- */

/* The two containers the agent host loads the plug-in in, and the account
 * each runs as on Windows: the user container ("otusr") as the logged-on
 * user, the service container ("otsvc") as LocalSystem. */
enum class Container { user, service };

/* Whose hive HKEY_CURRENT_USER is for the Windows calls from now on (and for
 * what answers them: remembered network connections, the shell folders): the
 * user's own (HKEY_CURRENT_USER in registry.reg) for the user container,
 * LocalSystem's (HKEY_USERS\.DEFAULT) for the service container. The agent host
 * and the test host set it before ToolsOnLoad. It belongs to the process, not
 * to a machine: loading one keeps it. The user container until set. */
void setCurrentUserHive(Container container);

/* ---- Direct registry access (not counted, never failed by injection) ------ */
/* Names are UTF-8; subkeys are paths below root with backslashes. The roots
 * are named as registry.reg names them, whichever container runs:
 * HKEY_CURRENT_USER is the user's hive, HKEY_USERS holds LocalSystem's under
 * ".DEFAULT", and HKEY_LOCAL_MACHINE is the machine's. */

std::optional<std::string> regGetString(HKEY root, const std::string &subkey,
                                        const std::string &name, DWORD *type = nullptr);
std::optional<DWORD> regGetDword(HKEY root, const std::string &subkey, const std::string &name);
/* Raw value bytes and type. */
bool regGetRaw(HKEY root, const std::string &subkey, const std::string &name, DWORD *type,
               std::vector<uint8_t> *data);
void regSetString(HKEY root, const std::string &subkey, const std::string &name,
                  const std::string &value, DWORD type = REG_SZ);
void regSetDword(HKEY root, const std::string &subkey, const std::string &name, DWORD value);
void regSetRaw(HKEY root, const std::string &subkey, const std::string &name, DWORD type,
               const std::vector<uint8_t> &data);
void regDeleteValue(HKEY root, const std::string &subkey, const std::string &name);
void regDeleteKey(HKEY root, const std::string &subkey); /* with its subkeys */
bool regKeyExists(HKEY root, const std::string &subkey);
std::vector<std::string> regValueNames(HKEY root, const std::string &subkey);

/* ---- Counters: what is open or alive now ---------------------------------- */

int openKeys();         /* HKEYs opened or created and not yet closed */
int liveComObjects();   /* COM objects with a reference count above zero */
int openEnumHandles();  /* WNetOpenEnumW handles and module snapshots not yet closed */
int runningThreads();   /* _beginthreadex threads that have not returned */
int openTokenHandles(); /* OpenProcessToken handles not yet closed */

/* References GetModuleHandleExW took on the module that holds address and
 * FreeLibrary or FreeLibraryAndExitThread have not yet freed. */
int moduleReferences(const void *address);

/* Waits for every thread started with _beginthreadex to return. */
void joinThreads();

/* ---- Fault injection ------------------------------------------------------ */
/* Every stand-in Windows call (and every COM method) counts as one call, named
 * as in Windows ("RegOpenKeyExW", "IShellLinkW::SetPath", ...). */

void resetCalls();                  /* clears the log, the count and every fault */
int callCount();                    /* calls since resetCalls() */
std::vector<std::string> callLog(); /* their names, in order */

/* The n-th counted call (1-based, since resetCalls) fails the way Windows fails
 * that call: an error code, a failing HRESULT, a null result with last-error set. */
void failNthCall(int n);

/* A process that dies in the middle of its work: the machine as it is when
 * the n-th writing call since resetCalls (a registry value or key written or
 * deleted, a shell folder set, a connection made or cancelled, a file saved
 * or deleted) begins, before it writes, is kept; machineAtWrite() gives it,
 * empty when fewer calls wrote. writingCalls() counts them. */
void keepMachineAtWrite(int n);
MachineImage machineAtWrite();
int writingCalls();

/* The occurrence-th call (1-based; 0 = every call) of the named API fails; with
 * code != 0 it fails with that code (error code or HRESULT), else with the
 * API's usual failure. */
void failCall(const std::string &api, int occurrence = 0, long code = 0);

/* Known folders (by CSIDL value or the GUID text of a known folder) whose
 * redirection the system does not allow. */
void denyRedirection(const std::string &folder);

/* From now on opening the existing key (RegOpenKeyExW, RegCreateKeyExW) fails
 * with ERROR_ACCESS_DENIED, as for a key whose ACL shuts the user out: its
 * values are stored but cannot be read or changed. Kept with the machine
 * (machine.ini, registry/denied), so the denial outlives the process;
 * allowKeyAccess lifts it. Direct access above is not affected. */
void denyKeyAccess(HKEY root, const std::string &subkey);
void allowKeyAccess(HKEY root, const std::string &subkey);

/* ---- Message boxes -------------------------------------------------------- */
/* With holdMessageBoxes(true) a message box stays open until releaseMessageBoxes()
 * (for tests of what runs while a prompt shows). */
void holdMessageBoxes(bool hold);
void releaseMessageBoxes();
int messageBoxesShowing();

}  // namespace standin

#endif
