/*
 * Finds a second GLib in the process. An agent whose GLib has another module
 * name than the one the plug-in imports gets a second copy of GLib loaded for
 * the plug-in: the idle initialisation would then be queued on a main context
 * nobody runs, every request would be answered while doing nothing, and arrays
 * would cross between two heaps. Loading no further is the only safe answer.
 */
#include "secondGlib.h"

#include "platform/tesselPlatform.h"
#include "scoped/scopedResource.h"
#include "tesselLog/operationLog.h"
#include "tesselUsabilityPlugin.h"

#include <glib.h>

#include <optional>

namespace {

inline void FreeGlibText(gchar *text)
{
   g_free(text);
}
/* A text GLib allocated, given back to it. */
using ScopedGlibText = ScopedResource<gchar *, FreeGlibText>;

/* GLib's variables are imported as data (they are dllimport, where its
 * functions are reached through stubs in our own image), so the address of
 * this one lies inside the very GLib the plug-in's calls go to. */
const BYTE *BoundGlibAddress()
{
   return reinterpret_cast<const BYTE *>(&glib_major_version);
}

bool Holds(const MODULEENTRY32W &module, const BYTE *address)
{
   return address >= module.modBaseAddr && address < module.modBaseAddr + module.modBaseSize;
}

/* Whatever its file is called, a module that exports these is a GLib with a
 * main context of its own. */
bool ExportsMainContext(HMODULE module)
{
   return GetProcAddress(module, "g_main_context_default") != NULL &&
          GetProcAddress(module, "g_main_context_iteration") != NULL;
}

/* The refusal is the load's. */
void LogRefusal(const MODULEENTRY32W &bound, const MODULEENTRY32W &other)
{
   TU_LOG_STEP(ToolsOnLoad);
   const gunichar2 *boundPath = reinterpret_cast<const gunichar2 *>(bound.szExePath);
   const gunichar2 *otherPath = reinterpret_cast<const gunichar2 *>(other.szExePath);
   ScopedGlibText boundName(g_utf16_to_utf8(boundPath, -1, NULL, NULL, NULL));
   ScopedGlibText otherName(g_utf16_to_utf8(otherPath, -1, NULL, NULL, NULL));
   TU_G_LOG(G_LOG_LEVEL_WARNING,
            "Not loading the tesselUsability plugin because GLib is loaded twice: %s, which the "
            "plugin uses, and %s.\n",
            boundName ? boundName.get() : "?", otherName ? otherName.get() : "?");
}

/* The GLib the plug-in is bound to, and another module beside it that
 * exports GLib's main context. */
struct TwoGlibs {
   MODULEENTRY32W bound;
   MODULEENTRY32W other;
};

/* Both, from the modules of the process; none when there is no second GLib. */
std::optional<TwoGlibs> FindSecondGlib()
{
   HANDLE snapshotHandle = CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, 0);
   if (snapshotHandle == INVALID_HANDLE_VALUE) {
      return std::nullopt;
   }
   ScopedHandle snapshot(snapshotHandle);
   const BYTE *boundAddress = BoundGlibAddress();
   TwoGlibs found = {};
   bool boundFound = false;
   bool otherFound = false;
   MODULEENTRY32W entry = {};
   entry.dwSize = sizeof entry;
   for (BOOL more = Module32FirstW(snapshot.get(), &entry); more;
        more = Module32NextW(snapshot.get(), &entry)) {
      if (Holds(entry, boundAddress)) {
         found.bound = entry;
         boundFound = true;
      } else if (!otherFound && ExportsMainContext(entry.hModule)) {
         found.other = entry;
         otherFound = true;
      }
      entry.dwSize = sizeof entry;
   }
   /* Without the bound GLib in the list the list is not the process's. */
   if (!boundFound || !otherFound) {
      return std::nullopt;
   }
   return found;
}

}  // namespace

bool TUFrameSecondGlibLoaded(void)
{
   /* The thread is the agent's: a load that goes on leaves its last error as
    * it was, whatever the look at the modules set it to. */
   DWORD lastError = GetLastError();
   std::optional<TwoGlibs> found = FindSecondGlib();
   SetLastError(lastError);
   if (!found) {
      return false;
   }
   LogRefusal(found->bound, found->other);
   return true;
}
