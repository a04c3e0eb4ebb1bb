/*
 * The fault gate and call log every stand-in call passes, the resource
 * counters, and the string conversions the calls share.
 */
#include "callGate.h"

#include "win32StandIn/standIn.h"

#include <glib.h>

#include <atomic>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

namespace standin {
namespace {

struct NamedFault {
   std::string api;
   int occurrence; /* 0: every call */
   long code;
};

/* Every call logs its API's name, so the log holds the names the calls pass:
 * literals, which live as long as the program, and copy nothing. */
struct Gate {
   std::mutex mutex;
   std::vector<const char *> log;
   /* How often each API is in the log, so a call finds its occurrence number
    * without walking the whole log: a long command stays linear. Counts go back
    * to zero rather than away, so a reset frees and later allocates nothing. */
   std::unordered_map<std::string_view, int> occurrences;
   int failAt = 0; /* 1-based call number, 0: none */
   std::vector<NamedFault> faults;
   int writingCalls = 0;
   int keepAtWrite = 0; /* 1-based writing call, 0: none */
   MachineImage keptMachine;
};

Gate &gate()
{
   static Gate *g = new Gate; /* outlives threads still running at exit */
   return *g;
}

std::atomic<int> comObjects{0};
std::atomic<int> enumHandles{0};

}  // namespace

namespace detail {
namespace {

/* true when this call must fail now; *code receives the injected code (0: the
 * call's usual failure). */
bool callFails(const char *api, long *code)
{
   Gate &g = gate();
   std::lock_guard<std::mutex> lock(g.mutex);
   g.log.push_back(api);
   *code = 0;
   int occurrence = ++g.occurrences[api];
   if (g.failAt != 0 && static_cast<int>(g.log.size()) == g.failAt) {
      return true;
   }
   for (const NamedFault &fault : g.faults) {
      if (fault.api == api && (fault.occurrence == 0 || fault.occurrence == occurrence)) {
         *code = fault.code;
         return true;
      }
   }
   return false;
}

}  // namespace

/* The calls that change what the machine keeps: the registry, the shell's
 * folder locations, remembered connections, files. */
bool writes(std::string_view api)
{
   static const char *const kWriting[] = {
      "RegSetValueExW",        "RegDeleteValueW",     "SHSetFolderPathW",
      "IKnownFolder::SetPath", "WNetAddConnection2W", "WNetCancelConnection2W",
      "IPersistFile::Save",    "DeleteFileW",
   };
   for (const char *name : kWriting) {
      if (api == name) {
         return true;
      }
   }
   return false;
}

/* Counts a writing call; true when the machine is to be kept as it is now,
 * before the call writes. */
bool keepsMachineNow(const char *api)
{
   Gate &g = gate();
   std::lock_guard<std::mutex> lock(g.mutex);
   return writes(api) && ++g.writingCalls == g.keepAtWrite;
}

Fault countCall(const char *api)
{
   if (keepsMachineNow(api)) {
      MachineImage image = captureMachine();
      Gate &g = gate();
      std::lock_guard<std::mutex> lock(g.mutex);
      g.keptMachine = image;
   }
   long code = 0;
   bool fails = callFails(api, &code);
   return Fault(fails, code);
}

int Fault::zeroWithLastError(DWORD usual) const
{
   SetLastError(code_ != 0 ? static_cast<DWORD>(code_) : usual);
   return 0;
}

void comObjectCreated()
{
   comObjects++;
}
void comObjectDestroyed()
{
   comObjects--;
}
void enumHandleOpened()
{
   enumHandles++;
}
void enumHandleClosed()
{
   enumHandles--;
}

std::recursive_mutex &machineMutex()
{
   static std::recursive_mutex *m = new std::recursive_mutex;
   return *m;
}

namespace {

/* Text that is all ASCII converts unit for unit; most of the machine's text is,
 * and GLib's conversions cost a heap block each. Like GLib's, the copy ends at
 * the first null unit. */
template <typename From, typename To>
bool asciiCopy(const From *s, size_t length, To *out)
{
   size_t end = 0;
   while (end < length && s[end] != 0) {
      if (static_cast<std::make_unsigned_t<From>>(s[end]) >= 0x80) {
         return false;
      }
      end++;
   }
   out->resize(end);
   for (size_t i = 0; i < end; i++) {
      (*out)[i] = static_cast<typename To::value_type>(s[i]);
   }
   return true;
}

size_t unitCount(const WCHAR *s)
{
   size_t n = 0;
   while (s[n] != 0) {
      n++;
   }
   return n;
}

}  // namespace

std::string toUtf8(const WCHAR *s)
{
   if (s == nullptr) {
      return std::string();
   }
   std::string ascii;
   if (asciiCopy(s, unitCount(s), &ascii)) {
      return ascii;
   }
   glong written = 0;
   gchar *utf8 =
      g_utf16_to_utf8(reinterpret_cast<const gunichar2 *>(s), -1, nullptr, &written, nullptr);
   if (utf8 == nullptr) {
      return std::string();
   }
   std::string result(utf8, written);
   g_free(utf8);
   return result;
}

std::string toUtf8(const std::u16string &s)
{
   std::string ascii;
   if (asciiCopy(s.data(), s.size(), &ascii)) {
      return ascii;
   }
   glong written = 0;
   gchar *utf8 = g_utf16_to_utf8(reinterpret_cast<const gunichar2 *>(s.data()),
                                 static_cast<glong>(s.size()), nullptr, &written, nullptr);
   if (utf8 == nullptr) {
      return std::string();
   }
   std::string result(utf8, written);
   g_free(utf8);
   return result;
}

size_t asciiLength(const std::string &s)
{
   for (size_t i = 0; i < s.size(); i++) {
      if (s[i] == 0) {
         return i;
      }
      if (static_cast<unsigned char>(s[i]) >= 0x80) {
         return std::string::npos;
      }
   }
   return s.size();
}

std::u16string toUtf16(const std::string &s)
{
   std::u16string ascii;
   if (asciiCopy(s.data(), s.size(), &ascii)) {
      return ascii;
   }
   glong written = 0;
   gunichar2 *utf16 =
      g_utf8_to_utf16(s.data(), static_cast<glong>(s.size()), nullptr, &written, nullptr);
   if (utf16 == nullptr) {
      return std::u16string();
   }
   std::u16string result(reinterpret_cast<const char16_t *>(utf16), written);
   g_free(utf16);
   return result;
}

}  // namespace detail

void resetCalls()
{
   Gate &g = gate();
   std::lock_guard<std::mutex> lock(g.mutex);
   g.log.clear();
   for (auto &count : g.occurrences) {
      count.second = 0;
   }
   g.failAt = 0;
   g.faults.clear();
   g.writingCalls = 0;
   g.keepAtWrite = 0;
   g.keptMachine = MachineImage();
}

int writingCalls()
{
   Gate &g = gate();
   std::lock_guard<std::mutex> lock(g.mutex);
   return g.writingCalls;
}

void keepMachineAtWrite(int n)
{
   Gate &g = gate();
   std::lock_guard<std::mutex> lock(g.mutex);
   g.keepAtWrite = n;
   g.keptMachine = MachineImage();
}

MachineImage machineAtWrite()
{
   Gate &g = gate();
   std::lock_guard<std::mutex> lock(g.mutex);
   return g.keptMachine;
}

int callCount()
{
   Gate &g = gate();
   std::lock_guard<std::mutex> lock(g.mutex);
   return static_cast<int>(g.log.size());
}

std::vector<std::string> callLog()
{
   Gate &g = gate();
   std::lock_guard<std::mutex> lock(g.mutex);
   return std::vector<std::string>(g.log.begin(), g.log.end());
}

void failNthCall(int n)
{
   Gate &g = gate();
   std::lock_guard<std::mutex> lock(g.mutex);
   g.failAt = n;
}

void failCall(const std::string &api, int occurrence, long code)
{
   Gate &g = gate();
   std::lock_guard<std::mutex> lock(g.mutex);
   g.faults.push_back(NamedFault{api, occurrence, code});
}

int liveComObjects()
{
   return comObjects;
}
int openEnumHandles()
{
   return enumHandles;
}

}  // namespace standin
