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

/* Whether a counted call must fail now, and the failure it hands its caller in
 * each of the shapes Windows calls fail in. A code the test injected wins over
 * the call's usual one. */
class Fault {
public:
   Fault(bool fails, long code) : fails_(fails), code_(code) {}

   explicit operator bool() const { return fails_; }

   /* For a call that returns its error (the registry and network calls). */
   LONG error(LONG usual) const { return code_ != 0 ? static_cast<LONG>(code_) : usual; }

   /* For a call that returns an HRESULT. */
   HRESULT hresult(HRESULT usual = E_FAIL) const
   {
      return code_ != 0 ? static_cast<HRESULT>(code_) : usual;
   }

   /* The same for a call that hands out an interface or a string: COM wants
    * what it hands out null when it fails. */
   template <typename T>
   HRESULT hresultNulling(T **out) const
   {
      if (out != nullptr) {
         *out = nullptr;
      }
      return hresult();
   }

   /* For a call that fills the caller's buffer: it comes back empty. */
   HRESULT hresultEmptying(WCHAR *buffer, long units) const
   {
      if (buffer != nullptr && units > 0) {
         buffer[0] = 0;
      }
      return hresult();
   }

   /* For a call that answers 0, FALSE or a null handle and leaves the reason
    * in the thread's last error. */
   int zeroWithLastError(DWORD usual) const;

   /* The same for a call whose failed answer is another value
    * (INVALID_HANDLE_VALUE, a null function pointer). */
   template <typename T>
   T withLastError(T failed, DWORD usual) const
   {
      zeroWithLastError(usual);
      return failed;
   }

private:
   bool fails_;
   long code_;
};

/* Counts one call of api (appends to the call log, which keeps the pointer:
 * api is a literal) and says whether it fails now. Every stand-in call and
 * COM method (but AddRef and Release, which cannot fail) passes here first,
 * through STANDIN_FAULT_GATE; only the closes, which give their handle up even
 * when they fail, call it themselves and answer the fault at their end. */
Fault countCall(const char *api);

}  // namespace standin::detail

/* The opening of a counted call: counts api and, when the call is to fail now,
 * returns what the expression after it makes of the Fault named fault:
 *    STANDIN_FAULT_GATE("RegOpenKeyExW", fault.error(ERROR_ACCESS_DENIED));
 * (the expression may hold commas, hence the variadic argument). */
#define STANDIN_FAULT_GATE(api, ...)                                                               \
  do {                                                                                             \
    if (const ::standin::detail::Fault fault = ::standin::detail::countCall(api)) {                \
      return __VA_ARGS__;                                                                          \
    }                                                                                              \
  } while (false)

namespace standin::detail {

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
