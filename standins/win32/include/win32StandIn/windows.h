/*
 * The Windows API as the code sees it on Linux: the base names, types and calls,
 * and the shell, COM and network-connection parts.
 */
#ifndef WIN32STANDIN_WINDOWS_H
#define WIN32STANDIN_WINDOWS_H

#include "win32StandIn/win32Base.h"
#include "win32StandIn/win32ToolHelp.h"
#if __has_include("win32StandIn/win32Shell.h")
#  include "win32StandIn/win32Shell.h"
#endif

#endif
