/*
 * The window messages of a single-threaded apartment: a source on the default
 * main context that dispatches them, so calls from other apartments into the
 * thread that runs it are delivered. The plug-in adds it for an apartment it
 * made; the agent host for its own.
 */
#ifndef TESSELUSABILITY_WINDOWMESSAGES_H
#define TESSELUSABILITY_WINDOWMESSAGES_H

/* The name the source carries on the main context. */
#define TU_WINDOW_MESSAGES_SOURCE "window messages"

/* Adds the source to the default main context; once only. */
void AttachWindowMessageSource(void);

/* Removes it again, if it was added. */
void DestroyWindowMessageSource(void);

#endif
