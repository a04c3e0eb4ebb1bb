/*
 * Log lines that start with the name of the operation they report on and a
 * colon ("TUPlatformMapRootShare: Could not ..."), the name written nowhere
 * as a string. An operation opens a scope with its own name at its entry
 * (TU_LOG_OPERATION()); every line written while it is open, in the function
 * itself or in any helper it calls, starts with that name. A helper that does
 * one named step's work for several operations opens that step's scope by
 * naming the step's function (TU_LOG_STEP(TUWin32SetShellRedir)), which the
 * compiler checks exists. Scopes nest per thread; the innermost names the line.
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

   /* The innermost open operation's name; outside every scope, the name of
    * the function the line is written in. */
   static const char *Name(const char *function)
   {
      return innermost_ != nullptr ? innermost_->name_ : function;
   }

private:
   const char *name_;
   LogOperation *outer_;
   static inline thread_local LogOperation *innermost_ = nullptr;
};

#define TU_LOG_OPERATION() LogOperation tuLogOperation_(__func__)
#define TU_LOG_STEP(function) LogOperation tuLogStep_(((void)&function, #function))

#define TU_DEBUG(fmt, ...) Debug("%s: " fmt, LogOperation::Name(__func__), ##__VA_ARGS__)
#define TU_LOG(fmt, ...) Log("%s: " fmt, LogOperation::Name(__func__), ##__VA_ARGS__)
#define TU_G_LOG(level, fmt, ...)                                                                  \
  g_log(G_LOG_DOMAIN, level, "%s: " fmt, LogOperation::Name(__func__), ##__VA_ARGS__)

#endif
