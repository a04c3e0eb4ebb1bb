/*
 * What every stand-in call shares: the fault gate and call log, the resource
 * counters, the one lock over the machine's state, and the UTF-8/UTF-16
 * conversions.
 */
#ifndef WIN32STANDIN_CALLGATE_H
#define WIN32STANDIN_CALLGATE_H

#include "win32StandIn/windows.h"

#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace standin::detail {

/* Counts one call of api (appends to the call log, which keeps the pointer:
 * api is a literal); true when this call must fail now. *code receives the injected code (0 = "the API's usual failure",
 * the caller picks it). */
bool callFails(const char *api, long *code);

void comObjectCreated();
void comObjectDestroyed();
void enumHandleOpened();
void enumHandleClosed();

/* Guards all machine state; the prompt thread touches it too. */
std::recursive_mutex &machineMutex();

/* Conversions through GLib; invalid input converts as far as it is valid. */
std::string toUtf8(const WCHAR *s);
std::string toUtf8(const std::u16string &s);
std::u16string toUtf16(const std::string &s);

/* For text that is all ASCII up to its first null byte (where the conversions
 * end), that length: each byte is one UTF-16 unit. npos for any other text. */
size_t asciiLength(const std::string &s);

/* A variable of the machine's environment as the user's processes see it
 * (USERPROFILE, SystemRoot, PUBLIC, APPDATA, ...); the name in any case. */
bool environmentVariable(const std::string &name, std::string *value);

/* text with every %NAME% of a known variable (any case) replaced; unknown
 * references are left as they are. Not counted. */
std::string expandEnvironment(const std::string &text);

/* CoTaskMemAlloc blocks are malloc blocks: memory a COM object hands out with
 * malloc may be released with CoTaskMemFree. */

}  // namespace standin::detail

#endif
