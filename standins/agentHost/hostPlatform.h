/*
 * What the agent host does differently on Linux and on Windows: finding and
 * loading the plug-in library, the machine it runs on, and waiting for the
 * threads the plug-in started. Defined in hostPlatformLinux.cpp and
 * hostPlatformWindows.cpp, of which the build compiles one.
 */
#ifndef AGENTHOST_HOSTPLATFORM_H
#define AGENTHOST_HOSTPLATFORM_H

#include "otHost/pluginApi.h"

#include <glib.h>

#include <string>
#include <vector>

/* The plug-in library built next to the host executable. */
std::string DefaultPluginPath();

/* Loads a library before the plug-in and keeps it loaded (a second GLib, say,
 * as an agent might carry one); false with a message otherwise. */
bool PreloadLibrary(const std::string &path, std::string *error);

/* Loads the library and finds ToolsOnLoad; false with a message otherwise. */
bool LoadPlugin(const std::string &path, ToolsOnLoadFn *entry, std::string *error);

/* Frees the host's own reference to the library LoadPlugin loaded. */
void UnloadPlugin();

/* Whether the library LoadPlugin loaded is still in the process. */
bool PluginModuleLoaded();

/* Linux: message boxes stay open until CancelPrompts. Windows: nothing to do;
 * a box stays open while the desktop shows it. */
void HoldPrompts();

/* Answers Cancel to every message box the process shows, until the plug-in's
 * module has gone (boundedly on Windows). */
void CancelPrompts();

/* Linux: takes the lock on dir, waiting a few seconds at most for another
 * host to let it go, and loads the machine kept there (created when missing);
 * with an empty dir, a fresh default machine in a temporary directory.
 * Windows: the machine is the one it runs on; nothing to do. On failure error
 * is "FILE:LINE: message", or names the directory when it is in use. */
bool OpenMachine(const std::string &dir, std::string *error);

/* Writes the machine back (Linux), then lets its lock go and discards a
 * temporary one. */
bool CloseMachine(std::string *error);

/* Linux: the Windows calls see the container's own HKEY_CURRENT_USER from
 * now on: LocalSystem's hive for the service container, the user's for any
 * other. Windows: the process runs as whoever started it. */
void RunAsContainer(const std::string &container);

/* Remembers which threads run before the plug-in is loaded. */
void NoteThreadsBeforeLoad();

/* Waits (boundedly on Windows) for the threads started since. */
void WaitForPluginThreads();

/* Linux: the n-th counted Windows call from now on fails the way Windows
 * fails it. Windows: there is no such option. */
void FailCallFromNow(unsigned long n);

/* Called after every step. Linux: the stand-in's log of the Windows calls
 * made is emptied, so a host that runs steps for hours holds none of it;
 * only while a call chosen to fail has not come yet is it kept, so the
 * count goes on over the steps. */
void AfterStep();

/* This process's resident memory in KiB; -1 when it cannot be told. */
long ResidentKiB();

/* What the machine has open now: registry keys, live COM objects, network
 * enumeration handles. False where only the real Windows knows (there is
 * nothing to count). */
bool OpenResources(int *keys, int *comObjects, int *enumHandles);

/* Makes standard output write "\n" line ends on every platform. */
void UseBinaryStdout();

/* Windows: the main loop dispatches the thread's window messages, so calls
 * into the host's COM apartment from another one are delivered. Linux: the
 * stand-in has no windows to send a message to, so the host does not. */
void AttachMessagePump();

/* For tests: another thread sends a window of the main thread a message while
 * the main loop runs; answers the line saying whether it was answered. */
std::string CheckMessagePump(GMainLoop *loop);

#endif
