/*
 * A share name long enough that the folder's new location no longer fits the
 * classic folder calls. Such a folder could be set but never read back, so no
 * later redirect or restore could touch it again: the user's own location was
 * out of reach for good. The fuzzer found it; the redirect is now refused.
 */
#include "windowsFacts.h"
#include "machineFixture.h"
#include "pluginHost.h"

#include "tesselUsability/redirectCommand.h"
#include "tesselUsability/shellRedirect.h"
#include "win32StandIn/standIn.h"

#include <algorithm>
#include <string>

namespace {

const std::string kRoot = winfacts::kDefaultRoot;

std::string Repeat(const std::string &piece, size_t count)
{
   std::string text;
   for (size_t i = 0; i < count; i++) {
      text += piece;
   }
   return text;
}

struct Case {
   const char *name;
   const char *tag;
   const char *valueName;
   std::string share;
   bool redirected;   /* the folder moves into the share */
};

/* The root and its separator take 29 of the 260 units, terminator included. */
const Case kCases[] = {
   {"ClassicFolderUpToTheLastUnitMoves", "desktop", "Desktop", Repeat("a", 230), true},
   {"ClassicFolderOneUnitPastIsRefused", "desktop", "Desktop", Repeat("a", 231), false},
   {"UnitsNotCharactersCount", "documents", "Personal", Repeat("\xF0\x9F\x8E\xB5", 116), false},
   {"FarPastIsRefused", "movies", "My Video", Repeat("Home Films ", 40), false},
   {"KnownFolderReadsBackAnyLength", "downloads", "{374DE290-123F-4565-9164-39C4925E467B}",
    Repeat("b", 300), true},
};

void PrintTo(const Case &c, std::ostream *os)
{
   *os << c.name;
}

class LongSharePath : public MachineTest, public ::testing::WithParamInterface<Case> {
protected:
   void SetUp() override
   {
      MachineTest::SetUp();
      TUTestResetLogOffPromptState();
      ASSERT_TRUE(host_.load("otusr"));
   }
   void TearDown() override
   {
      host_.unload();
      TUTestResetLogOffPromptState();
      MachineTest::TearDown();
   }

   std::optional<std::string> Registered(const char *valueName)
   {
      return standin::regGetString(HKEY_CURRENT_USER, winfacts::kUserShellFolders, valueName);
   }

   PluginHost host_;
};

TEST_P(LongSharePath, TheFolderCanAlwaysBeRestored)
{
   const Case &c = GetParam();
   std::optional<std::string> original = Registered(c.valueName);
   ASSERT_TRUE(original);

   std::string length = std::to_string(c.share.size());
   RpcReply reply = host_.redirectShell(std::string(c.tag) + " 1 " + length + " " + c.share);
   standin::joinThreads();
   EXPECT_TRUE(reply.success);
   EXPECT_EQ(reply.text, "");
   std::vector<std::string> lines = logLines();
   std::string tooLong = std::string("TUWin32SetShellRedir: The path for special windows folder ") +
                         c.valueName + " is too long.";
   if (c.redirected) {
      EXPECT_EQ(Registered(c.valueName), kRoot + "\\" + c.share);
      EXPECT_EQ(standin::fact("prompt", "shown"), "1");
      EXPECT_EQ(std::find(lines.begin(), lines.end(), tooLong), lines.end());
   } else {
      EXPECT_EQ(Registered(c.valueName), original);
      EXPECT_EQ(standin::fact("prompt", "shown"), "0");
      EXPECT_NE(std::find(lines.begin(), lines.end(), tooLong), lines.end())
         << "no line \"" << tooLong << "\"";
   }

   reply = host_.redirectShell(std::string(c.tag) + " 0");
   standin::joinThreads();
   EXPECT_TRUE(reply.success);
   EXPECT_EQ(Registered(c.valueName), original);
   EXPECT_EQ(standin::regGetString(HKEY_CURRENT_USER, winfacts::kBackupKey, c.valueName),
             std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(Cases, LongSharePath, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case> &info) {
                            return std::string(info.param.name);
                         });

}  // namespace
