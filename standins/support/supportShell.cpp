/*
 * Shell folder locations and environment references in paths, in UTF-8.
 */
#include "otHost/supportLib.h"
#include "platform/redirectionCapabilities.h"

#include "supportInternal.h"

#ifndef _WIN32
#  include "win32StandIn/standIn.h"
#endif

namespace {

/* Puts the result of a wide shell call into a UTF-8 out-parameter. */
HRESULT GiveUtf8(const WCHAR *wide, char **path)
{
   *path = SupportUtf16ToUtf8(wide, -1);
   return *path != NULL ? S_OK : E_FAIL;
}

typedef HRESULT(WINAPI *SetFolderPathFn)(int csidl, HANDLE token, DWORD flags, LPCWSTR path);

/* The releases whose shell32 is documented to hold SHSetFolderPathW at its
 * ordinal. Elsewhere the ordinal may be another function altogether (under
 * Wine it is ExtractIconA, which answers 0 and so would read as success). */
bool HasSetFolderPathOrdinal()
{
   int os = Hostinfo_GetOSType();
   return os != HOSTINFO_OS_UNKNOWN && os < HOSTINFO_OS_VISTA;
}

#ifdef _WIN32

/* Microsoft documents SHSetFolderPathW as exported by ordinal only, on the
 * releases before Vista. */
const WORD kSetFolderPathOrdinal = 232;

/*
 * SHSetFolderPathW is looked up when needed, since a missing import would
 * stop the whole process from starting: by name first (newer shell32 builds
 * export it so), then, on Windows 2000, XP and Server 2003, by its documented
 * ordinal. Where neither applies (Vista and later without the name, and
 * Wine), the known-folder manager makes the same change.
 */
SetFolderPathFn FindSetFolderPath()
{
   HMODULE shell32 = GetModuleHandleW(L"shell32.dll");
   if (shell32 == NULL) {
      shell32 = LoadLibraryW(L"shell32.dll");
   }
   if (shell32 == NULL) {
      return NULL;
   }
   FARPROC proc = GetProcAddress(shell32, "SHSetFolderPathW");
   if (proc == NULL && HasSetFolderPathOrdinal()) {
      proc = GetProcAddress(shell32, MAKEINTRESOURCEA(kSetFolderPathOrdinal));
   }
   return reinterpret_cast<SetFolderPathFn>(reinterpret_cast<void *>(proc));
}

#else

/* The simulated machine's shell32 holds SHSetFolderPathW by name unless its
 * facts say it has it by ordinal only; the ordinal is then found on the same
 * releases as on Windows. */
SetFolderPathFn FindSetFolderPath()
{
   if (standin::fact("machine", "set-folder-path") == "by-name" || HasSetFolderPathOrdinal()) {
      return SHSetFolderPathW;
   }
   return NULL;
}

#endif

/* The same change through the known-folder manager, where SHSetFolderPathW is
 * missing. The caller's thread has COM initialised, as for the shell call.
 * A folder the system does not allow to be redirected is left where it is,
 * as a known folder set by the plug-in itself is. */
HRESULT SetFolderPathByKnownFolder(int csidl, LPCWSTR path)
{
   ScopedCom<IKnownFolderManager> manager;
   HRESULT hr = CoCreateInstance(CLSID_KnownFolderManager, NULL, CLSCTX_INPROC_SERVER,
                                 IID_IKnownFolderManager, manager.putVoid());
   if (FAILED(hr)) {
      return hr;
   }
   KNOWNFOLDERID id;
   hr = manager->FolderIdFromCsidl(csidl & ~CSIDL_FLAG_MASK, &id);
   if (FAILED(hr)) {
      return hr;
   }
   ScopedCom<IKnownFolder> folder;
   hr = manager->GetFolder(id, folder.put());
   if (FAILED(hr)) {
      return hr;
   }
   KF_REDIRECTION_CAPABILITIES capabilities = 0;
   hr = folder->GetRedirectionCapabilities(&capabilities);
   if (FAILED(hr)) {
      Debug("%s: Failed get redirection capabilities, hr = 0x%x\n", "Win32U_SHSetFolderPath",
            (unsigned int)hr);
      return hr;
   }
   if (!RedirectionAllowed(capabilities)) {
      Debug("%s: Redirection denied/not allowed\n", "Win32U_SHSetFolderPath");
      return E_INVALIDARG;
   }
   DWORD flags = (csidl & CSIDL_FLAG_DONT_UNEXPAND) != 0 ? (DWORD)KF_FLAG_DONT_UNEXPAND : 0;
   return folder->SetPath(flags, path);
}

HRESULT SetFolderPathW(int csidl, HANDLE token, DWORD flags, LPCWSTR path)
{
   SetFolderPathFn setFolderPath = FindSetFolderPath();
   if (setFolderPath != NULL) {
      return setFolderPath(csidl, token, flags, path);
   }
   return SetFolderPathByKnownFolder(csidl, path);
}

}  // namespace

extern "C" {

HRESULT Win32U_SHGetFolderPath(HWND owner, int csidl, HANDLE token, DWORD flags, char **path)
{
   if (path == NULL) {
      return E_INVALIDARG;
   }
   *path = NULL;
   WCHAR buffer[MAX_PATH + 1] = {0};
   HRESULT hr = SHGetFolderPathW(owner, csidl, token, flags, buffer);
   if (FAILED(hr)) {
      return hr;
   }
   HRESULT converted = GiveUtf8(buffer, path);
   return FAILED(converted) ? converted : hr;
}

HRESULT Win32U_SHSetFolderPath(int csidl, HANDLE token, DWORD flags, const char *path)
{
   if (path == NULL) {
      return E_INVALIDARG;
   }
   WideText pathW(path);
   if (!pathW.ok()) {
      return E_INVALIDARG;
   }
   return SetFolderPathW(csidl, token, flags, pathW.get());
}

char *Win32U_PathUnExpandEnvStrings(const char *path)
{
   WideText pathW(path);
   if (!pathW.ok()) {
      return NULL;
   }
   WCHAR buffer[MAX_PATH + 1] = {0};
   if (!PathUnExpandEnvStringsW(pathW.get(), buffer, MAX_PATH)) {
      return NULL;
   }
   char *text = NULL;
   return SUCCEEDED(GiveUtf8(buffer, &text)) ? text : NULL;
}

} /* extern "C" */
