/*
 * The plug-in frame as the host sees it: whether it loads, what it registers,
 * the capabilities it offers and the options it answers.
 */
#include "hostDispatch/hostDispatch.h"
#include "machineFixture.h"
#include "tesselUsabilityPlugin.h"
#include "win32StandIn/standIn.h"

#include <algorithm>
#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

// Loads the plug-in as its host would and checks what comes back. A case sets facts about the
// simulated machine, calls Load, then reads the registrations or sends signals through the host
// dispatch helpers, using the same context for both. Facts and failing calls have to be set before
// the load they are meant to affect. Work queued by a load stays on GLib's default main context
// until a case or the teardown drains it, and the teardown then gives the registrations back. The
// channel below only lends its address: the fixture passes it as a non-null RPC channel and does
// not read its value.
int dummyChannel;

// Two tests compare against this text in full: one counts log lines equal to it, the other adds
// the domain and level in front and a newline behind. A change of wording in the plug-in has to be
// repeated here.
const char kElevatedLine[] =
   "UserSetOptionCb: The user container's token is elevated: the drive letter will not be "
   "visible to Explorer unless linked connections are enabled.";

class FrameTest : public MachineTest {
protected:
   void SetUp() override
   {
      // The base fixture goes first; the drain then clears any source still on the default
      // context, which is shared by the whole process, so that a test sees only what its own load
      // queued.
      MachineTest::SetUp();
      DrainMainContext();
   }

   void TearDown() override
   {
      // The queued initialisation is run while the registrations still exist. The machine itself
      // goes last, because both the initialisation and the shutdown signal may still use it.
      DrainMainContext();
      FreeRegistrations();
      MachineTest::TearDown();
   }

   static void DrainMainContext()
   {
      // Passing FALSE makes each turn return at once, and the loop ends at the first turn that
      // dispatches nothing. Sources added by a callback are therefore run too, but a source that
      // is always ready would keep this from ending.
      while (g_main_context_iteration(NULL, FALSE)) {
      }
   }

   PluginRegistration *Load(const char *container, int comInitialized = 1, bool channel = true)
   {
      // The whole context is replaced, so a flag written by an earlier load does not carry over.
      // The pointer from that earlier load is overwritten as well: a test that wants to load again
      // while holding registrations must call ToolsOnLoad itself with another context.
      ctx = PluginContext{ container, channel ? &dummyChannel : nullptr, comInitialized, nullptr };
      loaded = ToolsOnLoad(&ctx);
      return loaded;
   }

   /* The host owns the arrays once the plug-in has loaded; it says it is
    * shutting down before it lets them go. */
   void FreeRegistrations()
   {
      hostdispatch::SendShutdown(&ctx, loaded);
      hostdispatch::ReleaseRegistrations(loaded);
      // Clearing the pointer lets a test shut the plug-in down itself: the teardown then passes
      // null to the helpers instead of arrays that were already released.
      loaded = nullptr;
   }

   const SignalHandler *FindSignal(const char *name)
   {
      // Only the first handler of that name is returned, or null when there is none.
      std::vector<const SignalHandler *> handlers = hostdispatch::SignalHandlers(loaded, name);
      return handlers.empty() ? nullptr : handlers.front();
   }

   std::vector<uint32_t> Capabilities()
   {
      const SignalHandler *handler = FindSignal(OT_SIG_CAPABILITIES);
      EXPECT_NE(handler, nullptr);
      // The registration stores a generic callback, so it is cast back to the capability signature
      // before the call. The array it returns belongs to the caller and is freed below, after the
      // indices have been copied out.
      GArray *caps = reinterpret_cast<CapabilitiesSignalCb>(handler->callback)(nullptr, &ctx, TRUE,
                                                                               handler->clientData);
      std::vector<uint32_t> indices;
      for (guint i = 0; i < caps->len; i++) {
         const Capability &cap = g_array_index(caps, Capability, i);
         // Kind, name and value are the same for each capability offered, so they are checked here
         // once and the tests compare only the indices, in the order in which they were offered.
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
      // A missing handler is reported separately, since the result below would otherwise be a
      // plain false, the same as for an option that the plug-in declined.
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

// Channel and COM flag are good in each case, so the name alone decides. The refused names are
// near misses: one character more, one fewer, other case, a trailing space, or empty. A refusal on
// the name is silent, unlike one for the product.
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
   // Here "none" lets the load go ahead, while "other" in the test above stops it: only a definite
   // answer that names another product refuses, not a check without an answer.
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
   // The code chosen here must show up again in the first log line, which proves that the real
   // result is reported. The context flag must stay 0, or the host would believe that COM is
   // ready.
   standin::failCall("CoInitializeEx", 1, (long)0x80004005);
   EXPECT_EQ(Load("otusr", 0), nullptr);
   EXPECT_EQ(ctx.comInitialized, 0);
   EXPECT_EQ(logLines(), (std::vector<std::string>{
                            "COM initialization failed(0x80004005)",
                            "Cannot initialize COM, TESSEL remapping won't be available." }));
}

/* Each line as the agent's log configuration sees it: domain, level, text. */
class DomainCapture {
public:
   // GLib hands back the handler it replaces, and the destructor puts it back, so a capture lasts
   // exactly as long as its scope. The object's own address is the handler's data, which is why it
   // can be neither copied nor assigned.
   DomainCapture() { previous_ = g_log_set_default_handler(Capture, this); }
   ~DomainCapture() { g_log_set_default_handler(previous_, nullptr); }
   DomainCapture(const DomainCapture &) = delete;
   DomainCapture &operator=(const DomainCapture &) = delete;

   std::vector<std::string> lines;

private:
   static void Capture(const gchar *domain, GLogLevelFlags level, const gchar *message,
                       gpointer data)
   {
      // The level is compared as a whole, so a warning that carries a further flag, such as the
      // fatal one, shows as "other". The message is kept raw: its closing newline is part of what
      // the tests expect.
      const char *levelName = level == G_LOG_LEVEL_DEBUG     ? "debug"
                              : level == G_LOG_LEVEL_WARNING ? "warning"
                                                             : "other";
      static_cast<DomainCapture *>(data)->lines.push_back(
         std::string(domain != nullptr ? domain : "(none)") + " " + levelName + " " + message);
   }

   GLogFunc previous_ = nullptr;
};

/* An agent configures its log by domain: the frame's lines are the plug-in's,
 * save the COM failure, which is the container's. */
TEST_F(FrameTest, FrameLinesCarryThePluginsDomainAndTheComFailureTheContainers)
{
   {
      standin::setFact("machine", "product", "other");
      DomainCapture capture;
      EXPECT_EQ(Load("otusr"), nullptr);
      EXPECT_EQ(capture.lines, std::vector<std::string>{
                                  "tesselUsability debug ToolsOnLoad: Not loading the "
                                  "tesselUsability plugin because the VM is not running in a "
                                  "hosted product.\n"});
      // The product is put back so that the next two loads get past that check and reach the COM
      // and token steps.
      standin::setFact("machine", "product", "hosted");
   }
   {
      standin::failCall("CoInitializeEx", 1, (long)0x80004005);
      DomainCapture capture;
      EXPECT_EQ(Load("otusr", 0), nullptr);
      EXPECT_EQ(capture.lines,
                (std::vector<std::string>{
                   "otusr warning COM initialization failed(0x80004005)\n",
                   "tesselUsability warning Cannot initialize COM, TESSEL remapping won't be "
                   "available.\n"}));
   }
   {
      standin::setFact("machine", "elevation", "full");
      ASSERT_NE(Load("otusr"), nullptr);
      // The initialisation runs before the capture starts, so its lines cannot come first. Only
      // the front line is compared below, as the mapping that follows the warning may log more.
      DrainMainContext();
      DomainCapture capture;
      EXPECT_TRUE(SetOption("mapRootTesselShare", "1"));
      ASSERT_FALSE(capture.lines.empty());
      EXPECT_EQ(capture.lines.front(),
                std::string("tesselUsability warning ") + kElevatedLine + "\n");
   }
}

/* ---- Registrations ------------------------------------------------------------ */

TEST_F(FrameTest, ServiceContainerRegistersItsThreeSignals)
{
   ASSERT_NE(Load("otsvc"), nullptr);
   EXPECT_STREQ(loaded->name, "tesselUsability");
   ASSERT_EQ(loaded->regs->len, 1u);
   // The element sizes pin the layout that plug-in and host must share: 16 bytes for a
   // registration, 24 for a signal handler and, in the user container, 48 for an RPC handler. A
   // field added to one of these structs would fail here.
   EXPECT_EQ(g_array_get_element_size(loaded->regs), 16u);
   const AppRegistration &signals = g_array_index(loaded->regs, AppRegistration, 0);
   EXPECT_EQ(signals.type, 2u);
   EXPECT_EQ(g_array_get_element_size(signals.data), 24u);
   ASSERT_EQ(signals.data->len, 3u);
   EXPECT_STREQ(g_array_index(signals.data, SignalHandler, 0).signame, "tcs_capabilities");
   EXPECT_STREQ(g_array_index(signals.data, SignalHandler, 1).signame, "tcs_set_option");
   EXPECT_STREQ(g_array_index(signals.data, SignalHandler, 2).signame, "tcs_shutdown");
}

/* The host owns the arrays of a load that succeeded. A later load that does
 * not go ahead, for whatever reason, leaves them as they were: freed, the
 * host would free them again; replaced, the host's would leak. */
TEST_F(FrameTest, ALoadThatFailsLeavesWhatAnEarlierLoadHandedTheHost)
{
   ASSERT_NE(Load("otusr"), nullptr);
   PluginRegistration *held = loaded;
   GArray *heldRegs = held->regs;
   // The first load's initialisation is run off now, so that anything pending after a refusal can
   // only have been queued by the refused load.
   DrainMainContext();

   struct Refusal {
      const char *name;
      PluginContext ctx;
      const char *failing; /* a call that fails, or null */
   };
   // Each row spoils one condition and keeps the others good. The COM row needs its flag at 0,
   // because with 1 the plug-in does not call CoInitializeEx and the planned failure would never
   // be met.
   const Refusal refusals[] = {
      {"no RPC channel", {"otusr", nullptr, 1, nullptr}, nullptr},
      {"another container", {"otsvc2", &dummyChannel, 1, nullptr}, nullptr},
      {"COM not initialised", {"otsvc", &dummyChannel, 0, nullptr}, "CoInitializeEx"},
   };
   for (const Refusal &refusal : refusals) {
      SCOPED_TRACE(refusal.name);
      if (refusal.failing != nullptr) {
         standin::failCall(refusal.failing, 1, (long)0x80004005);
      }
      // ToolsOnLoad may write to its context, so it gets a copy of the row. Its result is not
      // stored in the fixture, which still holds the first load's registrations for the teardown
      // to release.
      PluginContext again = refusal.ctx;
      EXPECT_EQ(ToolsOnLoad(&again), nullptr);
      // An unchanged pointer shows that the array was not replaced; its length and the two types
      // show that the contents were not emptied or rebuilt. These are assertions because the lines
      // after them read through the array.
      ASSERT_EQ(held->regs, heldRegs);
      ASSERT_EQ(heldRegs->len, 2u);
      EXPECT_EQ(g_array_index(heldRegs, AppRegistration, 0).type, 1u);
      EXPECT_EQ(g_array_index(heldRegs, AppRegistration, 1).type, 2u);
      EXPECT_FALSE(g_main_context_pending(NULL)) << "a refused load queued the initialisation";
   }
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
   ASSERT_EQ(signals.data->len, 3u);
   EXPECT_STREQ(g_array_index(signals.data, SignalHandler, 0).signame, "tcs_capabilities");
   EXPECT_STREQ(g_array_index(signals.data, SignalHandler, 1).signame, "tcs_set_option");
   EXPECT_STREQ(g_array_index(signals.data, SignalHandler, 2).signame, "tcs_shutdown");
}

TEST_F(FrameTest, QueuesTheLibraryInitialisationOnceAtHighPriority)
{
   ASSERT_NE(Load("otusr"), nullptr);
   // The search matches an idle source whose callback data is null, which is how the plug-in
   // queues its initialisation. The priority of -100 is GLib's G_PRIORITY_HIGH, ahead of default
   // and ordinary idle work.
   GSource *idle = g_main_context_find_source_by_funcs_user_data(NULL, &g_idle_funcs, NULL);
   ASSERT_NE(idle, nullptr);
   EXPECT_EQ(g_source_get_priority(idle), -100);
   // The id is taken before the turn because the source may be destroyed by it. An id that can no
   // longer be found afterwards means the callback asked not to be called again.
   guint id = g_source_get_id(idle);

   g_main_context_iteration(NULL, FALSE);
   EXPECT_EQ(g_main_context_find_source_by_id(NULL, id), nullptr) << "the initialisation ran again";
}

/* ---- The apartment's window messages ------------------------------------------ */

/* Who made the agent's thread an apartment before the load. */
enum class Apartment { none, hostSaidSo, hostSaidNothing };

struct PumpCase {
   const char *name;
   Apartment apartment;
   bool pumped; /* the main loop dispatches the thread's messages */
};

// GoogleTest finds this by argument type and prints the case's name; without it, a failure would
// show the bytes of the struct.
void PrintTo(const PumpCase &c, std::ostream *out) { *out << c.name; }

/* What a thread message posted to the agent's thread met, after one turn of
 * the main loop while the plug-in was loaded and after its shutdown. */
struct PumpSeen {
   bool loaded = false;
   bool takenWhileLoaded = false;
   bool takenAfterShutdown = false;
};

bool PostedMessageTaken()
{
   EXPECT_TRUE(PostThreadMessageW(GetCurrentThreadId(), WM_APP, 1, 2));
   while (g_main_context_iteration(NULL, FALSE)) {
   }
   MSG msg;
   // A message still in the queue means that the main loop did not dispatch it. PM_REMOVE takes it
   // out in that case, so a later call starts from an empty queue and does not mistake the old
   // message for its own.
   bool left = PeekMessageW(&msg, NULL, 0, 0, PM_REMOVE) != FALSE;
   return !left;
}

class PumpTest : public FrameTest, public ::testing::WithParamInterface<PumpCase> {};

/* Each case on a thread of its own: a thread is an apartment once for its life. */
TEST_P(PumpTest, PumpsOnlyAnApartmentThePluginMadeAndStopsAtShutdown)
{
   const PumpCase &c = GetParam();
   PumpSeen seen;
   // The agent's thread only records what it saw, and the verdict is given after the join: a fatal
   // assertion inside the lambda would leave the lambda but not the test.
   std::thread agent([&] {
      MSG msg;
      // Windows creates a thread's message queue at its first message call, and posting to a
      // thread without one fails.
      PeekMessageW(&msg, NULL, 0, 0, PM_NOREMOVE); /* the thread's queue exists */
      if (c.apartment != Apartment::none) {
         EXPECT_EQ(CoInitializeEx(NULL, COINIT_APARTMENTTHREADED), S_OK);
      }
      // For hostSaidNothing the flag is 0 although the thread is already an apartment. The plug-in
      // then has to notice that it did not make the apartment itself, and leave the messages to
      // the host.
      seen.loaded = Load("otusr", c.apartment == Apartment::hostSaidSo ? 1 : 0) != nullptr;
      DrainMainContext();
      seen.takenWhileLoaded = PostedMessageTaken();
      // This sends the shutdown on the agent's own thread, between the two probes. In the pumped
      // case the first message is taken and the second must stay in the queue.
      FreeRegistrations();
      seen.takenAfterShutdown = PostedMessageTaken();
      CoUninitialize();
   });
   agent.join();
   ASSERT_TRUE(seen.loaded);
   EXPECT_EQ(seen.takenWhileLoaded, c.pumped);
   EXPECT_FALSE(seen.takenAfterShutdown) << "the source outlived the shutdown";
   EXPECT_EQ(ctx.comInitialized, 1);
}

INSTANTIATE_TEST_SUITE_P(
   Frame, PumpTest,
   ::testing::Values(PumpCase{"PluginMadeTheApartment", Apartment::none, true},
                     PumpCase{"HostMadeItAndSaidSo", Apartment::hostSaidSo, false},
                     PumpCase{"HostMadeItAndSaidNothing", Apartment::hostSaidNothing, false}),
   [](const ::testing::TestParamInfo<PumpCase> &info) { return std::string(info.param.name); });

/* The source polls the queue: a message from another thread wakes a main
 * loop that waits, as a call from another apartment must. */
TEST_F(FrameTest, AMessageFromAnotherThreadWakesTheWaitingMainLoop)
{
   std::atomic<bool> gaveUp{false};
   bool taken = false;
   std::thread agent([&] {
      MSG msg;
      PeekMessageW(&msg, NULL, 0, 0, PM_NOREMOVE);
      DWORD self = GetCurrentThreadId();
      ASSERT_NE(Load("otusr", 0), nullptr);
      DrainMainContext();
      // The bound ends the blocking turn below if the message wakes nobody, so a broken source
      // fails the test after ten seconds instead of hanging it.
      guint bound = g_timeout_add_seconds(10, [](gpointer flag) -> gboolean {
         static_cast<std::atomic<bool> *>(flag)->store(true);
         return G_SOURCE_REMOVE;
      }, &gaveUp);
      // The post may land before the loop starts to wait or while it waits; either must end the
      // turn. The thread id is captured by value because it names the receiver, not the sender.
      std::thread sender([self] { PostThreadMessageW(self, WM_APP, 0, 0); });
      g_main_context_iteration(NULL, TRUE); /* returns once something was dispatched */
      sender.join();
      taken = PeekMessageW(&msg, NULL, 0, 0, PM_NOREMOVE) == FALSE;
      // Once the timeout has fired it has removed itself, and removing it again by id would make
      // GLib complain. Otherwise it must go now, since it points at a local variable of this test.
      if (!gaveUp) {
         g_source_remove(bound);
      }
      FreeRegistrations();
      CoUninitialize();
   });
   agent.join();
   EXPECT_FALSE(gaveUp) << "the main loop slept until the time bound";
   EXPECT_TRUE(taken);
}

/* ---- The user's token -------------------------------------------------------------- */

struct TokenCase {
   const char *name;
   const char *windows;
   const char *elevation;
   const char *failing; /* a call that fails at load, or null */
   bool warned;
};

void PrintTo(const TokenCase &c, std::ostream *out) { *out << c.name; }

class TokenTest : public FrameTest, public ::testing::WithParamInterface<TokenCase> {};

/* The elevated half of a split token has a logon session of its own, and
 * letters mapped there are not the ones Explorer shows: said, then mapped. */
TEST_P(TokenTest, AnElevatedTokenIsNamedAndTheLetterStillMapped)
{
   const TokenCase &c = GetParam();
   standin::setFact("machine", "windows", c.windows);
   standin::setFact("machine", "elevation", c.elevation);
   if (c.failing != nullptr) {
      // The failure is planned before the load because the token is examined then, not when the
      // option arrives.
      standin::failCall(c.failing);
   }
   ASSERT_NE(Load("otusr"), nullptr);
   DrainMainContext();
   clearLog();
   EXPECT_TRUE(SetOption("mapRootTesselShare", "1"));
   std::vector<std::string> lines = logLines();
   // Lines are counted rather than the whole log compared, as the mapping may log lines of its
   // own. The registry check after it holds for all rows: the warning never replaces the mapping.
   EXPECT_EQ(std::count(lines.begin(), lines.end(), kElevatedLine), c.warned ? 1 : 0);
   EXPECT_EQ(standin::regGetString(HKEY_CURRENT_USER, "Network\\Z", "RemotePath"),
             std::optional<std::string>("\\\\tessel-host\\Shared Folders"));

   clearLog();
   EXPECT_TRUE(SetOption("mapRootTesselShare", "0"));
   lines = logLines();
   EXPECT_EQ(std::count(lines.begin(), lines.end(), kElevatedLine), 0) << "said on unmap";
}

// A warning needs a full elevation on a Windows that has the notion: 10.0 and 6.0 warn, 5.1 does
// not even with "full" set. If the token cannot be opened or read, nothing is claimed about it and
// the letter is mapped without the line.
INSTANTIATE_TEST_SUITE_P(
   Frame, TokenTest,
   ::testing::Values(TokenCase{"ElevatedHalf", "10.0", "full", nullptr, true},
                     TokenCase{"ElevatedHalfOnVista", "6.0", "full", nullptr, true},
                     TokenCase{"FilteredHalf", "10.0", "limited", nullptr, false},
                     TokenCase{"NotSplit", "10.0", "default", nullptr, false},
                     TokenCase{"XpKnowsNoElevation", "5.1", "full", nullptr, false},
                     TokenCase{"TokenNotOpened", "10.0", "full", "OpenProcessToken", false},
                     TokenCase{"ElevationNotRead", "10.0", "full", "GetTokenInformation", false}),
   [](const ::testing::TestParamInfo<TokenCase> &info) { return std::string(info.param.name); });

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
   // Facts are set before the load, and the comparison includes the order. On 5.1 the list merely
   // lacks its last entry, 28; with a roaming profile, or one whose kind cannot be had, just 13
   // remains.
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
   // The value holds several components separated by semicolons, with ottessel in the middle, so
   // comparing the whole value with one name would not find it. Capability 13 is still offered, as
   // with a roaming profile.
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
   // The two containers answer odd values differently. The service declines "1 " for its own
   // option, while the user container reports "2" or "00" as handled and yet does nothing, which
   // the two registry checks below confirm.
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
   // The test takes no turn of the main loop between load and option, so it relies on the option
   // working without the queued initialisation having been drained first.
   EXPECT_TRUE(SetOption("linkRootTesselShare", "1"));
   EXPECT_TRUE(g_file_test(link.c_str(), G_FILE_TEST_EXISTS));
   EXPECT_TRUE(SetOption("linkRootTesselShare", "0"));
   EXPECT_FALSE(g_file_test(link.c_str(), G_FILE_TEST_EXISTS));
}

TEST_F(FrameTest, MapOptionMapsAndUnmapsTheRootLetter)
{
   ASSERT_NE(Load("otusr"), nullptr);
   EXPECT_TRUE(SetOption("mapRootTesselShare", "1"));
   // Windows keeps a user's persistent connections under the Network key, one subkey per letter,
   // so this shows a mapping that would survive a logoff. After the unmap the whole subkey must be
   // gone, not just its path.
   EXPECT_EQ(standin::regGetString(HKEY_CURRENT_USER, "Network\\Z", "RemotePath"),
             std::optional<std::string>("\\\\tessel-host\\Shared Folders"));
   EXPECT_TRUE(SetOption("mapRootTesselShare", "0"));
   EXPECT_FALSE(standin::regKeyExists(HKEY_CURRENT_USER, "Network\\Z"));
}

}  // namespace
