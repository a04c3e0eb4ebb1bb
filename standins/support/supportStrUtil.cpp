/*
 * Tokens of a delimited text. The caller's index may point anywhere up to the
 * terminator (the command parser moves it past share names it measured
 * itself), so the scan starts there and never looks at bytes before it or
 * past the terminator.
 */
#include "otHost/supportLib.h"

#include <stdlib.h>
#include <string.h>

namespace {

/* A '\0' is never a delimiter. The set is walked in line rather than with
 * strchr: it is tested once per scanned byte, and the call was a third of the
 * command parser's cost. */
bool IsDelimiter(char c, const char *delimiters)
{
   if (c == '\0' || delimiters == NULL) {
      return false;
   }
   for (const char *d = delimiters; *d != '\0'; d++) {
      if (*d == c) {
         return true;
      }
   }
   return false;
}

/* The next token from text + index: false when only delimiters (or nothing)
 * are left, else [*start, *end) is the token. */
bool NextTokenSpan(const char *text, unsigned int index, const char *delimiters, const char **start,
                   const char **end)
{
   const char *first = text + index;
   while (IsDelimiter(*first, delimiters)) {
      first++;
   }
   const char *last = first;
   while (*last != '\0' && !IsDelimiter(*last, delimiters)) {
      last++;
   }
   *start = first;
   *end = last;
   return last != first;
}

/* Decimal digits of a non-empty span, at most UINT32_MAX. */
bool ParseUint32(const char *start, const char *end, uint32_t *value)
{
   if (start == end) {
      return false;
   }
   uint64_t number = 0;
   for (const char *p = start; p != end; p++) {
      if (*p < '0' || *p > '9') {
         return false;
      }
      number = number * 10 + (uint64_t)(*p - '0');
      if (number > UINT32_MAX) {
         return false;
      }
   }
   *value = (uint32_t)number;
   return true;
}

}  // namespace

extern "C" {

/* Null and *index unchanged when only delimiters (or nothing) are left. */
char *StrUtil_GetNextToken(unsigned int *index, const char *text, const char *delimiters)
{
   if (index == NULL || text == NULL) {
      return NULL;
   }
   const char *start;
   const char *end;
   if (!NextTokenSpan(text, *index, delimiters, &start, &end)) {
      return NULL;
   }
   size_t bytes = (size_t)(end - start);
   char *token = static_cast<char *>(UtilSafeMalloc0(bytes + 1));
   memcpy(token, start, bytes);
   token[bytes] = '\0';
   *index = (unsigned int)(end - text);
   return token;
}

/* Decimal digits only (no sign, no spaces, at most 4294967295). On FALSE
 * *index is left where it was, whether no token was left or it was not a
 * number; *value is then unchanged. */
bool StrUtil_GetNextUintToken(uint32_t *value, unsigned int *index, const char *text,
                              const char *delimiters)
{
   if (value == NULL || index == NULL || text == NULL) {
      return false;
   }
   /* Parsed where it lies: a number needs no copy of its own. */
   const char *start;
   const char *end;
   if (!NextTokenSpan(text, *index, delimiters, &start, &end)) {
      return false;
   }
   uint32_t number = 0;
   if (!ParseUint32(start, end, &number)) {
      return false;
   }
   *value = number;
   *index = (unsigned int)(end - text);
   return true;
}

} /* extern "C" */
