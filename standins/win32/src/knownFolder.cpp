/*
 * The KnownFolderManager class and the known folders it hands out. A known
 * folder keeps its location where the classic calls keep it, in the user's
 * User Shell Folders value, so both views always agree.
 */
#include "comObject.h"
#include "shellInternal.h"

namespace standin::com {
namespace {

using shell::ShellFolder;

// Serves known folders as COM objects on top of the shell helpers. KnownFolderManager looks up a
// ShellFolder entry by CSIDL or by id, and GetFolder wraps the entry in a KnownFolder, which keeps
// just a reference to it. The path itself is not cached: GetPath and SetPath read and write it
// through the helpers under the machine mutex, so a change shows in objects handed out earlier.
// Simulated methods pass their fault gate before they look at their arguments.
class KnownFolder final : public ComObject<IKnownFolder> {
public:
   explicit KnownFolder(const ShellFolder &folder) : folder_(folder) {}

   HRESULT STDMETHODCALLTYPE GetId(KNOWNFOLDERID *pkfid) override
   {
      STANDIN_FAULT_GATE("IKnownFolder::GetId", fault.hresult());
      if (pkfid == nullptr) {
         return E_INVALIDARG;
      }
      *pkfid = *folder_.id;
      return S_OK;
   }

   HRESULT STDMETHODCALLTYPE GetPath(DWORD dwFlags, LPWSTR *ppszPath) override
   {
      STANDIN_FAULT_GATE("IKnownFolder::GetPath", fault.hresultNulling(ppszPath));
      if (ppszPath == nullptr) {
         return E_INVALIDARG;
      }
      *ppszPath = nullptr;
      // Held until the path is copied, so other threads cannot change the machine in between. The
      // mutex is recursive because code that runs under it may lock it again, as fact does.
      std::lock_guard<std::recursive_mutex> lock(detail::machineMutex());
      std::string path;
      HRESULT hr = shell::readFolderPath(folder_, pathOptions(dwFlags), &path);
      if (FAILED(hr)) {
         return hr;
      }
      *ppszPath = shell::coTaskCopy(path);
      // The copy is the caller's to free with CoTaskMemFree; a null copy means the allocation
      // failed.
      return *ppszPath != nullptr ? S_OK : E_OUTOFMEMORY;
   }

   HRESULT STDMETHODCALLTYPE SetPath(DWORD dwFlags, LPCWSTR pszPath) override
   {
      STANDIN_FAULT_GATE("IKnownFolder::SetPath", fault.hresult());
      if (pszPath == nullptr) {
         return E_INVALIDARG;
      }
      std::lock_guard<std::recursive_mutex> lock(detail::machineMutex());
      // The flag is a negative one, so the last argument is true unless the caller sets
      // KF_FLAG_DONT_UNEXPAND.
      return shell::writeFolderPath(folder_, detail::toUtf8(pszPath),
                                    (dwFlags & KF_FLAG_DONT_UNEXPAND) == 0);
   }

   HRESULT STDMETHODCALLTYPE
   GetRedirectionCapabilities(KF_REDIRECTION_CAPABILITIES *pCapabilities) override
   {
      STANDIN_FAULT_GATE("IKnownFolder::GetRedirectionCapabilities", fault.hresult());
      if (pCapabilities == nullptr) {
         return E_INVALIDARG;
      }
      *pCapabilities = shell::redirectionDenied(folder_) ? KF_REDIRECTION_CAPABILITIES_DENY_ALL
                                                         : KF_REDIRECTION_CAPABILITIES_ALLOW_ALL;
      return S_OK;
   }

private:
   // Verifying is on unless switched off, creating is off unless asked for: flags of 0 give
   // kVerify alone, KF_FLAG_DONT_VERIFY with KF_FLAG_CREATE gives kCreate alone. Other flags have
   // no effect.
   static unsigned pathOptions(DWORD flags)
   {
      unsigned options = 0;
      if ((flags & KF_FLAG_DONT_VERIFY) == 0) {
         options |= shell::kVerify;
      }
      if ((flags & KF_FLAG_CREATE) != 0) {
         options |= shell::kCreate;
      }
      return options;
   }

   // Not owned: the entry must outlive this object, which a caller may hold for as long as it
   // likes.
   const ShellFolder &folder_;
};

class KnownFolderManager final : public ComObject<IKnownFolderManager> {
public:
   HRESULT STDMETHODCALLTYPE FolderIdFromCsidl(int nCsidl, KNOWNFOLDERID *pfid) override
   {
      STANDIN_FAULT_GATE("IKnownFolderManager::FolderIdFromCsidl", fault.hresult());
      // Callers may combine a CSIDL with flag bits such as CSIDL_FLAG_CREATE; they are masked off,
      // or the lookup would not match.
      const ShellFolder *folder = shell::folderByCsidl(nCsidl & ~CSIDL_FLAG_MASK);
      if (pfid == nullptr || folder == nullptr) {
         return E_INVALIDARG;
      }
      *pfid = *folder->id;
      return S_OK;
   }

   /* Not simulated: nothing here asks for a known folder's CSIDL. */
   HRESULT STDMETHODCALLTYPE FolderIdToCsidl(REFKNOWNFOLDERID, int *) override { return E_NOTIMPL; }

   HRESULT STDMETHODCALLTYPE GetFolder(REFKNOWNFOLDERID rfid, IKnownFolder **ppkf) override
   {
      STANDIN_FAULT_GATE("IKnownFolderManager::GetFolder", fault.hresultNulling(ppkf));
      if (ppkf == nullptr) {
         return E_INVALIDARG;
      }
      *ppkf = nullptr;
      const ShellFolder *folder = shell::folderById(rfid);
      if (folder == nullptr) {
         return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
      }
      return (new KnownFolder(*folder))->handOut(IID_IKnownFolder, reinterpret_cast<void **>(ppkf));
   }
};

}  // namespace

HRESULT createKnownFolderManager(REFIID riid, void **ppv)
{
   return (new KnownFolderManager)->handOut(riid, ppv);
}

}  // namespace standin::com
