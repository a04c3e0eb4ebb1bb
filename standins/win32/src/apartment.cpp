/*
 * COM start-up per thread and task memory. The first CoInitializeEx on a
 * thread answers S_OK, a repeat in the same model S_FALSE, a repeat in the
 * other model RPC_E_CHANGED_MODE, as ole32 does.
 */
#include "callGate.h"

#include <cstdlib>

namespace {

struct Apartment {
   int initCount = 0;
   DWORD model = COINIT_MULTITHREADED;
};

thread_local Apartment apartment;

}  // namespace

using namespace standin;

extern "C" {

HRESULT WINAPI CoInitializeEx(LPVOID pvReserved, DWORD dwCoInit)
{
   STANDIN_FAULT_GATE("CoInitializeEx", fault.hresult());
   if (pvReserved != nullptr) {
      return E_INVALIDARG;
   }
   DWORD model = dwCoInit & COINIT_APARTMENTTHREADED;
   if (apartment.initCount == 0) {
      apartment.initCount = 1;
      apartment.model = model;
      return S_OK;
   }
   if (apartment.model != model) {
      return RPC_E_CHANGED_MODE;
   }
   apartment.initCount++;
   return S_FALSE;
}

void WINAPI CoUninitialize(void)
{
   if (apartment.initCount > 0) {
      apartment.initCount--;
   }
}

LPVOID WINAPI CoTaskMemAlloc(SIZE_T cb)
{
   /* An allocator fails with a null block and nothing more. */
   STANDIN_FAULT_GATE("CoTaskMemAlloc", nullptr);
   return std::malloc(cb != 0 ? cb : 1);
}

void WINAPI CoTaskMemFree(LPVOID pv)
{
   std::free(pv);
}

}  // extern "C"
