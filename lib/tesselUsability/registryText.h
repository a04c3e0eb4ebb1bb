/*
 * Text values of the plug-in's keys, in UTF-16: read whole and always
 * terminated, written with their terminator.
 */
#ifndef TESSELUSABILITY_REGISTRYTEXT_H
#define TESSELUSABILITY_REGISTRYTEXT_H

#include "platform/tesselPlatform.h"
#include "scoped/scopedResource.h"

/* What a text value of the plug-in's key holds right now. */
enum class StoredText {
   Missing, /* no such value, or an empty one */
   Present,
   WrongType,  /* not REG_SZ: no value of the plug-in's, and never becomes one */
   Unreadable, /* stored, but cannot be read now */
};

/* A REG_SZ value read whole; text is set only when the answer is Present. */
StoredText ReadText(HKEY key, const WCHAR *name, ScopedWideString &text);

/* Writes text as REG_SZ, terminator included. */
bool WriteText(HKEY key, const WCHAR *name, const WCHAR *text);

#endif
