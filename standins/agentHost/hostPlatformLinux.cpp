/*
 * The agent host on Linux: it runs on the simulated machine of the Windows API
 * stand-in, kept in a directory it locks, and loads the plug-in with dlopen.
 * The build compiles this file or hostPlatformWindows.cpp.
 */
#include "hostPlatform.h"

#include "win32StandIn/standIn.h"

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <glib.h>
#include <stdio.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>

#define PLUGIN_FILE_NAME "libtesselUsability.so"

namespace {

/* The machine's directory when the host made a temporary one. */
std::string temporaryMachine;

/* The plug-in library as LoadPlugin loaded it; null once unloaded. */
void *pluginModule = NULL;
std::string pluginPath;

/* The lock on the machine's directory; -1 while none is held. */
int machineLock = -1;

/* Long enough for another host's ordinary run to end; short enough that one
 * that hangs cannot stall a script for long. */
const int kLockWaitSeconds = 5;

/* Takes the exclusive lock on dir (made first when missing), waiting at most
 * kLockWaitSeconds for another host to let it go. The directory itself is
 * locked, not a file in it: the machine holds only its own files, and a
 * script can take the same lock with flock(1) on the directory. */
bool LockMachineDir(const std::string &dir, std::string *error)
{
   if (g_mkdir_with_parents(dir.c_str(), 0755) != 0) {
      *error = dir + ": cannot make the machine directory: " + g_strerror(errno);
      return false;
   }
   int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
   if (fd < 0) {
      *error = dir + ": cannot open the machine directory: " + g_strerror(errno);
      return false;
   }
   gint64 deadline = g_get_monotonic_time() + kLockWaitSeconds * G_TIME_SPAN_SECOND;
   while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
      if (errno != EWOULDBLOCK && errno != EINTR) {
         *error = dir + ": cannot lock the machine directory: " + g_strerror(errno);
         close(fd);
         return false;
      }
      if (g_get_monotonic_time() >= deadline) {
         *error = dir + ": the machine is in use by another agent-host; gave up after " +
                  std::to_string(kLockWaitSeconds) + " seconds";
         close(fd);
         return false;
      }
      g_usleep(20 * 1000);
   }
   machineLock = fd;
   return true;
}

void UnlockMachineDir()
{
   if (machineLock >= 0) {
      close(machineLock); /* lets the lock go */
      machineLock = -1;
   }
}

/* The number, counted since the last reset, of the call that is to fail;
 * 0 once it has come or when none was asked for. */
int pendingFailure = 0;

std::string MachineErrorText(const standin::MachineError &error)
{
   if (error.line > 0) {
      return error.file + ":" + std::to_string(error.line) + ": " + error.message;
   }
   return error.file + ": " + error.message;
}

void RemoveTemporaryMachine()
{
   if (!temporaryMachine.empty()) {
      std::error_code ignored;
      std::filesystem::remove_all(temporaryMachine, ignored);
      temporaryMachine.clear();
   }
}

}  // namespace

std::string DefaultPluginPath()
{
   gchar *exe = g_file_read_link("/proc/self/exe", NULL);
   if (exe == NULL) {
      return PLUGIN_FILE_NAME;
   }
   gchar *dir = g_path_get_dirname(exe);
   std::string path = std::string(dir) + "/" PLUGIN_FILE_NAME;
   g_free(dir);
   g_free(exe);
   return path;
}

namespace {

/* path, joined to the working directory when it is relative. */
std::string AbsolutePath(const std::string &path)
{
   if (g_path_is_absolute(path.c_str())) {
      return path;
   }
   gchar *cwd = g_get_current_dir();
   gchar *full = g_build_filename(cwd, path.c_str(), NULL);
   std::string result = full;
   g_free(full);
   g_free(cwd);
   return result;
}

}  // namespace

bool PreloadLibrary(const std::string &path, std::string *error)
{
   if (dlopen(AbsolutePath(path).c_str(), RTLD_NOW | RTLD_LOCAL) == NULL) {
      *error = std::string("cannot load ") + dlerror();
      return false;
   }
   return true;
}

bool LoadPlugin(const std::string &path, ToolsOnLoadFn *entry, std::string *error)
{
   /* dlopen looks a name without a slash up along the library search path,
    * where another library of that name may come first. */
   std::string absolute = AbsolutePath(path);
   void *module = dlopen(absolute.c_str(), RTLD_NOW | RTLD_LOCAL);
   if (module == NULL) {
      *error = std::string("cannot load ") + dlerror();
      return false;
   }
   pluginModule = module;
   pluginPath = absolute;
   void *symbol = dlsym(module, OT_PLUGIN_ENTRY);
   if (symbol == NULL) {
      *error = path + " has no " OT_PLUGIN_ENTRY;
      return false;
   }
   *entry = reinterpret_cast<ToolsOnLoadFn>(symbol);
   return true;
}

void UnloadPlugin()
{
   if (pluginModule != NULL) {
      dlclose(pluginModule);
      pluginModule = NULL;
   }
}

bool PluginModuleLoaded()
{
   if (pluginPath.empty()) {
      return false;
   }
   void *module = dlopen(pluginPath.c_str(), RTLD_NOW | RTLD_NOLOAD);
   if (module == NULL) {
      return false;
   }
   dlclose(module);
   return true;
}

void HoldPrompts()
{
   standin::holdMessageBoxes(true);
}

void CancelPrompts()
{
   /* A held box answers as the machine's "prompt/answer" says: Cancel unless
    * the machine says otherwise. */
   standin::holdMessageBoxes(false);
   standin::releaseMessageBoxes();
}

bool OpenMachine(const std::string &dir, std::string *error)
{
   std::string machineDir = dir;
   if (machineDir.empty()) {
      GError *tmpError = NULL;
      gchar *tmp = g_dir_make_tmp("agent-host-XXXXXX", &tmpError);
      if (tmp == NULL) {
         *error = std::string("cannot make a temporary machine: ") + tmpError->message;
         g_error_free(tmpError);
         return false;
      }
      machineDir = temporaryMachine = tmp;
      g_free(tmp);
   }
   /* A second host on the same machine would load it before the first one
    * wrote its changes back, and its own write-back would undo them. */
   if (!dir.empty() && !LockMachineDir(dir, error)) {
      return false;
   }
   standin::MachineError machineError;
   if (!standin::loadMachine(machineDir, &machineError)) {
      *error = MachineErrorText(machineError);
      UnlockMachineDir();
      RemoveTemporaryMachine();
      return false;
   }
   return true;
}

bool CloseMachine(std::string *error)
{
   standin::MachineError machineError;
   bool saved = standin::saveMachine(&machineError);
   if (!saved) {
      *error = MachineErrorText(machineError);
   }
   UnlockMachineDir();
   RemoveTemporaryMachine();
   return saved;
}

void RunAsContainer(const std::string &container)
{
   standin::setCurrentUserHive(container == OT_CONTAINER_SERVICE ? standin::Container::service
                                                                 : standin::Container::user);
}

void NoteThreadsBeforeLoad()
{
   /* The stand-in knows the threads the plug-in starts (_beginthreadex). */
}

void WaitForPluginThreads()
{
   standin::joinThreads();
}

void UseBinaryStdout()
{
}

void FailCallFromNow(unsigned long n)
{
   standin::resetCalls();
   pendingFailure = (int)n;
   standin::failNthCall(pendingFailure);
}

void AfterStep()
{
   if (pendingFailure != 0 && standin::callCount() < pendingFailure) {
      return;
   }
   pendingFailure = 0;
   standin::resetCalls();
}

long ResidentKiB()
{
   /* "VmRSS:     1234 kB" */
   FILE *status = fopen("/proc/self/status", "r");
   if (status == NULL) {
      return -1;
   }
   long kib = -1;
   char line[256];
   while (fgets(line, sizeof line, status) != NULL) {
      if (sscanf(line, "VmRSS: %ld kB", &kib) == 1) {
         break;
      }
   }
   fclose(status);
   return kib;
}

bool OpenResources(int *keys, int *comObjects, int *enumHandles)
{
   *keys = standin::openKeys();
   *comObjects = standin::liveComObjects();
   *enumHandles = standin::openEnumHandles();
   return true;
}

void AttachMessagePump()
{
}

std::string CheckMessagePump(GMainLoop *)
{
   return "message pump: no window messages on the stand-in";
}
