/*
 * The operations the plug-in frame calls, besides the desktop link
 * (desktopLink.h) and the drive letter (rootDriveLetter.h). Each answers TRUE
 * on success; every failure leaves a log line and answers FALSE.
 */
#ifndef TESSELUSABILITY_TESSELUSABILITY_H
#define TESSELUSABILITY_TESSELUSABILITY_H

/* One-time library set-up: the log-off texts and the shell folder table. */
bool TUPlatformInit(const char *logoffMessage, const char *logoffTitle);

/* Shell folder redirection (user container). */
bool TUPlatformCanRedirectShell(void);
bool TUPlatformRedirectShellToTessel(const char *tag, const char *share, bool *changed);
bool TUPlatformRestoreShell(const char *tag, bool *changed);
bool TUPlatformPostRedirection(bool redirected, bool restored);

#endif
