/*
 * UTF-8 strings measured in code points, and the conversions to and from
 * UTF-16, all done by GLib. A text that is not valid UTF-8 is first made valid
 * (each bad sequence becomes U+FFFD), so no walk by code points can step over
 * the terminator of a malformed string.
 */
#include "otHost/supportLib.h"

#include "supportInternal.h"

#include <string.h>

namespace {

/* A text safe to walk by code points: the caller's when it is valid UTF-8,
 * else a repaired copy. A null text counts as empty. */
class ValidUtf8 {
public:
   explicit ValidUtf8(const char *text)
   {
      if (text == NULL) {
         text_ = "";
      } else if (g_utf8_validate(text, -1, NULL)) {
         text_ = text;
      } else {
         repaired_ = g_utf8_make_valid(text, -1);
         text_ = repaired_;
      }
   }
   ~ValidUtf8() { g_free(repaired_); }
   ValidUtf8(const ValidUtf8 &) = delete;
   ValidUtf8 &operator=(const ValidUtf8 &) = delete;

   const char *get() const { return text_; }

private:
   const char *text_ = NULL;
   gchar *repaired_ = NULL;
};

/* A range of code points located in bytes; start and length are clamped to
 * the text, length -1 meaning "to the end". */
struct ByteRange {
   UnicodeIndex start = 0; /* in code points, after clamping */
   const char *begin = NULL;
   size_t bytes = 0;
};

ByteRange RangeOf(const char *text, UnicodeIndex start, UnicodeIndex length)
{
   UnicodeIndex total = g_utf8_strlen(text, -1);
   start = start < 0 ? 0 : (start > total ? total : start);
   if (length < 0 || length > total - start) {
      length = total - start;
   }
   ByteRange range;
   range.start = start;
   range.begin = g_utf8_offset_to_pointer(text, start);
   range.bytes = g_utf8_offset_to_pointer(range.begin, length) - range.begin;
   return range;
}

/* Byte order of UTF-8 is code point order, so a byte compare ranks by code point. */
int CompareBytes(const char *a, size_t aBytes, const char *b, size_t bBytes)
{
   int order = memcmp(a, b, aBytes < bBytes ? aBytes : bBytes);
   if (order != 0) {
      return order < 0 ? -1 : 1;
   }
   return aBytes == bBytes ? 0 : (aBytes < bBytes ? -1 : 1);
}

}  // namespace

extern "C" {

void *Unicode_GetAllocBytes(const char *text, StringEncoding encoding)
{
   if (text == NULL) {
      return NULL;
   }
   if (encoding == STRING_ENCODING_UTF8) {
      return g_utf8_validate(text, -1, NULL) ? SupportCopyToHeap(text, strlen(text) + 1) : NULL;
   }
   if (encoding != STRING_ENCODING_UTF16_LE) {
      return NULL;
   }
   glong units = 0;
   gunichar2 *wide = g_utf8_to_utf16(text, -1, NULL, &units, NULL);
   if (wide == NULL) {
      return NULL;
   }
   void *copy = SupportCopyToHeap(wide, ((size_t)units + 1) * sizeof(gunichar2));
   g_free(wide);
   return copy;
}

char *Unicode_AllocWithLength(const void *buffer, ssize_t lengthInBytes, StringEncoding encoding)
{
   if (buffer == NULL) {
      return NULL;
   }
   if (encoding == STRING_ENCODING_UTF8) {
      const char *text = static_cast<const char *>(buffer);
      size_t bytes = lengthInBytes < 0 ? strlen(text) : (size_t)lengthInBytes;
      if (!g_utf8_validate(text, (gssize)bytes, NULL)) {
         return NULL;
      }
      char *copy = static_cast<char *>(malloc(bytes + 1));
      if (copy != NULL) {
         memcpy(copy, text, bytes);
         copy[bytes] = '\0';
      }
      return copy;
   }
   if (encoding != STRING_ENCODING_UTF16_LE || (lengthInBytes > 0 && lengthInBytes % 2 != 0)) {
      return NULL;
   }
   ssize_t units = lengthInBytes < 0 ? -1 : lengthInBytes / 2;
   return SupportUtf16ToUtf8(static_cast<const WCHAR *>(buffer), units);
}

int Unicode_CompareRange(const char *a, UnicodeIndex aStart, UnicodeIndex aLength, const char *b,
                         UnicodeIndex bStart, UnicodeIndex bLength, bool ignoreCase)
{
   ValidUtf8 textA(a);
   ValidUtf8 textB(b);
   ByteRange rangeA = RangeOf(textA.get(), aStart, aLength);
   ByteRange rangeB = RangeOf(textB.get(), bStart, bLength);
   if (!ignoreCase) {
      return CompareBytes(rangeA.begin, rangeA.bytes, rangeB.begin, rangeB.bytes);
   }
   gchar *foldedA = g_utf8_casefold(rangeA.begin, (gssize)rangeA.bytes);
   gchar *foldedB = g_utf8_casefold(rangeB.begin, (gssize)rangeB.bytes);
   int order = CompareBytes(foldedA, strlen(foldedA), foldedB, strlen(foldedB));
   g_free(foldedA);
   g_free(foldedB);
   return order;
}

/* The index (in code points from the start of text) of the first place where
 * the part's range occurs inside the text's range, or -1. */
UnicodeIndex Unicode_FindSubstrInRange(const char *text, UnicodeIndex textStart,
                                       UnicodeIndex textLength, const char *part,
                                       UnicodeIndex partStart, UnicodeIndex partLength)
{
   ValidUtf8 validText(text);
   ValidUtf8 validPart(part);
   ByteRange hay = RangeOf(validText.get(), textStart, textLength);
   ByteRange needle = RangeOf(validPart.get(), partStart, partLength);
   const char *end = hay.begin + hay.bytes;
   UnicodeIndex index = hay.start;
   for (const char *p = hay.begin; (size_t)(end - p) >= needle.bytes;
        p = g_utf8_next_char(p), index++) {
      if (memcmp(p, needle.begin, needle.bytes) == 0) {
         return index;
      }
      if (p == end) {
         break;
      }
   }
   return -1;
}

UnicodeIndex Unicode_LengthInCodePoints(const char *text)
{
   ValidUtf8 valid(text);
   return g_utf8_strlen(valid.get(), -1);
}

char *Unicode_Format(const char *fmt, ...)
{
   va_list args;
   va_start(args, fmt);
   char *text = SupportFormatV(fmt, args, false);
   va_end(args);
   return text;
}

WCHAR *Str_Aswprintf(size_t *length, const WCHAR *fmt, ...)
{
   ScopedBuffer<char> fmt8(SupportUtf16ToUtf8(fmt, -1));
   if (fmt8.get() == NULL) {
      return NULL;
   }
   va_list args;
   va_start(args, fmt);
   ScopedBuffer<char> text(SupportFormatV(fmt8.get(), args, false));
   va_end(args);
   if (text.get() == NULL) {
      return NULL;
   }
   glong units = 0;
   gunichar2 *wide = g_utf8_to_utf16(text.get(), -1, NULL, &units, NULL);
   if (wide == NULL) {
      return NULL;
   }
   WCHAR *copy = static_cast<WCHAR *>(SupportCopyToHeap(wide, ((size_t)units + 1) * sizeof(WCHAR)));
   g_free(wide);
   if (copy != NULL && length != NULL) {
      *length = (size_t)units;
   }
   return copy;
}

} /* extern "C" */
