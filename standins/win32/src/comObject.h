/*
 * What the stand-in's COM classes share: one reference count per object that
 * all its interfaces use (and that counts in liveComObjects() from creation to
 * the last Release), the fault gate for methods, and the class factories.
 */
#ifndef WIN32STANDIN_COMOBJECT_H
#define WIN32STANDIN_COMOBJECT_H

#include "callGate.h"

#include <atomic>

namespace standin::com {

class RefCounted {
protected:
   RefCounted() { detail::comObjectCreated(); }
   virtual ~RefCounted() { detail::comObjectDestroyed(); }
   RefCounted(const RefCounted &) = delete;
   RefCounted &operator=(const RefCounted &) = delete;

   ULONG addRef() { return ++refs_; }
   ULONG release()
   {
      ULONG left = --refs_;
      if (left == 0) {
         delete this;
      }
      return left;
   }

private:
   std::atomic<ULONG> refs_{1};
};

/* Counts one call of the method api; true, with the failure to return in *hr,
 * when it must fail now. */
inline bool methodFails(const char *api, HRESULT *hr)
{
   long code = 0;
   if (!detail::callFails(api, &code)) {
      return false;
   }
   *hr = code != 0 ? HRESULT(code) : E_FAIL;
   return true;
}

/* Hands the caller the interface riid of a new object (created with one
 * reference, which this drops): S_OK, or E_NOINTERFACE and the object is gone. */
template <typename Object>
HRESULT handOut(Object *object, REFIID riid, void **ppv)
{
   HRESULT hr = object->queryInterface(riid, ppv);
   object->Release();
   return hr;
}

HRESULT createShellLink(REFIID riid, void **ppv);
HRESULT createKnownFolderManager(REFIID riid, void **ppv);

}  // namespace standin::com

#endif
