/*
 * The file name of the desktop shortcut for a display name.
 */
#ifndef TESSELUSABILITY_LINKFILENAME_H
#define TESSELUSABILITY_LINKFILENAME_H

#include "platform/tesselPlatform.h"

#include <stddef.h>

/* The file name a shortcut made under the default display name has. */
extern const WCHAR DefaultLinkFileName[];

/*
 * The shortcut's file name for a display name, ".lnk" included, in at most
 * room units besides the terminator: one component that Windows keeps as a
 * file (no separator, no reserved punctuation, no device name, not empty),
 * the display name trimmed and, when too long, cut between characters. A name
 * that leaves nothing of its own, or names a device, takes the default file
 * name. Null when not even that fits in room, or memory runs out.
 */
WCHAR *LinkFileName(const WCHAR *displayName, size_t room);

/* Whether two paths name one file as the file system finds names: the letters
 * of each folded by its upcase table. */
bool SameFilePath(const WCHAR *a, const WCHAR *b);

#endif
