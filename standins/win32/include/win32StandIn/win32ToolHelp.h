/*
 * The loader's view of the process (kernel32, <tlhelp32.h> on Windows): the
 * modules loaded, and the functions a module exports. A module is a shared
 * object of the process, named (HMODULE) by its base address.
 */
#ifndef WIN32STANDIN_WIN32TOOLHELP_H
#define WIN32STANDIN_WIN32TOOLHELP_H

#include "win32StandIn/win32Base.h"

#ifndef ERROR_NO_MORE_FILES
#  define ERROR_NO_MORE_FILES 18L
#endif
#ifndef ERROR_BAD_LENGTH
#  define ERROR_BAD_LENGTH 24L
#endif
#ifndef ERROR_MOD_NOT_FOUND
#  define ERROR_MOD_NOT_FOUND 126L
#endif
#ifndef ERROR_PROC_NOT_FOUND
#  define ERROR_PROC_NOT_FOUND 127L
#endif

#define TH32CS_SNAPMODULE 0x00000008
#define MAX_MODULE_NAME32 255

typedef INT_PTR(WINAPI *FARPROC)();

typedef struct tagMODULEENTRY32W {
   DWORD dwSize;
   DWORD th32ModuleID;
   DWORD th32ProcessID;
   DWORD GlblcntUsage;
   DWORD ProccntUsage;
   BYTE *modBaseAddr;
   DWORD modBaseSize;
   HMODULE hModule;
   WCHAR szModule[MAX_MODULE_NAME32 + 1];
   WCHAR szExePath[MAX_PATH];
} MODULEENTRY32W, *LPMODULEENTRY32W;

extern "C" {

/* The modules loaded when it is taken, the main program first, then in the
 * order they were loaded; only TH32CS_SNAPMODULE of the current process (0). */
HANDLE WINAPI CreateToolhelp32Snapshot(DWORD dwFlags, DWORD th32ProcessID);
BOOL WINAPI Module32FirstW(HANDLE hSnapshot, LPMODULEENTRY32W lpme);
BOOL WINAPI Module32NextW(HANDLE hSnapshot, LPMODULEENTRY32W lpme);
/* A function the module itself defines and exports, by name (ordinals are not
 * modelled); null when it has none of that name. */
FARPROC WINAPI GetProcAddress(HMODULE hModule, LPCSTR lpProcName);

} /* extern "C" */

#endif
