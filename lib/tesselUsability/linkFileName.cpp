/*
 * The file name of the desktop shortcut for a display name. Link and unlink
 * both reach the shortcut through this one function, so they always agree on
 * the file, whatever a translation holds.
 */
#include "tesselUsability/linkFileName.h"

#include "otHost/supportLib.h"
#include "scoped/scopedResource.h"
#include "tesselUsability/wideText.h"

#include <stdlib.h>

#include <string>

const WCHAR DefaultLinkFileName[] = TU_W("Ostrel Shared Folders.lnk");

namespace {

const size_t kExtensionLength = 4; /* ".lnk" */

/* The Unicode white space, which a translation may carry at either end. */
bool IsBlank(WCHAR unit)
{
   return (unit >= 0x09 && unit <= 0x0D) || unit == 0x20 || unit == 0x85 || unit == 0xA0 ||
          unit == 0x1680 || (unit >= 0x2000 && unit <= 0x200A) || unit == 0x2028 ||
          unit == 0x2029 || unit == 0x202F || unit == 0x205F || unit == 0x3000;
}

/* A unit Windows does not allow in a file name: the separators, the
 * reserved punctuation (':' would open an alternate data stream) and the
 * control characters. */
bool ForbiddenInFileName(WCHAR unit)
{
   static const WCHAR forbidden[] = TU_W("<>:\"/\\|?*");
   return unit < 0x20 ||
          std::char_traits<WCHAR>::find(forbidden, WideLength(forbidden), unit) != NULL;
}

WCHAR AsciiUpper(WCHAR unit)
{
   return unit >= 'a' && unit <= 'z' ? WCHAR(unit - 'a' + 'A') : unit;
}

bool SameLetters(const WCHAR *text, const char *upper, size_t length)
{
   for (size_t i = 0; i < length; i++) {
      if (AsciiUpper(text[i]) != WCHAR(upper[i])) {
         return false;
      }
   }
   return true;
}

/* The digits Windows reads in COM and LPT device names: 0 to 9 and the
 * Latin-1 superscripts one, two and three. */
bool IsDeviceDigit(WCHAR unit)
{
   return (unit >= '0' && unit <= '9') || unit == 0xB9 || unit == 0xB2 || unit == 0xB3;
}

/*
 * Whether Windows opens a device for this file name instead of a file. It
 * looks at the part before the first dot, so "nul.txt.lnk" is NUL, and strips
 * the spaces at that part's end first, so "NUL .lnk" is NUL too.
 */
bool NamesDevice(const WCHAR *name, size_t length)
{
   size_t stem = 0;
   while (stem < length && name[stem] != '.') {
      stem++;
   }
   while (stem > 0 && name[stem - 1] == ' ') {
      stem--;
   }
   static const char *const bare[] = {"CON", "PRN", "AUX", "NUL"};
   for (const char *device : bare) {
      if (stem == 3 && SameLetters(name, device, 3)) {
         return true;
      }
   }
   return stem == 4 && (SameLetters(name, "COM", 3) || SameLetters(name, "LPT", 3)) &&
          IsDeviceDigit(name[3]);
}

/* The number of units of text kept when it is cut to room: never the high
 * half of a surrogate pair without its low half. */
size_t CutLength(const WCHAR *text, size_t length, size_t room)
{
   if (length <= room) {
      return length;
   }
   size_t kept = room;
   if (kept > 0 && text[kept - 1] >= 0xD800 && text[kept - 1] <= 0xDBFF) {
      kept--;
   }
   return kept;
}

}  // namespace

WCHAR *LinkFileName(const WCHAR *displayName, size_t room)
{
   size_t defaultLength = WideLength(DefaultLinkFileName);
   if (room < defaultLength) {
      return NULL;
   }

   size_t start = 0;
   size_t end = WideLength(displayName);
   while (start < end && IsBlank(displayName[start])) {
      start++;
   }
   while (end > start && IsBlank(displayName[end - 1])) {
      end--;
   }
   size_t length = CutLength(displayName + start, end - start, room - kExtensionLength);
   /* A cut can leave blanks at the new end. */
   while (length > 0 && IsBlank(displayName[start + length - 1])) {
      length--;
   }

   ScopedWideString stem(static_cast<WCHAR *>(calloc(length + 1, sizeof(WCHAR))));
   if (!stem) {
      return NULL;
   }
   for (size_t i = 0; i < length; i++) {
      WCHAR unit = displayName[start + i];
      stem.get()[i] = ForbiddenInFileName(unit) ? WCHAR('_') : unit;
   }
   if (length == 0 || NamesDevice(stem.get(), length)) {
      return Str_Aswprintf(NULL, TU_W("%S"), DefaultLinkFileName);
   }
   return Str_Aswprintf(NULL, TU_W("%S%S"), stem.get(), TU_W(".lnk"));
}

bool SameFilePath(const WCHAR *a, const WCHAR *b)
{
   size_t length = WideLength(a);
   if (length != WideLength(b)) {
      return false;
   }
   /* The file system folds each UTF-16 unit by its upcase table, which
    * CharUpperBuffW follows unit for unit. */
   for (size_t i = 0; i < length; i++) {
      WCHAR aUnit = a[i];
      WCHAR bUnit = b[i];
      CharUpperBuffW(&aUnit, 1);
      CharUpperBuffW(&bUnit, 1);
      if (aUnit != bUnit) {
         return false;
      }
   }
   return true;
}
