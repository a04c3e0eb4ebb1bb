/*
 * Module snapshots are kernel handles CloseHandle closes besides those of
 * threads.
 */
#ifndef WIN32STANDIN_MODULESNAPSHOT_H
#define WIN32STANDIN_MODULESNAPSHOT_H

#include "win32StandIn/windows.h"

namespace standin::detail {

/* Closes handle when it is a module snapshot's; false for any other handle. */
bool closeSnapshotHandle(HANDLE handle);

}  // namespace standin::detail

#endif
