/*
 * What every test relies on from the machine fixture: each log line as
 * written, from any domain and level, with one trailing newline removed.
 */
#include "machineFixture.h"
#include "win32StandIn/standIn.h"

#include <glib.h>

namespace {

class FixtureTest : public MachineTest {};

TEST_F(FixtureTest, CapturesEveryLogLineOnceWithoutItsTrailingNewline)
{
   g_log("tesselUsability", G_LOG_LEVEL_DEBUG, "%s: one\n", "Caller");
   g_log("otSupport", G_LOG_LEVEL_WARNING, "two");
   g_log(nullptr, G_LOG_LEVEL_MESSAGE, "three\n\n");
   EXPECT_EQ(logLines(), (std::vector<std::string>{"Caller: one", "two", "three\n"}));
   clearLog();
   EXPECT_TRUE(logLines().empty());
}

TEST_F(FixtureTest, StartsOnAFreshDefaultMachineInItsOwnDirectory)
{
   EXPECT_EQ(standin::machineDir(), dir);
   EXPECT_EQ(standin::callCount(), 0);
   EXPECT_NE(file("machine.ini").find("[machine]"), std::string::npos);
   standin::regSetString(HKEY_CURRENT_USER, "Software\\Tessel Test", "Left", "by this test");
   reload();
   EXPECT_EQ(standin::regGetString(HKEY_CURRENT_USER, "Software\\Tessel Test", "Left"),
             "by this test");
}

}  // namespace
