/*
 * The shares helper: where the host's shared folders appear in the guest, and
 * how a share name becomes one safe path component below that root.
 */
#include "otHost/tesselHelper.h"

#include "platform/tesselPlatform.h"

#include <glib.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#ifdef _WIN32
#  include "otHost/supportLib.h"
#else
#  include "win32StandIn/standIn.h"
#endif

namespace {

char *CopyRoot(const char *root)
{
   size_t bytes = strlen(root) + 1;
   char *copy = static_cast<char *>(malloc(bytes));
   if (copy != NULL) {
      memcpy(copy, root, bytes);
   }
   return copy;
}

/* Hands out a root the caller frees; an empty one means the redirector has
 * no root to report. */
bool GiveRoot(const char *configured, char **root)
{
   if (configured == NULL || *configured == '\0') {
      return false;
   }
   *root = CopyRoot(configured);
   return *root != NULL;
}

#ifdef _WIN32

#  define TESSEL_HELPER_KEY "SOFTWARE\\Ostrel, Inc.\\Tessel Helper"

/* Our setting, where a machine overrides the redirector's built-in root. */
bool ReadDefaultRoot(char **root)
{
   char *configured = NULL;
   if (WinReg_GetSZ(HKEY_LOCAL_MACHINE, TESSEL_HELPER_KEY, "DefaultRoot", &configured) != 0) {
      return GiveRoot(TESSEL_DEFAULT_ROOT, root);
   }
   bool ok = GiveRoot(configured, root);
   free(configured);
   return ok;
}

#else

/* Read from the machine on every call: a test may change it between calls. */
bool ReadDefaultRoot(char **root)
{
   return GiveRoot(standin::fact("shares", "default-root").c_str(), root);
}

#endif

/*
 * Escaping. A share name comes from outside (the host's RPC arguments) and is
 * joined as "root\name", so its escaped form must be exactly one ordinary
 * path component that Windows keeps as written:
 *   - '%' itself, so that every escape can be undone;
 *   - the separators '\' and '/', so the name cannot climb out of the root or
 *     start a "\\server" path;
 *   - the characters Windows forbids in file names: < > : " | ? * and the
 *     bytes 0x00-0x1F (':' would also open an alternate data stream);
 *   - every trailing dot and space, which Windows strips, so that "a." cannot
 *     alias "a"; this also covers the whole names "." and "..";
 *   - bytes that are not part of valid UTF-8, so the path converts to UTF-16.
 * Each such byte becomes %XX (two upper-case hex digits); everything else,
 * valid multi-byte UTF-8 included, is kept. A name that needs none of this
 * (the empty name too) is used as it is.
 */

bool IsForbiddenByte(unsigned char c)
{
   return c < 0x20 || strchr("%\\/<>:\"|?*", c) != NULL;
}

/* Where the run of trailing dots and spaces begins. */
size_t TrailingRunStart(const char *name, size_t length)
{
   size_t start = length;
   while (start > 0 && (name[start - 1] == '.' || name[start - 1] == ' ')) {
      start--;
   }
   return start;
}

/* Bytes of the valid UTF-8 sequence at name[i] (at least 2), or 0. */
size_t MultiByteLength(const char *name, size_t length, size_t i)
{
   gunichar c = g_utf8_get_char_validated(name + i, (gssize)(length - i));
   if (c == (gunichar)-1 || c == (gunichar)-2) {
      return 0;
   }
   return (size_t)(g_utf8_next_char(name + i) - (name + i));
}

/* Walks the name once, calling emit(text, bytes) for each kept run or escape. */
template <typename Emit>
void Escape(const char *name, size_t length, Emit emit)
{
   size_t trailing = TrailingRunStart(name, length);
   size_t i = 0;
   while (i < length) {
      unsigned char c = (unsigned char)name[i];
      size_t run = 1;
      bool escape = IsForbiddenByte(c) || i >= trailing;
      if (c >= 0x80) {
         run = MultiByteLength(name, length, i);
         escape = run == 0;
         run = run == 0 ? 1 : run;
      }
      if (escape) {
         char hex[4];
         g_snprintf(hex, sizeof(hex), "%%%02X", c);
         emit(hex, (size_t)3, true);
      } else {
         emit(name + i, run, false);
      }
      i += run;
   }
}

}  // namespace

extern "C" {

bool TesselHlpr_QuerySharesDefaultRootPath(char **root)
{
   if (root == NULL) {
      return false;
   }
   *root = NULL;
   return ReadDefaultRoot(root);
}

bool TesselHlpr_ReadRegistryDefaultRootPath(char **root)
{
   if (root == NULL) {
      return false;
   }
   *root = NULL;
   return ReadDefaultRoot(root);
}

void TesselHlpr_FreeSharesRootPath(char *root)
{
   free(root);
}

size_t TesselEscape_GetSize(const char *name, size_t length)
{
   if (name == NULL) {
      return 0;
   }
   size_t size = 0;
   bool escaped = false;
   Escape(name, length, [&](const char *, size_t bytes, bool isEscape) {
      size += bytes;
      escaped = escaped || isEscape;
   });
   return escaped ? size : 0;
}

int TesselEscape_Do(const char *name, size_t length, size_t bufferSize, char *buffer)
{
   if (name == NULL || buffer == NULL) {
      return -1;
   }
   size_t needed = 0;
   Escape(name, length, [&](const char *, size_t bytes, bool) { needed += bytes; });
   if (needed + 1 > bufferSize || needed > (size_t)INT32_MAX) {
      return -1;
   }
   size_t written = 0;
   Escape(name, length, [&](const char *text, size_t bytes, bool) {
      memcpy(buffer + written, text, bytes);
      written += bytes;
   });
   buffer[written] = '\0';
   return (int)written;
}

} /* extern "C" */
