/*
 * One owner for every resource kind: a value and the call that gives it back,
 * made once per kind as a named alias. Whatever exit a function takes, what it
 * took is released, so early return on failure is the natural shape.
 */
#ifndef SCOPED_SCOPEDRESOURCE_H
#define SCOPED_SCOPEDRESOURCE_H

#include "platform/tesselPlatform.h"

#include <errno.h>
#include <stdlib.h>

/* Holds value until scope exit, then Close(value); a default-constructed T
 * (null) is nothing held. Move-only, so nothing is released twice. */
template <typename T, void (*Close)(T)>
class ScopedResource {
public:
   ScopedResource() = default;
   explicit ScopedResource(T value) : value_(value) {}
   ~ScopedResource() { reset(); }
   ScopedResource(const ScopedResource &) = delete;
   ScopedResource &operator=(const ScopedResource &) = delete;
   ScopedResource(ScopedResource &&other) noexcept : value_(other.release()) {}
   ScopedResource &operator=(ScopedResource &&other) noexcept
   {
      reset(other.release());
      return *this;
   }

   T get() const { return value_; }
   /* For out-parameters: what was held is released first. */
   T *put()
   {
      reset();
      return &value_;
   }
   void reset(T value = T())
   {
      T old = value_;
      value_ = value;
      if (old != T()) {
         Close(old);
      }
   }
   /* Hands the value to the caller, who then releases it. */
   T release()
   {
      T value = value_;
      value_ = T();
      return value;
   }
   explicit operator bool() const { return value_ != T(); }

private:
   T value_ = T();
};

namespace scoped {

/* Wrapped so that the template argument has one calling convention on every
 * Windows architecture. */
inline void CloseKey(HKEY key)
{
   RegCloseKey(key);
}
inline void CloseEnum(HANDLE handle)
{
   WNetCloseEnum(handle);
}
inline void CloseKernelHandle(HANDLE handle)
{
   CloseHandle(handle);
}
template <typename T>
void FreeBlock(T *block)
{
   free(block);
}
/* Memory a Windows call hands out to be given back with CoTaskMemFree. */
template <typename T>
void FreeCoTaskMem(T *block)
{
   CoTaskMemFree(block);
}
template <typename Interface>
void ReleaseInterface(Interface *object)
{
   object->Release();
}

}  // namespace scoped

/* A registry key from RegOpenKeyExW or RegCreateKeyExW. */
using ScopedKey = ScopedResource<HKEY, scoped::CloseKey>;
/* A network enumeration from WNetOpenEnumW. */
using ScopedEnumHandle = ScopedResource<HANDLE, scoped::CloseEnum>;
/* A kernel object's handle that CloseHandle gives back (a module snapshot).
 * Calls that answer INVALID_HANDLE_VALUE for failure are checked before the
 * handle is held. */
using ScopedHandle = ScopedResource<HANDLE, scoped::CloseKernelHandle>;
/* A heap block of the malloc family: buffers, and the strings the support
 * library converts or formats. */
template <typename T>
using ScopedBuffer = ScopedResource<T *, scoped::FreeBlock<T>>;
/* A UTF-16 copy made for a wide call. */
using ScopedWideString = ScopedBuffer<WCHAR>;
/* A block of COM task memory: what IKnownFolder::GetPath and its kind hand
 * out for the caller to free. */
template <typename T>
using ScopedCoTaskMem = ScopedResource<T *, scoped::FreeCoTaskMem<T>>;
/* A UTF-16 string in COM task memory. */
using ScopedCoTaskMemString = ScopedCoTaskMem<WCHAR>;

/* A COM interface, released on scope exit. */
template <typename Interface>
class ScopedCom : public ScopedResource<Interface *, scoped::ReleaseInterface<Interface>> {
public:
   Interface *operator->() const { return this->get(); }
   /* For the void ** out-parameter of CoCreateInstance and QueryInterface. */
   void **putVoid() { return reinterpret_cast<void **>(this->put()); }
};

/* Keeps the thread's last-error value and errno unchanged across a release. */
template <typename Release>
void ReleasePreservingErrors(Release release)
{
   DWORD lastError = GetLastError();
   int savedErrno = errno;
   release();
   SetLastError(lastError);
   errno = savedErrno;
}

#endif
