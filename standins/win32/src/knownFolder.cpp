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

class KnownFolder final : public IKnownFolder, private RefCounted {
public:
   explicit KnownFolder(const ShellFolder &folder) : folder_(folder) {}

   HRESULT queryInterface(REFIID riid, void **ppv)
   {
      if (ppv == nullptr) {
         return E_POINTER;
      }
      if (riid != IID_IUnknown && riid != IID_IKnownFolder) {
         *ppv = nullptr;
         return E_NOINTERFACE;
      }
      *ppv = static_cast<IKnownFolder *>(this);
      addRef();
      return S_OK;
   }

   HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void **ppv) override
   {
      HRESULT hr;
      if (methodFails("IKnownFolder::QueryInterface", &hr)) {
         if (ppv != nullptr) {
            *ppv = nullptr;
         }
         return hr;
      }
      return queryInterface(riid, ppv);
   }

   ULONG STDMETHODCALLTYPE AddRef() override { return addRef(); }
   ULONG STDMETHODCALLTYPE Release() override { return release(); }

   HRESULT STDMETHODCALLTYPE GetId(KNOWNFOLDERID *pkfid) override
   {
      HRESULT hr;
      if (methodFails("IKnownFolder::GetId", &hr)) {
         return hr;
      }
      if (pkfid == nullptr) {
         return E_INVALIDARG;
      }
      *pkfid = *folder_.id;
      return S_OK;
   }

   HRESULT STDMETHODCALLTYPE GetPath(DWORD dwFlags, LPWSTR *ppszPath) override
   {
      HRESULT hr;
      if (methodFails("IKnownFolder::GetPath", &hr)) {
         if (ppszPath != nullptr) {
            *ppszPath = nullptr;
         }
         return hr;
      }
      if (ppszPath == nullptr) {
         return E_INVALIDARG;
      }
      *ppszPath = nullptr;
      std::lock_guard<std::recursive_mutex> lock(detail::machineMutex());
      std::string path;
      hr = shell::readFolderPath(folder_, pathOptions(dwFlags), &path);
      if (FAILED(hr)) {
         return hr;
      }
      *ppszPath = shell::coTaskCopy(path);
      return *ppszPath != nullptr ? S_OK : E_OUTOFMEMORY;
   }

   HRESULT STDMETHODCALLTYPE SetPath(DWORD dwFlags, LPCWSTR pszPath) override
   {
      HRESULT hr;
      if (methodFails("IKnownFolder::SetPath", &hr)) {
         return hr;
      }
      if (pszPath == nullptr) {
         return E_INVALIDARG;
      }
      std::lock_guard<std::recursive_mutex> lock(detail::machineMutex());
      return shell::writeFolderPath(folder_, detail::toUtf8(pszPath),
                                    (dwFlags & KF_FLAG_DONT_UNEXPAND) == 0);
   }

   HRESULT STDMETHODCALLTYPE GetRedirectionCapabilities(
      KF_REDIRECTION_CAPABILITIES *pCapabilities) override
   {
      HRESULT hr;
      if (methodFails("IKnownFolder::GetRedirectionCapabilities", &hr)) {
         return hr;
      }
      if (pCapabilities == nullptr) {
         return E_INVALIDARG;
      }
      *pCapabilities = shell::redirectionDenied(folder_) ? KF_REDIRECTION_CAPABILITIES_DENY_ALL
                                                         : KF_REDIRECTION_CAPABILITIES_ALLOW_ALL;
      return S_OK;
   }

private:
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

   const ShellFolder &folder_;
};

class KnownFolderManager final : public IKnownFolderManager, private RefCounted {
public:
   HRESULT queryInterface(REFIID riid, void **ppv)
   {
      if (ppv == nullptr) {
         return E_POINTER;
      }
      if (riid != IID_IUnknown && riid != IID_IKnownFolderManager) {
         *ppv = nullptr;
         return E_NOINTERFACE;
      }
      *ppv = static_cast<IKnownFolderManager *>(this);
      addRef();
      return S_OK;
   }

   HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void **ppv) override
   {
      HRESULT hr;
      if (methodFails("IKnownFolderManager::QueryInterface", &hr)) {
         if (ppv != nullptr) {
            *ppv = nullptr;
         }
         return hr;
      }
      return queryInterface(riid, ppv);
   }

   ULONG STDMETHODCALLTYPE AddRef() override { return addRef(); }
   ULONG STDMETHODCALLTYPE Release() override { return release(); }

   HRESULT STDMETHODCALLTYPE FolderIdFromCsidl(int nCsidl, KNOWNFOLDERID *pfid) override
   {
      HRESULT hr;
      if (methodFails("IKnownFolderManager::FolderIdFromCsidl", &hr)) {
         return hr;
      }
      const ShellFolder *folder = shell::folderByCsidl(nCsidl & ~CSIDL_FLAG_MASK);
      if (pfid == nullptr || folder == nullptr) {
         return E_INVALIDARG;
      }
      *pfid = *folder->id;
      return S_OK;
   }

   HRESULT STDMETHODCALLTYPE FolderIdToCsidl(REFKNOWNFOLDERID rfid, int *pnCsidl) override
   {
      HRESULT hr;
      if (methodFails("IKnownFolderManager::FolderIdToCsidl", &hr)) {
         return hr;
      }
      const ShellFolder *folder = shell::folderById(rfid);
      if (pnCsidl == nullptr || folder == nullptr || folder->csidl < 0) {
         return E_INVALIDARG;
      }
      *pnCsidl = folder->csidl;
      return S_OK;
   }

   HRESULT STDMETHODCALLTYPE GetFolder(REFKNOWNFOLDERID rfid, IKnownFolder **ppkf) override
   {
      HRESULT hr;
      if (methodFails("IKnownFolderManager::GetFolder", &hr)) {
         if (ppkf != nullptr) {
            *ppkf = nullptr;
         }
         return hr;
      }
      if (ppkf == nullptr) {
         return E_INVALIDARG;
      }
      *ppkf = nullptr;
      const ShellFolder *folder = shell::folderById(rfid);
      if (folder == nullptr) {
         return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
      }
      return handOut(new KnownFolder(*folder), IID_IKnownFolder, reinterpret_cast<void **>(ppkf));
   }
};

}  // namespace

HRESULT createKnownFolderManager(REFIID riid, void **ppv)
{
   return handOut(new KnownFolderManager, riid, ppv);
}

}  // namespace standin::com
