/*
 * What the support library tests share: taking a heap string the library
 * handed out.
 */
#ifndef TESSEL_TESTS_SUPPORT_TAKETEXT_H
#define TESSEL_TESTS_SUPPORT_TAKETEXT_H

#include <stdlib.h>

#include <optional>
#include <string>

/* Takes a heap string from the library and frees it; nullopt for null. */
inline std::optional<std::string> Take(char *text)
{
   if (text == NULL) {
      return std::nullopt;
   }
   std::string copy = text;
   free(text);
   return copy;
}

#endif
