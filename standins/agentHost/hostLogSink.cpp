/*
 * Lines come from the main loop and from the plug-in's own threads, so each
 * one is written and flushed under a lock: a line is never torn, and what the
 * file shows is what had been logged when the process stopped.
 */
#include "hostLogSink.h"

#include <glib.h>
#include <glib/gstdio.h>
#include <errno.h>
#include <stdio.h>
#include <string.h>

namespace {

GMutex sinkLock;
FILE *sinkFile = NULL;
/* errno of the first line that could not be written; 0 while all were. */
int sinkErrno = 0;

void NoteWriteError()
{
   if (sinkErrno == 0) {
      sinkErrno = errno != 0 ? errno : EIO;
   }
}

/* One line, without the message's own trailing newline: the sink adds one. */
void WriteLine(const char *message, size_t length)
{
   if (length > 0 && message[length - 1] == '\n') {
      length--;
   }
   g_mutex_lock(&sinkLock);
   if (sinkFile != NULL) {
      errno = 0;
      if (fwrite(message, 1, length, sinkFile) != length || fputc('\n', sinkFile) == EOF ||
          fflush(sinkFile) != 0) {
         NoteWriteError();
      }
   }
   g_mutex_unlock(&sinkLock);
}

void HandleLogLine(const gchar *, GLogLevelFlags, const gchar *message, gpointer)
{
   if (message != NULL) {
      WriteLine(message, strlen(message));
   }
}

/* Structured log calls bypass the default handler; their message field is
 * written the same way. */
GLogWriterOutput WriteStructured(GLogLevelFlags, const GLogField *fields, gsize count, gpointer)
{
   for (gsize i = 0; i < count; i++) {
      if (strcmp(fields[i].key, "MESSAGE") == 0 && fields[i].value != NULL) {
         const char *text = static_cast<const char *>(fields[i].value);
         WriteLine(text, fields[i].length < 0 ? strlen(text) : (size_t)fields[i].length);
         break;
      }
   }
   return G_LOG_WRITER_HANDLED;
}

}  // namespace

bool InstallLogSink(const std::string &path, std::string *error)
{
   if (!path.empty()) {
      /* Binary, so a line ends in "\n" on Windows as on Linux. */
      FILE *file = g_fopen(path.c_str(), "wb");
      if (file == NULL) {
         *error = g_strerror(errno);
         return false;
      }
      g_mutex_lock(&sinkLock);
      sinkFile = file;
      g_mutex_unlock(&sinkLock);
   }
   g_log_set_default_handler(HandleLogLine, NULL);
   g_log_set_writer_func(WriteStructured, NULL, NULL);
   return true;
}

bool CloseLogSink(std::string *error)
{
   g_mutex_lock(&sinkLock);
   if (sinkFile != NULL) {
      errno = 0;
      if (fclose(sinkFile) != 0) {
         NoteWriteError();
      }
      sinkFile = NULL;
   }
   int failure = sinkErrno;
   g_mutex_unlock(&sinkLock);
   if (failure != 0) {
      *error = g_strerror(failure);
   }
   return failure == 0;
}
