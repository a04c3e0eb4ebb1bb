/*
 * The network drive module on the simulated machine: which letter a mapping
 * takes, what is left of the user's remembered connections, and the exact log
 * lines of every failure.
 */
#include "machineFixture.h"
#include "mapDrive/mapDrive.h"
#include "win32StandIn/standIn.h"

#include <algorithm>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

// Lets googletest show the name of an UnmapResult in a failed check. It stands outside the unnamed
// namespace because googletest finds PrintTo by argument-dependent lookup, which searches the
// namespace of the type being printed.
static void PrintTo(UnmapResult result, std::ostream *os)
{
   // The names are indexed by the numeric value of the result, so they must keep the order of the
   // enumerators, starting at 0. A new enumerator needs an entry here, since nothing checks the
   // index.
   static const char *const names[] = { "Unmapped", "PointsElsewhere", "Failed" };
   *os << names[int(result)];
}

namespace {

const WCHAR Share[] = u"\\\\srv\\share";
const char ShareText[] = "\\\\srv\\share";
const char OtherText[] = "\\\\srv\\other";
/* Remembered, but no connection can be made to it: unavailable after a load. */
const WCHAR Gone[] = u"\\\\gone\\x";
const char GoneText[] = "\\\\gone\\x";

// Preset for the letter out value. As it is no drive letter, finding it unchanged after a call
// proves that the module wrote nothing there.
const WCHAR Untouched = u'?';

using Lines = std::vector<std::string>;

/* What the stand-in's provider reports behind an injected ERROR_EXTENDED_ERROR. */
const char Extended[] =
   "LogExtendedError: LogNetError: extended info: 5 'The stand-in provider refused the request.' 'Tessel Shares'";

class MapDriveTest : public MachineTest {
protected:
   // Makes two remotes reachable before the test body runs. Gone is left out of the list on
   // purpose, which is what makes a mapping to it fail with 67.
   void SetUp() override
   {
      MachineTest::SetUp();
      standin::setFact("network", "reachable", std::string(ShareText) + ";" + OtherText);
   }

   // Writes the registry key and nothing more. The entry turns into a connection of the simulated
   // machine at the next Load, so a test calls this first and Load afterwards.
   static void Remember(const std::string &letter, const std::string &remote)
   {
      standin::regSetString(HKEY_CURRENT_USER, "Network\\" + letter, "RemotePath", remote);
      standin::regSetDword(HKEY_CURRENT_USER, "Network\\" + letter, "ConnectionType", 1);
   }

   // Reads back what the user's profile holds for a letter. An absent entry gives nullopt, while
   // an entry with an empty path gives an empty string; the tests tell the two apart.
   static std::optional<std::string> Remembered(const std::string &letter)
   {
      return standin::regGetString(HKEY_CURRENT_USER, "Network\\" + letter, "RemotePath");
   }

   // Counts the logged calls whose name begins with WNet: rfind with position 0 can match at the
   // very start and nowhere else. Zero therefore means that no function of that family was
   // reached.
   static long NetworkCalls()
   {
      std::vector<std::string> log = standin::callLog();
      return std::count_if(log.begin(), log.end(),
                           [](const std::string &name) { return name.rfind("WNet", 0) == 0; });
   }

   /* Arranged state becomes the machine's state (connections are made at load);
    * faults are injected only after this, on a clean call log. */
   void Load()
   {
      reload();
      // Must follow the reload, whose own calls and log lines would otherwise be counted. The
      // occurrence numbers given to failCall and the CallsTo checks in the tests start from this
      // point.
      standin::resetCalls();
      clearLog();
   }
};

/* ---- Which letter a new mapping takes --------------------------------------------- */

struct LetterChoiceCase {
   // One starting state of the machine: local holds the letters of local drives separated by
   // semicolons, and remembered holds pairs of a letter and its remote name.
   const char *label;
   const char *local;
   std::vector<std::pair<std::string, std::string>> remembered;
   WCHAR expected;   /* 0: no letter is free */
};

class LetterChoiceTest : public MapDriveTest,
                         public ::testing::WithParamInterface<LetterChoiceCase> {};

// Builds the drive state, maps once and compares the letter. The number of WNetAddConnection2W
// calls shows that the letter is chosen before connecting, not found by trying letters in turn.
TEST_P(LetterChoiceTest, TakesTheHighestFreeLetter)
{
   const LetterChoiceCase &c = GetParam();
   standin::setFact("drives", "local", c.local);
   for (const auto &entry : c.remembered) {
      Remember(entry.first, entry.second);
   }
   Load();

   // Both out values start with something a successful mapping would change, so the branch without
   // a free letter can prove that they were left alone.
   WCHAR letter = Untouched;
   bool newlyMapped = false;
   bool mapped = MapDrive_MapToFreeDrive(Share, nullptr, nullptr, &letter, &newlyMapped);

   if (c.expected == 0) {
      EXPECT_FALSE(mapped);
      EXPECT_EQ(letter, Untouched);
      EXPECT_FALSE(newlyMapped);
      EXPECT_EQ(CallsTo("WNetAddConnection2W"), 0) << "no letter is tried";
   } else {
      EXPECT_TRUE(mapped);
      EXPECT_EQ(letter, c.expected) << "got '" << char(letter) << "'";
      EXPECT_TRUE(newlyMapped);
      EXPECT_EQ(Remembered(std::string(1, char(c.expected))), std::optional<std::string>(ShareText));
      EXPECT_EQ(CallsTo("WNetAddConnection2W"), 1);
   }
   // Applies to both outcomes: running out of letters is an ordinary false answer and leaves no
   // log line.
   EXPECT_EQ(logLines(), Lines{});
}

// The search runs down from Z and skips local letters as well as remembered ones, even where the
// remembered remote is unavailable. With C and D local and X, Y and Z remembered, the first letter
// left is W. With A to Y local and Z remembered, nothing is left and the answer is false.
INSTANTIATE_TEST_SUITE_P(
   MapToFreeDrive, LetterChoiceTest,
   ::testing::Values(
      LetterChoiceCase{ "A_to_Y_local", "A;B;C;D;E;F;G;H;I;J;K;L;M;N;O;P;Q;R;S;T;U;V;W;X;Y", {}, u'Z' },
      LetterChoiceCase{ "Z_local", "C;Z", {}, u'Y' },
      LetterChoiceCase{ "Z_remembered", "C", { { "Z", OtherText } }, u'Y' },
      LetterChoiceCase{ "Z_remembered_but_unavailable", "C", { { "Z", GoneText } }, u'Y' },
      LetterChoiceCase{ "X_to_Z_remembered", "C;D", { { "X", OtherText }, { "Y", GoneText }, { "Z", OtherText } },
                        u'W' },
      LetterChoiceCase{ "A_to_Y_local_and_Z_remembered", "A;B;C;D;E;F;G;H;I;J;K;L;M;N;O;P;Q;R;S;T;U;V;W;X;Y",
                        { { "Z", GoneText } }, 0 },
      LetterChoiceCase{ "all_local", "A;B;C;D;E;F;G;H;I;J;K;L;M;N;O;P;Q;R;S;T;U;V;W;X;Y;Z", {}, 0 }),
   [](const ::testing::TestParamInfo<LetterChoiceCase> &info) { return std::string(info.param.label); });

// A failure to connect does not send the search on to Y: there is a single attempt at Z, false is
// returned, and no profile entry is left behind. Otherwise an unreachable share would be tried
// once for each free letter.
TEST_F(MapDriveTest, FailedMappingTriesNoOtherLetter)
{
   WCHAR letter = Untouched;
   bool newlyMapped = false;
   EXPECT_FALSE(MapDrive_MapToFreeDrive(Gone, nullptr, nullptr, &letter, &newlyMapped));
   EXPECT_EQ(letter, Untouched);
   EXPECT_FALSE(newlyMapped);
   EXPECT_EQ(CallsTo("WNetAddConnection2W"), 1);
   EXPECT_EQ(Remembered("Z"), std::nullopt);
   EXPECT_EQ(logLines(), Lines{ "MapDrive_MapDrive: Failed to map drive 'Z': 67" });
}

TEST_F(MapDriveTest, NoDriveMaskIsFalseWithItsLine)
{
   // Without the drive mask the module cannot know which letters are free, so it has to stop
   // before connecting. The function name appears twice in the expected line, once as the prefix
   // of the log line and once in the message itself.
   standin::failCall("GetLogicalDrives", 1);
   WCHAR letter = Untouched;
   bool newlyMapped = false;
   EXPECT_FALSE(MapDrive_MapToFreeDrive(Share, nullptr, nullptr, &letter, &newlyMapped));
   EXPECT_EQ(letter, Untouched);
   EXPECT_EQ(CallsTo("WNetAddConnection2W"), 0);
   EXPECT_EQ(logLines(),
             Lines{ "MapDrive_MapToFreeDrive: MapDrive_MapToFreeDrive: Failed to get free drives." });
}

TEST_F(MapDriveTest, OutValuesMayBeOmitted)
{
   // Both out pointers are null here; the mapping must still be made and remembered at Z.
   EXPECT_TRUE(MapDrive_MapToFreeDrive(Share, nullptr, nullptr, nullptr, nullptr));
   EXPECT_EQ(Remembered("Z"), std::optional<std::string>(ShareText));
}

/* ---- A remote name that is already remembered ------------------------------------- */

struct AlreadyRememberedCase {
   const char *label;
   const char *remembered;
   bool counts;   /* the remembered path is the one asked for */
};

class AlreadyRememberedTest : public MapDriveTest,
                              public ::testing::WithParamInterface<AlreadyRememberedCase> {};

// The remembered path must equal the requested one in full length and in case. On a match the call
// returns true but does not report the existing letter, so a caller must not read the letter
// unless newlyMapped is set.
TEST_P(AlreadyRememberedTest, OnlyTheExactRemoteNameCountsAsMapped)
{
   const AlreadyRememberedCase &c = GetParam();
   Remember("M", c.remembered);
   Load();

   WCHAR letter = Untouched;
   bool newlyMapped = false;
   EXPECT_TRUE(MapDrive_MapToFreeDrive(Share, nullptr, nullptr, &letter, &newlyMapped));
   if (c.counts) {
      EXPECT_EQ(letter, Untouched) << "no letter is reported";
      EXPECT_FALSE(newlyMapped);
      EXPECT_EQ(CallsTo("WNetAddConnection2W"), 0) << "no new connection";
      EXPECT_EQ(Remembered("Z"), std::nullopt);
   } else {
      EXPECT_EQ(letter, u'Z');
      EXPECT_TRUE(newlyMapped);
      EXPECT_EQ(Remembered("Z"), std::optional<std::string>(ShareText));
   }
   // The existing entry at M survives in both branches: a near match is neither replaced nor
   // removed, it just gets a second mapping beside it.
   EXPECT_EQ(Remembered("M"), std::optional<std::string>(c.remembered));
   EXPECT_EQ(logLines(), Lines{});
}

// The longer and the shorter path would be taken for a match by a prefix comparison in one
// direction or the other, and the last one by a comparison that ignores case.
INSTANTIATE_TEST_SUITE_P(
   MapToFreeDrive, AlreadyRememberedTest,
   ::testing::Values(AlreadyRememberedCase{ "same", "\\\\srv\\share", true },
                     AlreadyRememberedCase{ "longer", "\\\\srv\\share\\sub", false },
                     AlreadyRememberedCase{ "shorter", "\\\\srv\\shar", false },
                     AlreadyRememberedCase{ "other_case", "\\\\SRV\\share", false }),
   [](const ::testing::TestParamInfo<AlreadyRememberedCase> &info) {
      return std::string(info.param.label);
   });

/* ---- Enumerating the remembered drives -------------------------------------------- */

TEST_F(MapDriveTest, EnumerationReportsTheMatchAndEveryRememberedLetter)
{
   // The share sits between two other letters, so the enumeration has to go on after the match for
   // the mask to be complete.
   Remember("K", OtherText);
   Remember("Y", ShareText);
   Remember("Q", GoneText);
   Load();

   DWORD mask = 1u << 2;   /* the caller's bits stay */
   EXPECT_TRUE(MapDriveEnumerateNetworkDrives(Share, &mask));
   // Bit n stands for the letter n places after A: K is bit 10, Q is bit 16 and Y is bit 24. Bit 2
   // was set by the caller, which shows that the function adds to the mask and does not overwrite
   // it.
   EXPECT_EQ(mask, (1u << 2) | (1u << ('K' - 'A')) | (1u << ('Q' - 'A')) | (1u << ('Y' - 'A')));
   // A mere prefix of a remembered name is no match, and the mask may be null. The next call shows
   // that a null remote name simply matches nothing.
   EXPECT_FALSE(MapDriveEnumerateNetworkDrives(u"\\\\srv", nullptr));
   EXPECT_FALSE(MapDriveEnumerateNetworkDrives(nullptr, nullptr));
   EXPECT_EQ(logLines(), Lines{});
}

/* A remembered key with an empty path comes back without a remote name. */
TEST_F(MapDriveTest, RememberedEntryWithoutRemoteNameStillHoldsItsLetter)
{
   // The entry has a letter but no name to compare with. It must not stop the enumeration or count
   // as the share, yet Z has to be treated as taken, so the mapping goes to Y.
   Remember("Z", "");
   Load();

   WCHAR letter = Untouched;
   bool newlyMapped = false;
   EXPECT_TRUE(MapDrive_MapToFreeDrive(Share, nullptr, nullptr, &letter, &newlyMapped));
   EXPECT_EQ(letter, u'Y');
   EXPECT_TRUE(newlyMapped);
   EXPECT_EQ(Remembered("Z"), std::optional<std::string>(""));
   EXPECT_EQ(logLines(), Lines{});
}

/* ---- Remote names longer than the enumeration buffer ---------------------------- */

/* A remote name of n characters under the share, in UTF-16 about 2n bytes. */
std::string LongRemote(size_t characters)
{
   // The prefix adds 12 characters, so 1460 gives a name of 1472 characters or 2944 bytes, which
   // no longer fits 3000 once the rest of the entry is added. Because it starts with the other
   // remote, it can never be mistaken for Share.
   return std::string(OtherText) + "\\" + std::string(characters, 'n');
}

struct LongNameCase {
   const char *label;
   std::vector<std::pair<std::string, size_t>> remembered;   /* letter, characters of its name */
   std::string shareLetter;                                  /* where Share is remembered */
   bool found;
   std::vector<std::string> letters;                         /* in the mask afterwards */
   Lines lines;
};

// Keeps failure output short: without it googletest would print the raw bytes of the structure.
void PrintTo(const LongNameCase &c, std::ostream *out) { *out << c.label; }

class LongNameTest : public MapDriveTest, public ::testing::WithParamInterface<LongNameCase> {};

/* An entry that does not fit the first buffer is read again in one of the
 * size the provider asks for, so the letters behind it are still seen. */
TEST_P(LongNameTest, EveryLetterBehindALongNameIsStillSeen)
{
   const LongNameCase &c = GetParam();
   for (const auto &entry : c.remembered) {
      Remember(entry.first, LongRemote(entry.second));
   }
   // Depending on the case, the share's letter lies before or behind the long names, which decides
   // whether a broken-off enumeration has already seen it.
   Remember(c.shareLetter, ShareText);
   Load();

   DWORD mask = 0;
   EXPECT_EQ(MapDriveEnumerateNetworkDrives(Share, &mask), c.found);
   DWORD expected = 0;
   for (const std::string &letter : c.letters) {
      // Turns a letter into its mask bit, for example E into 1 shifted by 4, the same layout the
      // function uses.
      expected |= 1u << (letter[0] - 'A');
   }
   EXPECT_EQ(mask, expected);
   // Reading an entry again with a larger buffer must not leak or doubly close the handle. One
   // close is expected whether the enumeration runs to its end or stops at an error.
   EXPECT_EQ(CallsTo("WNetCloseEnum"), 1);
   EXPECT_EQ(logLines(), c.lines);
}

// The cases rely on entries coming back in letter order. A name of 30000 characters needs about
// 60000 bytes and is still read; one of 40000 needs about 80000 and ends the enumeration with 234,
// ERROR_MORE_DATA. The growing list mixes rising and falling sizes, so the buffer has to grow
// several times and still serve short entries afterwards.
INSTANTIATE_TEST_SUITE_P(
   Enumerate, LongNameTest,
   ::testing::Values(
      /* About 1,450 characters no longer fit 3000 bytes. */
      LongNameCase{ "one_just_too_long", { { "E", 1460 } }, "Z", true, { "E", "Z" }, {} },
      LongNameCase{ "one_far_too_long", { { "E", 20000 } }, "Z", true, { "E", "Z" }, {} },
      LongNameCase{ "many_growing",
                    { { "E", 1000 }, { "F", 1500 }, { "G", 3000 }, { "H", 2000 }, { "J", 9000 },
                      { "K", 100 }, { "L", 16000 }, { "M", 1460 }, { "N", 30000 }, { "P", 5 } },
                    "Y", true, { "E", "F", "G", "H", "J", "K", "L", "M", "N", "P", "Y" }, {} },
      LongNameCase{ "share_after_a_long_one_first", { { "A", 4000 } }, "B", true, { "A", "B" }, {} },
      /* Past 64 KiB the entry is not read: the enumeration ends there, with
       * what was found before it. */
      LongNameCase{ "beyond_the_limit_after_the_share", { { "M", 40000 } }, "E", true, { "E" },
                    { "MapDriveEnumerateNetworkDrives: Enumeration failed with 234 1" } },
      LongNameCase{ "beyond_the_limit_before_the_share", { { "E", 40000 } }, "M", false, {},
                    { "MapDriveEnumerateNetworkDrives: Enumeration failed with 234 1" } }),
   [](const ::testing::TestParamInfo<LongNameCase> &info) { return std::string(info.param.label); });

/* Once mapped, a second map finds the connection behind the long name: it
 * neither takes the next letter nor reports a new one. */
TEST_F(MapDriveTest, MappingAgainBehindALongNameFindsTheFirstMapping)
{
   Remember("E", LongRemote(1460));
   Load();

   WCHAR letter = Untouched;
   bool newlyMapped = false;
   // Fatal on failure, because the repeats below mean something only if a first mapping exists.
   ASSERT_TRUE(MapDrive_MapToFreeDrive(Share, nullptr, nullptr, &letter, &newlyMapped));
   EXPECT_EQ(letter, u'Z');

   // Two repeats, as a missed match would take Y the first time and X the second. The checks after
   // the loop look at exactly those letters and at the total of one connection attempt.
   for (int again = 0; again < 2; again++) {
      letter = Untouched;
      newlyMapped = false;
      EXPECT_TRUE(MapDrive_MapToFreeDrive(Share, nullptr, nullptr, &letter, &newlyMapped));
      EXPECT_EQ(letter, Untouched) << "got '" << char(letter) << "'";
      EXPECT_FALSE(newlyMapped);
   }
   EXPECT_EQ(CallsTo("WNetAddConnection2W"), 1);
   EXPECT_EQ(Remembered("Y"), std::nullopt);
   EXPECT_EQ(Remembered("X"), std::nullopt);
   EXPECT_EQ(logLines(), Lines{});
}

// One injected failure during the enumeration, with the answer, mask and log lines that must
// remain.
struct EnumErrorCase {
   const char *label;
   int failingRound;   /* which WNetEnumResourceW call fails */
   long error;
   bool found;
   DWORD mask;
   Lines lines;
};

class EnumErrorTest : public MapDriveTest, public ::testing::WithParamInterface<EnumErrorCase> {};

TEST_P(EnumErrorTest, EndsTheEnumerationWithWhatWasFoundBefore)
{
   const EnumErrorCase &c = GetParam();
   Remember("Y", ShareText);
   Load();
   // Injected after Load, so the round is counted within the call under test. Round 1 would
   // deliver the entry for Y; round 2 is the one that would report the end of the list.
   standin::failCall("WNetEnumResourceW", c.failingRound, c.error);

   DWORD mask = 0;
   EXPECT_EQ(MapDriveEnumerateNetworkDrives(Share, &mask), c.found);
   EXPECT_EQ(mask, c.mask);
   // The number of calls equals the failing round, so the error was the last thing the module
   // asked for. The handle must still be closed.
   EXPECT_EQ(CallsTo("WNetEnumResourceW"), c.failingRound) << "nothing is retried";
   EXPECT_EQ(CallsTo("WNetCloseEnum"), 1);
   EXPECT_EQ(logLines(), c.lines);
}

// A failure in round 1 leaves the mask at 0 and the share unfound. In round 2 the entry for Y has
// already been read, so the answer stays true with bit 24 set. The extended error, 1208, adds a
// second line with the provider's own text; 1222 does not.
INSTANTIATE_TEST_SUITE_P(
   Enumerate, EnumErrorTest,
   ::testing::Values(
      EnumErrorCase{ "first_round_extended", 1, ERROR_EXTENDED_ERROR, false, 0,
                     { "MapDriveEnumerateNetworkDrives: Enumeration failed with 1208 1",
                       Extended } },
      EnumErrorCase{ "after_the_match_extended", 2, ERROR_EXTENDED_ERROR, true, 1u << ('Y' - 'A'),
                     { "MapDriveEnumerateNetworkDrives: Enumeration failed with 1208 1",
                       Extended } },
      EnumErrorCase{ "after_the_match_plain", 2, ERROR_NO_NETWORK, true, 1u << ('Y' - 'A'),
                     { "MapDriveEnumerateNetworkDrives: Enumeration failed with 1222 1" } },
      /* Without a larger size to ask for, more data is an error like any other. */
      EnumErrorCase{ "more_data_without_a_size", 1, ERROR_MORE_DATA, false, 0,
                     { "MapDriveEnumerateNetworkDrives: Enumeration failed with 234 1" } }),
   [](const ::testing::TestParamInfo<EnumErrorCase> &info) { return std::string(info.param.label); });

struct OpenErrorCase {
   const char *label;
   long error;
   Lines lines;
};

class OpenErrorTest : public MapDriveTest, public ::testing::WithParamInterface<OpenErrorCase> {};

// When the enumeration cannot even be opened, no entry is asked for and nothing is closed, since
// the handle was never filled in. The mask keeps the caller's value.
TEST_P(OpenErrorTest, IsFalseWithItsLines)
{
   const OpenErrorCase &c = GetParam();
   Remember("Y", ShareText);
   Load();
   standin::failCall("WNetOpenEnumW", 1, c.error);

   DWORD mask = 0;
   EXPECT_FALSE(MapDriveEnumerateNetworkDrives(Share, &mask));
   EXPECT_EQ(mask, 0u);
   EXPECT_EQ(CallsTo("WNetEnumResourceW"), 0);
   EXPECT_EQ(CallsTo("WNetCloseEnum"), 0) << "there is no handle to close";
   EXPECT_EQ(logLines(), c.lines);
}

INSTANTIATE_TEST_SUITE_P(
   Enumerate, OpenErrorTest,
   ::testing::Values(
      OpenErrorCase{ "plain", ERROR_NO_NETWORK,
                     { "MapDriveEnumerateNetworkDrives: Failed to enumerate drives: 1222" } },
      OpenErrorCase{ "extended", ERROR_EXTENDED_ERROR,
                     { "MapDriveEnumerateNetworkDrives: Failed to enumerate drives: 1208", Extended } }),
   [](const ::testing::TestParamInfo<OpenErrorCase> &info) { return std::string(info.param.label); });

/* A map whose look at the remembered connections stops early maps nothing:
 * the remote name may already have a letter, and the letter it would take
 * may be one the user remembers. */
struct UnfinishedLookCase {
   // api and occurrence pick the call that fails, and rememberedAtY decides whether the first look
   // finds the share or goes on to the second.
   const char *label;
   std::string rememberedAtY;
   const char *api;
   int occurrence;
};

class UnfinishedLookTest : public MapDriveTest,
                           public ::testing::WithParamInterface<UnfinishedLookCase> {};

// False is the required answer even though Z is free. Treating an unfinished look as an empty one
// would give the share a second letter or take one the user has remembered.
TEST_P(UnfinishedLookTest, MapsNoSecondLetter)
{
   const UnfinishedLookCase &c = GetParam();
   Remember("Y", c.rememberedAtY);
   Load();
   standin::failCall(c.api, c.occurrence, ERROR_NO_NETWORK);

   WCHAR letter = Untouched;
   bool newlyMapped = false;
   EXPECT_FALSE(MapDrive_MapToFreeDrive(Share, nullptr, nullptr, &letter, &newlyMapped));
   EXPECT_EQ(letter, Untouched);
   EXPECT_FALSE(newlyMapped);
   EXPECT_EQ(CallsTo("WNetAddConnection2W"), 0);
   EXPECT_EQ(Remembered("Z"), std::nullopt);
}

// Mapping enumerates twice, first for the remote name and then for the taken letters. With another
// remote at Y, the first pass uses two WNetEnumResourceW calls, one for the entry and one for the
// end of the list, so the third call is the first entry of the second pass. The second
// WNetOpenEnumW likewise opens that pass.
INSTANTIATE_TEST_SUITE_P(
   MapToFreeDrive, UnfinishedLookTest,
   ::testing::Values(
      UnfinishedLookCase{"name_already_mapped_open_fails", ShareText, "WNetOpenEnumW", 1},
      UnfinishedLookCase{"name_already_mapped_entry_fails", ShareText, "WNetEnumResourceW", 1},
      UnfinishedLookCase{"letters_cannot_be_listed", "\\\\user-nas\\Backup", "WNetOpenEnumW", 2},
      UnfinishedLookCase{"letter_entry_fails", "\\\\user-nas\\Backup", "WNetEnumResourceW", 3}),
   [](const ::testing::TestParamInfo<UnfinishedLookCase> &info) {
      return std::string(info.param.label);
   });

/* ---- Mapping one letter ----------------------------------------------------------- */

TEST_F(MapDriveTest, LetterInUseIsRefusedWithItsLine)
{
   // C is a local drive here, so the refusal has to come from the module's own check of the
   // letter, as its log text shows.
   standin::setFact("drives", "local", "C;D");
   EXPECT_FALSE(MapDrive_MapDrive(u'C', Share, nullptr, nullptr));
   EXPECT_EQ(logLines(), Lines{ "MapDrive_MapDrive: Failed to map drive 'C': drive already in use" });
}

TEST_F(MapDriveTest, LowerCaseLetterIsMapped)
{
   EXPECT_TRUE(MapDrive_MapDrive(u'y', Share, nullptr, nullptr));
   // The profile entry is found under the upper-case letter although the call was given a
   // lower-case one.
   EXPECT_EQ(Remembered("Y"), std::optional<std::string>(ShareText));
   EXPECT_EQ(logLines(), Lines{});
}

struct AddFailureCase {
   const char *label;
   long injected;   /* 0: the remote cannot be reached */
   Lines lines;
};

class AddFailureTest : public MapDriveTest, public ::testing::WithParamInterface<AddFailureCase> {};

TEST_P(AddFailureTest, IsFalseWithItsLines)
{
   const AddFailureCase &c = GetParam();
   const WCHAR *remote = Gone;
   if (c.injected != 0) {
      remote = Share;
      standin::failCall("WNetAddConnection2W", 1, c.injected);
   }
   EXPECT_FALSE(MapDrive_MapDrive(u'Z', remote, nullptr, nullptr));
   EXPECT_EQ(Remembered("Z"), std::nullopt);
   EXPECT_EQ(logLines(), c.lines);
}

// The number at the end of the line is the error from the connection call: 67 for the unreachable
// remote, 5 for access denied. 1208 again brings the provider's text as a second line.
INSTANTIATE_TEST_SUITE_P(
   MapDrive, AddFailureTest,
   ::testing::Values(
      AddFailureCase{ "unreachable", 0, { "MapDrive_MapDrive: Failed to map drive 'Z': 67" } },
      AddFailureCase{ "access_denied", ERROR_ACCESS_DENIED, { "MapDrive_MapDrive: Failed to map drive 'Z': 5" } },
      AddFailureCase{ "extended", ERROR_EXTENDED_ERROR,
                      { "MapDrive_MapDrive: Failed to map drive 'Z': 1208", Extended } }),
   [](const ::testing::TestParamInfo<AddFailureCase> &info) { return std::string(info.param.label); });

/* The password goes to the network provider and nowhere else. */
TEST_F(MapDriveTest, PasswordIsNeitherLoggedNorWritten)
{
   const WCHAR password[] = u"s3cret-pw";
   const std::string passwordText = "s3cret-pw";
   // The password as little-endian UTF-16, each ASCII character followed by a zero byte. The files
   // are searched for both forms, as a search for the narrow text alone would miss a wide copy.
   std::string passwordUtf16;
   for (char unit : passwordText) {
      passwordUtf16 += unit;
      passwordUtf16 += '\0';
   }

   // Three attempts cover the ways a password could escape: a plain failure, a failure with the
   // provider's extended text, and a success that writes a profile entry.
   EXPECT_FALSE(MapDrive_MapToFreeDrive(Gone, u"alice", password, nullptr, nullptr));
   /* The second connection attempt since the fixture's reset. */
   standin::failCall("WNetAddConnection2W", 2, ERROR_EXTENDED_ERROR);
   EXPECT_FALSE(MapDrive_MapDrive(u'Y', Share, u"alice", password));
   EXPECT_TRUE(MapDrive_MapToFreeDrive(Share, u"alice", password, nullptr, nullptr));
   // Loads the machine again, so the search below also covers what is logged and stored when the
   // remembered connection is made anew.
   reload();

   for (const std::string &line : logLines()) {
      EXPECT_EQ(line.find(passwordText), std::string::npos) << line;
   }
   for (const char *name : { "registry.reg", "machine.ini" }) {
      std::string contents = file(name);
      // An empty or missing file would pass the searches below without proving anything.
      EXPECT_FALSE(contents.empty()) << name;
      EXPECT_EQ(contents.find(passwordText), std::string::npos) << name;
      EXPECT_EQ(contents.find(passwordUtf16), std::string::npos) << name;
   }
}

/* ---- Letters that are not letters ------------------------------------------------- */

enum class LetterCall { MapDrive, UnmapWithUncPath, Unmap };

struct BadLetterCase {
   const char *label;
   WCHAR letter;
};

class BadLetterTest
   : public MapDriveTest,
     public ::testing::WithParamInterface<std::tuple<BadLetterCase, LetterCall>> {};

// Runs each bad letter through the three entry points and expects the refusal line of the one
// called. Refusal must come first, so the call log may not hold a single WNet call.
TEST_P(BadLetterTest, IsRefusedBeforeAnyNetworkCall)
{
   WCHAR letter = std::get<0>(GetParam()).letter;
   LetterCall call = std::get<1>(GetParam());
   // A is remembered as bait: 0x141 cut to a byte is 0x41, the letter A, and an unmap that read it
   // so would remove this entry.
   Remember("A", ShareText);
   Load();

   // Starts as true so that a LetterCall without a case in the switch fails the test instead of
   // passing it.
   bool result = true;
   std::string line;
   switch (call) {
   case LetterCall::MapDrive:
      result = MapDrive_MapDrive(letter, Share, nullptr, nullptr);
      line = "MapDrive_MapDrive: invalid drive letter specified";
      break;
   case LetterCall::UnmapWithUncPath:
      // This call has a three-way result; anything but Failed becomes true, so PointsElsewhere
      // would not pass as a refusal.
      result = MapDrive_UnmapDriveWithUncPath(letter, true, false, Share) != UnmapResult::Failed;
      line = "MapDrive_UnmapDriveWithUncPath: invalid drive letter specified";
      break;
   case LetterCall::Unmap:
      result = MapDrive_UnmapDrive(letter, true, false);
      line = "MapDrive_UnmapDrive: invalid drive letter specified";
      break;
   }
   EXPECT_FALSE(result);
   EXPECT_EQ(NetworkCalls(), 0);
   EXPECT_EQ(Remembered("A"), std::optional<std::string>(ShareText));
   EXPECT_EQ(logLines(), Lines{ line });
}

std::string BadLetterName(const ::testing::TestParamInfo<std::tuple<BadLetterCase, LetterCall>> &info)
{
   // Indexed by the value of LetterCall, so the order must match that enumeration, or the tests
   // run under the wrong names.
   static const char *const calls[] = { "MapDrive", "UnmapWithUncPath", "Unmap" };
   return std::string(calls[int(std::get<1>(info.param))]) + "_" + std::get<0>(info.param).label;
}

// Eight letters with three calls give 24 tests. The first four are the direct neighbours of the
// two letter ranges, catching a bound that is off by one. 0xFF5A cut to a byte is 0x5A, the letter
// Z, so it too checks that the full UTF-16 unit is tested.
INSTANTIATE_TEST_SUITE_P(
   AllCalls, BadLetterTest,
   ::testing::Combine(
      ::testing::Values(BadLetterCase{ "before_A", u'@' }, BadLetterCase{ "after_Z", u'[' },
                        BadLetterCase{ "before_a", u'`' }, BadLetterCase{ "after_z", u'{' },
                        BadLetterCase{ "digit", u'1' }, BadLetterCase{ "nul", 0 },
                        /* Would read as 'A' once cut to a byte. */
                        BadLetterCase{ "A_plus_256", WCHAR(0x141) },
                        BadLetterCase{ "fullwidth_z", WCHAR(0xFF5A) }),
      ::testing::Values(LetterCall::MapDrive, LetterCall::UnmapWithUncPath, LetterCall::Unmap)),
   BadLetterName);

/* ---- Unmapping a letter that points at a remote name ------------------------------ */

struct UnmapCase {
   // rememberedAfter is what the profile must hold for Y afterwards, with nullopt meaning that the
   // entry is gone.
   const char *label;
   const char *rememberedY;   /* nullptr: Y is not connected */
   const WCHAR *remote;
   bool updateProfile;
   UnmapResult result;
   std::optional<std::string> rememberedAfter;
};

class UnmapTest : public MapDriveTest, public ::testing::WithParamInterface<UnmapCase> {};

// The connection of Y is compared with the remote before anything is cancelled, so a letter the
// user has since pointed elsewhere keeps its connection and entry.
TEST_P(UnmapTest, CancelsOnlyAConnectionToTheRemoteName)
{
   const UnmapCase &c = GetParam();
   if (c.rememberedY != nullptr) {
      Remember("Y", c.rememberedY);
   }
   Load();

   EXPECT_EQ(MapDrive_UnmapDriveWithUncPath(u'Y', c.updateProfile, false, c.remote), c.result);
   EXPECT_EQ(Remembered("Y"), c.rememberedAfter);
   EXPECT_EQ(logLines(), Lines{}) << "none of these answers logs";
}

// A letter without a connection counts as Unmapped, since the wanted state already holds. With
// updateProfile false the entry stays although the result is the same. An unavailable remembered
// connection is compared like a live one, and here too a subfolder or another case is a different
// remote.
INSTANTIATE_TEST_SUITE_P(
   UnmapDriveWithUncPath, UnmapTest,
   ::testing::Values(
      UnmapCase{ "not_connected", nullptr, Share, true, UnmapResult::Unmapped, std::nullopt },
      UnmapCase{ "connected_to_the_remote", ShareText, Share, true, UnmapResult::Unmapped, std::nullopt },
      UnmapCase{ "connected_to_the_remote_profile_kept", ShareText, Share, false, UnmapResult::Unmapped,
                 std::string(ShareText) },
      UnmapCase{ "unavailable_to_the_remote", GoneText, Gone, true, UnmapResult::Unmapped, std::nullopt },
      UnmapCase{ "connected_elsewhere", OtherText, Share, true, UnmapResult::PointsElsewhere, std::string(OtherText) },
      UnmapCase{ "unavailable_elsewhere", GoneText, Share, true, UnmapResult::PointsElsewhere, std::string(GoneText) },
      UnmapCase{ "below_the_remote", "\\\\srv\\share\\sub", Share, true, UnmapResult::PointsElsewhere,
                 std::string("\\\\srv\\share\\sub") },
      UnmapCase{ "other_case", "\\\\SRV\\share", Share, true, UnmapResult::PointsElsewhere, std::string("\\\\SRV\\share") }),
   [](const ::testing::TestParamInfo<UnmapCase> &info) { return std::string(info.param.label); });

TEST_F(MapDriveTest, UnmapWithoutRemoteNameIsRefused)
{
   Remember("Y", ShareText);
   Load();
   // Without a name there is nothing to compare with, so the call must fail before touching the
   // network rather than cancel whatever Y points at.
   EXPECT_EQ(MapDrive_UnmapDriveWithUncPath(u'Y', true, false, nullptr), UnmapResult::Failed);
   EXPECT_EQ(NetworkCalls(), 0);
   EXPECT_EQ(Remembered("Y"), std::optional<std::string>(ShareText));
   EXPECT_EQ(logLines(), Lines{ "MapDrive_UnmapDriveWithUncPath: no remote path specified" });
}

TEST_F(MapDriveTest, UnexpectedConnectionAnswerIsFalseWithoutALine)
{
   Remember("Y", ShareText);
   Load();
   for (long error : { long(ERROR_NO_NETWORK), long(ERROR_MORE_DATA), long(ERROR_BAD_DEVICE) }) {
      // Restarts the call count, so that occurrence 1 means the first query of this round and the
      // check for cancels covers this round alone.
      standin::resetCalls();
      standin::failCall("WNetGetConnectionW", 1, error);
      // If the letter's target cannot be learnt, the answer is Failed and not PointsElsewhere, and
      // nothing is cancelled, because the connection might belong to another remote.
      EXPECT_EQ(MapDrive_UnmapDriveWithUncPath(u'Y', true, false, Share), UnmapResult::Failed)
         << error;
      EXPECT_EQ(CallsTo("WNetCancelConnection2W"), 0) << error;
   }
   EXPECT_EQ(Remembered("Y"), std::optional<std::string>(ShareText));
   EXPECT_EQ(logLines(), Lines{});
}

struct CancelFailureCase {
   const char *label;
   long error;
   Lines lines;
};

class CancelFailureTest : public MapDriveTest,
                          public ::testing::WithParamInterface<CancelFailureCase> {};

// Here the comparison succeeds and the cancel itself fails. The expected lines carry the name of
// MapDrive_UnmapDrive, as the cancel is done there, and the profile entry must survive the
// failure.
TEST_P(CancelFailureTest, IsFalseWithItsLines)
{
   const CancelFailureCase &c = GetParam();
   Remember("Y", ShareText);
   Load();
   standin::failCall("WNetCancelConnection2W", 1, c.error);

   EXPECT_EQ(MapDrive_UnmapDriveWithUncPath(u'Y', true, false, Share), UnmapResult::Failed);
   EXPECT_EQ(Remembered("Y"), std::optional<std::string>(ShareText));
   EXPECT_EQ(logLines(), c.lines);
}

INSTANTIATE_TEST_SUITE_P(
   UnmapDrive, CancelFailureTest,
   ::testing::Values(
      CancelFailureCase{ "open_files", ERROR_OPEN_FILES,
                         { "MapDrive_UnmapDrive: Failed to unmap drive 'Y': 2401" } },
      CancelFailureCase{ "extended", ERROR_EXTENDED_ERROR,
                         { "MapDrive_UnmapDrive: Failed to unmap drive 'Y': 1208", Extended } }),
   [](const ::testing::TestParamInfo<CancelFailureCase> &info) { return std::string(info.param.label); });

TEST_F(MapDriveTest, UnmapOfALetterNotConnectedIsTrue)
{
   EXPECT_TRUE(MapDrive_UnmapDrive(u'Y', true, false));
   // The same answer holds for a lower-case letter and with both flags reversed, so unmapping can
   // be repeated without harm or log lines.
   EXPECT_TRUE(MapDrive_UnmapDrive(u'y', false, true));
   EXPECT_EQ(logLines(), Lines{});
}

TEST_F(MapDriveTest, UnmapCancelsTheConnectionAndItsProfileEntry)
{
   // Mapped in upper case and unmapped in lower case, to show that both calls mean the same
   // letter. The enumeration at the end confirms that neither the remote nor the letter is still
   // known.
   ASSERT_TRUE(MapDrive_MapDrive(u'Y', Share, nullptr, nullptr));
   EXPECT_TRUE(MapDrive_UnmapDrive(u'y', true, false));
   EXPECT_EQ(Remembered("Y"), std::nullopt);
   DWORD mask = 0;
   EXPECT_FALSE(MapDriveEnumerateNetworkDrives(Share, &mask));
   EXPECT_EQ(mask, 0u);
   EXPECT_EQ(logLines(), Lines{});
}

/* ---- The provider's extended error ------------------------------------------------ */

TEST_F(MapDriveTest, OnlyTheExtendedErrorIsAskedFor)
{
   // The list includes success and the code directly after ERROR_EXTENDED_ERROR, so a range check
   // in place of an equality test would be noticed. For these codes the provider has no text to
   // give, and asking would be pointless.
   for (DWORD error : { DWORD(NO_ERROR), DWORD(ERROR_ACCESS_DENIED), DWORD(ERROR_NO_NETWORK),
                        DWORD(ERROR_EXTENDED_ERROR + 1) }) {
      LogExtendedError(error);
   }
   EXPECT_EQ(CallsTo("WNetGetLastErrorW"), 0);
   EXPECT_EQ(logLines(), Lines{});
}

TEST_F(MapDriveTest, ExtendedErrorThatCannotBeReadIsLogged)
{
   // The query for the provider's text fails in turn. Its own error, 87, is logged in place of the
   // text, so the failure still leaves a trace.
   standin::failCall("WNetGetLastErrorW", 1, ERROR_INVALID_PARAMETER);
   LogExtendedError(ERROR_EXTENDED_ERROR);
   EXPECT_EQ(logLines(), Lines{ "LogExtendedError: failed to get extended error: 87" });
}

}  // namespace
