/*
 * Kernel objects more than one call file handles: a thread ending from inside
 * a call, and the handles CloseHandle closes besides those of threads.
 */
#ifndef WIN32STANDIN_KERNELOBJECTS_H
#define WIN32STANDIN_KERNELOBJECTS_H

#include "win32StandIn/windows.h"

namespace standin::detail {

/* Ends the calling thread at once, as ExitThread does: none of the code that
 * called this runs again. Only a thread started by _beginthreadex can end so;
 * any other aborts the process. */
[[noreturn]] void exitCurrentThread();

/* Closes handle when it is an access token's; false for any other handle. */
bool closeTokenHandle(HANDLE handle);

}  // namespace standin::detail

#endif
