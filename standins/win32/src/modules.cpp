/*
 * Module references. A module is a shared object of the process, named by its
 * base address as an HMODULE is on Windows. A reference taken here is a real
 * one on the dynamic loader's count, so a host that closes its own handle on
 * the library leaves it mapped until every reference is freed, as Windows
 * keeps a DLL loaded.
 */
#include "callGate.h"
#include "kernelObjects.h"
#include "win32StandIn/standIn.h"

#include <dlfcn.h>

#include <map>
#include <mutex>

namespace standin {
namespace {

struct ModuleRefs {
   void *loaderHandle = nullptr;
   int count = 0;
};

struct ModuleTable {
   std::mutex mutex;
   std::map<const void *, ModuleRefs> modules; /* by base address */
};

ModuleTable &modules()
{
   static ModuleTable *t = new ModuleTable; /* threads may free after main */
   return *t;
}

/* A new reference from the dynamic loader on the object at info; the main
 * program is never unloaded, so any handle on it will do. */
void *loaderReference(const Dl_info &info)
{
   void *handle = dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD);
   return handle != nullptr ? handle : dlopen(nullptr, RTLD_NOW);
}

BOOL failWith(DWORD error)
{
   SetLastError(error);
   return FALSE;
}

}  // namespace

int moduleReferences(const void *address)
{
   Dl_info info = {};
   if (dladdr(address, &info) == 0) {
      return 0;
   }
   ModuleTable &t = modules();
   std::lock_guard<std::mutex> lock(t.mutex);
   auto it = t.modules.find(info.dli_fbase);
   return it != t.modules.end() ? it->second.count : 0;
}

}  // namespace standin

using namespace standin;

namespace {

/* Drops one reference taken by GetModuleHandleExW; false when none is held. */
bool releaseReference(HMODULE module)
{
   ModuleTable &t = modules();
   void *handle = nullptr;
   {
      std::lock_guard<std::mutex> lock(t.mutex);
      auto it = t.modules.find(module);
      if (it == t.modules.end() || it->second.count == 0) {
         return false;
      }
      handle = it->second.loaderHandle;
      if (--it->second.count == 0) {
         t.modules.erase(it);
      }
   }
   /* Outside the lock: unloading runs the object's destructors. */
   dlclose(handle);
   return true;
}

}  // namespace

extern "C" {

BOOL WINAPI GetModuleHandleExW(DWORD dwFlags, LPCWSTR lpModuleName, HMODULE *phModule)
{
   if (phModule != nullptr) {
      *phModule = nullptr;
   }
   STANDIN_FAULT_GATE("GetModuleHandleExW", fault.zeroWithLastError(ERROR_MOD_NOT_FOUND));
   const DWORD refFlags =
      GET_MODULE_HANDLE_EX_FLAG_PIN | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT;
   if (phModule == nullptr || (dwFlags & refFlags) == refFlags) {
      return failWith(ERROR_INVALID_PARAMETER);
   }
   /* Modules are found by an address in them only; names are not modelled. */
   Dl_info info = {};
   if ((dwFlags & GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS) == 0 || lpModuleName == nullptr ||
       dladdr(lpModuleName, &info) == 0) {
      return failWith(ERROR_MOD_NOT_FOUND);
   }
   HMODULE module = static_cast<HMODULE>(info.dli_fbase);
   if ((dwFlags & GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT) == 0) {
      void *handle = loaderReference(info);
      if ((dwFlags & GET_MODULE_HANDLE_EX_FLAG_PIN) == 0) {
         ModuleTable &t = modules();
         std::lock_guard<std::mutex> lock(t.mutex);
         ModuleRefs &refs = t.modules[module];
         refs.loaderHandle = handle;
         refs.count++;
      }
   }
   *phModule = module;
   return TRUE;
}

BOOL WINAPI FreeLibrary(HMODULE hLibModule)
{
   STANDIN_FAULT_GATE("FreeLibrary", fault.zeroWithLastError(ERROR_INVALID_HANDLE));
   return releaseReference(hLibModule) ? TRUE : failWith(ERROR_MOD_NOT_FOUND);
}

/* Not counted: it cannot fail, and it never returns to say so. */
VOID WINAPI FreeLibraryAndExitThread(HMODULE hLibModule, DWORD)
{
   releaseReference(hLibModule);
   detail::exitCurrentThread();
}

}  // extern "C"
