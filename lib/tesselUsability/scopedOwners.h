/*
 * One small owner per resource kind, so that every exit path of a function
 * releases what it took: registry keys, COM interfaces and heap buffers.
 */
#ifndef TESSELUSABILITY_SCOPEDOWNERS_H
#define TESSELUSABILITY_SCOPEDOWNERS_H

#include "platform/tesselPlatform.h"

#include <errno.h>
#include <stdlib.h>

/* Closes a registry key on scope exit. */
class ScopedKey {
public:
   ScopedKey() = default;
   ~ScopedKey() { reset(); }
   ScopedKey(const ScopedKey &) = delete;
   ScopedKey &operator=(const ScopedKey &) = delete;

   HKEY get() const { return key_; }
   /* For the out-parameter of RegOpenKeyExW and RegCreateKeyExW. */
   HKEY *put() { reset(); return &key_; }
   void reset()
   {
      if (key_ != NULL) {
         RegCloseKey(key_);
         key_ = NULL;
      }
   }

private:
   HKEY key_ = NULL;
};

/* Releases a COM interface on scope exit; move-only, so nothing is released twice. */
template <typename Interface>
class ScopedCom {
public:
   ScopedCom() = default;
   ~ScopedCom() { reset(); }
   ScopedCom(const ScopedCom &) = delete;
   ScopedCom &operator=(const ScopedCom &) = delete;
   ScopedCom(ScopedCom &&other) noexcept : ptr_(other.ptr_) { other.ptr_ = nullptr; }

   Interface *get() const { return ptr_; }
   Interface *operator->() const { return ptr_; }
   /* For the void ** out-parameter of CoCreateInstance and QueryInterface. */
   void **put()
   {
      reset();
      return reinterpret_cast<void **>(&ptr_);
   }
   /* For typed out-parameters such as IKnownFolderManager::GetFolder. */
   Interface **putTyped()
   {
      reset();
      return &ptr_;
   }
   void reset()
   {
      if (ptr_ != nullptr) {
         ptr_->Release();
         ptr_ = nullptr;
      }
   }

private:
   Interface *ptr_ = nullptr;
};

/* Frees a heap block (malloc family) on scope exit. */
template <typename T>
class ScopedBuffer {
public:
   ScopedBuffer() = default;
   explicit ScopedBuffer(T *ptr) : ptr_(ptr) {}
   ~ScopedBuffer() { free(ptr_); }
   ScopedBuffer(const ScopedBuffer &) = delete;
   ScopedBuffer &operator=(const ScopedBuffer &) = delete;

   T *get() const { return ptr_; }
   T **put()
   {
      free(ptr_);
      ptr_ = nullptr;
      return &ptr_;
   }
   void reset(T *ptr = nullptr)
   {
      free(ptr_);
      ptr_ = ptr;
   }
   /* Hands the block to the caller, who then frees it. */
   T *release()
   {
      T *ptr = ptr_;
      ptr_ = nullptr;
      return ptr;
   }
   explicit operator bool() const { return ptr_ != nullptr; }

private:
   T *ptr_ = nullptr;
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
