/*
 * The drive letter mapped to the shares root.
 */
#include "windowsFacts.h"
#include "machineFixture.h"
#include "tesselUsability/rootDriveLetter.h"
#include "win32StandIn/standIn.h"

#include <algorithm>
#include <string>
#include <vector>

namespace {


class RootDriveLetterTest : public MachineTest {
protected:
   std::optional<std::string> Remembered(const std::string &letter) const
   {
      return standin::regGetString(HKEY_CURRENT_USER, "Network\\" + letter, "RemotePath");
   }

   std::optional<std::string> MappedLetter() const
   {
      return standin::regGetString(HKEY_CURRENT_USER, winfacts::kPluginKey, "mappedDriveLetter");
   }

   void RememberConnection(const std::string &letter, const std::string &remote)
   {
      standin::regSetString(HKEY_CURRENT_USER, "Network\\" + letter, "RemotePath", remote);
      standin::regSetDword(HKEY_CURRENT_USER, "Network\\" + letter, "ConnectionType", 1);
   }

   void SetMappedLetter(const std::string &letter)
   {
      standin::regSetString(HKEY_CURRENT_USER, winfacts::kPluginKey, "mappedDriveLetter", letter);
   }
};

TEST_F(RootDriveLetterTest, MapsTheHighestFreeLetterAndRemembersLetterAndRoot)
{
   EXPECT_TRUE(TUPlatformMapRootShare());
   EXPECT_EQ(Remembered("Z"), std::optional<std::string>(winfacts::kDefaultRoot));
   DWORD type = 0;
   std::vector<uint8_t> data;
   ASSERT_TRUE(standin::regGetRaw(HKEY_CURRENT_USER, winfacts::kPluginKey, "mappedDriveLetter", &type, &data));
   EXPECT_EQ(type, (DWORD)REG_SZ);
   EXPECT_EQ(data, (std::vector<uint8_t>{ 'Z', 0, 0, 0 })) << "one UTF-16 unit and a terminator";
   EXPECT_EQ(standin::regGetString(HKEY_CURRENT_USER, winfacts::kMruKey, ""), std::optional<std::string>(winfacts::kDefaultRoot));
}

TEST_F(RootDriveLetterTest, RootAlreadyRememberedIsMappedWithoutWritingALetter)
{
   RememberConnection("M", winfacts::kDefaultRoot);
   reload();
   EXPECT_TRUE(TUPlatformMapRootShare());
   EXPECT_EQ(MappedLetter(), std::nullopt);
   EXPECT_FALSE(standin::regKeyExists(HKEY_CURRENT_USER, "Network\\Z"));
   EXPECT_EQ(standin::regGetString(HKEY_CURRENT_USER, winfacts::kMruKey, ""), std::optional<std::string>(winfacts::kDefaultRoot));
}

TEST_F(RootDriveLetterTest, NewDefaultRootFirstDropsTheLetterOfTheOldRoot)
{
   standin::setFact("network", "reachable", std::string(winfacts::kDefaultRoot) + ";\\\\old-host\\Shares");
   standin::regSetString(HKEY_CURRENT_USER, winfacts::kMruKey, "", "\\\\old-host\\Shares");
   RememberConnection("Z", "\\\\old-host\\Shares");
   SetMappedLetter("Z");
   reload();

   EXPECT_TRUE(TUPlatformMapRootShare());
   EXPECT_EQ(Remembered("Z"), std::optional<std::string>(winfacts::kDefaultRoot)) << "Z was freed and taken again";
   EXPECT_EQ(MappedLetter(), std::optional<std::string>("Z"));
   EXPECT_EQ(standin::regGetString(HKEY_CURRENT_USER, winfacts::kMruKey, ""), std::optional<std::string>(winfacts::kDefaultRoot));
}

TEST_F(RootDriveLetterTest, FailedMappingStillRemembersTheRoot)
{
   standin::setFact("network", "reachable", "");
   EXPECT_FALSE(TUPlatformMapRootShare());
   EXPECT_EQ(MappedLetter(), std::nullopt);
   EXPECT_EQ(standin::regGetString(HKEY_CURRENT_USER, winfacts::kMruKey, ""), std::optional<std::string>(winfacts::kDefaultRoot));
}

/* A letter that could not be recorded could never be unmapped, and the next
 * map would take a second one: the new connection is taken back. */
TEST_F(RootDriveLetterTest, LetterThatCannotBeRecordedIsTakenBack)
{
   for (const char *api : {"RegCreateKeyExW", "RegSetValueExW"}) {
      standin::resetCalls();
      clearLog();
      standin::failCall(api, 1);
      EXPECT_FALSE(TUPlatformMapRootShare()) << api;
      EXPECT_EQ(Remembered("Z"), std::nullopt) << api;
      EXPECT_EQ(MappedLetter(), std::nullopt) << api;
      EXPECT_EQ(standin::regGetString(HKEY_CURRENT_USER, winfacts::kPluginKey, "mappedDriveRoot"),
                std::nullopt)
         << api;
      EXPECT_EQ(standin::regGetString(HKEY_CURRENT_USER, winfacts::kMruKey, ""), std::nullopt) << api;
      std::vector<std::string> lines = logLines();
      EXPECT_NE(std::find(lines.begin(), lines.end(),
                          "TUPlatformMapRootShare: Could not write the drive letter to the registry"),
                lines.end())
         << api;
   }
}

/* While the old root's letter cannot be dropped, a map of the new root takes
 * no second letter: the old one would stay ours with nothing naming it. */
TEST_F(RootDriveLetterTest, AnOldLetterThatCannotBeDroppedStopsTheMap)
{
   const std::string other = "\\\\other-host\\Shares";
   standin::setFact("network", "reachable", std::string(winfacts::kDefaultRoot) + ";" + other);
   ASSERT_TRUE(TUPlatformMapRootShare());
   standin::setFact("shares", "default-root", other);
   standin::resetCalls();
   standin::failCall("WNetCancelConnection2W", 1);

   EXPECT_FALSE(TUPlatformMapRootShare());
   EXPECT_EQ(Remembered("Z"), std::optional<std::string>(winfacts::kDefaultRoot));
   EXPECT_EQ(Remembered("Y"), std::nullopt);
   EXPECT_EQ(MappedLetter(), std::optional<std::string>("Z"));

   standin::resetCalls();
   EXPECT_TRUE(TUPlatformMapRootShare()) << "once the old letter can go, the new root is mapped";
   EXPECT_EQ(Remembered("Z"), std::optional<std::string>(other));
   EXPECT_EQ(Remembered("Y"), std::nullopt);
}

/* The root is recorded beside the letter: whatever root is remembered later
 * (a link remembers its own), the letter is known to be ours. */
TEST_F(RootDriveLetterTest, TheLettersRootDecidesWhateverIsRememberedSince)
{
   const std::string other = "\\\\other-host\\Shares";
   standin::setFact("network", "reachable", std::string(winfacts::kDefaultRoot) + ";" + other);
   ASSERT_TRUE(TUPlatformMapRootShare());
   EXPECT_EQ(standin::regGetString(HKEY_CURRENT_USER, winfacts::kPluginKey, "mappedDriveRoot"),
             std::optional<std::string>(winfacts::kDefaultRoot));

   standin::setFact("shares", "default-root", other);
   standin::regSetString(HKEY_CURRENT_USER, winfacts::kMruKey, "", other);
   EXPECT_TRUE(TUPlatformMapRootShare());
   EXPECT_EQ(Remembered("Z"), std::optional<std::string>(other)) << "the old letter was freed first";
   EXPECT_EQ(Remembered("Y"), std::nullopt);
   EXPECT_EQ(MappedLetter(), std::optional<std::string>("Z"));

   standin::regSetString(HKEY_CURRENT_USER, winfacts::kMruKey, "", winfacts::kDefaultRoot);
   EXPECT_TRUE(TUPlatformUnmapRootShare());
   EXPECT_EQ(Remembered("Z"), std::nullopt);
   EXPECT_EQ(MappedLetter(), std::nullopt);
   EXPECT_EQ(standin::regGetString(HKEY_CURRENT_USER, winfacts::kPluginKey, "mappedDriveRoot"),
             std::nullopt);
}

TEST_F(RootDriveLetterTest, MissingDefaultRootStopsTheMapping)
{
   standin::setFact("shares", "default-root", "");
   EXPECT_FALSE(TUPlatformMapRootShare());
   EXPECT_EQ(logLines(), (std::vector<std::string>{
                            "GetSharesDefaultRootPathW: Unable to get TESSEL Default Root Path.",
                            "TUPlatformMapRootShare: Could not get the TESSEL Default Root Path." }));
}

/* One failed look at the letter does not keep it: the unmap looks again. */
TEST_F(RootDriveLetterTest, UnmapLooksAgainAfterAFailedLookAtTheLetter)
{
   ASSERT_TRUE(TUPlatformMapRootShare());
   standin::resetCalls();
   standin::failCall("WNetGetConnectionW", 1, ERROR_NOT_ENOUGH_MEMORY);

   EXPECT_TRUE(TUPlatformUnmapRootShare());
   EXPECT_EQ(Remembered("Z"), std::nullopt);
   EXPECT_EQ(MappedLetter(), std::nullopt);
}

TEST_F(RootDriveLetterTest, UnmapCancelsTheLetterAndDeletesItsValue)
{
   ASSERT_TRUE(TUPlatformMapRootShare());
   EXPECT_TRUE(TUPlatformUnmapRootShare());
   EXPECT_EQ(Remembered("Z"), std::nullopt);
   EXPECT_EQ(MappedLetter(), std::nullopt);
   EXPECT_EQ(standin::regGetString(HKEY_CURRENT_USER, winfacts::kMruKey, ""), std::optional<std::string>(winfacts::kDefaultRoot))
      << "unmapping keeps the remembered root";
}

TEST_F(RootDriveLetterTest, LetterPointingElsewhereIsLeftButItsValueIsDeleted)
{
   standin::setFact("network", "reachable", std::string(winfacts::kDefaultRoot) + ";\\\\other\\share");
   standin::regSetString(HKEY_CURRENT_USER, winfacts::kMruKey, "", winfacts::kDefaultRoot);
   RememberConnection("Y", "\\\\other\\share");
   SetMappedLetter("Y");
   reload();
   EXPECT_FALSE(TUPlatformUnmapRootShare());
   EXPECT_EQ(Remembered("Y"), std::optional<std::string>("\\\\other\\share"));
   EXPECT_EQ(MappedLetter(), std::nullopt);
}

/* An empty remembered root names no connection: the letter mapped to the
 * default root is neither dropped by a map nor orphaned by an unmap. */
TEST_F(RootDriveLetterTest, EmptyRememberedRootCountsAsNone)
{
   ASSERT_TRUE(TUPlatformMapRootShare());
   standin::regSetString(HKEY_CURRENT_USER, winfacts::kMruKey, "", "");
   EXPECT_TRUE(TUPlatformMapRootShare());
   EXPECT_EQ(Remembered("Z"), std::optional<std::string>(winfacts::kDefaultRoot));
   EXPECT_EQ(MappedLetter(), std::optional<std::string>("Z"));

   standin::regSetString(HKEY_CURRENT_USER, winfacts::kMruKey, "", "");
   EXPECT_TRUE(TUPlatformUnmapRootShare());
   EXPECT_EQ(Remembered("Z"), std::nullopt) << "the default root's letter is cancelled";
   EXPECT_EQ(MappedLetter(), std::nullopt);
}

TEST_F(RootDriveLetterTest, LetterNoLongerConnectedIsTrueAndItsValueIsDeleted)
{
   SetMappedLetter("Y");
   EXPECT_TRUE(TUPlatformUnmapRootShare());
   EXPECT_EQ(MappedLetter(), std::nullopt);
}

TEST_F(RootDriveLetterTest, LowerCaseLetterIsAccepted)
{
   ASSERT_TRUE(TUPlatformMapRootShare());
   SetMappedLetter("z");
   EXPECT_TRUE(TUPlatformUnmapRootShare());
   EXPECT_EQ(Remembered("Z"), std::nullopt);
}

struct BadLetterCase {
   const char *label;
   DWORD type;
   std::vector<uint8_t> data;
   const char *logLine;
};

void PrintTo(const BadLetterCase &c, std::ostream *out) { *out << c.label; }

class BadLetterTest : public RootDriveLetterTest, public ::testing::WithParamInterface<BadLetterCase> {};

/* A value that names no letter of ours leaves everything as it is: the drive
 * this plug-in mapped stays mapped, and the value stays for the user to see. */
TEST_P(BadLetterTest, IsRefusedWithItsLogLineAndChangesNothing)
{
   const BadLetterCase &c = GetParam();
   ASSERT_TRUE(TUPlatformMapRootShare());
   ASSERT_EQ(MappedLetter(), std::optional<std::string>("Z"));
   clearLog();
   standin::regSetRaw(HKEY_CURRENT_USER, winfacts::kPluginKey, "mappedDriveLetter", c.type, c.data);

   EXPECT_FALSE(TUPlatformUnmapRootShare());
   if (c.logLine == nullptr) {
      EXPECT_EQ(logLines(), std::vector<std::string>{});
   } else {
      EXPECT_EQ(logLines(), std::vector<std::string>{ c.logLine });
   }
   EXPECT_EQ(Remembered("Z"), std::optional<std::string>(winfacts::kDefaultRoot));
   DWORD type = 0;
   std::vector<uint8_t> data;
   ASSERT_TRUE(standin::regGetRaw(HKEY_CURRENT_USER, winfacts::kPluginKey, "mappedDriveLetter", &type, &data));
   EXPECT_EQ(type, c.type);
   EXPECT_EQ(data, c.data);
}

const char InvalidLetter[] = "TUPlatformUnmapRootShare: invalid drive letter specified";

INSTANTIATE_TEST_SUITE_P(
   RootDriveLetter, BadLetterTest,
   ::testing::Values(
      BadLetterCase{ "dword", REG_DWORD, { 'Z', 0, 0, 0 },
                     "TUPlatformUnmapRootShare: Unexpected type for drive letter in the windows registry." },
      BadLetterCase{ "expand_string", REG_EXPAND_SZ, { 'Z', 0, 0, 0 },
                     "TUPlatformUnmapRootShare: Unexpected type for drive letter in the windows registry." },
      BadLetterCase{ "digit", REG_SZ, { '1', 0, 0, 0 }, InvalidLetter },
      BadLetterCase{ "empty", REG_SZ, { 0, 0 }, InvalidLetter },
      /* These upper-case to I and S, but are no drive letters. */
      BadLetterCase{ "dotless_i", REG_SZ, { 0x31, 0x01, 0, 0 }, InvalidLetter },
      BadLetterCase{ "long_s", REG_SZ, { 0x7F, 0x01, 0, 0 }, InvalidLetter },
      BadLetterCase{ "fullwidth_z", REG_SZ, { 0x5A, 0xFF, 0, 0 }, InvalidLetter },
      BadLetterCase{ "kelvin_sign", REG_SZ, { 0x2A, 0x21, 0, 0 }, InvalidLetter },
      BadLetterCase{ "longer_than_16_units", REG_SZ, std::vector<uint8_t>(40, 'A'), nullptr }),
   [](const ::testing::TestParamInfo<BadLetterCase> &info) { return std::string(info.param.label); });

/* A remembered connection with a remote name too long for the first
 * enumeration buffer must not hide the root's own letter: mapping again keeps
 * the one letter, and unmapping leaves none behind. */
TEST_F(RootDriveLetterTest, MappingAgainBehindALongRemoteNameKeepsOneLetter)
{
   RememberConnection("E", "\\\\other\\" + std::string(1500, 'n'));
   reload();

   for (int map = 0; map < 3; map++) {
      EXPECT_TRUE(TUPlatformMapRootShare()) << map;
      EXPECT_EQ(MappedLetter(), std::optional<std::string>("Z")) << map;
   }
   EXPECT_FALSE(standin::regKeyExists(HKEY_CURRENT_USER, "Network\\Y"));

   EXPECT_TRUE(TUPlatformUnmapRootShare());
   EXPECT_EQ(MappedLetter(), std::nullopt);
   EXPECT_EQ(Remembered("Z"), std::nullopt);
   EXPECT_FALSE(standin::regKeyExists(HKEY_CURRENT_USER, "Network\\X"));
   EXPECT_TRUE(standin::regKeyExists(HKEY_CURRENT_USER, "Network\\E")) << "not ours";
}

TEST_F(RootDriveLetterTest, NoPluginKeyOrNoValueIsFalseWithoutALogLine)
{
   EXPECT_FALSE(TUPlatformUnmapRootShare());
   standin::regSetString(HKEY_CURRENT_USER, winfacts::kPluginKey, "other", "x");
   EXPECT_FALSE(TUPlatformUnmapRootShare());
   EXPECT_TRUE(logLines().empty());
}

/* A recorded root of the wrong type never becomes readable: it is ignored,
 * with its line, and the remembered root names the letter as for a letter
 * from before the root was recorded; map and unmap work again. */
TEST_F(RootDriveLetterTest, ARecordedRootOfTheWrongTypeCountsAsNone)
{
   const std::u16string root = u"\\\\tessel-host\\Shared Folders";
   struct Bad {
      const char *label;
      DWORD type;
      std::vector<uint8_t> data;
   };
   std::vector<uint8_t> expandable(reinterpret_cast<const uint8_t *>(root.c_str()),
                                   reinterpret_cast<const uint8_t *>(root.c_str() + root.size() + 1));
   const Bad bads[] = {
      {"dword", REG_DWORD, {7, 0, 0, 0}},
      {"expand_string", REG_EXPAND_SZ, expandable},
   };
   for (const Bad &bad : bads) {
      SCOPED_TRACE(bad.label);
      standin::regDeleteKey(HKEY_CURRENT_USER, winfacts::kPluginKey);
      standin::regDeleteKey(HKEY_CURRENT_USER, "Network\\Z");
      ASSERT_TRUE(TUPlatformMapRootShare());
      standin::regSetRaw(HKEY_CURRENT_USER, winfacts::kPluginKey, "mappedDriveRoot", bad.type,
                         bad.data);
      clearLog();
      EXPECT_TRUE(TUPlatformMapRootShare());
      EXPECT_FALSE(standin::regKeyExists(HKEY_CURRENT_USER, "Network\\Y")) << "no second letter";
      EXPECT_TRUE(TUPlatformUnmapRootShare());
      EXPECT_EQ(Remembered("Z"), std::nullopt);
      EXPECT_EQ(MappedLetter(), std::nullopt);
      std::vector<std::string> lines = logLines();
      EXPECT_NE(std::find(lines.begin(), lines.end(),
                          "TUPlatformUnmapRootShare: Ignoring the root of the mapped drive letter: "
                          "it is not a text."),
                lines.end());
   }
}

/* The host's root spelled in another case is the same place: the letter
 * that maps it serves, and no second letter is taken. */
TEST_F(RootDriveLetterTest, TheSameRootSpelledOtherwiseKeepsItsLetter)
{
   ASSERT_TRUE(TUPlatformMapRootShare());
   const std::string otherCase = "\\\\TESSEL-HOST\\shared folders";
   standin::setFact("shares", "default-root", otherCase);
   standin::setFact("network", "reachable", std::string(winfacts::kDefaultRoot) + ";" + otherCase);
   EXPECT_TRUE(TUPlatformMapRootShare());
   EXPECT_EQ(Remembered("Z"), std::optional<std::string>(winfacts::kDefaultRoot));
   EXPECT_FALSE(standin::regKeyExists(HKEY_CURRENT_USER, "Network\\Y"));
   EXPECT_EQ(MappedLetter(), std::optional<std::string>("Z"));
   EXPECT_TRUE(TUPlatformUnmapRootShare());
   EXPECT_EQ(Remembered("Z"), std::nullopt);
}

/* A root longer than MAX_PATH can be mapped, so it must be unmapped too. */
TEST_F(RootDriveLetterTest, ARootLongerThanMaxPathIsUnmapped)
{
   const std::string root = "\\\\tessel-host\\" + std::string(300, 's');
   standin::setFact("shares", "default-root", root);
   standin::setFact("network", "reachable", root);
   ASSERT_TRUE(TUPlatformMapRootShare());
   ASSERT_EQ(Remembered("Z"), root);
   EXPECT_TRUE(TUPlatformUnmapRootShare());
   EXPECT_EQ(Remembered("Z"), std::nullopt);
   EXPECT_EQ(MappedLetter(), std::nullopt);
}

/* The letter is recorded before it is connected, so a process that dies in
 * between leaves a record of a letter not connected (which unmap drops),
 * never a connection of the plug-in's that nothing names. */
TEST_F(RootDriveLetterTest, TheLetterIsRecordedBeforeItIsConnected)
{
   standin::resetCalls();
   ASSERT_TRUE(TUPlatformMapRootShare());
   std::vector<std::string> calls = standin::callLog();
   auto connect = std::find(calls.begin(), calls.end(), "WNetAddConnection2W");
   ASSERT_NE(connect, calls.end());
   EXPECT_NE(std::find(calls.begin(), connect, "RegSetValueExW"), connect)
      << "no registry value was written before the connection";

   /* A connection that cannot be made leaves no record behind. */
   ASSERT_TRUE(TUPlatformUnmapRootShare());
   standin::resetCalls();
   standin::failCall("WNetAddConnection2W", 1, ERROR_BAD_NETPATH);
   EXPECT_FALSE(TUPlatformMapRootShare());
   standin::resetCalls();
   EXPECT_EQ(Remembered("Z"), std::nullopt);
   EXPECT_EQ(MappedLetter(), std::nullopt);
   EXPECT_EQ(standin::regGetString(HKEY_CURRENT_USER, winfacts::kPluginKey, "mappedDriveRoot"),
             std::nullopt);

   /* A record left by a process that died before connecting is dropped. */
   SetMappedLetter("Z");
   EXPECT_TRUE(TUPlatformUnmapRootShare());
   EXPECT_EQ(MappedLetter(), std::nullopt);
}

/* A letter recorded without its root (before the root was kept beside it) is
 * named by the remembered root; while that cannot be read, the letter may be
 * the plug-in's: map takes no second one, and unmap keeps it and its record. */
TEST_F(RootDriveLetterTest, AnUnreadableRememberedRootKeepsTheOldLetter)
{
   const std::string oldRoot = "\\\\old-host\\Shares";
   standin::setFact("network", "reachable", std::string(winfacts::kDefaultRoot) + ";" + oldRoot);
   standin::regSetString(HKEY_CURRENT_USER, winfacts::kMruKey, "", oldRoot);
   RememberConnection("Z", oldRoot);
   SetMappedLetter("Z");
   reload();
   standin::denyKeyAccess(HKEY_CURRENT_USER, winfacts::kMruKey);

   EXPECT_FALSE(TUPlatformMapRootShare());
   EXPECT_FALSE(TUPlatformUnmapRootShare());
   standin::allowKeyAccess(HKEY_CURRENT_USER, winfacts::kMruKey);
   EXPECT_EQ(Remembered("Z"), oldRoot);
   EXPECT_FALSE(standin::regKeyExists(HKEY_CURRENT_USER, "Network\\Y")) << "no second letter";
   EXPECT_EQ(MappedLetter(), std::optional<std::string>("Z"));
   std::vector<std::string> lines = logLines();
   EXPECT_NE(std::find(lines.begin(), lines.end(),
                       "TUPlatformUnmapRootShare: Could not read the remembered shares root."),
             lines.end());

   /* Readable again: the old letter goes, the new root gets one. */
   EXPECT_TRUE(TUPlatformMapRootShare());
   EXPECT_EQ(Remembered("Z"), std::optional<std::string>(winfacts::kDefaultRoot));
}

}  // namespace
