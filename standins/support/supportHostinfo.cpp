/*
 * Which Windows release runs, as one integer code.
 */
#include "otHost/supportLib.h"

namespace {

struct ReleaseCode {
   DWORD major;
   DWORD minor;
   int code;
};

const ReleaseCode kReleaseCodes[] = {
   {5, 0, HOSTINFO_OS_WIN2000}, {5, 1, HOSTINFO_OS_WINXP},  {5, 2, HOSTINFO_OS_WIN2003},
   {6, 0, HOSTINFO_OS_VISTA},   {6, 1, HOSTINFO_OS_WIN7},   {6, 2, HOSTINFO_OS_WIN8},
   {6, 3, HOSTINFO_OS_WIN81},   {10, 0, HOSTINFO_OS_WIN10},
};

#ifdef _WIN32

typedef LONG(WINAPI *RtlGetVersionFn)(OSVERSIONINFOW *info);

/* GetVersionExW reports 6.2 to any program without a compatibility manifest,
 * so the release is asked of ntdll, which tells the truth. */
bool QueryVersion(OSVERSIONINFOW *info)
{
   HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
   if (ntdll == NULL) {
      return false;
   }
   FARPROC proc = GetProcAddress(ntdll, "RtlGetVersion");
   RtlGetVersionFn rtlGetVersion =
      reinterpret_cast<RtlGetVersionFn>(reinterpret_cast<void *>(proc));
   return rtlGetVersion != NULL && rtlGetVersion(info) >= 0;
}

#else

bool QueryVersion(OSVERSIONINFOW *info)
{
   return GetVersionExW(info) != FALSE;
}

#endif

}  // namespace

extern "C" {

int Hostinfo_GetOSType(void)
{
   OSVERSIONINFOW info = {};
   info.dwOSVersionInfoSize = sizeof(info);
   if (!QueryVersion(&info)) {
      return HOSTINFO_OS_UNKNOWN;
   }
   for (const ReleaseCode &release : kReleaseCodes) {
      if (release.major == info.dwMajorVersion && release.minor == info.dwMinorVersion) {
         return release.code;
      }
   }
   return HOSTINFO_OS_UNKNOWN;
}

} /* extern "C" */
