/*
 * The one place that decides which Windows API the code is built against: the
 * real one under _WIN32, our Linux stand-in elsewhere. Both give the same
 * names, types and constants, with WCHAR a 16-bit unit.
 */
#ifndef TESSEL_PLATFORM_H
#define TESSEL_PLATFORM_H

#ifdef _WIN32
#  ifndef WIN32_LEAN_AND_MEAN
#    define WIN32_LEAN_AND_MEAN
#  endif
#  ifndef NOMINMAX
#    define NOMINMAX
#  endif
#  include <windows.h>
#  include <objbase.h>
#  include <shlobj.h>
#  include <shlwapi.h>
#  include <shobjidl.h>
#  include <knownfolders.h>
#  include <winnetwk.h>
#  include <userenv.h>
#  include <process.h>
#  include <tlhelp32.h>
/* A UTF-16 literal. */
#  define TU_W(text) L##text
/* What a GLib source polls to wake for the thread's window messages. */
#  define TU_WINDOW_MESSAGES_FD G_WIN32_MSG_HANDLE
#else
#  include "win32StandIn/windows.h"
#  define TU_W(text) u##text
#  define TU_WINDOW_MESSAGES_FD StandInMessageQueueFd()
#endif

#endif
