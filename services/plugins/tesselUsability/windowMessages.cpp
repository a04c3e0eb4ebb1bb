/*
 * COM delivers a call from another apartment into a single-threaded one as a
 * window message. GLib's poll wakes for the thread's messages when a source
 * polls the message queue, but dispatches none: this source does.
 */
#include "windowMessages.h"

#include "platform/tesselPlatform.h"

#include <glib.h>

namespace {

struct WindowMessageSource {
   GSource source;
   GPollFD poll;
};

/* Owned here from attach to destroy; only the main-loop thread touches it. */
GSource *messageSource = NULL;

gboolean MessagesPrepare(GSource *source, gint *timeout)
{
   (void)source;
   *timeout = -1;
   return GetQueueStatus(QS_ALLINPUT) != 0;
}

gboolean MessagesCheck(GSource *source)
{
   WindowMessageSource *messages = reinterpret_cast<WindowMessageSource *>(source);
   return (messages->poll.revents & G_IO_IN) != 0 || GetQueueStatus(QS_ALLINPUT) != 0;
}

gboolean MessagesDispatch(GSource *source, GSourceFunc callback, gpointer data)
{
   (void)source, (void)callback, (void)data;
   MSG msg;
   while (PeekMessageW(&msg, NULL, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
   }
   return G_SOURCE_CONTINUE;
}

GSourceFuncs messageFuncs = {MessagesPrepare, MessagesCheck, MessagesDispatch, NULL, NULL, NULL};

}  // namespace

void AttachWindowMessageSource(void)
{
   if (messageSource != NULL) {
      return;
   }
   messageSource = g_source_new(&messageFuncs, sizeof(WindowMessageSource));
   WindowMessageSource *messages = reinterpret_cast<WindowMessageSource *>(messageSource);
   messages->poll.fd = TU_WINDOW_MESSAGES_FD;
   messages->poll.events = G_IO_IN;
   g_source_add_poll(messageSource, &messages->poll);
   g_source_set_name(messageSource, TU_WINDOW_MESSAGES_SOURCE);
   g_source_attach(messageSource, NULL);
}

void DestroyWindowMessageSource(void)
{
   if (messageSource == NULL) {
      return;
   }
   /* Its functions are the plug-in's: none may run once the host unloads it. */
   g_source_destroy(messageSource);
   g_source_unref(messageSource);
   messageSource = NULL;
}
