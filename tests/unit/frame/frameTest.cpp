/*
 * The plug-in frame as the host sees it: whether it loads, what it registers,
 * the capabilities it offers and the options it answers.
 */
#include "hostDispatch/hostDispatch.h"
#include "machineFixture.h"
#include "tesselUsabilityPlugin.h"
#include "win32StandIn/standIn.h"

#include <algorithm>
#include <string>
#include <vector>

namespace {

int dummyChannel;

class FrameTest : public MachineTest {
protected:
   void SetUp() override
   {
      MachineTest::SetUp();
      DrainMainContext();
   }

   void TearDown() override
   {
      DrainMainContext();
      FreeRegistrations();
      MachineTest::TearDown();
   }

   static void DrainMainContext()
   {
      while (g_main_context_iteration(NULL, FALSE)) {
      }
   }

   PluginRegistration *Load(const char *container, int comInitialized = 1, bool channel = true)
   {
      ctx = PluginContext{ container, channel ? &dummyChannel : nullptr, comInitialized, nullptr };
      loaded = ToolsOnLoad(&ctx);
      return loaded;
   }

   /* The host owns the arrays once the plug-in has loaded. */
   void FreeRegistrations()
   {
      hostdispatch::ReleaseRegistrations(loaded);
      loaded = nullptr;
   }

   const SignalHandler *FindSignal(const char *name)
   {
      std::vector<const SignalHandler *> handlers = hostdispatch::SignalHandlers(loaded, name);
      return handlers.empty() ? nullptr : handlers.front();
   }

   std::vector<uint32_t> Capabilities()
   {
      const SignalHandler *handler = FindSignal(OT_SIG_CAPABILITIES);
      EXPECT_NE(handler, nullptr);
      GArray *caps = reinterpret_cast<CapabilitiesSignalCb>(handler->callback)(nullptr, &ctx, TRUE,
                                                                               handler->clientData);
      std::vector<uint32_t> indices;
      for (guint i = 0; i < caps->len; i++) {
         const Capability &cap = g_array_index(caps, Capability, i);
         EXPECT_EQ(cap.kind, 2u);
         EXPECT_EQ(cap.name, nullptr);
         EXPECT_EQ(cap.value, 1u);
         indices.push_back(cap.index);
      }
      g_array_free(caps, TRUE);
      return indices;
   }

   bool SetOption(const char *name, const char *value)
   {
      EXPECT_NE(FindSignal(OT_SIG_SET_OPTION), nullptr);
      return hostdispatch::SendOption(&ctx, loaded, name, value);
   }

   PluginContext ctx{};
   PluginRegistration *loaded = nullptr;
};

/* ---- Loading ---------------------------------------------------------------- */

struct ContainerCase {
   const char *name;
   bool loads;
};

class ContainerNameTest : public FrameTest, public ::testing::WithParamInterface<ContainerCase> {};

TEST_P(ContainerNameTest, LoadsOnlyInTheTwoExactContainerNames)
{
   const ContainerCase &c = GetParam();
   EXPECT_EQ(Load(c.name) != nullptr, c.loads) << "container \"" << c.name << "\"";
   EXPECT_TRUE(logLines().empty());
}

INSTANTIATE_TEST_SUITE_P(Frame, ContainerNameTest,
                         ::testing::Values(ContainerCase{ "otsvc", true }, ContainerCase{ "otusr", true },
                                           ContainerCase{ "otsvc2", false },
                                           ContainerCase{ "otusrx", false },
                                           ContainerCase{ "otsv", false }, ContainerCase{ "", false },
                                           ContainerCase{ "OTSVC", false },
                                           ContainerCase{ "otusr ", false }));

TEST_F(FrameTest, RefusesToLoadOutsideAHostedProduct)
{
   standin::setFact("machine", "product", "other");
   EXPECT_EQ(Load("otusr"), nullptr);
   EXPECT_EQ(logLines(), std::vector<std::string>{
                            "ToolsOnLoad: Not loading the tesselUsability plugin because the VM is "
                            "not running in a hosted product." });
}

TEST_F(FrameTest, LoadsWhenTheHypervisorCheckFails)
{
   standin::setFact("machine", "product", "none");
   EXPECT_NE(Load("otusr"), nullptr);
}

TEST_F(FrameTest, RefusesToLoadWithoutAnRpcChannel)
{
   EXPECT_EQ(Load("otsvc", 1, false), nullptr);
   EXPECT_TRUE(logLines().empty());
}

TEST_F(FrameTest, LeavesComAloneWhenTheHostInitialisedIt)
{
   ASSERT_NE(Load("otusr", 1), nullptr);
   EXPECT_FALSE(Called("CoInitializeEx"));
   EXPECT_EQ(ctx.comInitialized, 1);
}

TEST_F(FrameTest, InitialisesComAndRecordsItInTheContext)
{
   ASSERT_NE(Load("otsvc", 0), nullptr);
   EXPECT_TRUE(Called("CoInitializeEx"));
   EXPECT_EQ(ctx.comInitialized, 1);
}

TEST_F(FrameTest, RefusesToLoadWhenComCannotBeInitialised)
{
   standin::failCall("CoInitializeEx", 1, (long)0x80004005);
   EXPECT_EQ(Load("otusr", 0), nullptr);
   EXPECT_EQ(ctx.comInitialized, 0);
   EXPECT_EQ(logLines(), (std::vector<std::string>{
                            "COM initialization failed(0x80004005)",
                            "Cannot initialize COM, TESSEL remapping won't be available." }));
}

/* ---- Registrations ------------------------------------------------------------ */

TEST_F(FrameTest, ServiceContainerRegistersItsTwoSignals)
{
   ASSERT_NE(Load("otsvc"), nullptr);
   EXPECT_STREQ(loaded->name, "tesselUsability");
   ASSERT_EQ(loaded->regs->len, 1u);
   EXPECT_EQ(g_array_get_element_size(loaded->regs), 16u);
   const AppRegistration &signals = g_array_index(loaded->regs, AppRegistration, 0);
   EXPECT_EQ(signals.type, 2u);
   EXPECT_EQ(g_array_get_element_size(signals.data), 24u);
   ASSERT_EQ(signals.data->len, 2u);
   EXPECT_STREQ(g_array_index(signals.data, SignalHandler, 0).signame, "tcs_capabilities");
   EXPECT_STREQ(g_array_index(signals.data, SignalHandler, 1).signame, "tcs_set_option");
}

TEST_F(FrameTest, UserContainerRegistersTheCommandThenTheSignals)
{
   ASSERT_NE(Load("otusr"), nullptr);
   ASSERT_EQ(loaded->regs->len, 2u);
   const AppRegistration &rpcs = g_array_index(loaded->regs, AppRegistration, 0);
   EXPECT_EQ(rpcs.type, 1u);
   EXPECT_EQ(g_array_get_element_size(rpcs.data), 48u);
   ASSERT_EQ(rpcs.data->len, 1u);
   const RpcHandler &rpc = g_array_index(rpcs.data, RpcHandler, 0);
   EXPECT_STREQ(rpc.name, "tesselusability.redirectshell");
   EXPECT_NE(rpc.callback, nullptr);
   EXPECT_EQ(rpc.clientData, nullptr);
   EXPECT_EQ(rpc.xdrIn, nullptr);
   EXPECT_EQ(rpc.xdrOut, nullptr);
   EXPECT_EQ(rpc.xdrInSize, nullptr);

   const AppRegistration &signals = g_array_index(loaded->regs, AppRegistration, 1);
   EXPECT_EQ(signals.type, 2u);
   ASSERT_EQ(signals.data->len, 2u);
   EXPECT_STREQ(g_array_index(signals.data, SignalHandler, 0).signame, "tcs_capabilities");
   EXPECT_STREQ(g_array_index(signals.data, SignalHandler, 1).signame, "tcs_set_option");
}

TEST_F(FrameTest, QueuesTheLibraryInitialisationOnceAtHighPriority)
{
   ASSERT_NE(Load("otusr"), nullptr);
   GSource *idle = g_main_context_find_source_by_funcs_user_data(NULL, &g_idle_funcs, NULL);
   ASSERT_NE(idle, nullptr);
   EXPECT_EQ(g_source_get_priority(idle), -100);
   guint id = g_source_get_id(idle);

   g_main_context_iteration(NULL, FALSE);
   EXPECT_EQ(g_main_context_find_source_by_id(NULL, id), nullptr) << "the initialisation ran again";
}

/* ---- Capabilities -------------------------------------------------------------- */

TEST_F(FrameTest, ServiceOffersTheLinkCapability)
{
   ASSERT_NE(Load("otsvc"), nullptr);
   EXPECT_EQ(Capabilities(), std::vector<uint32_t>{ 12 });
}

struct CapabilityCase {
   const char *windows;
   const char *profile;
   std::vector<uint32_t> expected;
};

class UserCapabilityTest : public FrameTest, public ::testing::WithParamInterface<CapabilityCase> {};

TEST_P(UserCapabilityTest, OffersFolderCapabilitiesOnlyWhenRedirectionIsPossible)
{
   const CapabilityCase &c = GetParam();
   standin::setFact("machine", "windows", c.windows);
   standin::setFact("machine", "profile", c.profile);
   ASSERT_NE(Load("otusr"), nullptr);
   EXPECT_EQ(Capabilities(), c.expected) << "Windows " << c.windows << ", " << c.profile << " profile";
}

INSTANTIATE_TEST_SUITE_P(
   Frame, UserCapabilityTest,
   ::testing::Values(CapabilityCase{ "10.0", "local", { 13, 8, 9, 10, 11, 29, 28 } },
                     CapabilityCase{ "6.0", "local", { 13, 8, 9, 10, 11, 29, 28 } },
                     CapabilityCase{ "5.1", "local", { 13, 8, 9, 10, 11, 29 } },
                     CapabilityCase{ "10.0", "roaming", { 13 } },
                     CapabilityCase{ "10.0", "fail", { 13 } }));

TEST_F(FrameTest, PendingRebootHidesTheFolderCapabilities)
{
   standin::regSetString(HKEY_LOCAL_MACHINE, "SOFTWARE\\Ostrel, Inc.\\NeedReboot", "Components",
                         "otvideo;ottessel;otmouse");
   ASSERT_NE(Load("otusr"), nullptr);
   EXPECT_EQ(Capabilities(), std::vector<uint32_t>{ 13 });
}

/* ---- Options ---------------------------------------------------------------------- */

struct OptionCase {
   const char *container;
   const char *name;
   const char *value;
   bool handled;
};

class OptionTest : public FrameTest, public ::testing::WithParamInterface<OptionCase> {};

/* Values that are neither "1" nor "0" exactly ask for nothing; the other
 * container's option is not ours to answer. */
TEST_P(OptionTest, AnswersOnlyItsOwnOptionAndValues)
{
   const OptionCase &c = GetParam();
   ASSERT_NE(Load(c.container), nullptr);
   EXPECT_EQ(SetOption(c.name, c.value), c.handled)
      << c.container << ": " << c.name << "=\"" << c.value << "\"";
   EXPECT_FALSE(standin::regKeyExists(HKEY_CURRENT_USER, "Network\\Z"));
   EXPECT_FALSE(standin::regKeyExists(HKEY_CURRENT_USER,
                                      "Software\\Ostrel, Inc.\\Ostrel Tools\\Tessel Usability"));
}

INSTANTIATE_TEST_SUITE_P(
   Frame, OptionTest,
   ::testing::Values(OptionCase{ "otsvc", "linkRootTesselShare", "1 ", false },
                     OptionCase{ "otsvc", "linkRootTesselShare", "11", false },
                     OptionCase{ "otsvc", "linkRootTesselShare", "", false },
                     OptionCase{ "otsvc", "linkRootTesselShare", "true", false },
                     OptionCase{ "otsvc", "mapRootTesselShare", "1", false },
                     OptionCase{ "otsvc", "linkroottesselshare", "1", false },
                     OptionCase{ "otusr", "mapRootTesselShare", "2", true },
                     OptionCase{ "otusr", "mapRootTesselShare", "1 ", true },
                     OptionCase{ "otusr", "mapRootTesselShare", "00", true },
                     OptionCase{ "otusr", "linkRootTesselShare", "1", false },
                     OptionCase{ "otusr", "mapRootTesselShareX", "1", false }));

TEST_F(FrameTest, LinkOptionMakesAndRemovesTheShortcut)
{
   ASSERT_NE(Load("otsvc"), nullptr);
   const std::string link = dir + "/drive_c/Users/Public/Desktop/Ostrel Shared Folders.lnk";
   EXPECT_TRUE(SetOption("linkRootTesselShare", "1"));
   EXPECT_TRUE(g_file_test(link.c_str(), G_FILE_TEST_EXISTS));
   EXPECT_TRUE(SetOption("linkRootTesselShare", "0"));
   EXPECT_FALSE(g_file_test(link.c_str(), G_FILE_TEST_EXISTS));
}

TEST_F(FrameTest, MapOptionMapsAndUnmapsTheRootLetter)
{
   ASSERT_NE(Load("otusr"), nullptr);
   EXPECT_TRUE(SetOption("mapRootTesselShare", "1"));
   EXPECT_EQ(standin::regGetString(HKEY_CURRENT_USER, "Network\\Z", "RemotePath"),
             std::optional<std::string>("\\\\tessel-host\\Shared Folders"));
   EXPECT_TRUE(SetOption("mapRootTesselShare", "0"));
   EXPECT_FALSE(standin::regKeyExists(HKEY_CURRENT_USER, "Network\\Z"));
}

}  // namespace
