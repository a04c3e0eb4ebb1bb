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

namespace {

const size_t kShellFolderRows = 6;

/* Filled once by TUPlatformInit; no row exists before, so no folder can be
 * moved (and no log-off prompt started) without the texts in place. */
ShellFolderEntry shellFolderTable[kShellFolderRows];
size_t shellFolderCount = 0;

/* Freed when the plug-in's module is unloaded, which the log-off prompt's
 * thread, their other reader, holds off until it has ended. */
ScopedWideString logOffMessage;
ScopedWideString logOffTitle;

ShellFolderEntry ClassicFolder(int csidl, const char *tag, const char *regValueName)
{
   ShellFolderEntry entry = {};
   entry.csidl = csidl;
   entry.isKnownFolder = false;
   entry.tag = tag;
   entry.regValueName = regValueName;
   return entry;
}

ShellFolderEntry KnownFolder(const GUID &id, const char *tag, const char *regValueName)
{
   ShellFolderEntry entry = {};
   entry.knownFolderId = id;
   entry.isKnownFolder = true;
   entry.tag = tag;
   entry.regValueName = regValueName;
   return entry;
}

void FillShellFolderTable(void)
{
   shellFolderTable[0] = ClassicFolder(CSIDL_DESKTOPDIRECTORY, "desktop", "Desktop");
   shellFolderTable[1] = ClassicFolder(CSIDL_MYPICTURES, "pictures", "My Pictures");
   shellFolderTable[2] = ClassicFolder(CSIDL_PERSONAL, "documents", "Personal");
   shellFolderTable[3] = ClassicFolder(CSIDL_MYMUSIC, "music", "My Music");
   /* Downloads has no CSIDL; its value name in "User Shell Folders" is its GUID. */
   shellFolderTable[4] =
      KnownFolder(FOLDERID_Downloads, "downloads", "{374DE290-123F-4565-9164-39C4925E467B}");
   shellFolderTable[5] = ClassicFolder(CSIDL_MYVIDEO, "movies", "My Video");
   shellFolderCount = kShellFolderRows;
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

bool TUPlatformInit(const char *logoffMessage, const char *logoffTitle)
{
   logOffMessage.reset(
      static_cast<WCHAR *>(Unicode_GetAllocBytes(logoffMessage, STRING_ENCODING_UTF16_LE)));
   logOffTitle.reset(
      static_cast<WCHAR *>(Unicode_GetAllocBytes(logoffTitle, STRING_ENCODING_UTF16_LE)));
   if (!logOffMessage || !logOffTitle) {
      return false;
   }
   FillShellFolderTable();
   return true;
}

const WCHAR *TUGetLogOffMessage(void)
{
   return logOffMessage.get();
}

const WCHAR *TUGetLogOffTitle(void)
{
   return logOffTitle.get();
}

#ifdef TESSEL_TEST_HOOKS
void TUTestResetShellFolders(void)
{
   shellFolderCount = 0;
   logOffMessage.reset();
   logOffTitle.reset();
}
#endif

const ShellFolderEntry *FindShellFolder(const char *tag)
{
   for (size_t row = 0; row < shellFolderCount; row++) {
      const ShellFolderEntry *entry = &shellFolderTable[row];
      if (Unicode_CompareRange(entry->tag, 0, -1, tag, 0, -1, false) == 0) {
         return entry;
      }
   }
   return NULL;
}

HRESULT GetShellFolderPath(const ShellFolderEntry *entry, char **path)
{
   if (entry->isKnownFolder) {
      return TUWin32GetPathForFolderId(&entry->knownFolderId, KF_FLAG_DONT_VERIFY, path);
   }
   return Win32U_SHGetFolderPath(NULL, entry->csidl | CSIDL_FLAG_DONT_VERIFY, NULL, 0, path);
}

HRESULT SetShellFolderPath(const ShellFolderEntry *entry, const char *path)
{
   if (entry->isKnownFolder) {
      return TUWin32SetPathForFolderId(&entry->knownFolderId, 0, path);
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
