/*
 * The loader's view of the process: a module snapshot lists the shared
 * objects loaded, each with the span its addresses lie in, and GetProcAddress
 * finds what a module exports itself, not what the libraries it needs do.
 */
#include "machineFixture.h"
#include "scoped/scopedResource.h"
#include "win32StandIn/standIn.h"

#include <dlfcn.h>
#include <glib.h>
#include <unistd.h>

#include <climits>
#include <string>
#include <vector>

namespace {

// Compares module snapshots of the running test process with what the dynamic linker and
// /proc/self/exe report about it. Modules() drains one snapshot into a list and Holding() picks
// the entry an address falls in; GlibFunction() gives an address inside a shared library, whose
// base dladdr turns into a module handle for GetProcAddress. The handle tests count open
// enumeration handles, so they need to start with none open.
class ModuleCallsTest : public MachineTest {};

std::vector<MODULEENTRY32W> Modules()
{
   std::vector<MODULEENTRY32W> list;
   // Process id 0 stands for the calling process.
   HANDLE handle = CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, 0);
   EXPECT_NE(handle, INVALID_HANDLE_VALUE);
   if (handle == INVALID_HANDLE_VALUE) {
      return list;
   }
   // Nothing reads snapshot again; it lives to the end of the function because the loop still
   // walks handle.
   ScopedHandle snapshot(handle);
   MODULEENTRY32W entry = {};
   // dwSize has to be filled in before the first call, which refuses a wrong size with
   // ERROR_BAD_LENGTH.
   entry.dwSize = sizeof entry;
   for (BOOL more = Module32FirstW(handle, &entry); more; more = Module32NextW(handle, &entry)) {
      list.push_back(entry);
   }
   // The walk also stops with FALSE on a failure, so the error code is what shows the list is
   // whole. It is read before snapshot is destroyed, since closing a handle can change the last
   // error.
   EXPECT_EQ(GetLastError(), (DWORD)ERROR_NO_MORE_FILES);
   return list;
}

std::string Utf8(const WCHAR *text)
{
   // A length of -1 reads up to the terminating NUL. Invalid UTF-16 gives null, which becomes an
   // empty string.
   gchar *utf8 = g_utf16_to_utf8(reinterpret_cast<const gunichar2 *>(text), -1, NULL, NULL, NULL);
   std::string result = utf8 != nullptr ? utf8 : "";
   g_free(utf8);
   return result;
}

/* The entry whose span holds address; null when none does. */
const MODULEENTRY32W *Holding(const std::vector<MODULEENTRY32W> &list, const void *address)
{
   const BYTE *at = static_cast<const BYTE *>(address);
   for (const MODULEENTRY32W &entry : list) {
      // The end is exclusive: a base of 0x1000 and a size of 0x200 hold 0x11ff but not 0x1200. The
      // result points into list, so it is good only while the caller's vector stays unchanged.
      if (at >= entry.modBaseAddr && at < entry.modBaseAddr + entry.modBaseSize) {
         return &entry;
      }
   }
   return nullptr;
}

void *GlibFunction()
{
   return reinterpret_cast<void *>(&g_main_context_default);
}

TEST_F(ModuleCallsTest, ASnapshotListsTheProgramFirstThenEveryLibraryByItsFile)
{
   std::vector<MODULEENTRY32W> list = Modules();
   ASSERT_FALSE(list.empty());
   char program[PATH_MAX] = {};
   // readlink writes no terminator; the zeroed buffer and the byte held back supply it.
   ASSERT_GT(readlink("/proc/self/exe", program, sizeof program - 1), 0);
   EXPECT_EQ(Utf8(list[0].szExePath), program);
   EXPECT_EQ(Utf8(list[0].szModule), std::string(program).substr(std::string(program).rfind('/') + 1));

   Dl_info glib = {};
   ASSERT_NE(dladdr(GlibFunction(), &glib), 0);
   const MODULEENTRY32W *entry = Holding(list, GlibFunction());
   ASSERT_NE(entry, nullptr);
   EXPECT_EQ(Utf8(entry->szExePath), glib.dli_fname);
   EXPECT_EQ(Utf8(entry->szModule), "libglib-2.0.so.0");
   /* A module is named by its base, as dladdr knows it. */
   EXPECT_EQ(static_cast<void *>(entry->hModule), glib.dli_fbase);
   EXPECT_EQ(static_cast<void *>(entry->modBaseAddr), glib.dli_fbase);
}

TEST_F(ModuleCallsTest, GetProcAddressFindsOnlyWhatTheModuleItselfExports)
{
   Dl_info glib = {};
   ASSERT_NE(dladdr(GlibFunction(), &glib), 0);
   HMODULE glibModule = static_cast<HMODULE>(glib.dli_fbase);
   EXPECT_EQ(reinterpret_cast<void *>(GetProcAddress(glibModule, "g_main_context_default")),
             GlibFunction());

   /* The stand-in needs GLib, but exports none of it. */
   Dl_info standIn = {};
   ASSERT_NE(dladdr(reinterpret_cast<void *>(&CreateToolhelp32Snapshot), &standIn), 0);
   HMODULE standInModule = static_cast<HMODULE>(standIn.dli_fbase);
   // Were both the same module, the null expected next would prove nothing.
   ASSERT_NE(standInModule, glibModule);
   // dlsym on a library's handle searches its dependencies too, so a bare dlsym would find this
   // name.
   EXPECT_EQ(GetProcAddress(standInModule, "g_main_context_default"), nullptr);
   EXPECT_EQ(GetLastError(), (DWORD)ERROR_PROC_NOT_FOUND);
   EXPECT_NE(GetProcAddress(standInModule, "CreateToolhelp32Snapshot"), nullptr);

   struct Case {
      const char *what;
      HMODULE module;
      LPCSTR name;
      DWORD error;
   };
   // A name pointer below 0x10000 is an ordinal in Win32, so 232 must be turned down without being
   // read as a string.
   const Case cases[] = {
      {"no such name", glibModule, "g_no_such_call", ERROR_PROC_NOT_FOUND},
      {"an ordinal", glibModule, reinterpret_cast<LPCSTR>(static_cast<uintptr_t>(232)),
       ERROR_PROC_NOT_FOUND},
      {"no name", glibModule, nullptr, ERROR_PROC_NOT_FOUND},
      {"an address inside the module, not its base",
       reinterpret_cast<HMODULE>(static_cast<BYTE *>(glib.dli_fbase) + 16), "g_main_context_default",
       ERROR_MOD_NOT_FOUND},
      {"no module", nullptr, "g_main_context_default", ERROR_MOD_NOT_FOUND},
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(c.what);
      // Several cases share an error code, so one left over from the case before could pass for
      // this one's.
      SetLastError(0);
      EXPECT_EQ(GetProcAddress(c.module, c.name), nullptr);
      EXPECT_EQ(GetLastError(), c.error);
   }
}

TEST_F(ModuleCallsTest, SnapshotsAreOfModulesOnlyAndCloseLikeOtherHandles)
{
   SetLastError(0);
   EXPECT_EQ(CreateToolhelp32Snapshot(0x4 /* TH32CS_SNAPTHREAD */, 0), INVALID_HANDLE_VALUE);
   EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);

   HANDLE handle = CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, 0);
   ASSERT_NE(handle, INVALID_HANDLE_VALUE);
   // The refused snapshot above must not have been counted.
   EXPECT_EQ(standin::openEnumHandles(), 1);
   MODULEENTRY32W entry = {};
   entry.dwSize = sizeof entry - 1;
   EXPECT_FALSE(Module32FirstW(handle, &entry));
   EXPECT_EQ(GetLastError(), (DWORD)ERROR_BAD_LENGTH);
   entry.dwSize = sizeof entry;
   ASSERT_TRUE(Module32FirstW(handle, &entry));
   std::string first = Utf8(entry.szExePath);
   // Moving to the second entry is what makes the restart below visible.
   ASSERT_TRUE(Module32NextW(handle, &entry));
   /* First starts the list again. */
   ASSERT_TRUE(Module32FirstW(handle, &entry));
   EXPECT_EQ(Utf8(entry.szExePath), first);

   EXPECT_TRUE(CloseHandle(handle));
   EXPECT_EQ(standin::openEnumHandles(), 0);
   EXPECT_FALSE(Module32NextW(handle, &entry));
   EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
}

TEST_F(ModuleCallsTest, AFailingCloseStillGivesTheSnapshotUp)
{
   HANDLE handle = CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, 0);
   ASSERT_NE(handle, INVALID_HANDLE_VALUE);
   // The call reports failure, yet the count must drop to zero: a caller does not have to close
   // again.
   standin::failCall("CloseHandle");
   EXPECT_FALSE(CloseHandle(handle));
   EXPECT_EQ(standin::openEnumHandles(), 0);
}

}  // namespace
