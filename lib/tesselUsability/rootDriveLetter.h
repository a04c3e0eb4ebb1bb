/*
 * The drive letter mapped to the shares root (user container), recorded in
 * the plug-in's key so that only the plug-in's own connection is ever
 * cancelled. Each answers true on success; a failure answers false.
 */
#ifndef TESSELUSABILITY_ROOTDRIVELETTER_H
#define TESSELUSABILITY_ROOTDRIVELETTER_H

bool TUPlatformMapRootShare(void);
bool TUPlatformUnmapRootShare(void);

#endif
