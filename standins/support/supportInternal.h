/*
 * What the parts of the support library share: the one formatter behind the
 * log calls, Unicode_Format and Str_Aswprintf, and small owners for the
 * registry keys and converted strings they hold.
 */
#ifndef OTSUPPORT_SUPPORTINTERNAL_H
#define OTSUPPORT_SUPPORTINTERNAL_H

#include "platform/tesselPlatform.h"

#include <glib.h>
#include <stdarg.h>
#include <stdlib.h>

/*
 * printf with "%S" (and "%ls") taking a UTF-16 WCHAR string. Returns a new
 * string (free), or null when a "%S" argument is not valid UTF-16. With
 * lenient set such an argument shows as "(invalid UTF-16)" instead, so a log
 * line is never lost because of one bad argument.
 */
char *SupportFormatV(const char *fmt, va_list args, bool lenient);

/* Copies a GLib-allocated block of bytes into one released with free(). */
void *SupportCopyToHeap(const void *data, size_t bytes);

/* A UTF-8 string converted to a terminated UTF-16 string for a wide call. */
class WideText {
public:
   explicit WideText(const char *text)
   {
      if (text != NULL) {
         text_ = g_utf8_to_utf16(text, -1, NULL, NULL, NULL);
      }
   }
   ~WideText() { g_free(text_); }
   WideText(const WideText &) = delete;
   WideText &operator=(const WideText &) = delete;

   bool ok() const { return text_ != NULL; }
   LPCWSTR get() const { return reinterpret_cast<LPCWSTR>(text_); }

private:
   gunichar2 *text_ = NULL;
};

/* Closes a registry key on scope exit. */
class RegKeyOwner {
public:
   RegKeyOwner() = default;
   ~RegKeyOwner()
   {
      if (key_ != NULL) {
         RegCloseKey(key_);
      }
   }
   RegKeyOwner(const RegKeyOwner &) = delete;
   RegKeyOwner &operator=(const RegKeyOwner &) = delete;

   HKEY get() const { return key_; }
   HKEY *put() { return &key_; }

private:
   HKEY key_ = NULL;
};

/* Frees a malloc block on scope exit unless it is handed on. */
template <typename T>
class HeapOwner {
public:
   HeapOwner() = default;
   explicit HeapOwner(T *ptr) : ptr_(ptr) {}
   ~HeapOwner() { free(ptr_); }
   HeapOwner(const HeapOwner &) = delete;
   HeapOwner &operator=(const HeapOwner &) = delete;

   T *get() const { return ptr_; }
   void reset(T *ptr)
   {
      free(ptr_);
      ptr_ = ptr;
   }
   T *release()
   {
      T *ptr = ptr_;
      ptr_ = NULL;
      return ptr;
   }

private:
   T *ptr_ = NULL;
};

/* UTF-8 from a UTF-16 string of units code units (-1: up to the terminator),
 * as a block released with free(); null when it is not valid UTF-16, or when
 * the block cannot be had, which sets *noMemory when asked. */
char *SupportUtf16ToUtf8(const WCHAR *text, ssize_t units, bool *noMemory = NULL);

#endif
