/*
 * The ShellLink class: a shortcut held in memory (IShellLinkW) and saved to or
 * loaded from a .lnk file (IPersistFile).
 */
#include "comObject.h"
#include "driveC.h"
#include "lnkFormat.h"
#include "shellInternal.h"
#include "win32StandIn/standIn.h"

#include <cstring>

namespace standin::com {
namespace {

using detail::DriveEntry;

/* What the shell records of a target when a link is pointed at it. */
DWORD targetAttributes(const std::string &target)
{
   // Network paths must be sorted out first: driveEntry knows only drive C and would report each
   // of them as missing.
   if (shell::isUncPath(target)) {
      return shell::uncReachable(target) ? FILE_ATTRIBUTE_DIRECTORY : 0;
   }
   DriveEntry entry = detail::driveEntry(target);
   // A target on another drive, such as D:\x, also counts as missing here and records 0.
   if (entry == DriveEntry::missing) {
      return 0;
   }
   return entry == DriveEntry::folder ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_ARCHIVE;
}

std::string lastComponent(const std::string &path)
{
   // Only a backslash separates: C:\Tools\app.exe gives app.exe, a path without one comes back
   // whole, and a trailing one gives an empty name.
   size_t slash = path.find_last_of('\\');
   return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool isFolder(const std::string &windowsPath)
{
   return detail::driveEntry(windowsPath) == DriveEntry::folder;
}

/* Where a .lnk file can be written: a folder on drive C: that exists, and not
 * over a folder or a read-only file. */
HRESULT checkSavePath(const std::string &path)
{
   // The parent is tested first so that a missing folder is reported as a missing path, not as
   // denied access.
   if (!isFolder(shell::parentPath(path))) {
      return HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);
   }
   bool readOnly = false;
   DriveEntry entry = detail::driveEntry(path, &readOnly);
   // A path with nothing at it passes, since driveEntry sets readOnly to false before it looks.
   if (entry == DriveEntry::folder || readOnly) {
      return HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED);
   }
   return S_OK;
}

HRESULT readLinkFile(const std::string &path, std::vector<uint8_t> *bytes)
{
   std::string contents;
   // The read only says that it failed, so the parent folder is asked afterwards to choose between
   // the file-not-found and path-not-found codes.
   if (!detail::readDriveFile(path, &contents)) {
      return isFolder(shell::parentPath(path)) ? HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)
                                               : HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);
   }
   bytes->assign(contents.begin(), contents.end());
   return S_OK;
}

HRESULT copyText(const std::string &text, LPWSTR buffer, int cch)
{
   // This must precede the cast below, where a negative cch would turn into a huge buffer size.
   if (buffer == nullptr || cch <= 0) {
      return E_INVALIDARG;
   }
   shell::copyOut(text, buffer, size_t(cch));
   return S_OK;
}

// One object keeps the shortcut's fields in link_: the setters and Load fill it, the getters and
// Save read it. The methods that touch drive C take machineMutex(), which the drive functions
// expect their callers to hold.
class ShellLink final : public ComObject<IShellLinkW, IPersistFile> {
public:
   /* ---- IShellLinkW ---- */

   HRESULT STDMETHODCALLTYPE GetPath(LPWSTR pszFile, int cch, WIN32_FIND_DATAW *pfd, DWORD) override
   {
      STANDIN_FAULT_GATE("IShellLinkW::GetPath", fault.hresultEmptying(pszFile, cch));
      HRESULT hr = copyText(link_.target, pszFile, cch);
      if (FAILED(hr)) {
         return hr;
      }
      // The find data is optional, and it is filled only once the path itself has been copied;
      // everything but the attributes and the name stays zero.
      if (pfd != nullptr) {
         std::memset(pfd, 0, sizeof *pfd);
         pfd->dwFileAttributes = link_.fileAttributes;
         shell::copyOut(lastComponent(link_.target), pfd->cFileName, MAX_PATH);
      }
      // S_FALSE is still a success code, so callers that test with SUCCEEDED must compare further
      // to notice that no target is set.
      return link_.target.empty() ? S_FALSE : S_OK;
   }

   HRESULT STDMETHODCALLTYPE GetDescription(LPWSTR pszName, int cch) override
   {
      return getText("IShellLinkW::GetDescription", link_.description, pszName, cch);
   }

   HRESULT STDMETHODCALLTYPE SetDescription(LPCWSTR pszName) override
   {
      return setText("IShellLinkW::SetDescription", pszName, &link_.description);
   }

   HRESULT STDMETHODCALLTYPE GetWorkingDirectory(LPWSTR pszDir, int cch) override
   {
      return getText("IShellLinkW::GetWorkingDirectory", link_.workingDir, pszDir, cch);
   }

   HRESULT STDMETHODCALLTYPE SetWorkingDirectory(LPCWSTR pszDir) override
   {
      return setText("IShellLinkW::SetWorkingDirectory", pszDir, &link_.workingDir);
   }

   HRESULT STDMETHODCALLTYPE GetArguments(LPWSTR pszArgs, int cch) override
   {
      return getText("IShellLinkW::GetArguments", link_.arguments, pszArgs, cch);
   }

   HRESULT STDMETHODCALLTYPE SetArguments(LPCWSTR pszArgs) override
   {
      return setText("IShellLinkW::SetArguments", pszArgs, &link_.arguments);
   }

   /* Not simulated: nothing here reads or sets how a shortcut shows its window. */
   HRESULT STDMETHODCALLTYPE GetShowCmd(int *) override { return E_NOTIMPL; }
   HRESULT STDMETHODCALLTYPE SetShowCmd(int) override { return E_NOTIMPL; }

   HRESULT STDMETHODCALLTYPE SetPath(LPCWSTR pszFile) override
   {
      HRESULT hr = setText("IShellLinkW::SetPath", pszFile, &link_.target);
      if (SUCCEEDED(hr)) {
         std::lock_guard<std::recursive_mutex> lock(detail::machineMutex());
         // The attributes are a snapshot taken now. If the target is created or deleted later,
         // GetPath goes on reporting these until SetPath or Load runs again.
         link_.fileAttributes = targetAttributes(link_.target);
      }
      return hr;
   }

   /* ---- IPersistFile ---- */

   /* Not simulated: shortcuts here are only loaded and saved by name. */
   HRESULT STDMETHODCALLTYPE GetClassID(CLSID *) override { return E_NOTIMPL; }
   HRESULT STDMETHODCALLTYPE IsDirty() override { return E_NOTIMPL; }

   HRESULT STDMETHODCALLTYPE Load(LPCOLESTR pszFileName, DWORD) override
   {
      STANDIN_FAULT_GATE("IPersistFile::Load", fault.hresult());
      if (pszFileName == nullptr) {
         return E_INVALIDARG;
      }
      std::lock_guard<std::recursive_mutex> lock(detail::machineMutex());
      std::string path = detail::toUtf8(pszFileName);
      std::vector<uint8_t> bytes;
      HRESULT hr = readLinkFile(path, &bytes);
      if (FAILED(hr)) {
         return hr;
      }
      // Decoding into a local keeps the object whole: a missing or malformed file returns early
      // with link_ and file_ as they were.
      lnk::Link loaded;
      if (!lnk::decode(bytes, &loaded)) {
         return E_FAIL;
      }
      link_ = loaded;
      file_ = path;
      return S_OK;
   }

   HRESULT STDMETHODCALLTYPE Save(LPCOLESTR pszFileName, BOOL fRemember) override
   {
      STANDIN_FAULT_GATE("IPersistFile::Save", fault.hresult());
      // A null name means the current file, so Save(nullptr, ...) works only after a Load or a
      // remembered Save has set file_; otherwise the empty path is refused.
      std::string path = pszFileName != nullptr ? detail::toUtf8(pszFileName) : file_;
      if (path.empty()) {
         return E_INVALIDARG;
      }
      std::lock_guard<std::recursive_mutex> lock(detail::machineMutex());
      /* What is written to a device goes to the device: no file appears. */
      if (shell::namesDevice(path)) {
         // Leaving here also skips the update of file_, so a device name is never remembered, even
         // with fRemember.
         return S_OK;
      }
      // This check is what protects read-only files: writeDriveFile replaces an existing file
      // whatever its attribute says.
      HRESULT hr = checkSavePath(path);
      if (FAILED(hr)) {
         return hr;
      }
      std::vector<uint8_t> bytes = lnk::encode(link_);
      if (!detail::writeDriveFile(path, std::string(bytes.begin(), bytes.end()))) {
         return HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED);
      }
      if (fRemember || pszFileName == nullptr) {
         file_ = path;
      }
      return S_OK;
   }

   HRESULT STDMETHODCALLTYPE SaveCompleted(LPCOLESTR) override { return E_NOTIMPL; }
   HRESULT STDMETHODCALLTYPE GetCurFile(LPOLESTR *) override { return E_NOTIMPL; }

private:
   // Common body of the plain text getters. GetPath does not use it, because it needs
   // hresultEmptying for its fault and has find data to fill.
   HRESULT getText(const char *api, const std::string &field, LPWSTR buffer, int cch)
   {
      STANDIN_FAULT_GATE(api, fault.hresult());
      return copyText(field, buffer, cch);
   }

   // field points into link_, and a null text is refused before it is touched, so the earlier
   // value survives.
   HRESULT setText(const char *api, LPCWSTR text, std::string *field)
   {
      STANDIN_FAULT_GATE(api, fault.hresult());
      if (text == nullptr) {
         return E_INVALIDARG;
      }
      *field = detail::toUtf8(text);
      return S_OK;
   }

   lnk::Link link_;
   std::string file_; /* the file last loaded or saved with fRemember */
};

}  // namespace

// Each call makes a new object, so two links never share a target or a remembered file name.
HRESULT createShellLink(REFIID riid, void **ppv)
{
   return (new ShellLink)->handOut(riid, ppv);
}

}  // namespace standin::com
