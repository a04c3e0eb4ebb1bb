/*
 * The process's access token. The service container runs as LocalSystem,
 * whose token is never split; the user container's token is the one the
 * machine's "machine/elevation" fact names: not split ("default"), or the
 * filtered ("limited") or elevated ("full") half of a split token. Windows
 * before Vista knows no elevation and refuses the query.
 */
#include "callGate.h"
#include "kernelObjects.h"
#include "machine.h"
#include "win32StandIn/standIn.h"

#include <cstdlib>
#include <mutex>
#include <set>

namespace standin {
namespace {

struct TokenTable {
   std::mutex mutex;
   std::set<HANDLE> open;
   uintptr_t nextHandle = 0x20000;
};

TokenTable &tokens()
{
   static TokenTable *t = new TokenTable;
   return *t;
}

bool isToken(HANDLE handle)
{
   TokenTable &t = tokens();
   std::lock_guard<std::mutex> lock(t.mutex);
   return t.open.count(handle) != 0;
}

BOOL failWith(DWORD error)
{
   SetLastError(error);
   return FALSE;
}

/* Vista (6.0) and later answer the elevation type. */
bool knowsElevation()
{
   return std::strtod(fact("machine", "windows").c_str(), nullptr) >= 6.0;
}

TOKEN_ELEVATION_TYPE elevationType()
{
   if (detail::runningAsService()) {
      return TokenElevationTypeDefault;
   }
   std::string elevation = fact("machine", "elevation");
   return elevation == "full"      ? TokenElevationTypeFull
          : elevation == "limited" ? TokenElevationTypeLimited
                                   : TokenElevationTypeDefault;
}

}  // namespace

int openTokenHandles()
{
   TokenTable &t = tokens();
   std::lock_guard<std::mutex> lock(t.mutex);
   return static_cast<int>(t.open.size());
}

namespace detail {

bool closeTokenHandle(HANDLE handle)
{
   TokenTable &t = tokens();
   std::lock_guard<std::mutex> lock(t.mutex);
   return t.open.erase(handle) != 0;
}

}  // namespace detail
}  // namespace standin

using namespace standin;

extern "C" {

HANDLE WINAPI GetCurrentProcess(void)
{
   return reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1)); /* the pseudo handle */
}

BOOL WINAPI OpenProcessToken(HANDLE ProcessHandle, DWORD, PHANDLE TokenHandle)
{
   STANDIN_FAULT_GATE("OpenProcessToken", fault.zeroWithLastError(ERROR_ACCESS_DENIED));
   if (TokenHandle == nullptr || ProcessHandle != GetCurrentProcess()) {
      return failWith(ERROR_INVALID_HANDLE);
   }
   TokenTable &t = tokens();
   std::lock_guard<std::mutex> lock(t.mutex);
   HANDLE handle = reinterpret_cast<HANDLE>(t.nextHandle);
   t.nextHandle += 4;
   t.open.insert(handle);
   *TokenHandle = handle;
   return TRUE;
}

BOOL WINAPI GetTokenInformation(HANDLE TokenHandle, TOKEN_INFORMATION_CLASS TokenInformationClass,
                                LPVOID TokenInformation, DWORD TokenInformationLength,
                                PDWORD ReturnLength)
{
   STANDIN_FAULT_GATE("GetTokenInformation", fault.zeroWithLastError(ERROR_ACCESS_DENIED));
   if (!isToken(TokenHandle)) {
      return failWith(ERROR_INVALID_HANDLE);
   }
   /* Only the elevation type is modelled. */
   if (TokenInformationClass != TokenElevationType || !knowsElevation()) {
      return failWith(ERROR_INVALID_PARAMETER);
   }
   if (ReturnLength == nullptr) {
      return failWith(ERROR_NOACCESS);
   }
   *ReturnLength = sizeof(TOKEN_ELEVATION_TYPE);
   if (TokenInformation == nullptr || TokenInformationLength < sizeof(TOKEN_ELEVATION_TYPE)) {
      return failWith(ERROR_INSUFFICIENT_BUFFER);
   }
   *static_cast<TOKEN_ELEVATION_TYPE *>(TokenInformation) = elevationType();
   return TRUE;
}

}  // extern "C"
