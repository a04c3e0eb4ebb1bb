/*
 * The formatter behind Debug, Log, Panic, Unicode_Format and Str_Aswprintf.
 * It walks the format itself and hands each conversion, one at a time, to
 * GLib's printf, so the usual flags, widths and precisions behave as printf
 * documents them on every platform; only "%S" (a UTF-16 string, which no C
 * library printf reads the same way on Linux and Windows) is done here.
 */
#include "supportInternal.h"

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <string>
#include <type_traits>

namespace {

/* va_list cannot be handed to helpers and used on afterwards portably; a
 * pointer to one that lives in the caller can. */
struct ArgList {
   va_list ap;
};

enum class Length { None, Char, Short, Long, LongLong, Max, Size, PtrDiff, LongDouble };

/* One conversion as written in the format. */
struct Conversion {
   std::string flags;
   bool hasWidth = false;
   int width = 0;
   bool hasPrecision = false;
   int precision = 0;
   Length length = Length::None;
   char kind = '\0';
   const char *end = NULL; /* just past the conversion character */
};

bool IsFlag(char c)
{
   return c != '\0' && strchr("-+ #0", c) != NULL;
}

int ReadNumber(const char **p)
{
   int value = 0;
   while (**p >= '0' && **p <= '9') {
      if (value < 100000) {
         value = value * 10 + (**p - '0');
      }
      (*p)++;
   }
   return value;
}

Length ReadLength(const char **p)
{
   const char *s = *p;
   Length length = Length::None;
   if (s[0] == 'h' && s[1] == 'h') {
      length = Length::Char, s += 2;
   } else if (s[0] == 'h') {
      length = Length::Short, s += 1;
   } else if (s[0] == 'l' && s[1] == 'l') {
      length = Length::LongLong, s += 2;
   } else if (s[0] == 'l') {
      length = Length::Long, s += 1;
   } else if (s[0] == 'q') {
      length = Length::LongLong, s += 1;
   } else if (s[0] == 'j') {
      length = Length::Max, s += 1;
   } else if (s[0] == 'z') {
      length = Length::Size, s += 1;
   } else if (s[0] == 't') {
      length = Length::PtrDiff, s += 1;
   } else if (s[0] == 'L') {
      length = Length::LongDouble, s += 1;
   }
   *p = s;
   return length;
}

/* Parses the conversion that starts at directive (the '%'); "*" widths and
 * precisions are taken from the arguments here, in the order printf takes them. */
Conversion ReadConversion(const char *directive, ArgList *args)
{
   Conversion conv;
   const char *p = directive + 1;
   while (IsFlag(*p)) {
      conv.flags += *p++;
   }
   if (*p == '*') {
      p++;
      conv.hasWidth = true;
      conv.width = va_arg(args->ap, int);
      if (conv.width < 0) { /* a negative width means left-justified */
         conv.flags += '-';
         conv.width = -conv.width;
      }
   } else if (*p >= '0' && *p <= '9') {
      conv.hasWidth = true;
      conv.width = ReadNumber(&p);
   }
   if (*p == '.') {
      p++;
      conv.hasPrecision = true;
      if (*p == '*') {
         p++;
         conv.precision = va_arg(args->ap, int);
         conv.hasPrecision = conv.precision >= 0; /* negative: as if omitted */
      } else {
         conv.precision = ReadNumber(&p);
      }
   }
   conv.length = ReadLength(&p);
   conv.kind = *p;
   conv.end = *p != '\0' ? p + 1 : p;
   return conv;
}

/* The printf directive of one conversion, with the given length modifier and kind. */
std::string Directive(const Conversion &conv, const char *length, char kind, bool withPrecision)
{
   std::string directive = "%" + conv.flags;
   if (conv.hasWidth) {
      directive += std::to_string(conv.width);
   }
   if (withPrecision && conv.hasPrecision) {
      directive += "." + std::to_string(conv.precision);
   }
   return directive + length + kind;
}

template <typename... Args>
void AppendPrintf(GString *out, const std::string &directive, Args... values)
{
#if defined(__GNUC__)
#  pragma GCC diagnostic push
#  pragma GCC diagnostic ignored "-Wformat-nonliteral"
#  pragma GCC diagnostic ignored "-Wformat-security"
#endif
   g_string_append_printf(out, directive.c_str(), values...);
#if defined(__GNUC__)
#  pragma GCC diagnostic pop
#endif
}

long long SignedArg(Length length, ArgList *args)
{
   switch (length) {
   case Length::Char:
      return (signed char)va_arg(args->ap, int);
   case Length::Short:
      return (short)va_arg(args->ap, int);
   case Length::Long:
      return va_arg(args->ap, long);
   case Length::LongLong:
      return va_arg(args->ap, long long);
   case Length::Max:
      return (long long)va_arg(args->ap, intmax_t);
   case Length::Size:
      return (long long)va_arg(args->ap, std::make_signed<size_t>::type);
   case Length::PtrDiff:
      return (long long)va_arg(args->ap, ptrdiff_t);
   default:
      return va_arg(args->ap, int);
   }
}

unsigned long long UnsignedArg(Length length, ArgList *args)
{
   switch (length) {
   case Length::Char:
      return (unsigned char)va_arg(args->ap, unsigned int);
   case Length::Short:
      return (unsigned short)va_arg(args->ap, unsigned int);
   case Length::Long:
      return va_arg(args->ap, unsigned long);
   case Length::LongLong:
      return va_arg(args->ap, unsigned long long);
   case Length::Max:
      return (unsigned long long)va_arg(args->ap, uintmax_t);
   case Length::Size:
      return (unsigned long long)va_arg(args->ap, size_t);
   case Length::PtrDiff:
      return (unsigned long long)va_arg(args->ap, std::make_unsigned<ptrdiff_t>::type);
   default:
      return va_arg(args->ap, unsigned int);
   }
}

/* Pads text to the conversion's width, counted in characters as the wide
 * printf family counts them. */
void AppendPadded(GString *out, const Conversion &conv, const char *text)
{
   glong characters = g_utf8_strlen(text, -1);
   glong pad = conv.hasWidth && conv.width > characters ? conv.width - characters : 0;
   bool left = conv.flags.find('-') != std::string::npos;
   if (!left) {
      for (glong i = 0; i < pad; i++) {
         g_string_append_c(out, ' ');
      }
   }
   g_string_append(out, text);
   if (left) {
      for (glong i = 0; i < pad; i++) {
         g_string_append_c(out, ' ');
      }
   }
}

/* Appends a UTF-16 string as UTF-8; a precision counts UTF-16 units and
 * bounds how far the string is read. */
bool AppendWide(GString *out, const Conversion &conv, const WCHAR *text, bool lenient)
{
   if (text == NULL) {
      AppendPadded(out, conv, "(null)");
      return true;
   }
   glong units = 0;
   while ((!conv.hasPrecision || units < conv.precision) && text[units] != 0) {
      units++;
   }
   gchar *utf8 =
      g_utf16_to_utf8(reinterpret_cast<const gunichar2 *>(text), units, NULL, NULL, NULL);
   if (utf8 == NULL && !lenient) {
      return false;
   }
   AppendPadded(out, conv, utf8 != NULL ? utf8 : "(invalid UTF-16)");
   g_free(utf8);
   return true;
}

/* One UTF-16 unit ("%lc"); a lone surrogate cannot stand alone. */
bool AppendWideChar(GString *out, const Conversion &conv, unsigned int unit, bool lenient)
{
   WCHAR text[2] = {(WCHAR)unit, 0};
   Conversion plain = conv;
   plain.hasPrecision = false;
   if (unit == 0) {
      AppendPrintf(out, Directive(plain, "", 'c', false), 0);
      return true;
   }
   return AppendWide(out, plain, text, lenient);
}

bool IsKnownKind(char kind)
{
   return kind != '\0' && strchr("diuoxXcsSpeEfFgGaAn%", kind) != NULL;
}

/* Appends one conversion; false when a UTF-16 argument cannot be converted. */
bool AppendConversion(GString *out, const Conversion &conv, ArgList *args, bool lenient)
{
   switch (conv.kind) {
   case 'd':
   case 'i':
      AppendPrintf(out, Directive(conv, "ll", conv.kind, true), SignedArg(conv.length, args));
      return true;
   case 'u':
   case 'o':
   case 'x':
   case 'X':
      AppendPrintf(out, Directive(conv, "ll", conv.kind, true), UnsignedArg(conv.length, args));
      return true;
   case 'c':
      if (conv.length == Length::Long) {
         return AppendWideChar(out, conv, va_arg(args->ap, unsigned int), lenient);
      }
      AppendPrintf(out, Directive(conv, "", 'c', false), va_arg(args->ap, int));
      return true;
   case 's':
      if (conv.length == Length::Long) {
         return AppendWide(out, conv, va_arg(args->ap, const WCHAR *), lenient);
      } else {
         const char *text = va_arg(args->ap, const char *);
         AppendPrintf(out, Directive(conv, "", 's', true), text != NULL ? text : "(null)");
         return true;
      }
   case 'S':
      return AppendWide(out, conv, va_arg(args->ap, const WCHAR *), lenient);
   case 'p':
      AppendPrintf(out, Directive(conv, "", 'p', false), va_arg(args->ap, void *));
      return true;
   case 'e':
   case 'E':
   case 'f':
   case 'F':
   case 'g':
   case 'G':
   case 'a':
   case 'A':
      if (conv.length == Length::LongDouble) {
         AppendPrintf(out, Directive(conv, "L", conv.kind, true), va_arg(args->ap, long double));
      } else {
         AppendPrintf(out, Directive(conv, "", conv.kind, true), va_arg(args->ap, double));
      }
      return true;
   case 'n':
      /* Writing through a log argument is never wanted: consumed, ignored. */
      (void)va_arg(args->ap, void *);
      return true;
   case '%':
      g_string_append_c(out, '%');
      return true;
   default:
      return true;
   }
}

}  // namespace

char *SupportFormatV(const char *fmt, va_list ap, bool lenient)
{
   if (fmt == NULL) {
      return NULL;
   }
   ArgList args;
   va_copy(args.ap, ap);
   GString *out = g_string_sized_new(strlen(fmt) + 64);
   bool ok = true;
   const char *p = fmt;
   while (*p != '\0' && ok) {
      const char *percent = strchr(p, '%');
      if (percent == NULL) {
         g_string_append(out, p);
         break;
      }
      g_string_append_len(out, p, percent - p);
      Conversion conv = ReadConversion(percent, &args);
      if (!IsKnownKind(conv.kind)) {
         /* An unknown conversion cannot say how many arguments it takes, so
          * everything from it on is shown as written and no more are read. */
         g_string_append(out, percent);
         break;
      }
      ok = AppendConversion(out, conv, &args, lenient);
      p = conv.end;
   }
   va_end(args.ap);
   char *result = ok ? static_cast<char *>(SupportCopyToHeap(out->str, out->len + 1)) : NULL;
   g_string_free(out, TRUE);
   return result;
}

void *SupportCopyToHeap(const void *data, size_t bytes)
{
   void *copy = malloc(bytes > 0 ? bytes : 1);
   if (copy != NULL && bytes > 0) {
      memcpy(copy, data, bytes);
   }
   return copy;
}

char *SupportUtf16ToUtf8(const WCHAR *text, ssize_t units, bool *noMemory)
{
   if (noMemory != NULL) {
      *noMemory = false;
   }
   if (text == NULL) {
      return NULL;
   }
   glong written = 0;
   gchar *utf8 = g_utf16_to_utf8(reinterpret_cast<const gunichar2 *>(text), (glong)units, NULL,
                                 &written, NULL);
   if (utf8 == NULL) {
      return NULL;
   }
   char *copy = static_cast<char *>(SupportCopyToHeap(utf8, (size_t)written + 1));
   g_free(utf8);
   if (copy == NULL && noMemory != NULL) {
      *noMemory = true;
   }
   return copy;
}
