/*
 * One GLib per process: the plug-in's callbacks and arrays belong to the main
 * context and heap of the GLib it is bound to, which must be the agent's.
 */
#ifndef TESSELUSABILITY_SECONDGLIB_H
#define TESSELUSABILITY_SECONDGLIB_H

/* True when a module other than the GLib the plug-in imports exports GLib's
 * main-context calls; logs the refusal, naming both modules. A process that
 * cannot be looked at counts as having one GLib. */
bool TUFrameSecondGlibLoaded(void);

#endif
