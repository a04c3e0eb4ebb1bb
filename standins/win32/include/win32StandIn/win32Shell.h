/*
 * Windows names, types and calls of the shell (folder paths, path helpers,
 * files), COM (IUnknown, the ShellLink and KnownFolderManager classes) and the
 * network-connection calls (mpr), for Linux. Values and GUIDs are those of the
 * Windows SDK; interfaces are abstract classes with the SDK's method names and
 * signatures, so the same code builds against the real headers.
 */
#ifndef WIN32STANDIN_WIN32SHELL_H
#define WIN32STANDIN_WIN32SHELL_H

#include "win32StandIn/win32Base.h"

/* ---- Files ------------------------------------------------------------------- */

#ifndef ERROR_SHARING_VIOLATION
#  define ERROR_SHARING_VIOLATION 32L
#endif
#ifndef ERROR_FILENAME_EXCED_RANGE
#  define ERROR_FILENAME_EXCED_RANGE 206L
#endif

#define FILE_ATTRIBUTE_READONLY 0x00000001
#define FILE_ATTRIBUTE_HIDDEN 0x00000002
#define FILE_ATTRIBUTE_SYSTEM 0x00000004
/* Attributes are combined in one mask, so a directory is found with a bit test; an equality test
   would miss one that is also hidden (0x12). */
#define FILE_ATTRIBUTE_DIRECTORY 0x00000010
#define FILE_ATTRIBUTE_ARCHIVE 0x00000020
#define FILE_ATTRIBUTE_NORMAL 0x00000080

struct WIN32_FIND_DATAW {
   DWORD dwFileAttributes;
   FILETIME ftCreationTime;
   FILETIME ftLastAccessTime;
   FILETIME ftLastWriteTime;
   /* The file size is ((ULONGLONG)nFileSizeHigh << 32) | nFileSizeLow. The low half alone is wrong
      from 4 GiB upwards. */
   DWORD nFileSizeHigh;
   DWORD nFileSizeLow;
   DWORD dwReserved0;
   DWORD dwReserved1;
   WCHAR cFileName[MAX_PATH];
   WCHAR cAlternateFileName[14];
};
typedef WIN32_FIND_DATAW *PWIN32_FIND_DATAW, *LPWIN32_FIND_DATAW;

#ifndef SW_SHOWNORMAL
#  define SW_HIDE 0
#  define SW_SHOWNORMAL 1
#  define SW_NORMAL 1
#  define SW_SHOWMINIMIZED 2
#  define SW_SHOWMAXIMIZED 3
#  define SW_SHOWMINNOACTIVE 7
#endif

/* ---- Shell folders ------------------------------------------------------------ */

#define CSIDL_PERSONAL 0x0005
#define CSIDL_MYMUSIC 0x000d
#define CSIDL_MYVIDEO 0x000e
#define CSIDL_DESKTOPDIRECTORY 0x0010
#define CSIDL_COMMON_DESKTOPDIRECTORY 0x0019
#define CSIDL_MYPICTURES 0x0027
#define CSIDL_PROFILE 0x0028

#define CSIDL_FLAG_DONT_UNEXPAND 0x2000
#define CSIDL_FLAG_DONT_VERIFY 0x4000
#define CSIDL_FLAG_CREATE 0x8000
/* Separates the flags from the folder number in one csidl argument. CSIDL_PERSONAL |
   CSIDL_FLAG_CREATE is 0x8005: the mask yields 0x8000, and the remaining low byte is folder 5. */
#define CSIDL_FLAG_MASK 0xFF00

#define SHGFP_TYPE_CURRENT 0
#define SHGFP_TYPE_DEFAULT 1

/* ---- COM ------------------------------------------------------------------------ */

typedef WCHAR OLECHAR;
typedef OLECHAR *LPOLESTR;
typedef const OLECHAR *LPCOLESTR;

#define CLSCTX_INPROC_SERVER 0x1
#define CLSCTX_INPROC_HANDLER 0x2
#define CLSCTX_LOCAL_SERVER 0x4
#define CLSCTX_REMOTE_SERVER 0x10
#define CLSCTX_INPROC (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER)
/* Equals 0x15, leaving out the in-process handler bit that CLSCTX_ALL (0x17) adds. */
#define CLSCTX_SERVER (CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER)
#define CLSCTX_ALL                                                                                 \
  (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER)

#define REGDB_E_CLASSNOTREG ((HRESULT)0x80040154L)
#define CLASS_E_NOAGGREGATION ((HRESULT)0x80040110L)
#define STG_E_FILENOTFOUND ((HRESULT)0x80030002L)

#define STGM_READ 0x00000000L
#define STGM_WRITE 0x00000001L
/* The access modes are numbers, not independent bits: read-write is 2, not STGM_READ | STGM_WRITE,
   which is just 1. Compare the mode instead of testing for a read bit. */
#define STGM_READWRITE 0x00000002L

/* Root of the COM interfaces below. Callers depend on the order of the virtual methods, so methods
   must not be reordered or inserted here or in the derived interfaces. */
struct IUnknown {
   /* On success the pointer stored in ppvObject carries its own reference, which the caller gives
      back with Release. */
   virtual HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void **ppvObject) = 0;
   virtual ULONG STDMETHODCALLTYPE AddRef(void) = 0;
   virtual ULONG STDMETHODCALLTYPE Release(void) = 0;

protected:
   /* Protected, so deleting an object through an interface pointer does not compile; Release ends
      its life instead. It is also non-virtual, because a virtual destructor would add entries to
      the method table that the SDK's interfaces do not have. */
   ~IUnknown() = default;
};
typedef IUnknown *LPUNKNOWN;

struct IPersist : public IUnknown {
   virtual HRESULT STDMETHODCALLTYPE GetClassID(CLSID *pClassID) = 0;

protected:
   ~IPersist() = default;
};

/* Loads and saves the object as a file. It does not derive from IShellLinkW, so a holder of a
   shell link reaches it through QueryInterface with IID_IPersistFile. A class implementing both
   has two IUnknown bases and must choose one when converting to IUnknown. */
struct IPersistFile : public IPersist {
   virtual HRESULT STDMETHODCALLTYPE IsDirty(void) = 0;
   virtual HRESULT STDMETHODCALLTYPE Load(LPCOLESTR pszFileName, DWORD dwMode) = 0;
   virtual HRESULT STDMETHODCALLTYPE Save(LPCOLESTR pszFileName, BOOL fRemember) = 0;
   virtual HRESULT STDMETHODCALLTYPE SaveCompleted(LPCOLESTR pszFileName) = 0;
   /* The callee allocates the returned string, and the caller frees it with CoTaskMemFree. */
   virtual HRESULT STDMETHODCALLTYPE GetCurFile(LPOLESTR *ppszFileName) = 0;

protected:
   ~IPersistFile() = default;
};

/* IShellLinkW::GetPath flags. */
#define SLGP_SHORTPATH 0x1
#define SLGP_UNCPRIORITY 0x2
#define SLGP_RAWPATH 0x4

struct IShellLinkW : public IUnknown {
   /* cch is the buffer's size in characters. A link without a path gives S_FALSE, which SUCCEEDED
      accepts, so compare with S_OK before relying on the text. */
   virtual HRESULT STDMETHODCALLTYPE GetPath(LPWSTR pszFile, int cch, WIN32_FIND_DATAW *pfd,
                                             DWORD fFlags) = 0;
   virtual HRESULT STDMETHODCALLTYPE GetDescription(LPWSTR pszName, int cch) = 0;
   virtual HRESULT STDMETHODCALLTYPE SetDescription(LPCWSTR pszName) = 0;
   virtual HRESULT STDMETHODCALLTYPE GetWorkingDirectory(LPWSTR pszDir, int cch) = 0;
   virtual HRESULT STDMETHODCALLTYPE SetWorkingDirectory(LPCWSTR pszDir) = 0;
   virtual HRESULT STDMETHODCALLTYPE GetArguments(LPWSTR pszArgs, int cch) = 0;
   virtual HRESULT STDMETHODCALLTYPE SetArguments(LPCWSTR pszArgs) = 0;
   virtual HRESULT STDMETHODCALLTYPE GetShowCmd(int *piShowCmd) = 0;
   virtual HRESULT STDMETHODCALLTYPE SetShowCmd(int iShowCmd) = 0;
   virtual HRESULT STDMETHODCALLTYPE SetPath(LPCWSTR pszFile) = 0;

protected:
   ~IShellLinkW() = default;
};

/* ---- Known folders -------------------------------------------------------------- */

#define KF_FLAG_DEFAULT 0x00000000
#define KF_FLAG_DONT_UNEXPAND 0x00002000
#define KF_FLAG_DONT_VERIFY 0x00004000
#define KF_FLAG_CREATE 0x00008000

typedef DWORD KF_REDIRECTION_CAPABILITIES;
#define KF_REDIRECTION_CAPABILITIES_ALLOW_ALL 0x000000FF
#define KF_REDIRECTION_CAPABILITIES_REDIRECTABLE 0x00000001
/* Covers the denial bits above the low byte. A folder can be redirected when the REDIRECTABLE bit
   is set and nothing under this mask is: 0x101 is redirectable in kind but denied, as 0x100 is
   present. */
#define KF_REDIRECTION_CAPABILITIES_DENY_ALL 0x000FFF00
#define KF_REDIRECTION_CAPABILITIES_DENY_POLICY_REDIRECTED 0x00000100
#define KF_REDIRECTION_CAPABILITIES_DENY_POLICY 0x00000200
#define KF_REDIRECTION_CAPABILITIES_DENY_PERMISSIONS 0x00000400

struct IKnownFolder : public IUnknown {
   virtual HRESULT STDMETHODCALLTYPE GetId(KNOWNFOLDERID *pkfid) = 0;
   /* Hands back a string allocated by the callee, to be freed with CoTaskMemFree, unlike
      SHGetFolderPathW, which writes into the caller's buffer. */
   virtual HRESULT STDMETHODCALLTYPE GetPath(DWORD dwFlags, LPWSTR *ppszPath) = 0;
   virtual HRESULT STDMETHODCALLTYPE SetPath(DWORD dwFlags, LPCWSTR pszPath) = 0;
   virtual HRESULT STDMETHODCALLTYPE
   GetRedirectionCapabilities(KF_REDIRECTION_CAPABILITIES *pCapabilities) = 0;

protected:
   ~IKnownFolder() = default;
};

struct IKnownFolderManager : public IUnknown {
   virtual HRESULT STDMETHODCALLTYPE FolderIdFromCsidl(int nCsidl, KNOWNFOLDERID *pfid) = 0;
   virtual HRESULT STDMETHODCALLTYPE FolderIdToCsidl(REFKNOWNFOLDERID rfid, int *pnCsidl) = 0;
   virtual HRESULT STDMETHODCALLTYPE GetFolder(REFKNOWNFOLDERID rfid, IKnownFolder **ppkf) = 0;

protected:
   ~IKnownFolderManager() = default;
};

extern "C" {

/* A const object at namespace scope has internal linkage in C++ unless declared extern. The
   keyword makes all users share one definition, which must exist exactly once in the program. */
extern const IID IID_IUnknown;
extern const IID IID_IPersist;
extern const IID IID_IPersistFile;
extern const IID IID_IShellLinkW;
extern const CLSID CLSID_ShellLink;
extern const CLSID CLSID_KnownFolderManager;
extern const IID IID_IKnownFolderManager;
extern const IID IID_IKnownFolder;

extern const KNOWNFOLDERID FOLDERID_Desktop;
extern const KNOWNFOLDERID FOLDERID_Documents;
/* No CSIDL number stands for this folder, so it is reached by its id through
   IKnownFolderManager::GetFolder and not through SHGetFolderPathW. */
extern const KNOWNFOLDERID FOLDERID_Downloads;
extern const KNOWNFOLDERID FOLDERID_Music;
extern const KNOWNFOLDERID FOLDERID_Pictures;
extern const KNOWNFOLDERID FOLDERID_Videos;

} /* extern "C" */

/* ---- Network connections (mpr) ----------------------------------------------------- */

#define RESOURCE_CONNECTED 0x00000001
#define RESOURCE_GLOBALNET 0x00000002
/* Scopes are consecutive numbers, not flags: 3 is a scope of its own and not RESOURCE_CONNECTED |
   RESOURCE_GLOBALNET. */
#define RESOURCE_REMEMBERED 0x00000003
#define RESOURCE_RECENT 0x00000004
#define RESOURCE_CONTEXT 0x00000005

#define RESOURCETYPE_ANY 0x00000000
#define RESOURCETYPE_DISK 0x00000001
#define RESOURCETYPE_PRINT 0x00000002

#define RESOURCEDISPLAYTYPE_GENERIC 0x00000000
#define RESOURCEDISPLAYTYPE_DOMAIN 0x00000001
#define RESOURCEDISPLAYTYPE_SERVER 0x00000002
#define RESOURCEDISPLAYTYPE_SHARE 0x00000003

#define RESOURCEUSAGE_CONNECTABLE 0x00000001
/* An entry with this bit can be passed back to WNetOpenEnumW to list what it contains, which is
   how a tree of resources is walked. */
#define RESOURCEUSAGE_CONTAINER 0x00000002

#define CONNECT_UPDATE_PROFILE 0x00000001
#define CONNECT_UPDATE_RECENT 0x00000002
#define CONNECT_TEMPORARY 0x00000004
#define CONNECT_INTERACTIVE 0x00000008

#define WN_SUCCESS NO_ERROR

#ifndef ERROR_INVALID_ADDRESS
#  define ERROR_INVALID_ADDRESS 487L
#endif

struct NETRESOURCEW {
   DWORD dwScope;
   DWORD dwType;
   DWORD dwDisplayType;
   DWORD dwUsage;
   /* In records filled by WNetEnumResourceW the four strings lie in the same buffer as the
      records, so they are lost when it is freed or reused. Any of them may be null. */
   LPWSTR lpLocalName;
   LPWSTR lpRemoteName;
   LPWSTR lpComment;
   LPWSTR lpProvider;
};
typedef NETRESOURCEW *LPNETRESOURCEW;

/* ---- Calls ---------------------------------------------------------------------------- */

extern "C" {

/* Shell (shell32, shlwapi). */
HRESULT WINAPI SHGetFolderPathW(HWND hwnd, int csidl, HANDLE hToken, DWORD dwFlags, LPWSTR pszPath);
HRESULT WINAPI SHSetFolderPathW(int csidl, HANDLE hToken, DWORD dwFlags, LPCWSTR pszPath);
/* Takes no buffer size: pszPath is changed in place and must have room for MAX_PATH units. */
BOOL WINAPI PathAppendW(LPWSTR pszPath, LPCWSTR pszMore);
BOOL WINAPI PathFileExistsW(LPCWSTR pszPath);
BOOL WINAPI PathUnExpandEnvStringsW(LPCWSTR pszPath, LPWSTR pszBuf, UINT cchBuf);

/* Files (kernel32). */
BOOL WINAPI DeleteFileW(LPCWSTR lpFileName);
/* Creates the last component only, so missing parents have to be created first, from the outermost
   inwards. */
BOOL WINAPI CreateDirectoryW(LPCWSTR lpPathName, LPSECURITY_ATTRIBUTES lpSecurityAttributes);

/* COM (ole32). */
HRESULT WINAPI CoCreateInstance(REFCLSID rclsid, LPUNKNOWN pUnkOuter, DWORD dwClsContext,
                                REFIID riid, LPVOID *ppv);

/* Network connections (mpr). */
DWORD WINAPI WNetOpenEnumW(DWORD dwScope, DWORD dwType, DWORD dwUsage, LPNETRESOURCEW lpNetResource,
                           LPHANDLE lphEnum);
/* lpcCount holds the number of entries wanted, with 0xFFFFFFFF for as many as fit, and returns the
   number delivered. It must be set again before each call. The buffer size is in bytes. */
DWORD WINAPI WNetEnumResourceW(HANDLE hEnum, LPDWORD lpcCount, LPVOID lpBuffer,
                               LPDWORD lpBufferSize);
DWORD WINAPI WNetCloseEnum(HANDLE hEnum);
DWORD WINAPI WNetAddConnection2W(LPNETRESOURCEW lpNetResource, LPCWSTR lpPassword,
                                 LPCWSTR lpUserName, DWORD dwFlags);
DWORD WINAPI WNetCancelConnection2W(LPCWSTR lpName, DWORD dwFlags, BOOL fForce);
/* lpnLength counts characters. When the buffer is too small the call returns ERROR_MORE_DATA and
   stores the length needed there. */
DWORD WINAPI WNetGetConnectionW(LPCWSTR lpLocalName, LPWSTR lpRemoteName, LPDWORD lpnLength);
/* Gives the provider's own code and text after a call returned ERROR_EXTENDED_ERROR. Call it at
   once on the same thread, before another network call replaces the details. */
DWORD WINAPI WNetGetLastErrorW(LPDWORD lpError, LPWSTR lpErrorBuf, DWORD nErrorBufSize,
                               LPWSTR lpNameBuf, DWORD nNameBufSize);

} /* extern "C" */

#endif
