/*
 * The agent host on Windows: the machine is the one it runs on, the plug-in a
 * DLL loaded beside its libraries, and its threads are those the system lists
 * for the process. The build compiles this file or hostPlatformLinux.cpp.
 */
#include "platform/tesselPlatform.h"

#include "hostPlatform.h"

#include "windowMessages.h"

#include <fcntl.h>
#include <glib.h>
#include <io.h>
#include <stdio.h>
#include <tlhelp32.h>
#include <wchar.h>

#include <set>

#define PLUGIN_FILE_NAME "tesselUsability.dll"

namespace {

/* Threads of this process that ran before the plug-in was loaded. */
std::set<DWORD> threadsBeforeLoad;

/* The plug-in library as LoadPlugin loaded it; null once unloaded. */
HMODULE pluginModule = NULL;
std::vector<WCHAR> pluginPath;

/* How long CancelPrompts goes on answering boxes for a module that stays. */
const DWORD kPromptCancelMs = 10000;

/* Long enough for a log-off prompt thread to finish its work; short enough
 * that a thread that never ends cannot hang a script for ever. */
const DWORD kThreadWaitMs = 30000;

std::string Utf8(const WCHAR *wide)
{
   gchar *text = g_utf16_to_utf8(reinterpret_cast<const gunichar2 *>(wide), -1, NULL, NULL, NULL);
   std::string result = text != NULL ? text : "";
   g_free(text);
   return result;
}

std::vector<DWORD> ProcessThreads()
{
   std::vector<DWORD> ids;
   HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
   if (snapshot == INVALID_HANDLE_VALUE) {
      return ids;
   }
   THREADENTRY32 entry = {};
   entry.dwSize = sizeof(entry);
   DWORD self = GetCurrentProcessId();
   for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
      if (entry.th32OwnerProcessID == self) {
         ids.push_back(entry.th32ThreadID);
      }
      entry.dwSize = sizeof(entry);
   }
   CloseHandle(snapshot);
   return ids;
}

}  // namespace

std::string DefaultPluginPath()
{
   std::vector<WCHAR> path(32768);
   DWORD length = GetModuleFileNameW(NULL, path.data(), (DWORD)path.size());
   if (length == 0 || length >= path.size()) {
      return PLUGIN_FILE_NAME;
   }
   gchar *dir = g_path_get_dirname(Utf8(path.data()).c_str());
   std::string result = std::string(dir) + "\\" PLUGIN_FILE_NAME;
   g_free(dir);
   return result;
}

namespace {

/* The full path of path, or an empty one when it cannot be had. */
std::vector<WCHAR> FullPath(const gunichar2 *path)
{
   LPCWSTR name = reinterpret_cast<LPCWSTR>(path);
   DWORD size = GetFullPathNameW(name, 0, NULL, NULL);
   std::vector<WCHAR> full(size + 1);
   DWORD length = size != 0 ? GetFullPathNameW(name, (DWORD)full.size(), full.data(), NULL) : 0;
   if (length == 0 || length >= full.size()) {
      return std::vector<WCHAR>();
   }
   return full;
}

}  // namespace

namespace {

/* The altered search path finds the libraries a library needs beside it; it
 * is defined for a full path only. */
HMODULE LoadBesideItsLibraries(const std::string &path, std::string *error)
{
   gunichar2 *pathW = g_utf8_to_utf16(path.c_str(), -1, NULL, NULL, NULL);
   if (pathW == NULL) {
      *error = "cannot load " + path + ": not a UTF-8 path";
      return NULL;
   }
   std::vector<WCHAR> full = FullPath(pathW);
   g_free(pathW);
   HMODULE module =
      full.empty() ? NULL : LoadLibraryExW(full.data(), NULL, LOAD_WITH_ALTERED_SEARCH_PATH);
   if (module == NULL) {
      *error = "cannot load " + path + ": error " + std::to_string(GetLastError());
   }
   return module;
}

}  // namespace

bool PreloadLibrary(const std::string &path, std::string *error)
{
   return LoadBesideItsLibraries(path, error) != NULL;
}

bool LoadPlugin(const std::string &path, ToolsOnLoadFn *entry, std::string *error)
{
   HMODULE module = LoadBesideItsLibraries(path, error);
   if (module == NULL) {
      return false;
   }
   pluginModule = module;
   pluginPath.assign(32768, 0);
   DWORD length = GetModuleFileNameW(module, pluginPath.data(), (DWORD)pluginPath.size());
   pluginPath.resize(length != 0 && length < pluginPath.size() ? length + 1 : 0);
   FARPROC proc = GetProcAddress(module, OT_PLUGIN_ENTRY);
   if (proc == NULL) {
      *error = path + " has no " OT_PLUGIN_ENTRY;
      return false;
   }
   *entry = reinterpret_cast<ToolsOnLoadFn>(reinterpret_cast<void *>(proc));
   return true;
}

void UnloadPlugin()
{
   if (pluginModule != NULL) {
      FreeLibrary(pluginModule);
      pluginModule = NULL;
   }
}

bool PluginModuleLoaded()
{
   return !pluginPath.empty() && GetModuleHandleW(pluginPath.data()) != NULL;
}

void HoldPrompts()
{
}

namespace {

/* A message box is a dialog of the standard class "#32770". */
BOOL CALLBACK CancelOwnDialog(HWND window, LPARAM)
{
   DWORD process = 0;
   GetWindowThreadProcessId(window, &process);
   WCHAR className[16] = {};
   if (process == GetCurrentProcessId() && GetClassNameW(window, className, 16) != 0 &&
       wcscmp(className, L"#32770") == 0) {
      PostMessageW(window, WM_COMMAND, IDCANCEL, 0);
   }
   return TRUE;
}

}  // namespace

void CancelPrompts()
{
   DWORD start = GetTickCount();
   while (PluginModuleLoaded() && GetTickCount() - start < kPromptCancelMs) {
      EnumWindows(CancelOwnDialog, 0);
      Sleep(50);
   }
}

bool OpenMachine(const std::string &, std::string *)
{
   return true;
}

bool CloseMachine(std::string *)
{
   return true;
}

void RunAsContainer(const std::string &)
{
   /* The process already runs as whoever started it. */
}

void NoteThreadsBeforeLoad()
{
   for (DWORD id : ProcessThreads()) {
      threadsBeforeLoad.insert(id);
   }
}

/*
 * Waits for every thread that appeared since the plug-in was loaded, looking
 * again after each round because a thread may start another. A thread the
 * system started on the plug-in's behalf (a thread-pool worker under Wine,
 * say) is waited for too; such workers end by themselves once idle, and the
 * overall bound keeps one that does not from hanging the host.
 */
void WaitForPluginThreads()
{
   DWORD start = GetTickCount();
   std::set<DWORD> seen;
   for (bool waited = true; waited;) {
      waited = false;
      for (DWORD id : ProcessThreads()) {
         if (id == GetCurrentThreadId() || threadsBeforeLoad.count(id) != 0 ||
             !seen.insert(id).second) {
            continue;
         }
         DWORD elapsed = GetTickCount() - start;
         if (elapsed >= kThreadWaitMs) {
            return;
         }
         HANDLE thread = OpenThread(SYNCHRONIZE, FALSE, id);
         if (thread == NULL) {
            continue; /* already gone */
         }
         WaitForSingleObject(thread, kThreadWaitMs - elapsed);
         CloseHandle(thread);
         waited = true;
      }
   }
}

void FailCallFromNow(unsigned long)
{
}

void AfterStep()
{
}

long ResidentKiB()
{
   return -1;
}

bool OpenResources(int *, int *, int *)
{
   return false;
}

void UseBinaryStdout()
{
   fflush(stdout);
   _setmode(_fileno(stdout), _O_BINARY);
}

/* ---- The apartment's window messages ------------------------------------- */

namespace {

/* The check: a window of the main thread answers WM_APP with this. */
const LRESULT kPumpAnswer = 42;
const UINT kPumpWaitMs = 5000;

LRESULT CALLBACK PumpCheckWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
   if (message == WM_APP) {
      return kPumpAnswer;
   }
   return DefWindowProcW(window, message, wParam, lParam);
}

struct PumpCheck {
   HWND window = NULL;
   volatile LONG done = 0;
   LRESULT answer = 0;
   bool answered = false;
};

/* Another thread sends the main thread's window a message and waits for the
 * answer, as a call from another apartment would. */
DWORD WINAPI PumpCheckThread(LPVOID argument)
{
   PumpCheck *check = static_cast<PumpCheck *>(argument);
   DWORD_PTR answer = 0;
   check->answered =
      SendMessageTimeoutW(check->window, WM_APP, 0, 0, SMTO_NORMAL, kPumpWaitMs, &answer) != 0;
   check->answer = LRESULT(answer);
   InterlockedExchange(&check->done, 1);
   return 0;
}

gboolean QuitWhenChecked(gpointer data)
{
   std::pair<PumpCheck *, GMainLoop *> *run =
      static_cast<std::pair<PumpCheck *, GMainLoop *> *>(data);
   if (InterlockedCompareExchange(&run->first->done, 0, 0) == 0) {
      return G_SOURCE_CONTINUE;
   }
   g_main_loop_quit(run->second);
   return G_SOURCE_REMOVE;
}

}  // namespace

void AttachMessagePump()
{
   AttachWindowMessageSource();
}

std::string CheckMessagePump(GMainLoop *loop)
{
   WNDCLASSW windowClass = {};
   windowClass.lpfnWndProc = PumpCheckWindowProc;
   windowClass.hInstance = GetModuleHandleW(NULL);
   windowClass.lpszClassName = L"TesselAgentHostPumpCheck";
   RegisterClassW(&windowClass);
   PumpCheck check;
   check.window = CreateWindowExW(0, windowClass.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE,
                                  NULL, windowClass.hInstance, NULL);
   if (check.window == NULL) {
      return "message pump: no window to check with";
   }
   HANDLE thread = CreateThread(NULL, 0, PumpCheckThread, &check, 0, NULL);
   if (thread == NULL) {
      DestroyWindow(check.window);
      return "message pump: no thread to check with";
   }
   std::pair<PumpCheck *, GMainLoop *> run(&check, loop);
   g_timeout_add(10, QuitWhenChecked, &run);
   g_main_loop_run(loop);
   WaitForSingleObject(thread, INFINITE);
   CloseHandle(thread);
   DestroyWindow(check.window);
   return check.answered && check.answer == kPumpAnswer
             ? "message pump: a message sent from another thread was answered"
             : "message pump: a message sent from another thread was not answered";
}
