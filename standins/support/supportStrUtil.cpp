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

bool IsDelimiter(char c, const char *delimiters)
{
   /* strchr would also find the terminator: a '\0' is never a delimiter. */
   return c != '\0' && delimiters != NULL && strchr(delimiters, c) != NULL;
}

bool ParseUint32(const char *text, uint32_t *value)
{
   if (*text == '\0') {
      return false;
   }
   uint64_t number = 0;
   for (const char *p = text; *p != '\0'; p++) {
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
   const char *start = text + *index;
   while (IsDelimiter(*start, delimiters)) {
      start++;
   }
   const char *end = start;
   while (*end != '\0' && !IsDelimiter(*end, delimiters)) {
      end++;
   }
   if (end == start) {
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
   if (value == NULL || index == NULL) {
      return false;
   }
   unsigned int next = *index;
   char *token = StrUtil_GetNextToken(&next, text, delimiters);
   if (token == NULL) {
      return false;
   }
   uint32_t number = 0;
   bool ok = ParseUint32(token, &number);
   free(token);
   if (!ok) {
      return false;
   }
   *value = number;
   *index = next;
   return true;
}

}  /* extern "C" */
