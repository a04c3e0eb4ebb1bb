/*
 * Windows names, types and constants of the kernel, registry, COM start-up and
 * user-interface calls, for Linux. Values are those of the Windows SDK, so code
 * and tests that compare against a constant behave as on Windows. WCHAR is a
 * 16-bit unit (char16_t), as on Windows; text is UTF-16.
 */
#ifndef WIN32STANDIN_WIN32BASE_H
#define WIN32STANDIN_WIN32BASE_H

#include <cstddef>
#include <cstdint>

/* ---- Calling conventions and plain types ---------------------------------- */

#define WINAPI
#define APIENTRY
#define CALLBACK
#define STDMETHODCALLTYPE
#define STDAPICALLTYPE
#define VOID void
#define CONST const

typedef uint8_t BYTE;
typedef uint16_t WORD;
typedef uint32_t DWORD;
/* On 64-bit Linux long is 64 bits wide, so LONG is built on int32_t. The 32-bit width matters for
   more than layout: HRESULT is a LONG and reads failure from its sign bit. */
typedef int32_t LONG;
typedef uint32_t ULONG;
typedef int16_t SHORT;
typedef uint16_t USHORT;
typedef int64_t LONGLONG;
typedef uint64_t ULONGLONG;
typedef uint64_t DWORD64;
typedef uint64_t QWORD;
typedef int BOOL;
typedef unsigned int UINT;
typedef int INT;
typedef char CHAR;
typedef unsigned char UCHAR;
/* Literals for this type are written u"..."; L"..." has wchar_t units, which are 32 bits on Linux,
   and does not convert to LPCWSTR. */
typedef char16_t WCHAR;
typedef BYTE BOOLEAN;

typedef intptr_t INT_PTR;
typedef uintptr_t UINT_PTR;
typedef intptr_t LONG_PTR;
typedef uintptr_t ULONG_PTR;
typedef uintptr_t DWORD_PTR;
typedef size_t SIZE_T;
typedef UINT_PTR WPARAM;
typedef LONG_PTR LPARAM;
typedef LONG_PTR LRESULT;

typedef WCHAR *LPWSTR, *PWSTR;
typedef const WCHAR *LPCWSTR, *PCWSTR;
typedef CHAR *LPSTR, *PSTR;
typedef const CHAR *LPCSTR, *PCSTR;
typedef void *LPVOID, *PVOID;
typedef const void *LPCVOID;
typedef BYTE *LPBYTE, *PBYTE;
typedef DWORD *LPDWORD, *PDWORD;
typedef LONG *LPLONG, *PLONG;
typedef BOOL *LPBOOL, *PBOOL;
typedef UINT *PUINT;

/* The two result types follow opposite rules. An HRESULT fails when it is negative, while an
   LSTATUS holds a plain error number and succeeds only at 0. ERROR_ACCESS_DENIED is 5, so running
   FAILED on an LSTATUS would take it for success. */
typedef LONG HRESULT;
typedef LONG LSTATUS;

/* GLib defines them too, with the same values. */
#ifndef FALSE
#  define FALSE 0
#endif
#ifndef TRUE
#  define TRUE 1
#endif
/* Counts WCHAR units and includes the terminating null, so a buffer of this size holds a path of
   at most 259 units. */
#define MAX_PATH 260
#define INFINITE 0xFFFFFFFF

#ifndef ARRAYSIZE
/* Gives a count of elements, not bytes, and works only on a true array. On a WCHAR pointer in a
   64-bit build it still compiles, but yields 8 / 2 = 4 whatever the buffer's length. */
#  define ARRAYSIZE(a) (sizeof(a) / sizeof((a)[0]))
#endif
#ifndef _countof
#  define _countof(a) (sizeof(a) / sizeof((a)[0]))
#endif

/* ---- Handles --------------------------------------------------------------- */

typedef void *HANDLE;
typedef HANDLE *PHANDLE, *LPHANDLE;
struct HKEY__;
/* Each kind of handle points to its own struct that this header leaves undefined, so the compiler
   rejects an HWND where an HKEY is expected. HANDLE is a void pointer and accepts them all without
   a cast. */
typedef HKEY__ *HKEY;
typedef HKEY *PHKEY;
struct HWND__;
typedef HWND__ *HWND;
struct HINSTANCE__;
typedef HINSTANCE__ *HINSTANCE;
typedef HINSTANCE HMODULE;
typedef DWORD REGSAM;

/* All bits are set, so this value is not null and a null test does not catch it. Code has to
   compare with the failure value that the particular call uses. */
#define INVALID_HANDLE_VALUE ((HANDLE)(LONG_PTR)-1)

/* ---- Records --------------------------------------------------------------- */

struct GUID {
   /* The fields take 4 + 2 + 2 + 8 = 16 bytes with no padding between them. */
   uint32_t Data1;
   uint16_t Data2;
   uint16_t Data3;
   uint8_t Data4[8];
};
/* These are aliases of one type, so the compiler does not notice a CLSID passed where an IID is
   meant. */
typedef GUID IID;
typedef GUID CLSID;
typedef GUID FMTID;
typedef GUID KNOWNFOLDERID;
typedef GUID *LPGUID;
typedef IID *LPIID;
typedef CLSID *LPCLSID;
typedef const GUID &REFGUID;
typedef const IID &REFIID;
typedef const CLSID &REFCLSID;
typedef const KNOWNFOLDERID &REFKNOWNFOLDERID;

/* Compares the three integer fields first and walks the trailing bytes only if those agree. Two
   GUIDs that differ only in Data4[7] pass the first test and are told apart in the last round of
   the loop. */
inline bool operator==(const GUID &a, const GUID &b)
{
   if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) {
      return false;
   }
   for (int i = 0; i < 8; i++) {
      if (a.Data4[i] != b.Data4[i]) {
         return false;
      }
   }
   return true;
}
inline bool operator!=(const GUID &a, const GUID &b)
{
   return !(a == b);
}

struct SECURITY_ATTRIBUTES {
   DWORD nLength;
   LPVOID lpSecurityDescriptor;
   BOOL bInheritHandle;
};
typedef SECURITY_ATTRIBUTES *PSECURITY_ATTRIBUTES, *LPSECURITY_ATTRIBUTES;

struct FILETIME {
   /* The two halves form one 64-bit count: ((ULONGLONG)high << 32) | low. The widening must come
      before the shift. The struct is only 4-byte aligned, so it should not be read through a
      ULONGLONG pointer. */
   DWORD dwLowDateTime;
   DWORD dwHighDateTime;
};
typedef FILETIME *PFILETIME, *LPFILETIME;

struct OSVERSIONINFOW {
   /* The caller fills in this size before calling GetVersionExW, as it tells which of the two
      records was passed. This one is 5 * 4 + 128 * 2 = 276 bytes. */
   DWORD dwOSVersionInfoSize;
   DWORD dwMajorVersion;
   DWORD dwMinorVersion;
   DWORD dwBuildNumber;
   DWORD dwPlatformId;
   WCHAR szCSDVersion[128];
};
typedef OSVERSIONINFOW *POSVERSIONINFOW, *LPOSVERSIONINFOW;

/* Starts with the same six fields as OSVERSIONINFOW, in the same order, so a pointer to it can be
   cast for GetVersionExW. The extra fields add 8 bytes, giving a size of 284. Keep the common part
   identical in both records. */
struct OSVERSIONINFOEXW {
   DWORD dwOSVersionInfoSize;
   DWORD dwMajorVersion;
   DWORD dwMinorVersion;
   DWORD dwBuildNumber;
   DWORD dwPlatformId;
   WCHAR szCSDVersion[128];
   WORD wServicePackMajor;
   WORD wServicePackMinor;
   WORD wSuiteMask;
   BYTE wProductType;
   BYTE wReserved;
};
typedef OSVERSIONINFOEXW *POSVERSIONINFOEXW, *LPOSVERSIONINFOEXW;

#define VER_PLATFORM_WIN32_NT 2

/* ---- Results ----------------------------------------------------------------- */

#define S_OK ((HRESULT)0L)
#define S_FALSE ((HRESULT)1L)
/* Where long has 64 bits, 0x80004001L is a positive number. The cast to the 32-bit HRESULT makes
   it negative, and without it a comparison with a returned HRESULT would not match. */
#define E_NOTIMPL ((HRESULT)0x80004001L)
#define E_NOINTERFACE ((HRESULT)0x80004002L)
#define E_POINTER ((HRESULT)0x80004003L)
#define E_ABORT ((HRESULT)0x80004004L)
#define E_FAIL ((HRESULT)0x80004005L)
#define E_UNEXPECTED ((HRESULT)0x8000FFFFL)
#define E_ACCESSDENIED ((HRESULT)0x80070005L)
#define E_HANDLE ((HRESULT)0x80070006L)
#define E_OUTOFMEMORY ((HRESULT)0x8007000EL)
#define E_INVALIDARG ((HRESULT)0x80070057L)
#define RPC_E_CHANGED_MODE ((HRESULT)0x80010106L)
#define CO_E_NOTINITIALIZED ((HRESULT)0x800401F0L)

/* Tests the sign only, so S_FALSE (1) counts as success. Code that must tell S_FALSE from S_OK has
   to compare the value itself. */
#define SUCCEEDED(hr) (((HRESULT)(hr)) >= 0)
#define FAILED(hr) (((HRESULT)(hr)) < 0)
#define FACILITY_WIN32 7
#define HRESULT_CODE(hr) ((hr)&0xFFFF)
/* Shifting a negative HRESULT copies the sign bit downwards, and the mask removes those copies.
   For 0x80070005 the shift gives 0xFFFF8007, and the mask leaves 7, which is FACILITY_WIN32. */
#define HRESULT_FACILITY(hr) (((hr) >> 16) & 0x1FFF)

/* Zero stays S_OK, and a value that is already negative as a 32-bit HRESULT passes through
   unchanged, so converting twice does no harm. Other codes keep their low 16 bits and gain the
   facility and the failure bit: 2 becomes 0x80070002. The parameter may be 64 bits wide, so the
   sign is judged after the cast to HRESULT. */
inline HRESULT HRESULT_FROM_WIN32(unsigned long x)
{
   return (HRESULT)x <= 0 ? (HRESULT)x
                          : (HRESULT)((x & 0x0000FFFF) | (FACILITY_WIN32 << 16) | 0x80000000);
}

#define NO_ERROR 0L
#define ERROR_SUCCESS 0L
#define ERROR_INVALID_FUNCTION 1L
#define ERROR_FILE_NOT_FOUND 2L
#define ERROR_PATH_NOT_FOUND 3L
#define ERROR_ACCESS_DENIED 5L
#define ERROR_INVALID_HANDLE 6L
#define ERROR_NOT_ENOUGH_MEMORY 8L
#define ERROR_INVALID_DATA 13L
#define ERROR_OUTOFMEMORY 14L
#define ERROR_GEN_FAILURE 31L
#define ERROR_NOT_SUPPORTED 50L
#define ERROR_BAD_NETPATH 53L
#define ERROR_BAD_DEV_TYPE 66L
#define ERROR_BAD_NET_NAME 67L
#define ERROR_FILE_EXISTS 80L
#define ERROR_ALREADY_ASSIGNED 85L
#define ERROR_INVALID_PASSWORD 86L
#define ERROR_INVALID_PARAMETER 87L
#define ERROR_CALL_NOT_IMPLEMENTED 120L
#define ERROR_INSUFFICIENT_BUFFER 122L
#define ERROR_INVALID_NAME 123L
#define ERROR_BAD_PATHNAME 161L
#define ERROR_BUSY 170L
#define ERROR_ALREADY_EXISTS 183L
#define ERROR_MORE_DATA 234L
/* Marks the normal end of an enumeration, so a loop over keys, values or network resources should
   treat it as completion and not as a failure. */
#define ERROR_NO_MORE_ITEMS 259L
#define ERROR_INVALID_FLAGS 1004L
#define ERROR_BADKEY 1010L
#define ERROR_CANTOPEN 1011L
#define ERROR_CANTREAD 1012L
#define ERROR_CANTWRITE 1013L
#define ERROR_KEY_DELETED 1018L
#define ERROR_NOT_FOUND 1168L
#define ERROR_BAD_DEVICE 1200L
#define ERROR_CONNECTION_UNAVAIL 1201L
#define ERROR_DEVICE_ALREADY_REMEMBERED 1202L
#define ERROR_NO_NET_OR_BAD_PATH 1203L
#define ERROR_BAD_PROVIDER 1204L
#define ERROR_CANNOT_OPEN_PROFILE 1205L
#define ERROR_BAD_PROFILE 1206L
#define ERROR_NOT_CONTAINER 1207L
#define ERROR_EXTENDED_ERROR 1208L
#define ERROR_SESSION_CREDENTIAL_CONFLICT 1219L
#define ERROR_NO_NETWORK 1222L
#define ERROR_CANCELLED 1223L
#define ERROR_NETWORK_UNREACHABLE 1231L
#define ERROR_LOGON_FAILURE 1326L
#define ERROR_NOT_CONNECTED 2250L
#define ERROR_OPEN_FILES 2401L
#define ERROR_DEVICE_IN_USE 2404L

/* ---- Registry ---------------------------------------------------------------- */

#define HKEY_CLASSES_ROOT ((HKEY)(ULONG_PTR)((LONG)0x80000000))
/* The cast to LONG comes first so that widening extends the sign: on a 64-bit build this handle is
   0xFFFFFFFF80000001. A pointer made directly from 0x80000001 would not compare equal to it. */
#define HKEY_CURRENT_USER ((HKEY)(ULONG_PTR)((LONG)0x80000001))
#define HKEY_LOCAL_MACHINE ((HKEY)(ULONG_PTR)((LONG)0x80000002))
#define HKEY_USERS ((HKEY)(ULONG_PTR)((LONG)0x80000003))

#define DELETE 0x00010000L
#define READ_CONTROL 0x00020000L
#define SYNCHRONIZE 0x00100000L
#define STANDARD_RIGHTS_READ READ_CONTROL
#define STANDARD_RIGHTS_WRITE READ_CONTROL
#define STANDARD_RIGHTS_ALL 0x001F0000L

#define KEY_QUERY_VALUE 0x0001
#define KEY_SET_VALUE 0x0002
#define KEY_CREATE_SUB_KEY 0x0004
#define KEY_ENUMERATE_SUB_KEYS 0x0008
#define KEY_NOTIFY 0x0010
#define KEY_CREATE_LINK 0x0020
/* The two WOW64 bits choose a registry view and grant no access. They are combined with rights in
   samDesired and are not part of KEY_ALL_ACCESS. */
#define KEY_WOW64_64KEY 0x0100
#define KEY_WOW64_32KEY 0x0200
/* The sum of READ_CONTROL (0x20000), KEY_QUERY_VALUE (1), KEY_ENUMERATE_SUB_KEYS (8) and
   KEY_NOTIFY (0x10). KEY_WRITE is made likewise from READ_CONTROL, KEY_SET_VALUE (2) and
   KEY_CREATE_SUB_KEY (4). */
#define KEY_READ 0x20019
#define KEY_WRITE 0x20006
#define KEY_EXECUTE KEY_READ
#define KEY_ALL_ACCESS 0xF003F

#define REG_NONE 0
#define REG_SZ 1
#define REG_EXPAND_SZ 2
#define REG_BINARY 3
#define REG_DWORD 4
/* Has the same value as REG_DWORD, so a switch cannot have a case for both. The same holds for the
   two REG_QWORD names. */
#define REG_DWORD_LITTLE_ENDIAN 4
#define REG_DWORD_BIG_ENDIAN 5
#define REG_LINK 6
/* A run of null-terminated strings closed by one more null. The strings "a" and "b" take 5 units,
   which is 10 bytes. */
#define REG_MULTI_SZ 7
#define REG_QWORD 11
#define REG_QWORD_LITTLE_ENDIAN 11

#define REG_OPTION_NON_VOLATILE 0x00000000L
#define REG_OPTION_VOLATILE 0x00000001L
#define REG_CREATED_NEW_KEY 0x00000001L
#define REG_OPENED_EXISTING_KEY 0x00000002L

/* ---- COM start-up, user interface, profile ---------------------------------- */

#define COINIT_MULTITHREADED 0x0
/* Being zero, this mode cannot be found with a bit test; it is in force when
   COINIT_APARTMENTTHREADED is absent. */
#define COINIT_APARTMENTTHREADED 0x2
#define COINIT_DISABLE_OLE1DDE 0x4
#define COINIT_SPEED_OVER_MEMORY 0x8

#define MB_OK 0x00000000L
#define MB_OKCANCEL 0x00000001L
#define MB_YESNO 0x00000004L
#define MB_ICONERROR 0x00000010L
#define MB_ICONQUESTION 0x00000020L
/* The icon is a number held in bits 4 to 7, not a set of flags. 0x30 contains the bits of both
   MB_ICONERROR and MB_ICONQUESTION, so the whole field must be masked and compared. */
#define MB_ICONWARNING 0x00000030L
#define MB_ICONINFORMATION 0x00000040L
#define MB_SYSTEMMODAL 0x00001000L
#define MB_SETFOREGROUND 0x00010000L
#define MB_TOPMOST 0x00040000L
#define IDOK 1
#define IDCANCEL 2
#define IDYES 6
#define IDNO 7

/* Zero means that neither shutdown nor reboot was asked for, so it has to be recognised by the
   absence of those bits. */
#define EWX_LOGOFF 0x00000000
#define EWX_SHUTDOWN 0x00000001
#define EWX_REBOOT 0x00000002
#define EWX_FORCE 0x00000004
#define EWX_FORCEIFHUNG 0x00000010

#define PT_LOCAL 0x00000000
#define PT_TEMPORARY 0x00000001
#define PT_ROAMING 0x00000002
#define PT_MANDATORY 0x00000004

/* Modules. */
#define GET_MODULE_HANDLE_EX_FLAG_PIN 0x00000001
/* No reference is taken with this flag, so the handle must not be passed to FreeLibrary, and
   nothing keeps the module mapped on the caller's behalf. */
#define GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT 0x00000002
/* With this flag lpModuleName is not text but an address inside the module, cast to LPCWSTR. */
#define GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS 0x00000004
#define ERROR_MOD_NOT_FOUND 126L
#define ERROR_NOACCESS 998L
#define ERROR_INVALID_THREAD_ID 1444L

/* Window messages. */
struct POINT {
   LONG x;
   LONG y;
};
struct MSG {
   HWND hwnd;
   UINT message;
   WPARAM wParam;
   LPARAM lParam;
   DWORD time;
   POINT pt;
};
typedef MSG *PMSG, *LPMSG;
#define PM_NOREMOVE 0x0000
#define PM_REMOVE 0x0001
#define QS_POSTMESSAGE 0x0008
#define QS_SENDMESSAGE 0x0040
#define QS_ALLINPUT 0x04FF
#define WM_NULL 0x0000
#define WM_QUIT 0x0012
#define WM_APP 0x8000

/* Access tokens. */
typedef enum _TOKEN_INFORMATION_CLASS {
   TokenUser = 1,
   TokenElevationType = 18,
   /* The answer for this class is itself a token handle, which the caller has to close with
      CloseHandle. */
   TokenLinkedToken = 19,
   TokenElevation = 20,
} TOKEN_INFORMATION_CLASS;
typedef enum _TOKEN_ELEVATION_TYPE {
   TokenElevationTypeDefault = 1,
   TokenElevationTypeFull = 2,
   TokenElevationTypeLimited = 3,
} TOKEN_ELEVATION_TYPE;
#define TOKEN_QUERY 0x0008

#define WAIT_OBJECT_0 0x00000000L
#define WAIT_TIMEOUT 0x00000102L
#define WAIT_FAILED 0xFFFFFFFF

/* ---- Calls --------------------------------------------------------------------- */

extern "C" {

/* Registry (advapi32). */
LSTATUS WINAPI RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD ulOptions, REGSAM samDesired,
                             PHKEY phkResult);
LSTATUS WINAPI RegCreateKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD Reserved, LPWSTR lpClass,
                               DWORD dwOptions, REGSAM samDesired,
                               const LPSECURITY_ATTRIBUTES lpSecurityAttributes, PHKEY phkResult,
                               LPDWORD lpdwDisposition);
/* lpcbData counts bytes, not characters: it holds the buffer's size on entry and the data's size
   on return. A null lpData asks for the size alone. Stored text need not end in a null, so readers
   should terminate it themselves. */
LSTATUS WINAPI RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType,
                                LPBYTE lpData, LPDWORD lpcbData);
/* cbData is in bytes and, for text, includes the terminating null: "ab" is stored as 6 bytes. */
LSTATUS WINAPI RegSetValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD Reserved, DWORD dwType,
                              const BYTE *lpData, DWORD cbData);
LSTATUS WINAPI RegDeleteValueW(HKEY hKey, LPCWSTR lpValueName);
LSTATUS WINAPI RegDeleteKeyW(HKEY hKey, LPCWSTR lpSubKey);
LSTATUS WINAPI RegCloseKey(HKEY hKey);
/* lpcchValueName counts characters while lpcbData counts bytes. Both are overwritten with the
   lengths found, so they must be set back to the buffer sizes before each call of a loop. */
LSTATUS WINAPI RegEnumValueW(HKEY hKey, DWORD dwIndex, LPWSTR lpValueName, LPDWORD lpcchValueName,
                             LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData);
LSTATUS WINAPI RegEnumKeyExW(HKEY hKey, DWORD dwIndex, LPWSTR lpName, LPDWORD lpcchName,
                             LPDWORD lpReserved, LPWSTR lpClass, LPDWORD lpcchClass,
                             PFILETIME lpftLastWriteTime);

/* Kernel. */
DWORD WINAPI GetLastError(void);
void WINAPI SetLastError(DWORD dwErrCode);
BOOL WINAPI CloseHandle(HANDLE hObject);
DWORD WINAPI WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds);
DWORD WINAPI GetCurrentThreadId(void);
DWORD WINAPI GetLogicalDrives(void);
BOOL WINAPI GetVersionExW(LPOSVERSIONINFOW lpVersionInformation);
/* The result counts units including the null. A result greater than nSize means that the buffer
   was too small and gives the size to retry with. */
DWORD WINAPI ExpandEnvironmentStringsW(LPCWSTR lpSrc, LPWSTR lpDst, DWORD nSize);

/* Modules (kernel32). A module is a loaded shared object, named by its base
 * address; a reference taken here keeps it mapped until freed. */
BOOL WINAPI GetModuleHandleExW(DWORD dwFlags, LPCWSTR lpModuleName, HMODULE *phModule);
BOOL WINAPI FreeLibrary(HMODULE hLibModule);
/* Frees the reference and ends the calling thread, which must have been
 * started by _beginthreadex; nothing of its code runs after the release. */
[[noreturn]] VOID WINAPI FreeLibraryAndExitThread(HMODULE hLibModule, DWORD dwExitCode);

/* Access tokens (advapi32). The process's token is the running container's:
 * the user container's as the machine's "machine/elevation" fact has it. */
HANDLE WINAPI GetCurrentProcess(void);
BOOL WINAPI OpenProcessToken(HANDLE ProcessHandle, DWORD DesiredAccess, PHANDLE TokenHandle);
BOOL WINAPI GetTokenInformation(HANDLE TokenHandle, TOKEN_INFORMATION_CLASS TokenInformationClass,
                                LPVOID TokenInformation, DWORD TokenInformationLength,
                                PDWORD ReturnLength);

/* User profile (userenv). */
BOOL WINAPI GetProfileType(DWORD *dwFlags);

/* COM start-up and task memory (ole32). */
HRESULT WINAPI CoInitializeEx(LPVOID pvReserved, DWORD dwCoInit);
/* Balances each CoInitializeEx that succeeded on this thread, including one that returned S_FALSE.
   RPC_E_CHANGED_MODE is a failure and must not be balanced. */
void WINAPI CoUninitialize(void);
LPVOID WINAPI CoTaskMemAlloc(SIZE_T cb);
void WINAPI CoTaskMemFree(LPVOID pv);

/* User interface (user32). */
int WINAPI MessageBoxW(HWND hWnd, LPCWSTR lpText, LPCWSTR lpCaption, UINT uType);
BOOL WINAPI ExitWindowsEx(UINT uFlags, DWORD dwReason);
/* Converts in place and goes by cchLength, so the text needs no terminating null. */
DWORD WINAPI CharUpperBuffW(LPWSTR lpsz, DWORD cchLength);

/* The thread's message queue (user32). Only thread messages are modelled (no
 * windows); none of these can fail. */
DWORD WINAPI GetQueueStatus(UINT flags);
BOOL WINAPI PeekMessageW(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax,
                         UINT wRemoveMsg);
BOOL WINAPI TranslateMessage(const MSG *lpMsg);
LRESULT WINAPI DispatchMessageW(const MSG *lpMsg);
BOOL WINAPI PostThreadMessageW(DWORD idThread, UINT Msg, WPARAM wParam, LPARAM lParam);
/* Not Windows: a file descriptor that polls readable while the calling
 * thread's queue holds a message, as GLib's G_WIN32_MSG_HANDLE stands for
 * the queue on Windows. */
int StandInMessageQueueFd(void);

/* Runtime library threads (process.h). */
uintptr_t _beginthreadex(void *security, unsigned stack_size, unsigned (*start_address)(void *),
                         void *arglist, unsigned initflag, unsigned *thrdaddr);

} /* extern "C" */

#endif
