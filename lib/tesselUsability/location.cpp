/*
 * Location comparison: each spelling is brought to one canonical form in
 * UTF-16, the form the system's own calls take, and the forms are compared
 * unit by unit.
 */
#include "tesselUsability/location.h"

#include "otHost/supportLib.h"
#include "scoped/scopedResource.h"
#include "tesselUsability/wideText.h"

#include <stdlib.h>

#include <string>

namespace {

bool IsSeparator(WCHAR unit)
{
   return unit == '\\' || unit == '/';
}

/* "C:\" is a drive's root; without its separator it would name the drive's
 * current folder instead. */
bool IsDriveRoot(const WCHAR *path, size_t length)
{
   return length == 3 && path[1] == ':' && IsSeparator(path[2]);
}

/* The path with its environment references expanded, in a new buffer;
 * null when the expansion cannot be had now. */
WCHAR *Expanded(const WCHAR *path)
{
   DWORD needed = ExpandEnvironmentStringsW(path, NULL, 0);
   if (needed == 0) {
      return NULL;
   }
   ScopedWideString expanded(static_cast<WCHAR *>(calloc(size_t(needed) + 1, sizeof(WCHAR))));
   if (!expanded) {
      return NULL;
   }
   DWORD written = ExpandEnvironmentStringsW(path, expanded.get(), needed + 1);
   if (written == 0 || written > needed + 1) {
      return NULL;
   }
   return expanded.release();
}

/* The expanded, upper-cased spelling with '\' separators and no trailing
 * one; null when the expansion cannot be had now. */
WCHAR *Canonical(const WCHAR *path, size_t *length)
{
   ScopedWideString expanded(Expanded(path));
   if (!expanded) {
      return NULL;
   }
   WCHAR *units = expanded.get();
   size_t count = WideLength(units);
   for (size_t i = 0; i < count; i++) {
      if (units[i] == '/') {
         units[i] = '\\';
      }
   }
   while (count > 1 && units[count - 1] == '\\' && !IsDriveRoot(units, count)) {
      units[--count] = 0;
   }
   /* The file system folds case by its upcase table, which CharUpperBuffW
    * follows; a surrogate half is left as it is, as the file system does. */
   CharUpperBuffW(units, DWORD(count));
   *length = count;
   return expanded.release();
}

}  // namespace

SamePlace CompareLocationsW(const WCHAR *a, const WCHAR *b)
{
   size_t aLength = 0;
   size_t bLength = 0;
   ScopedWideString aForm(Canonical(a, &aLength));
   if (!aForm) {
      return SamePlace::Unknown;
   }
   ScopedWideString bForm(Canonical(b, &bLength));
   if (!bForm) {
      return SamePlace::Unknown;
   }
   bool same = aLength == bLength &&
               std::char_traits<WCHAR>::compare(aForm.get(), bForm.get(), aLength) == 0;
   return same ? SamePlace::Yes : SamePlace::No;
}

SamePlace CompareLocations(const char *a, const char *b)
{
   ScopedWideString aW(static_cast<WCHAR *>(Unicode_GetAllocBytes(a, STRING_ENCODING_UTF16_LE)));
   ScopedWideString bW(static_cast<WCHAR *>(Unicode_GetAllocBytes(b, STRING_ENCODING_UTF16_LE)));
   if (!aW || !bW) {
      return SamePlace::Unknown;
   }
   return CompareLocationsW(aW.get(), bW.get());
}

char *ExpandLocation(const char *location)
{
   ScopedWideString wide(
      static_cast<WCHAR *>(Unicode_GetAllocBytes(location, STRING_ENCODING_UTF16_LE)));
   if (!wide) {
      return NULL;
   }
   ScopedWideString expanded(Expanded(wide.get()));
   if (!expanded) {
      return NULL;
   }
   return Unicode_AllocWithLength(expanded.get(), -1, STRING_ENCODING_UTF16_LE);
}
