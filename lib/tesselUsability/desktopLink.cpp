/*
 * The desktop link: the shortcut to the default root on the all-users
 * desktop, under the file name the display name gives, and the remembered
 * root it leaves.
 */
#include "tesselUsability/desktopLink.h"

#include "otHost/supportLib.h"
#include "scoped/scopedResource.h"
#include "tesselLog/operationLog.h"
#include "tesselUsability/linkFileName.h"
#include "tesselUsability/sharesRoot.h"
#include "tesselUsability/wideText.h"

#include <stdlib.h>

/* The all-users desktop, in a buffer of MAX_PATH units. */
static bool QueryLinkDirectory(WCHAR *path)
{
   return SUCCEEDED(
      SHGetFolderPathW(NULL, CSIDL_COMMON_DESKTOPDIRECTORY, NULL, SHGFP_TYPE_CURRENT, path));
}

/* The path of fileName on the all-users desktop, in a buffer of MAX_PATH units. */
static bool BuildLinkPath(WCHAR *path, const WCHAR *fileName)
{
   return QueryLinkDirectory(path) && PathAppendW(path, fileName) != FALSE;
}

/* The path of the link named for a display name on the all-users desktop, in a
 * buffer of MAX_PATH units: the file name is cut to what the desktop's path
 * leaves of the buffer, so that a long translation still makes a shortcut. */
static bool BuildNamedLinkPath(WCHAR *path, const WCHAR *nameW)
{
   if (!QueryLinkDirectory(path)) {
      return false;
   }
   size_t used = WideLength(path);
   /* The separator PathAppendW puts between the two, and the terminator. */
   size_t taken = used + (used > 0 && path[used - 1] == '\\' ? 0 : 1) + 1;
   if (taken >= MAX_PATH) {
      return false;
   }
   ScopedBuffer<WCHAR> linkFile(LinkFileName(nameW, MAX_PATH - taken));
   if (!linkFile) {
      return false;
   }
   return PathAppendW(path, linkFile.get()) != FALSE;
}

/* What a look at a file on the desktop found. PathFileExistsW answers FALSE
 * both for a file that is not there and for a look that failed (access
 * denied, a sharing violation); only the last error tells them apart. */
enum class FileFound {
   Present,
   Absent,
   Unknown,
};

static FileFound LookForFile(const WCHAR *path)
{
   if (PathFileExistsW(path)) {
      return FileFound::Present;
   }
   DWORD error = GetLastError();
   return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? FileFound::Absent
                                                                         : FileFound::Unknown;
}

/* True once no file is at path: a look that cannot tell is a failure, never
 * "no file". */
static bool DeleteIfPresent(const WCHAR *path)
{
   switch (LookForFile(path)) {
   case FileFound::Absent:
      return true;
   case FileFound::Present:
      return DeleteFileW(path) != FALSE;
   case FileFound::Unknown:
      return false;
   }
   return false;
}

/* Deletes the shortcut made under the default display name, whose path is
 * left in defaultPath (MAX_PATH units). */
static bool RemoveDefaultLink(WCHAR *defaultPath)
{
   return BuildLinkPath(defaultPath, DefaultLinkFileName) && DeleteIfPresent(defaultPath);
}

static bool SaveLink(const WCHAR *linkPath, const WCHAR *nameW)
{
   TU_LOG_AS_CALLER();
   ScopedCom<IShellLinkW> link;
   if (FAILED(CoCreateInstance(CLSID_ShellLink, NULL, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                               link.putVoid()))) {
      return false;
   }

   ScopedBuffer<WCHAR> root(GetSharesDefaultRootPathW());
   if (!root) {
      TU_DEBUG("Could not get the TESSEL Default Root Path.\n");
      return false;
   }

   /* A shortcut without its target would open nothing, and one without its
    * description would not carry the display name: neither is saved, and
    * nothing is remembered, as when the link cannot be saved at all. The
    * description keeps the display name as the host gave it. */
   if (FAILED(link->SetPath(root.get())) || FAILED(link->SetDescription(nameW))) {
      return false;
   }

   ScopedCom<IPersistFile> file;
   if (FAILED(link->QueryInterface(IID_IPersistFile, file.putVoid()))) {
      return false;
   }
   bool saved = file->Save(linkPath, TRUE) == S_OK;

   /* The root is remembered even when the save failed: it is the root the host
    * asked for, and later tests against the remembered root must know it. */
   SetSharesMRURootPathW(root.get());
   return saved;
}

static bool LinkRootShareW(const WCHAR *nameW)
{
   /* Everything up to the existence check runs before any COM object exists, so a
    * default shortcut that cannot be deleted, or looked for, stops the whole
    * operation. */
   WCHAR defaultPath[MAX_PATH];
   if (!RemoveDefaultLink(defaultPath)) {
      return false;
   }

   WCHAR linkPath[MAX_PATH];
   if (!BuildNamedLinkPath(linkPath, nameW)) {
      return false;
   }

   /* A name whose file is the default one, in any spelling the file system
    * takes for it (the default name, a device name, "OSTREL SHARED FOLDERS"),
    * has just had its shortcut deleted: it is made afresh, never taken for one
    * to keep. Any other file is a shortcut of its own, and an existing one is
    * left as it is; a look that cannot tell leaves the desktop alone. */
   if (!SameFilePath(linkPath, defaultPath)) {
      switch (LookForFile(linkPath)) {
      case FileFound::Present:
         return true;
      case FileFound::Unknown:
         return false;
      case FileFound::Absent:
         break;
      }
   }
   return SaveLink(linkPath, nameW);
}

/* Runs a link operation on the UTF-16 form of the display name, then releases
 * that copy keeping the last-error value and errno the operation left. */
static bool WithWideName(const char *name, bool (*operation)(const WCHAR *nameW))
{
   WCHAR *nameW = static_cast<WCHAR *>(Unicode_GetAllocBytes(name, STRING_ENCODING_UTF16_LE));
   if (nameW == NULL) {
      return false;
   }
   bool done = operation(nameW);
   ReleasePreservingErrors([nameW] { free(nameW); });
   return done;
}

bool TUPlatformLinkRootShare(const char *name)
{
   TU_LOG_OPERATION();
   return WithWideName(name, LinkRootShareW);
}

static bool UnlinkRootShareW(const WCHAR *nameW)
{
   WCHAR linkPath[MAX_PATH];
   if (!BuildNamedLinkPath(linkPath, nameW)) {
      return false;
   }
   /* Handled only once the shortcut is gone, so the host may try again. */
   return DeleteIfPresent(linkPath);
}

bool TUPlatformUnlinkRootShare(const char *name)
{
   return WithWideName(name, UnlinkRootShareW);
}
