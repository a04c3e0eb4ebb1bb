/*
 * The runner on the Linux stand-in. The machine is a directory: loaded here
 * before the changes, written back before each host run and read again after
 * it, so that the host (agent-host --machine DIR) and the runner see one
 * machine. Machine facts the Windows API cannot set are the machine's facts.
 */
#include "kitJournal.h"
#include "kitMachine.h"
#include "kitPlatform.h"

#include "win32StandIn/standIn.h"

#include <glib.h>
#include <glib/gstdio.h>

#include <cerrno>
#include <set>
#include <cstring>

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kit {

namespace {

const char kHelperKey[] = "SOFTWARE\\Ostrel, Inc.\\Tessel Helper";
const char kPlatformKey[] = "SOFTWARE\\Ostrel, Inc.\\Ostrel Tools\\Platform Check";
/* The shares helper's own root, when no machine names one. */
const char kBuiltInRoot[] = "\\\\tessel-host\\Shared Folders";
/* The server the machine's network answers for, as our provider's under Wine. */
const char kServer[] = "\\\\tessel-host";

std::string Text(const standin::MachineError &error)
{
   return error.file + ":" + std::to_string(error.line) + ": " + error.message;
}

bool SetFact(const std::string &group, const std::string &key, const std::string &value,
             Journal *journal, std::string *error)
{
   if (!journal->saveFact(group, key, error)) {
      return false;
   }
   standin::setFact(group, key, value);
   return true;
}

/* Removes a directory and everything in it; a missing one is no failure. */
bool RemoveTree(const std::string &path)
{
   if (g_file_test(path.c_str(), G_FILE_TEST_IS_SYMLINK) ||
       !g_file_test(path.c_str(), G_FILE_TEST_IS_DIR)) {
      return g_remove(path.c_str()) == 0 || !g_file_test(path.c_str(), G_FILE_TEST_EXISTS);
   }
   GDir *dir = g_dir_open(path.c_str(), 0, NULL);
   if (dir == NULL) {
      return false;
   }
   bool ok = true;
   while (const gchar *name = g_dir_read_name(dir)) {
      gchar *child = g_build_filename(path.c_str(), name, NULL);
      ok = RemoveTree(child) && ok;
      g_free(child);
   }
   g_dir_close(dir);
   return g_rmdir(path.c_str()) == 0 && ok;
}

/* Locks dir as it stands, held to the process's end (no host inherits the
 * descriptor); "busy" when another process holds it. */
bool LockFolder(const std::string &dir, std::string *reason, int *fd = nullptr)
{
   int held = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
   if (held < 0) {
      *reason = dir + " cannot be opened to lock it (" + strerror(errno) + ")";
      return false;
   }
   if (flock(held, LOCK_EX | LOCK_NB) != 0) {
      int code = errno;
      close(held);
      *reason = code == EWOULDBLOCK ? "busy" : dir + " cannot be locked (" + strerror(code) + ")";
      return false;
   }
   if (fd != nullptr) {
      *fd = held;
   }
   return true;
}

/* The machines this runner holds, by canonical folder: a folder's lock is
 * the open file's, so a second lock of one already held would find it busy. */
std::set<std::string> &HeldMachines()
{
   static std::set<std::string> held;
   return held;
}

/* Holds the machine as a runner does: each host run locks the machine
 * folder itself, so the runner holds its drive folder, which the stand-in
 * never replaces. A machine without one is made first, under the folder's
 * lock, which no host then holds. */
bool LockMachine(const std::string &machine, std::string *reason)
{
   std::string canonical = CanonicalPath(machine);
   if (HeldMachines().count(canonical) != 0) {
      return true;
   }
   std::string drive = machine + "/drive_c";
   if (!g_file_test(drive.c_str(), G_FILE_TEST_IS_DIR)) {
      int fd = -1;
      if (!LockFolder(machine, reason, &fd)) {
         return false;
      }
      std::string error;
      bool made = OpenMachine(machine, false, &error);
      close(fd);
      if (!made) {
         *reason = error;
         return false;
      }
   }
   if (!LockFolder(drive, reason)) {
      return false;
   }
   HeldMachines().insert(canonical);
   return true;
}

/* Whether dir holds nothing but the files the stand-in keeps for a machine
 * (so the runner may remove it whole); with complete, its registry too (a
 * machine a journal may be put back into). */
bool IsMachineFolder(const std::string &dir, bool complete)
{
   GDir *handle = g_dir_open(dir.c_str(), 0, NULL);
   if (handle == NULL) {
      return false;
   }
   bool machine = false;
   bool other = false;
   while (const gchar *name = g_dir_read_name(handle)) {
      std::string entry = name;
      machine = machine || entry == "registry.reg";
      other = other || (entry != "registry.reg" && entry != "machine.ini" && entry != "drive_c");
   }
   g_dir_close(handle);
   return (machine || !complete) && !other;
}

}  // namespace

PlatformBit DetectPlatform()
{
   return kStandIn;
}

bool OnRealMachine()
{
   return false;
}

bool SafeToRunHere(std::string *)
{
   return true;
}

bool TakeRunLock(const std::string &work, const std::string &machine, std::string *reason)
{
   auto busy = [&](const std::string &dir) {
      if (*reason == "busy") {
         *reason = "another tesselUsabilityCheck runs on " + dir;
      }
      return false;
   };
   if (!LockFolder(work, reason)) {
      return busy(work);
   }
   return machine.empty() || LockMachine(machine, reason) || busy(machine);
}

void PrepareOutput()
{
}

char PathSeparator()
{
   return '/';
}

std::string ProgramDirectory()
{
   gchar *exe = g_file_read_link("/proc/self/exe", NULL);
   if (exe == NULL) {
      return ".";
   }
   gchar *dir = g_path_get_dirname(exe);
   std::string out = dir;
   g_free(dir);
   g_free(exe);
   return out;
}

std::string DefaultHostPath()
{
   return ProgramDirectory() + "/agent-host";
}

std::string DefaultScenarioDirectory()
{
   return TESSEL_KIT_SCENARIOS;
}

std::string DefaultWorkDirectory()
{
   return std::string(g_get_user_cache_dir()) + "/tesselUsabilityCheck";
}

bool OpenMachine(const std::string &dir, bool fresh, std::string *error)
{
   /* Only a machine is removed whole: a folder of anything else the work
    * folder happens to hold stays. */
   if (fresh && g_file_test(dir.c_str(), G_FILE_TEST_EXISTS) && !IsMachineFolder(dir, false)) {
      *error =
         dir + ": not a machine this runner made (it holds other files), so it is left as it is";
      return false;
   }
   if (fresh && !RemoveTree(dir)) {
      *error = dir + ": the old machine cannot be removed";
      return false;
   }
   standin::MachineError machineError;
   if (!standin::loadMachine(dir, &machineError)) {
      *error = Text(machineError);
      return false;
   }
   return true;
}

bool SaveMachine(std::string *error)
{
   standin::MachineError machineError;
   if (standin::machineDir().empty() || standin::saveMachine(&machineError)) {
      return true;
   }
   *error = Text(machineError);
   return false;
}

bool ReloadMachine(std::string *error)
{
   standin::MachineError machineError;
   if (standin::loadMachine(standin::machineDir(), &machineError)) {
      return true;
   }
   *error = Text(machineError);
   return false;
}

std::string MachineIdentity()
{
   if (standin::machineDir().empty()) {
      return std::string();
   }
   return CanonicalPath(standin::machineDir());
}

std::vector<std::string> MachineOptions()
{
   return {"--machine", standin::machineDir()};
}

std::string UserName()
{
   return standin::fact("machine", "user");
}

std::string UserProfile()
{
   return standin::userProfile();
}

bool HasDisplay()
{
   return false;
}

bool ApplyPlatformFacts(const MachineFacts &facts, PlatformBit, Journal *journal,
                        std::string *error)
{
   /* Our provider serves the shares server under Wine; here the server is
    * reachable or not. */
   if (!SetFact("network", "reachable", facts.provider ? kServer : "", journal, error)) {
      return false;
   }
   /* Without a display (as in Wine's headless runs) a message box fails at
    * once; with one the user answers Cancel, as the machine does by default. */
   if (facts.display &&
       !SetFact("prompt", "answer", *facts.display ? "cancel" : "fail", journal, error)) {
      return false;
   }
   if (facts.elevation && !SetFact("machine", "elevation", *facts.elevation, journal, error)) {
      return false;
   }
   if (facts.product && !SetFact("machine", "product", *facts.product, journal, error)) {
      return false;
   }
   return !facts.defaultRoot ||
          SetFact("shares", "default-root", *facts.defaultRoot, journal, error);
}

bool SetAsFact(const RegKey &key, const std::string &name, const RegData *data, Journal *journal)
{
   if (key.root != HKEY_LOCAL_MACHINE) {
      return false;
   }
   bool root = SameName(key.subkey, kHelperKey) && SameName(name, "DefaultRoot");
   bool product = SameName(key.subkey, kPlatformKey) && SameName(name, "Product");
   if (!root && !product) {
      return false;
   }
   /* A value of another type than a text reads as none. */
   std::string text;
   if (data != nullptr && (data->type == REG_SZ || data->type == REG_EXPAND_SZ)) {
      Wide units;
      for (size_t i = 0; i + 1 < data->bytes.size(); i += 2) {
         units.push_back((WCHAR)(data->bytes[i] | (data->bytes[i + 1] << 8)));
      }
      text = ToUtf8(units.substr(0, units.find((WCHAR)0)));
   } else {
      data = nullptr;
   }
   std::string error;
   if (root) {
      SetFact("shares", "default-root", data ? text : kBuiltInRoot, journal, &error);
   } else {
      SetFact("machine", "product", data ? text : "none", journal, &error);
   }
   return true;
}

std::optional<std::string> ReadFact(const std::string &group, const std::string &key)
{
   return standin::fact(group, key);
}

void WriteFact(const std::string &group, const std::string &key, const std::string &value)
{
   standin::setFact(group, key, value);
}

std::vector<std::pair<std::string, std::string>> WatchedFacts()
{
   return {{"prompt", "shown"}, {"prompt", "title"}, {"prompt", "text"}, {"session", "logged-off"}};
}

std::optional<std::string> ReadMachineFile(const std::string &path)
{
   return standin::driveReadFile(path);
}

bool WriteMachineFile(const std::string &path, const std::string &bytes, std::string *error)
{
   if (!standin::driveWriteFile(path, bytes)) {
      *error = path + ": the file cannot be written";
      return false;
   }
   return true;
}

bool MachineFileExists(const std::string &path)
{
   return standin::driveExists(path);
}

bool DeleteMachineFile(const std::string &path, std::string *error)
{
   if (DeleteFileW(ToWide(path).c_str()) || GetLastError() == ERROR_FILE_NOT_FOUND ||
       GetLastError() == ERROR_PATH_NOT_FOUND) {
      return true;
   }
   *error = path + ": the file cannot be deleted (" + std::to_string(GetLastError()) + ")";
   return false;
}

KeyAccess::KeyAccess(const RegKey &key) : root(key.root), subkey(ToWide(key.subkey))
{
   const std::string hive = ".DEFAULT";
   if (key.root == HKEY_USERS && (SameName(key.subkey, hive) ||
                                  SameName(key.subkey.substr(0, hive.size() + 1), hive + "\\"))) {
      standin::setCurrentUserHive(standin::Container::service);
      switched_ = true;
      root = HKEY_CURRENT_USER;
      subkey = ToWide(key.subkey.size() > hive.size() ? key.subkey.substr(hive.size() + 1) : "");
   }
}

KeyAccess::~KeyAccess()
{
   if (switched_) {
      standin::setCurrentUserHive(standin::Container::user);
   }
}

bool TakeLeftoverMachine(const std::string &machine, std::string *reason)
{
   if (!IsMachineFolder(machine, true)) {
      *reason = machine + " is not a machine (a folder of registry.reg, machine.ini and drive_c)";
      return false;
   }
   if (!LockMachine(machine, reason)) {
      if (*reason == "busy") {
         *reason = "another tesselUsabilityCheck runs on " + machine;
      }
      return false;
   }
   for (int tries = 0; tries < 600; tries++) {
      int fd = -1;
      if (LockFolder(machine, reason, &fd)) {
         close(fd);
         return true;
      }
      if (*reason != "busy") {
         return false;
      }
      g_usleep(100000);
   }
   *reason = "a host of the run cut short still runs on " + machine;
   return false;
}

bool RemoveEmptyMachineFolder(const std::string &path)
{
   std::string onDisk = standin::hostPath(path);
   return !onDisk.empty() && g_rmdir(onDisk.c_str()) == 0;
}

bool DeleteKeyTree(const RegKey &key, std::string *)
{
   standin::regDeleteKey(key.root, key.subkey);
   return true;
}

/* In the host, before it starts: it ends with the runner, so a host of a
 * runner cut short never writes over what the next start puts back. */
static void EndWithRunner(gpointer runner)
{
   prctl(PR_SET_PDEATHSIG, SIGKILL);
   if (getppid() != (pid_t)GPOINTER_TO_INT(runner)) {
      _exit(127);
   }
}

bool RunProcess(const std::vector<std::string> &argv,
                const std::vector<std::pair<std::string, std::string>> &env, ProcessResult *result,
                std::string *error)
{
   std::vector<gchar *> args;
   for (const std::string &arg : argv) {
      args.push_back(const_cast<gchar *>(arg.c_str()));
   }
   args.push_back(NULL);
   gchar **envp = g_get_environ();
   for (const auto &variable : env) {
      envp = g_environ_setenv(envp, variable.first.c_str(), variable.second.c_str(), TRUE);
   }
   gchar *out = NULL;
   gchar *err = NULL;
   gint status = 0;
   GError *gerror = NULL;
   bool ok = g_spawn_sync(NULL, args.data(), envp, G_SPAWN_DEFAULT, EndWithRunner,
                          GINT_TO_POINTER((int)getpid()), &out, &err, &status, &gerror);
   g_strfreev(envp);
   if (!ok) {
      *error = argv[0] + ": " + gerror->message;
      g_error_free(gerror);
      return false;
   }
   result->output = out;
   result->errors = err;
   g_free(out);
   g_free(err);
   result->status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
   return true;
}

bool CopyOwnFile(const std::string &from, const std::string &to, std::string *error)
{
   gchar *contents = NULL;
   gsize length = 0;
   bool ok = g_file_get_contents(from.c_str(), &contents, &length, NULL) &&
             g_file_set_contents(to.c_str(), contents, (gssize)length, NULL);
   g_free(contents);
   if (!ok) {
      *error = from + " cannot be copied to " + to;
   }
   return ok;
}

bool FlushToDisk(FILE *file)
{
   return fflush(file) == 0 && fsync(fileno(file)) == 0;
}

bool SetFolderPathByName(int csidl, const std::string &path, HRESULT *result)
{
   if (standin::fact("machine", "set-folder-path") != "by-name") {
      return false;
   }
   *result = SHSetFolderPathW(csidl, NULL, 0, ToWide(path).c_str());
   return true;
}

std::string ProbeSetFolderPathExport()
{
   return standin::fact("machine", "set-folder-path") == "by-name"
             ? "shell32 exports SHSetFolderPathW by name"
             : "shell32 has SHSetFolderPathW by its ordinal only";
}

}  // namespace kit
