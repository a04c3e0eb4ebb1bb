/*
 * The loader's view of the process: a snapshot of the shared objects loaded
 * (the dynamic loader's list, main program first), and the functions each one
 * exports itself. A module is named by its base address, as an HMODULE is on
 * Windows, so a copy of a library loaded under another name is a module of
 * its own with exports of its own, as on Windows.
 */
#include "moduleSnapshot.h"

#include "callGate.h"

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace standin {
namespace {

struct Snapshot {
   std::vector<MODULEENTRY32W> modules;
   size_t next = 0;
};

struct SnapshotTable {
   std::mutex mutex;
   std::map<HANDLE, std::unique_ptr<Snapshot>> open;
};

SnapshotTable &snapshots()
{
   static SnapshotTable *t = new SnapshotTable; /* threads may close after main */
   return *t;
}

BOOL failWith(DWORD error)
{
   SetLastError(error);
   return FALSE;
}

/* The main program's entry has no name in the loader's list. */
std::string programPath()
{
   char path[PATH_MAX];
   ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
   return length > 0 ? std::string(path, static_cast<size_t>(length)) : std::string();
}

void copyWide(const std::string &text, WCHAR *out, size_t capacity)
{
   std::u16string wide = detail::toUtf16(text);
   size_t length = std::min(wide.size(), capacity - 1);
   std::copy(wide.begin(), wide.begin() + static_cast<std::ptrdiff_t>(length), out);
   out[length] = 0;
}

/* One entry per loaded object: its span from the first loaded segment's page
 * to the end of the last, which is where dladdr says its addresses lie. */
int addModule(struct dl_phdr_info *info, size_t, void *data)
{
   uintptr_t low = UINTPTR_MAX;
   uintptr_t high = 0;
   for (int i = 0; i < info->dlpi_phnum; i++) {
      const ElfW(Phdr) &segment = info->dlpi_phdr[i];
      if (segment.p_type == PT_LOAD) {
         low = std::min<uintptr_t>(low, info->dlpi_addr + segment.p_vaddr);
         high = std::max<uintptr_t>(high, info->dlpi_addr + segment.p_vaddr + segment.p_memsz);
      }
   }
   if (high == 0) {
      return 0;
   }
   low &= ~static_cast<uintptr_t>(sysconf(_SC_PAGESIZE) - 1);
   auto *list = static_cast<std::vector<MODULEENTRY32W> *>(data);
   std::string path = info->dlpi_name[0] != '\0' ? info->dlpi_name
                      : list->empty()            ? programPath()
                                                 : "";
   if (path.empty()) {
      return 0; /* the kernel's vDSO: no file, nothing a program loads */
   }
   MODULEENTRY32W entry = {};
   entry.dwSize = sizeof entry;
   entry.th32ModuleID = 1;
   entry.th32ProcessID = static_cast<DWORD>(getpid());
   entry.GlblcntUsage = entry.ProccntUsage = 0xFFFF;
   entry.modBaseAddr = reinterpret_cast<BYTE *>(low);
   entry.modBaseSize = static_cast<DWORD>(high - low);
   entry.hModule = reinterpret_cast<HMODULE>(low);
   copyWide(path.substr(path.find_last_of('/') + 1), entry.szModule, MAX_MODULE_NAME32 + 1);
   copyWide(path, entry.szExePath, MAX_PATH);
   list->push_back(entry);
   return 0;
}

BOOL giveEntry(HANDLE handle, LPMODULEENTRY32W entry, bool first)
{
   if (entry == nullptr || entry->dwSize < sizeof(MODULEENTRY32W)) {
      return failWith(ERROR_BAD_LENGTH);
   }
   SnapshotTable &t = snapshots();
   std::lock_guard<std::mutex> lock(t.mutex);
   auto it = t.open.find(handle);
   if (it == t.open.end()) {
      return failWith(ERROR_INVALID_HANDLE);
   }
   Snapshot &snapshot = *it->second;
   if (first) {
      snapshot.next = 0;
   }
   if (snapshot.next >= snapshot.modules.size()) {
      return failWith(ERROR_NO_MORE_FILES);
   }
   *entry = snapshot.modules[snapshot.next++];
   return TRUE;
}

}  // namespace

bool detail::closeSnapshotHandle(HANDLE handle)
{
   SnapshotTable &t = snapshots();
   std::lock_guard<std::mutex> lock(t.mutex);
   if (t.open.erase(handle) == 0) {
      return false;
   }
   detail::enumHandleClosed();
   return true;
}

}  // namespace standin

using namespace standin;

extern "C" {

HANDLE WINAPI CreateToolhelp32Snapshot(DWORD dwFlags, DWORD th32ProcessID)
{
   STANDIN_FAULT_GATE("CreateToolhelp32Snapshot",
                      fault.withLastError(INVALID_HANDLE_VALUE, ERROR_NOT_ENOUGH_MEMORY));
   if (dwFlags != TH32CS_SNAPMODULE ||
       (th32ProcessID != 0 && th32ProcessID != static_cast<DWORD>(getpid()))) {
      failWith(ERROR_INVALID_PARAMETER);
      return INVALID_HANDLE_VALUE;
   }
   auto snapshot = std::make_unique<Snapshot>();
   dl_iterate_phdr(addModule, &snapshot->modules);
   HANDLE handle = snapshot.get();
   SnapshotTable &t = snapshots();
   std::lock_guard<std::mutex> lock(t.mutex);
   t.open.emplace(handle, std::move(snapshot));
   detail::enumHandleOpened();
   return handle;
}

BOOL WINAPI Module32FirstW(HANDLE hSnapshot, LPMODULEENTRY32W lpme)
{
   STANDIN_FAULT_GATE("Module32FirstW", fault.zeroWithLastError(ERROR_NO_MORE_FILES));
   return giveEntry(hSnapshot, lpme, true);
}

BOOL WINAPI Module32NextW(HANDLE hSnapshot, LPMODULEENTRY32W lpme)
{
   STANDIN_FAULT_GATE("Module32NextW", fault.zeroWithLastError(ERROR_NO_MORE_FILES));
   return giveEntry(hSnapshot, lpme, false);
}

FARPROC WINAPI GetProcAddress(HMODULE hModule, LPCSTR lpProcName)
{
   STANDIN_FAULT_GATE("GetProcAddress",
                      fault.withLastError(FARPROC(nullptr), ERROR_PROC_NOT_FOUND));
   Dl_info module = {};
   if (hModule == nullptr || dladdr(hModule, &module) == 0 || module.dli_fbase != hModule) {
      failWith(ERROR_MOD_NOT_FOUND);
      return nullptr;
   }
   if (lpProcName == nullptr || reinterpret_cast<uintptr_t>(lpProcName) <= 0xFFFF) {
      failWith(ERROR_PROC_NOT_FOUND);
      return nullptr;
   }
   /* The name as the module itself defines it: a lookup through its handle
    * would also find what the libraries it needs define. */
   void *handle = dlopen(module.dli_fname, RTLD_LAZY | RTLD_NOLOAD);
   void *symbol = handle != nullptr ? dlsym(handle, lpProcName) : nullptr;
   Dl_info found = {};
   bool own = symbol != nullptr && dladdr(symbol, &found) != 0 && found.dli_fbase == hModule;
   if (handle != nullptr) {
      dlclose(handle);
   }
   if (!own) {
      failWith(ERROR_PROC_NOT_FOUND);
      return nullptr;
   }
   return reinterpret_cast<FARPROC>(symbol);
}

}  // extern "C"
