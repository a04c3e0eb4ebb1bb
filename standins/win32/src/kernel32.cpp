/*
 * Kernel calls: the thread's last error, environment expansion, the version
 * query (answered from the machine's facts) and the string helpers.
 */
#include "callGate.h"
#include "win32StandIn/standIn.h"

#include <glib.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

namespace {

thread_local DWORD lastError = ERROR_SUCCESS;

struct Release {
   const char *name;
   DWORD major;
   DWORD minor;
   DWORD build;
   const char *servicePack;
};

/* The build each release reports, with the service pack of a maintained system. */
const Release kReleases[] = {
   {"5.1", 5, 1, 2600, "Service Pack 3"},
   {"5.2", 5, 2, 3790, "Service Pack 2"},
   {"6.0", 6, 0, 6002, "Service Pack 2"},
   {"6.1", 6, 1, 7601, "Service Pack 1"},
   {"6.2", 6, 2, 9200, ""},
   {"6.3", 6, 3, 9600, ""},
   {"10.0", 10, 0, 19045, ""},
};

/* A release not in the table but written as major.minor still answers. */
bool releaseOf(const std::string &text, Release *release)
{
   for (const Release &known : kReleases) {
      if (text == known.name) {
         *release = known;
         return true;
      }
   }
   unsigned major = 0;
   unsigned minor = 0;
   char rest = 0;
   if (std::sscanf(text.c_str(), "%u.%u%c", &major, &minor, &rest) != 2) {
      return false;
   }
   *release = Release{"", major, minor, 0, ""};
   return true;
}

BOOL failWith(long code, DWORD usual)
{
   SetLastError(code != 0 ? static_cast<DWORD>(code) : usual);
   return FALSE;
}

int sign(int v) { return v < 0 ? -1 : v > 0 ? 1 : 0; }

}  // namespace

using namespace standin;

extern "C" {

DWORD WINAPI GetLastError(void) { return lastError; }

void WINAPI SetLastError(DWORD dwErrCode) { lastError = dwErrCode; }

void WINAPI Sleep(DWORD dwMilliseconds)
{
   std::this_thread::sleep_for(std::chrono::milliseconds(dwMilliseconds));
}

BOOL WINAPI GetVersionExW(LPOSVERSIONINFOW lpVersionInformation)
{
   long code = 0;
   if (detail::callFails("GetVersionExW", &code)) {
      return failWith(code, ERROR_INVALID_PARAMETER);
   }
   if (lpVersionInformation == nullptr) {
      return failWith(0, ERROR_INVALID_PARAMETER);
   }
   DWORD size = lpVersionInformation->dwOSVersionInfoSize;
   if (size != sizeof(OSVERSIONINFOW) && size != sizeof(OSVERSIONINFOEXW)) {
      return failWith(0, ERROR_INSUFFICIENT_BUFFER);
   }
   Release release;
   if (!releaseOf(fact("machine", "windows"), &release)) {
      return failWith(0, ERROR_INVALID_PARAMETER);
   }
   std::memset(reinterpret_cast<BYTE *>(lpVersionInformation) + sizeof(DWORD), 0,
               size - sizeof(DWORD));
   lpVersionInformation->dwMajorVersion = release.major;
   lpVersionInformation->dwMinorVersion = release.minor;
   lpVersionInformation->dwBuildNumber = release.build;
   lpVersionInformation->dwPlatformId = VER_PLATFORM_WIN32_NT;
   lstrcpynW(lpVersionInformation->szCSDVersion, detail::toUtf16(release.servicePack).c_str(),
             128);
   if (size == sizeof(OSVERSIONINFOEXW)) {
      auto *ex = reinterpret_cast<LPOSVERSIONINFOEXW>(lpVersionInformation);
      const char *digit = std::strpbrk(release.servicePack, "0123456789");
      ex->wServicePackMajor = digit != nullptr ? static_cast<WORD>(*digit - '0') : 0;
      ex->wProductType = 1; /* a workstation */
   }
   return TRUE;
}

DWORD WINAPI ExpandEnvironmentStringsW(LPCWSTR lpSrc, LPWSTR lpDst, DWORD nSize)
{
   long code = 0;
   if (detail::callFails("ExpandEnvironmentStringsW", &code)) {
      return failWith(code, ERROR_NOT_ENOUGH_MEMORY);
   }
   if (lpSrc == nullptr) {
      return failWith(0, ERROR_INVALID_PARAMETER);
   }
   std::u16string expanded = detail::toUtf16(detail::expandEnvironment(detail::toUtf8(lpSrc)));
   DWORD needed = static_cast<DWORD>(expanded.size() + 1);
   if (lpDst != nullptr && nSize >= needed) {
      std::memcpy(lpDst, expanded.c_str(), needed * sizeof(WCHAR));
   }
   return needed;
}

int WINAPI lstrlenW(LPCWSTR lpString)
{
   int n = 0;
   while (lpString != nullptr && lpString[n] != 0) {
      n++;
   }
   return n;
}

/* Ordered as the user's locale orders words: letters compare without case
 * first, and of two spellings that differ only in case the lower one sorts first. */
int WINAPI lstrcmpW(LPCWSTR lpString1, LPCWSTR lpString2)
{
   int withoutCase = lstrcmpiW(lpString1, lpString2);
   if (withoutCase != 0) {
      return withoutCase;
   }
   std::string a = detail::toUtf8(lpString1);
   std::string b = detail::toUtf8(lpString2);
   return -sign(a.compare(b));
}

int WINAPI lstrcmpiW(LPCWSTR lpString1, LPCWSTR lpString2)
{
   gchar *a = g_utf8_casefold(detail::toUtf8(lpString1).c_str(), -1);
   gchar *b = g_utf8_casefold(detail::toUtf8(lpString2).c_str(), -1);
   int result = sign(std::strcmp(a, b));
   g_free(a);
   g_free(b);
   return result;
}

LPWSTR WINAPI lstrcpynW(LPWSTR lpString1, LPCWSTR lpString2, int iMaxLength)
{
   if (lpString1 == nullptr || lpString2 == nullptr || iMaxLength <= 0) {
      return lpString1;
   }
   int i = 0;
   for (; i < iMaxLength - 1 && lpString2[i] != 0; i++) {
      lpString1[i] = lpString2[i];
   }
   lpString1[i] = 0;
   return lpString1;
}

/* The user's profile kind, from the machine's "profile" fact. */
BOOL WINAPI GetProfileType(DWORD *dwFlags)
{
   long code = 0;
   if (detail::callFails("GetProfileType", &code)) {
      return failWith(code, ERROR_ACCESS_DENIED);
   }
   if (dwFlags == nullptr) {
      return failWith(0, ERROR_INVALID_PARAMETER);
   }
   std::string profile = fact("machine", "profile");
   if (profile == "local") {
      *dwFlags = PT_LOCAL;
   } else if (profile == "roaming") {
      *dwFlags = PT_ROAMING;
   } else if (profile == "temporary") {
      *dwFlags = PT_TEMPORARY;
   } else if (profile == "mandatory") {
      *dwFlags = PT_MANDATORY;
   } else {
      return failWith(0, ERROR_FILE_NOT_FOUND);
   }
   return TRUE;
}

}  // extern "C"
