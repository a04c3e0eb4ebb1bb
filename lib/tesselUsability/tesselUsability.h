/*
 * The operations the plug-in frame calls. Each answers TRUE on success; every
 * failure leaves a log line and answers FALSE.
 */
#ifndef TESSELUSABILITY_TESSELUSABILITY_H
#define TESSELUSABILITY_TESSELUSABILITY_H

/* Desktop link to the shares root (service container). */
bool TUPlatformLinkRootShare(const char *name);
bool TUPlatformUnlinkRootShare(const char *name);

/* Drive letter for the shares root (user container). */
bool TUPlatformMapRootShare(void);
bool TUPlatformUnmapRootShare(void);

/* One-time library set-up: the log-off texts and the shell folder table. */
bool TUPlatformInit(const char *logoffMessage, const char *logoffTitle);

/* Shell folder redirection (user container). */
bool TUPlatformCanRedirectShell(void);
bool TUPlatformRedirectShellToTessel(const char *tag, const char *share, bool *changed);
bool TUPlatformRestoreShell(const char *tag, bool *changed);
bool TUPlatformPostRedirection(bool redirected, bool restored);

#endif
