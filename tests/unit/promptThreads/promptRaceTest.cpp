/*
 * The prompt thread and the host's main loop at the same time: the next
 * command arrives while the log-off prompt shows, or just as the user answers
 * it. Whatever the interleaving, the folders the commands name move, at most
 * one prompt shows at a time, and a Cancel silences every later prompt.
 */
#include "windowsFacts.h"
#include "machineFixture.h"
#include "pluginHost.h"

#include "tesselUsability/redirectCommand.h"
#include "tesselUsability/shellFolders.h"
#include "win32StandIn/standIn.h"

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>

namespace {

const std::string kMedia = "\\\\tessel-host\\Shared Folders\\Media";
const char kSilenced[] =
   "DisplayMessageAndLogUserOff: user already canceled log off dialog once in this session.";

/* How often each race is run: enough interleavings for ThreadSanitizer to
 * see both orders of the answer and the next command. */
const int kRounds = 40;

std::string Registered(const char *valueName)
{
   return standin::regGetString(HKEY_CURRENT_USER, winfacts::kUserShellFolders, valueName)
      .value_or("(none)");
}

long Shown()
{
   return std::strtol(standin::fact("prompt", "shown").c_str(), nullptr, 10);
}

bool WaitForShowingBoxes(int count)
{
   for (int i = 0; i < 1000; i++) {
      if (standin::messageBoxesShowing() == count) {
         return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
   }
   return false;
}

class PromptRace : public MachineTest {
protected:
   void SetUp() override
   {
      MachineTest::SetUp();
      TUTestResetLogOffPromptState();
      ASSERT_TRUE(host_.load("otusr"));
   }

   void TearDown() override
   {
      standin::releaseMessageBoxes();
      standin::holdMessageBoxes(false);
      standin::joinThreads();
      host_.unload();
      TUTestResetLogOffPromptState();
      standin::holdMessageBoxes(false);
      MachineTest::TearDown();
   }

   bool HasLine(const std::string &line) const
   {
      std::vector<std::string> lines = logLines();
      return std::find(lines.begin(), lines.end(), line) != lines.end();
   }

   PluginHost host_;
};

TEST_F(PromptRace, ACommandWhileThePromptShowsMovesItsFolderAndAsksNothingMore)
{
   standin::holdMessageBoxes(true);
   RpcReply first = host_.redirectShell("desktop 1 5 Media");
   ASSERT_TRUE(WaitForShowingBoxes(1));

   RpcReply second = host_.redirectShell("documents 1 5 Media");
   RpcReply third = host_.redirectShell("desktop 0");
   EXPECT_EQ(standin::messageBoxesShowing(), 1);

   standin::releaseMessageBoxes();
   standin::joinThreads();
   for (const RpcReply &reply : {first, second, third}) {
      EXPECT_TRUE(reply.success);
      EXPECT_EQ(reply.text, "");
   }
   EXPECT_EQ(Registered("Personal"), kMedia);
   EXPECT_EQ(Registered("Desktop"), "%USERPROFILE%\\Desktop");
   EXPECT_EQ(Shown(), 1);
}

/* References the prompt threads hold on the plug-in's module. */
int PluginModuleReferences()
{
   return standin::moduleReferences(reinterpret_cast<const void *>(&RedirectShellRpcCb));
}

/* A host may unload the plug-in while the prompt shows: the thread keeps the
 * module until it has ended, whatever the user answers, and only one is held
 * however many commands come meanwhile. */
class ModuleHold : public PromptRace, public ::testing::WithParamInterface<const char *> {};

TEST_P(ModuleHold, ThePromptThreadHoldsThePluginUntilItEnds)
{
   standin::setFact("prompt", "answer", GetParam());
   standin::holdMessageBoxes(true);
   EXPECT_EQ(PluginModuleReferences(), 0);
   ASSERT_TRUE(host_.redirectShell("desktop 1 5 Media").success);
   ASSERT_TRUE(WaitForShowingBoxes(1));
   EXPECT_EQ(PluginModuleReferences(), 1);
   ASSERT_TRUE(host_.redirectShell("documents 1 5 Media").success);
   EXPECT_EQ(PluginModuleReferences(), 1);

   standin::releaseMessageBoxes();
   standin::joinThreads();
   EXPECT_EQ(PluginModuleReferences(), 0);
   EXPECT_EQ(Shown(), 1);
}

INSTANTIATE_TEST_SUITE_P(Answers, ModuleHold, ::testing::Values("ok", "cancel", "fail"));

/* The user's answer and the next command, as close together as the test can
 * bring them. */
struct AnswerCase {
   const char *name;
   const char *answer;
   bool silences;   /* later changes ask no more */
};

void PrintTo(const AnswerCase &c, std::ostream *os)
{
   *os << c.name;
}

class AnswerRace : public PromptRace, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(AnswerRace, TheNextCommandNeverStartsASecondPrompt)
{
   const AnswerCase &c = GetParam();
   standin::setFact("prompt", "answer", c.answer);
   for (int round = 0; round < kRounds; round++) {
      SCOPED_TRACE("round " + std::to_string(round));
      TUTestResetLogOffPromptState();
      standin::setFact("prompt", "shown", "0");
      standin::holdMessageBoxes(true);
      const char *there = round % 2 == 0 ? "pictures 1 5 Media" : "pictures 0";
      const char *back = round % 2 == 0 ? "movies 1 5 Media" : "movies 0";

      ASSERT_TRUE(host_.redirectShell(there).success);
      ASSERT_TRUE(WaitForShowingBoxes(1));
      /* The box closes on the prompt thread while the next command runs here. */
      standin::releaseMessageBoxes();
      RpcReply racing = host_.redirectShell(back);
      /* A box the racing command may have opened closes at once. */
      standin::holdMessageBoxes(false);
      standin::joinThreads();

      EXPECT_TRUE(racing.success);
      EXPECT_EQ(Registered("My Video"), round % 2 == 0 ? kMedia : "%USERPROFILE%\\Videos");
      /* The racing command found the prompt up, or answered: either way no
       * second box, except after an OK that left the way open. */
      long shown = Shown();
      EXPECT_TRUE(shown == 1 || (!c.silences && shown == 2)) << shown << " prompts shown";

      clearLog();
      ASSERT_TRUE(host_.redirectShell(round % 2 == 0 ? "desktop 1 5 Media" : "desktop 0").success);
      standin::joinThreads();
      if (c.silences) {
         EXPECT_EQ(Shown(), shown);
         EXPECT_TRUE(HasLine(kSilenced));
      } else {
         EXPECT_EQ(Shown(), shown + 1);
         EXPECT_FALSE(HasLine(kSilenced));
      }
   }
}

INSTANTIATE_TEST_SUITE_P(
   Answers, AnswerRace,
   ::testing::Values(AnswerCase{"CancelSilencesWhateverTheOrder", "cancel", true},
                     AnswerCase{"OkLeavesLaterPromptsPossible", "ok", false}),
   [](const ::testing::TestParamInfo<AnswerCase> &info) { return std::string(info.param.name); });

}  // namespace
