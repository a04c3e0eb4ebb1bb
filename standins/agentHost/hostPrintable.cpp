#include "hostPrintable.h"

#include <stdio.h>

namespace {

/* A backslash stands for itself unless an "x" follows it, which would make
 * it read as the start of an escape. */
bool NeedsEscape(const std::string &bytes, size_t i)
{
   unsigned char c = (unsigned char)bytes[i];
   if (c < 0x20 || c == 0x7f) {
      return true;
   }
   return c == '\\' && i + 1 < bytes.size() && bytes[i + 1] == 'x';
}

}  // namespace

std::string Printable(const std::string &bytes)
{
   std::string shown;
   shown.reserve(bytes.size());
   for (size_t i = 0; i < bytes.size(); i++) {
      if (!NeedsEscape(bytes, i)) {
         shown += bytes[i];
         continue;
      }
      char escape[5];
      snprintf(escape, sizeof escape, "\\x%02x", (unsigned char)bytes[i]);
      shown += escape;
   }
   return shown;
}
