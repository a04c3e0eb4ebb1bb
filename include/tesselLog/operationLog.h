/*
 * Log lines that start with the name of the operation they report on and a
 * colon ("TUPlatformMapRootShare: Could not ..."), the name written nowhere
 * as a string. A function that writes lines says first in whose name:
 *
 *   TU_LOG_OPERATION();          its own: the function is an operation;
 *   TU_LOG_STEP(TUWin32SetShellRedir);
 *                                that step's: it does the named step's work
 *                                for several operations (the compiler checks
 *                                the function exists);
 *   TU_LOG_AS_CALLER();          the innermost operation or step open on this
 *                                thread: it is a helper of whichever called it.
 *
 * A line written without one of these does not compile, so an operation
 * called inside another never takes the other's name by mistake. The first
 * two open a scope that the helpers called while it lasts write in.
 *
 * The name is __func__, the function's plain name on every compiler we build
 * with. GLib's G_STRFUNC is not: under g++ it is __PRETTY_FUNCTION__, which
 * carries the return type and the parameters.
 *
 * One macro per channel, as each layer logs: TU_DEBUG through the support
 * library's Debug, TU_LOG through its Log, TU_G_LOG through GLib's g_log with
 * the target's G_LOG_DOMAIN, which the build sets.
 */
#ifndef TESSELLOG_OPERATIONLOG_H
#define TESSELLOG_OPERATIONLOG_H

#include "otHost/supportLib.h"

#include <glib.h>

class LogOperation {
public:
   explicit LogOperation(const char *name) : name_(name), outer_(innermost_) { innermost_ = this; }
   ~LogOperation() { innermost_ = outer_; }
   LogOperation(const LogOperation &) = delete;
   LogOperation &operator=(const LogOperation &) = delete;

   const char *name() const { return name_; }
   /* "?" on a thread with no scope open, where no helper is ever called. */
   static const char *InnermostName() { return innermost_ != nullptr ? innermost_->name_ : "?"; }

private:
   const char *name_;
   LogOperation *outer_;
   static inline thread_local LogOperation *innermost_ = nullptr;
};

/* A helper's lines: the name of the scope open when it was called. */
class LogAsCaller {
public:
   LogAsCaller() : name_(LogOperation::InnermostName()) {}
   const char *name() const { return name_; }

private:
   const char *name_;
};

#define TU_LOG_OPERATION() const LogOperation tuLogName_(__func__)
#define TU_LOG_STEP(function) const LogOperation tuLogName_(((void)&function, #function))
#define TU_LOG_AS_CALLER() const LogAsCaller tuLogName_

/* The name itself, for a line whose name is not followed by ": ". */
#define TU_LOG_NAME tuLogName_.name()

#define TU_DEBUG(fmt, ...) Debug("%s: " fmt, TU_LOG_NAME, ##__VA_ARGS__)
#define TU_LOG(fmt, ...) Log("%s: " fmt, TU_LOG_NAME, ##__VA_ARGS__)
#define TU_G_LOG(level, fmt, ...) g_log(G_LOG_DOMAIN, level, "%s: " fmt, TU_LOG_NAME, ##__VA_ARGS__)

#endif
