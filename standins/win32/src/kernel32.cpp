/*
 * Kernel calls: the thread's last error, environment expansion, the version
 * query (answered from the machine's facts) and the profile kind.
 */
#include "callGate.h"
#include "shellInternal.h"
#include "win32StandIn/standIn.h"

#include <cstdio>
#include <cstring>

namespace {

// Answers a few kernel calls from simulated state. The version, expansion and profile calls each
// pass their fault gate first, then check their arguments, and report a failure through failWith,
// which stores the code in the calling thread's own lastError and returns FALSE. GetVersionExW and
// GetProfileType turn text facts of the "machine" group into numbers, while
// ExpandEnvironmentStringsW goes through UTF-8 and back. None of the three clears lastError on
// success, so a caller should read it only after a failure.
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
   // The trailing %c catches leftover text: "6.4" converts two fields and is accepted, "6.4.1" and
   // "6.4x" convert three, "6" just one, and these are refused.
   if (std::sscanf(text.c_str(), "%u.%u%c", &major, &minor, &rest) != 2) {
      return false;
   }
   *release = Release{"", major, minor, 0, ""};
   return true;
}

BOOL failWith(DWORD error)
{
   SetLastError(error);
   return FALSE;
}

}  // namespace

using namespace standin;

extern "C" {

DWORD WINAPI GetLastError(void)
{
   return lastError;
}

void WINAPI SetLastError(DWORD dwErrCode)
{
   lastError = dwErrCode;
}

BOOL WINAPI GetVersionExW(LPOSVERSIONINFOW lpVersionInformation)
{
   STANDIN_FAULT_GATE("GetVersionExW", fault.zeroWithLastError(ERROR_INVALID_PARAMETER));
   if (lpVersionInformation == nullptr) {
      return failWith(ERROR_INVALID_PARAMETER);
   }
   // The caller's size field tells which of the two structures it passed. It must match one
   // exactly, because it decides how many bytes are cleared and whether the extended fields are
   // written.
   DWORD size = lpVersionInformation->dwOSVersionInfoSize;
   if (size != sizeof(OSVERSIONINFOW) && size != sizeof(OSVERSIONINFOEXW)) {
      return failWith(ERROR_INSUFFICIENT_BUFFER);
   }
   Release release;
   if (!releaseOf(fact("machine", "windows"), &release)) {
      return failWith(ERROR_INVALID_PARAMETER);
   }
   // Clearing starts behind the size field, which keeps the caller's value; fields not set below
   // read as zero.
   std::memset(reinterpret_cast<BYTE *>(lpVersionInformation) + sizeof(DWORD), 0,
               size - sizeof(DWORD));
   lpVersionInformation->dwMajorVersion = release.major;
   lpVersionInformation->dwMinorVersion = release.minor;
   lpVersionInformation->dwBuildNumber = release.build;
   lpVersionInformation->dwPlatformId = VER_PLATFORM_WIN32_NT;
   shell::copyOut(release.servicePack, lpVersionInformation->szCSDVersion,
                  ARRAYSIZE(lpVersionInformation->szCSDVersion));
   if (size == sizeof(OSVERSIONINFOEXW)) {
      auto *ex = reinterpret_cast<LPOSVERSIONINFOEXW>(lpVersionInformation);
      // The first digit of the text is the major number: "Service Pack 3" gives 3, an empty text
      // has no digit and gives 0.
      const char *digit = std::strpbrk(release.servicePack, "0123456789");
      ex->wServicePackMajor = digit != nullptr ? static_cast<WORD>(*digit - '0') : 0;
      ex->wProductType = 1; /* a workstation */
   }
   return TRUE;
}

DWORD WINAPI ExpandEnvironmentStringsW(LPCWSTR lpSrc, LPWSTR lpDst, DWORD nSize)
{
   STANDIN_FAULT_GATE("ExpandEnvironmentStringsW",
                      fault.zeroWithLastError(ERROR_NOT_ENOUGH_MEMORY));
   if (lpSrc == nullptr) {
      return failWith(ERROR_INVALID_PARAMETER);
   }
   std::u16string expanded = detail::toUtf16(detail::expandEnvironment(detail::toUtf8(lpSrc)));
   // Counted in UTF-16 units with the terminator, so "C:\Users" needs 9. A missing or smaller
   // buffer is left untouched and the needed count is still returned, which the caller compares
   // with nSize.
   DWORD needed = static_cast<DWORD>(expanded.size() + 1);
   if (lpDst != nullptr && nSize >= needed) {
      std::memcpy(lpDst, expanded.c_str(), needed * sizeof(WCHAR));
   }
   return needed;
}

/* The user's profile kind, from the machine's "profile" fact. */
BOOL WINAPI GetProfileType(DWORD *dwFlags)
{
   STANDIN_FAULT_GATE("GetProfileType", fault.zeroWithLastError(ERROR_ACCESS_DENIED));
   if (dwFlags == nullptr) {
      return failWith(ERROR_INVALID_PARAMETER);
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
      // Any other text in the fact fails the call, with *dwFlags left as it was.
      return failWith(ERROR_FILE_NOT_FOUND);
   }
   return TRUE;
}

}  // extern "C"
