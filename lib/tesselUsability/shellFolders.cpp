/*
 * The shell folder table, the log-off texts, and reading or changing a
 * folder's location through the classic folder-id calls or the known-folder
 * manager.
 */
#include "tesselUsability/shellFolders.h"

#include "otHost/supportLib.h"
#include "platform/redirectionCapabilities.h"
#include "scoped/scopedResource.h"
#include "tesselLog/operationLog.h"
#include "tesselUsability/tesselUsability.h"

#include <stddef.h>

#include <utility>

namespace {

/* The folders the redirect command can move, in the order their tags are
 * looked up. */
const ShellFolderEntry kShellFolders[] = {
   {CSIDL_DESKTOPDIRECTORY, NULL, "desktop", "Desktop"},
   {CSIDL_MYPICTURES, NULL, "pictures", "My Pictures"},
   {CSIDL_PERSONAL, NULL, "documents", "Personal"},
   {CSIDL_MYMUSIC, NULL, "music", "My Music"},
   /* Downloads has no CSIDL; its value name in "User Shell Folders" is its GUID. */
   {-1, &FOLDERID_Downloads, "downloads", "{374DE290-123F-4565-9164-39C4925E467B}"},
   {CSIDL_MYVIDEO, NULL, "movies", "My Video"},
};

/* What TUPlatformInit sets up. Until then no row is found, so no folder can
 * be moved (and no log-off prompt started) without the texts in place. The
 * texts are freed when the plug-in's module is unloaded, which the log-off
 * prompt's thread, their other reader, holds off until it has ended. */
struct LibraryState {
   bool initialised = false;
   ScopedWideString logOffMessage;
   ScopedWideString logOffTitle;
};

LibraryState library;

WCHAR *Utf16(const char *text)
{
   return static_cast<WCHAR *>(Unicode_GetAllocBytes(text, STRING_ENCODING_UTF16_LE));
}

/* The manager and the folder for id. */
HRESULT OpenKnownFolder(const GUID *id, ScopedCom<IKnownFolderManager> &manager,
                        ScopedCom<IKnownFolder> &folder)
{
   TU_LOG_AS_CALLER();
   HRESULT hr = CoCreateInstance(CLSID_KnownFolderManager, NULL, CLSCTX_ALL,
                                 IID_IKnownFolderManager, manager.putVoid());
   if (FAILED(hr)) {
      TU_DEBUG("Failed to create KnownFolderManager instance, hr = 0x%x\n", (unsigned int)hr);
      return hr;
   }
   hr = manager->GetFolder(*id, folder.put());
   if (FAILED(hr)) {
      TU_DEBUG("Failed to get folder, hr = 0x%x\n", (unsigned int)hr);
   }
   return hr;
}

}  // namespace

/* Once set up, the library keeps its texts: the log-off prompt may be
 * showing them, so a second call changes nothing. */
bool TUPlatformInit(const char *logoffMessage, const char *logoffTitle)
{
   if (library.initialised) {
      return true;
   }
   ScopedWideString message(Utf16(logoffMessage));
   ScopedWideString title(Utf16(logoffTitle));
   if (!message || !title) {
      return false;
   }
   library.logOffMessage = std::move(message);
   library.logOffTitle = std::move(title);
   library.initialised = true;
   return true;
}

const WCHAR *TUGetLogOffMessage(void)
{
   return library.logOffMessage.get();
}

const WCHAR *TUGetLogOffTitle(void)
{
   return library.logOffTitle.get();
}

#ifdef TESSEL_TEST_HOOKS
void TUTestResetShellFolders(void)
{
   library.initialised = false;
   library.logOffMessage.reset();
   library.logOffTitle.reset();
}
#endif

const ShellFolderEntry *FindShellFolder(const char *tag)
{
   if (!library.initialised) {
      return NULL;
   }
   for (const ShellFolderEntry &entry : kShellFolders) {
      if (Unicode_CompareRange(entry.tag, 0, -1, tag, 0, -1, false) == 0) {
         return &entry;
      }
   }
   return NULL;
}

HRESULT GetShellFolderPath(const ShellFolderEntry *entry, char **path)
{
   if (entry->isKnownFolder()) {
      return TUWin32GetPathForFolderId(entry->knownFolderId, KF_FLAG_DONT_VERIFY, path);
   }
   return Win32U_SHGetFolderPath(NULL, entry->csidl | CSIDL_FLAG_DONT_VERIFY, NULL, 0, path);
}

HRESULT SetShellFolderPath(const ShellFolderEntry *entry, const char *path)
{
   if (entry->isKnownFolder()) {
      return TUWin32SetPathForFolderId(entry->knownFolderId, 0, path);
   }
   return Win32U_SHSetFolderPath(entry->csidl, NULL, 0, path);
}

HRESULT TUWin32GetPathForFolderId(const GUID *id, DWORD flags, char **path)
{
   TU_LOG_OPERATION();
   /* Declared before the manager so that the manager is released first. */
   ScopedCom<IKnownFolder> folder;
   ScopedCom<IKnownFolderManager> manager;

   HRESULT hr = OpenKnownFolder(id, manager, folder);
   if (FAILED(hr)) {
      return hr;
   }

   ScopedCoTaskMemString pathW;
   hr = folder->GetPath(flags, pathW.put());
   if (FAILED(hr)) {
      TU_DEBUG("Failed to get path, hr = 0x%x\n", (unsigned int)hr);
      return hr;
   }

   *path = Unicode_AllocWithLength(pathW.get(), -1, STRING_ENCODING_UTF16_LE);
   if (*path == NULL) {
      TU_DEBUG("Failed to convert UTF16 string to UTF8\n");
      hr = E_OUTOFMEMORY;
   }
   return hr;
}

HRESULT TUWin32SetPathForFolderId(const GUID *id, DWORD flags, const char *path)
{
   TU_LOG_OPERATION();
   /* Released in reverse order: the UTF-16 path, the manager, the folder. */
   ScopedCom<IKnownFolder> folder;
   ScopedCom<IKnownFolderManager> manager;

   HRESULT hr = OpenKnownFolder(id, manager, folder);
   if (FAILED(hr)) {
      return hr;
   }

   KF_REDIRECTION_CAPABILITIES capabilities = 0;
   hr = folder->GetRedirectionCapabilities(&capabilities);
   if (FAILED(hr)) {
      TU_DEBUG("Failed get redirection capabilities, hr = 0x%x\n", (unsigned int)hr);
      return hr;
   }
   if (!RedirectionAllowed(capabilities)) {
      TU_DEBUG("Redirection denied/not allowed\n");
      return E_INVALIDARG;
   }

   ScopedBuffer<WCHAR> pathW(
      static_cast<WCHAR *>(Unicode_GetAllocBytes(path, STRING_ENCODING_UTF16_LE)));
   if (!pathW) {
      TU_DEBUG("Out of memory allocating UTF16 string\n");
      return E_OUTOFMEMORY;
   }

   hr = folder->SetPath(flags, pathW.get());
   if (FAILED(hr)) {
      TU_DEBUG("Failed to set folder path, hr = 0x%x\n", (unsigned int)hr);
   }
   return hr;
}
