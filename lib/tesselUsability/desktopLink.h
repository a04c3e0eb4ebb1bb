/*
 * The shortcut to the shares root on the all-users desktop (service
 * container), named for the display name the host gives. Each answers true
 * on success; a failure answers false.
 */
#ifndef TESSELUSABILITY_DESKTOPLINK_H
#define TESSELUSABILITY_DESKTOPLINK_H

bool TUPlatformLinkRootShare(const char *name);
bool TUPlatformUnlinkRootShare(const char *name);

#endif
