/*
 * What the stand-in's COM classes share: IUnknown, written once. An object has
 * one reference count that all its interfaces use (and that counts in
 * liveComObjects() from creation to the last Release); each interface counts
 * its QueryInterface under its own name, as the call log names them.
 */
#ifndef WIN32STANDIN_COMOBJECT_H
#define WIN32STANDIN_COMOBJECT_H

#include "callGate.h"

#include <atomic>
#include <tuple>

namespace standin::com {

/* What QueryInterface knows of an interface the stand-in serves: the name of
 * its QueryInterface in the call log, and the ids that ask for it. */
template <typename Interface>
struct InterfaceTraits;

template <>
struct InterfaceTraits<IShellLinkW> {
   static constexpr const char queryName[] = "IShellLinkW::QueryInterface";
   static bool asksFor(REFIID riid) { return riid == IID_IShellLinkW; }
};

template <>
struct InterfaceTraits<IPersistFile> {
   static constexpr const char queryName[] = "IPersistFile::QueryInterface";
   static bool asksFor(REFIID riid) { return riid == IID_IPersistFile || riid == IID_IPersist; }
};

template <>
struct InterfaceTraits<IKnownFolder> {
   static constexpr const char queryName[] = "IKnownFolder::QueryInterface";
   static bool asksFor(REFIID riid) { return riid == IID_IKnownFolder; }
};

template <>
struct InterfaceTraits<IKnownFolderManager> {
   static constexpr const char queryName[] = "IKnownFolderManager::QueryInterface";
   static bool asksFor(REFIID riid) { return riid == IID_IKnownFolderManager; }
};

/* One interface of an object: its IUnknown methods go to the object, and
 * QueryInterface is counted under this interface's name. */
template <typename Interface>
class Facet : public Interface {
public:
   HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void **ppv) final
   {
      return countedQuery(InterfaceTraits<Interface>::queryName, riid, ppv);
   }

   /* AddRef and Release cannot fail, so they are not counted as calls. */
   ULONG STDMETHODCALLTYPE AddRef() final { return addReference(); }
   ULONG STDMETHODCALLTYPE Release() final { return dropReference(); }

protected:
   ~Facet() = default;

   virtual HRESULT countedQuery(const char *api, REFIID riid, void **ppv) = 0;
   virtual ULONG addReference() = 0;
   virtual ULONG dropReference() = 0;
};

/* A COM object serving Interfaces; the first also answers for IUnknown. It is
 * made with one reference, which handOut passes to the caller. */
template <typename... Interfaces>
class ComObject : public Facet<Interfaces>... {
public:
   ComObject(const ComObject &) = delete;
   ComObject &operator=(const ComObject &) = delete;

   /* Hands the caller the interface riid of this new object, dropping the
    * reference it was made with: S_OK, or E_NOINTERFACE and the object is gone. */
   HRESULT handOut(REFIID riid, void **ppv)
   {
      HRESULT hr = queryInterface(riid, ppv);
      dropReference();
      return hr;
   }

protected:
   ComObject() { detail::comObjectCreated(); }
   virtual ~ComObject() { detail::comObjectDestroyed(); }

private:
   using First = std::tuple_element_t<0, std::tuple<Interfaces...>>;

   HRESULT queryInterface(REFIID riid, void **ppv)
   {
      if (ppv == nullptr) {
         return E_POINTER;
      }
      *ppv = nullptr;
      if (riid == IID_IUnknown) {
         *ppv = static_cast<IUnknown *>(static_cast<First *>(this));
      } else {
         (pointAt<Interfaces>(riid, ppv) || ...);
      }
      if (*ppv == nullptr) {
         return E_NOINTERFACE;
      }
      addReference();
      return S_OK;
   }

   template <typename Interface>
   bool pointAt(REFIID riid, void **ppv)
   {
      if (!InterfaceTraits<Interface>::asksFor(riid)) {
         return false;
      }
      *ppv = static_cast<Interface *>(this);
      return true;
   }

   HRESULT countedQuery(const char *api, REFIID riid, void **ppv) final
   {
      STANDIN_FAULT_GATE(api, fault.hresultNulling(ppv));
      return queryInterface(riid, ppv);
   }

   ULONG addReference() final { return ++refs_; }

   ULONG dropReference() final
   {
      ULONG left = --refs_;
      if (left == 0) {
         delete this;
      }
      return left;
   }

   std::atomic<ULONG> refs_{1};
};

HRESULT createShellLink(REFIID riid, void **ppv);
HRESULT createKnownFolderManager(REFIID riid, void **ppv);

}  // namespace standin::com

#endif
