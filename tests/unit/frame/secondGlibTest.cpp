/*
 * One GLib per process: with a second copy of GLib loaded under another name
 * the plug-in does not load, and says which two modules it found.
 */
#include "hostDispatch/hostDispatch.h"
#include "machineFixture.h"
#include "tesselUsability/shellFolders.h"
#include "tesselUsabilityPlugin.h"
#include "win32StandIn/standIn.h"

#include <dlfcn.h>
#include <glib.h>
#include <glib/gstdio.h>

#include <string>
#include <vector>

namespace {

int dummyChannel;

/* The file the process's GLib was loaded from. */
std::string GlibPath()
{
   Dl_info info = {};
   EXPECT_NE(dladdr(reinterpret_cast<void *>(&g_main_context_default), &info), 0);
   return info.dli_fname != nullptr ? info.dli_fname : "";
}

/* A byte copy of the process's GLib under another name, loaded: a second
 * GLib with a main context of its own. GLib cannot be unloaded (it is linked
 * "nodelete"), so the copy stays for the rest of the process; ctest runs each
 * case in a process of its own. */
class GlibCopy {
public:
   static const GlibCopy &Load()
   {
      static GlibCopy *copy = new GlibCopy;
      return *copy;
   }
   static bool Loaded() { return loaded_; }

   bool ok() const { return handle_ != nullptr; }
   const std::string &path() const { return path_; }

private:
   GlibCopy()
   {
      gchar *folder = g_dir_make_tmp("second-glib-XXXXXX", NULL);
      folder_ = folder != nullptr ? folder : "";
      g_free(folder);
      path_ = folder_ + "/libglib-copy.so";
      gchar *bytes = nullptr;
      gsize size = 0;
      if (g_file_get_contents(GlibPath().c_str(), &bytes, &size, NULL) &&
          g_file_set_contents(path_.c_str(), bytes, (gssize)size, NULL)) {
         handle_ = dlopen(path_.c_str(), RTLD_NOW | RTLD_LOCAL);
      }
      g_free(bytes);
      /* The loader keeps the mapping; the file is not needed any more. */
      g_unlink(path_.c_str());
      g_rmdir(folder_.c_str());
      loaded_ = handle_ != nullptr;
   }

   static inline bool loaded_ = false;
   std::string folder_;
   std::string path_;
   void *handle_ = nullptr;
};

class SecondGlibTest : public MachineTest {
protected:
   void TearDown() override
   {
      Unload();
      MachineTest::TearDown();
   }

   /* As the host unloads it: the registrations given back, the idle
    * initialisation run, and the library's state gone with the module. */
   void Unload()
   {
      hostdispatch::ReleaseRegistrations(loaded);
      loaded = nullptr;
      while (g_main_context_iteration(NULL, FALSE)) {
      }
      TUTestResetShellFolders();
   }

   bool Load(const char *container)
   {
      Unload();
      ctx = PluginContext{container, &dummyChannel, 1, nullptr};
      loaded = ToolsOnLoad(&ctx);
      return loaded != nullptr;
   }

   PluginContext ctx{};
   PluginRegistration *loaded = nullptr;
};

TEST_F(SecondGlibTest, LoadsBesideTheOneGlibOfTheProcess)
{
   if (GlibCopy::Loaded()) {
      GTEST_SKIP() << "a copy of GLib was loaded by an earlier case in this process";
   }
   SetLastError(1234);
   EXPECT_TRUE(Load("otusr"));
   EXPECT_TRUE(Called("CreateToolhelp32Snapshot"));
   EXPECT_EQ(logLines(), std::vector<std::string>{});
   /* The agent's thread keeps its last error: the modules' list ends with
    * ERROR_NO_MORE_FILES, which a later log line would otherwise show. */
   EXPECT_EQ(GetLastError(), 1234u);
}

TEST_F(SecondGlibTest, RefusesToLoadBesideACopyOfGlibAndNamesBoth)
{
   const GlibCopy &copy = GlibCopy::Load();
   ASSERT_TRUE(copy.ok()) << dlerror();
   for (const char *container : {"otsvc", "otusr"}) {
      SCOPED_TRACE(container);
      clearLog();
      EXPECT_FALSE(Load(container));
      EXPECT_EQ(logLines(), std::vector<std::string>{
                               "ToolsOnLoad: Not loading the tesselUsability plugin because GLib "
                               "is loaded twice: " +
                               GlibPath() + ", which the plugin uses, and " + copy.path() + "."});
      /* Nothing was queued on either main context. */
      EXPECT_FALSE(g_main_context_pending(NULL));
   }
}

/* A look at the process that cannot be had does not stop the load, as a
 * hypervisor check that cannot answer does not. */
TEST_F(SecondGlibTest, LoadsWhenTheModulesCannotBeListed)
{
   ASSERT_TRUE(GlibCopy::Load().ok()) << dlerror();
   for (const char *api : {"CreateToolhelp32Snapshot", "Module32FirstW", "Module32NextW", "GetProcAddress"}) {
      SCOPED_TRACE(api);
      standin::failCall(api);
      clearLog();
      EXPECT_TRUE(Load("otusr"));
      EXPECT_EQ(logLines(), std::vector<std::string>{});
      standin::resetCalls();
   }
}

}  // namespace
