/*
 * What the parts of the support library share: the one formatter behind the
 * log calls, Unicode_Format and Str_Aswprintf, and the converted strings
 * they hold (owners come from scoped/scopedResource.h, as in the product).
 */
#ifndef OTSUPPORT_SUPPORTINTERNAL_H
#define OTSUPPORT_SUPPORTINTERNAL_H

#include "platform/tesselPlatform.h"
#include "scoped/scopedResource.h"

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

namespace supportdetail {
inline void FreeGlibUnits(gunichar2 *units)
{
   g_free(units);
}
}  // namespace supportdetail

/* A UTF-8 string converted to a terminated UTF-16 string for a wide call;
 * GLib's block, given back to GLib. */
class WideText {
public:
   explicit WideText(const char *text)
      : units_(text != NULL ? g_utf8_to_utf16(text, -1, NULL, NULL, NULL) : NULL)
   {
   }

   bool ok() const { return static_cast<bool>(units_); }
   LPCWSTR get() const { return reinterpret_cast<LPCWSTR>(units_.get()); }

private:
   ScopedResource<gunichar2 *, supportdetail::FreeGlibUnits> units_;
};

/* UTF-8 from a UTF-16 string of units code units (-1: up to the terminator),
 * as a block released with free(); null when it is not valid UTF-16, or when
 * the block cannot be had, which sets *noMemory when asked. */
char *SupportUtf16ToUtf8(const WCHAR *text, ssize_t units, bool *noMemory = NULL);

#endif
