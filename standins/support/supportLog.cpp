/*
 * Logging and the heap. Every line goes through g_log with the library's
 * domain ("otSupport", the build's G_LOG_DOMAIN), so the library's lines and
 * the plug-in frame's own g_log lines reach the one sink the host (or a test)
 * installs, in the order written.
 */
#include "otHost/supportLib.h"

#include "supportInternal.h"

#include <string.h>

namespace {

void LogLineV(GLogLevelFlags level, const char *fmt, va_list args)
{
   char *line = SupportFormatV(fmt, args, true);
   g_log(G_LOG_DOMAIN, level, "%s", line != NULL ? line : fmt);
   free(line);
}

}  // namespace

extern "C" {

void Debug(const char *fmt, ...)
{
   va_list args;
   va_start(args, fmt);
   LogLineV(G_LOG_LEVEL_DEBUG, fmt, args);
   va_end(args);
}

void Log(const char *fmt, ...)
{
   va_list args;
   va_start(args, fmt);
   LogLineV(G_LOG_LEVEL_DEBUG, fmt, args);
   va_end(args);
}

void Panic(const char *fmt, ...)
{
   va_list args;
   va_start(args, fmt);
   LogLineV(G_LOG_LEVEL_CRITICAL, fmt, args);
   va_end(args);
   abort();
}

void *UtilSafeMalloc0(size_t size)
{
   /* malloc(0) may answer null, which must not look like a failure. */
   void *block = malloc(size > 0 ? size : 1);
   if (block == NULL) {
      Panic("UtilSafeMalloc0: Unrecoverable memory allocation failure of %zu bytes\n", size);
   }
   return block;
}

void *UtilSafeCalloc0(size_t count, size_t size)
{
   return calloc(count, size);
}

/* A null text has no copy: null in, null out. */
char *UtilSafeStrdup0(const char *text)
{
   if (text == NULL) {
      return NULL;
   }
   size_t bytes = strlen(text) + 1;
   char *copy = static_cast<char *>(UtilSafeMalloc0(bytes));
   memcpy(copy, text, bytes);
   return copy;
}

} /* extern "C" */
