/*
 * The scenario reader: what a well-written file becomes, and each way a file
 * is refused, with the line to blame, before anything of it runs.
 */
#include "kitScenario.h"
#include "kitText.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// MEDIA is written in terms of ROOT, so a place may refer to another place. The table goes
// straight into ParseScenario, never through ParsePlaces, which means the nested name has to be
// resolved while a scenario's fields are read.
const kit::Places kPlaces = {
   {"ROOT", "\\\\tessel-host\\Shared Folders"},
   {"USF", "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders"},
   {"MEDIA", "${ROOT}\\Media"},
   {"USERPROFILE", "C:\\Users\\user"},
};
// Maps a departure's ID to the reason for it. With shared-hive as the sole entry, a "departs on
// wine" line naming another ID, such as stale-one below, is refused.
const kit::Departures kDepartures = {{"shared-hive", "Wine runs both containers as one user."}};

kit::Scenario Parse(const std::string &text, kit::FileError *error)
{
   kit::Scenario scenario;
   EXPECT_TRUE(kit::ParseScenario("/kit/link-made.scenario", text, kPlaces, kDepartures,
                                  kit::kStandIn, &scenario, error))
      << error->text();
   return scenario;
}

// One text covers the whole grammar: a comment, head lines, a blank line, then six steps, two of
// them under a condition or a departure. The checks below depend on the order and line numbers of
// this text, so a line added in the middle shifts them.
TEST(KitParse, ReadsHeadStepsConditionsAndPlaces)
{
   kit::FileError error;
   kit::Scenario scenario =
      Parse("# a comment\n"
            "about | the link is made\n"
            "runs on | stand-in | wine\n"
            "machine | provider | no\n"
            "machine | default root | \"\"\n"
            "machine | display | yes\n"
            "\n"
            "run | otsvc | option | linkRootTesselShare | 1\n"
            "with | message | sharedfolders.name | \" Dossiers partagés \"\n"
            "prints | option linkRootTesselShare=1: handled\n"
            "   only on wine stand-in:  value | ${USF} | Personal | REG_EXPAND_SZ | ${MEDIA}\n"
            "departs on wine shared-hive: no value | HKCU\\X | MRU RootShare\n"
            "file | ${USERPROFILE}\\a b\\c.txt | \"\"\n",
            &error);
   // The name isn't written in the text: it is the file name in the path Parse passes, without its
   // directory and .scenario.
   EXPECT_EQ(scenario.name, "link-made");
   EXPECT_EQ(scenario.about, "the link is made");
   EXPECT_EQ(scenario.runsOn, unsigned(kit::kStandIn | kit::kWine));
   EXPECT_FALSE(scenario.machine.provider);
   // No line mentions the network key, so this is the default. A machine has one unless the head
   // says no.
   EXPECT_TRUE(scenario.machine.networkKey);
   // A default root written as "" is present but empty, which differs from one never written. The
   // optional keeps the two apart; product, which the head leaves out, has no value at all.
   ASSERT_TRUE(scenario.machine.defaultRoot.has_value());
   EXPECT_EQ(*scenario.machine.defaultRoot, "");
   EXPECT_EQ(scenario.machine.display, std::optional<bool>(true));
   EXPECT_FALSE(scenario.machine.product.has_value());
   // Head lines make no steps, while "with" and "prints" each make one of their own beside their
   // run. Later checks index up to steps[5], so a wrong count must stop the test here.
   ASSERT_EQ(scenario.steps.size(), 6u);

   const kit::Line &run = scenario.steps[0];
   EXPECT_EQ(run.number, 8);
   EXPECT_EQ(run.verb, "run");
   EXPECT_EQ(run.fields, (std::vector<std::string>{"otsvc", "option", "linkRootTesselShare", "1"}));
   // A step without a condition carries the full mask, not zero, so testing a platform's bit works
   // the same for conditioned and plain steps.
   EXPECT_EQ(run.only, unsigned(kit::kEveryPlatform));
   /* A quoted field keeps its blanks. */
   EXPECT_EQ(scenario.steps[1].fields.back(), " Dossiers partagés ");

   // This line is indented and has two blanks after its condition's colon; neither reaches the
   // verb or the fields. The platforms' order doesn't matter, since they end up as bits.
   const kit::Line &value = scenario.steps[3];
   EXPECT_EQ(value.only, unsigned(kit::kWine | kit::kStandIn));
   EXPECT_EQ(value.fields[0],
             "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders");
   // Expansion goes two levels deep: ${MEDIA} gives ${ROOT}\Media, and ${ROOT} then gives
   // \\tessel-host\Shared Folders. Backslashes are ordinary characters here, not escapes.
   EXPECT_EQ(value.fields[3], "\\\\tessel-host\\Shared Folders\\Media");

   EXPECT_EQ(scenario.steps[4].departs, "shared-hive");
   // A departure doesn't narrow where the fact applies. The step keeps the full mask and only
   // records the ID, whereas "only on" changes the mask and names no ID.
   EXPECT_EQ(scenario.steps[4].only, unsigned(kit::kEveryPlatform));
   // A place can be part of a longer field, and blanks inside an unquoted field stay. The closing
   // "" remains as an empty second field, so a file expected to be empty differs from one with no
   // content given.
   EXPECT_EQ(scenario.steps[5].fields,
             (std::vector<std::string>{"C:\\Users\\user\\a b\\c.txt", ""}));
}

// A bar without blanks around it is ordinary text, which lets a field contain one without quoting.
TEST(KitParse, SplitsFieldsOnSpacedBarsOnly)
{
   kit::FileError error;
   kit::Scenario bad;
   /* "prints|x" is one field, the verb, which is unknown. */
   EXPECT_FALSE(kit::ParseScenario("/kit/a.scenario", "about | x\nprints|x\n", kPlaces,
                                   kDepartures, kit::kStandIn, &bad, &error));
   EXPECT_EQ(error.text(), "/kit/a.scenario:2: unknown verb \"prints|x\"");
}

// A text that must be refused and how, shared by the scenario, places and departures tests.
struct Refusal {
   const char *text;
   int line;
   // The message alone; the loops put the file name and line in front before comparing.
   const char *message;
};

// Each text is correct except for one thing, and nearly all open with an about line, since without
// one the head itself would be refused first. Messages are compared whole, including the lists of
// known platforms, machine facts, types and probes, so extending such a list in the reader means
// updating its row here.
TEST(KitParse, RefusesWhatItCannotRunAsWritten)
{
   const Refusal refusals[] = {
      {"run | otusr | capabilities\n", 1, "the head has no about line"},
      {"about | x\nabout | y\n", 2, "about is written once"},
      {"about | x\nkey | HKCU\\A\nmachine | provider | no\n", 3,
       "machine belongs to the head, before the first step"},
      {"about | x\nmachine | provider | maybe\n", 2, "machine provider is yes or no"},
      {"about | x\nmachine | product | vmware\n", 2, "machine product is hosted, other or none"},
      {"about | x\nmachine | colour | blue\n", 2,
       "unknown machine fact colour (provider, network key, display, product, default root)"},
      {"about | x\nmachine | display | yes\nmachine | display | no\n", 3,
       "machine display is written twice"},
      {"about | x\nruns on | linux\n", 2, "unknown platform linux (stand-in, wine, windows)"},
      {"about | x\nonly on wine: runs on | wine\n", 2, "runs on applies everywhere"},
      {"about | x\nonly on wine: machine | display | maybe\n", 2, "machine display is yes or no"},
      {"about | x\nfly | away\n", 2, "unknown verb \"fly\""},
      {"about | x\nprints | a line\n", 2, "prints belongs to the run just above it"},
      {"about | x\nkey | HKCU\\A\nexit | 0\n", 3, "exit belongs to the run just above it"},
      {"about | x\nrun | otusr | capabilities\nprints | x\nwith | message | a | b\n", 4,
       "with lines come before the run's facts"},
      {"about | x\nrun | otusr | capabilities\nwith | environment | a | b\n", 3,
       "with takes preload or message"},
      {"about | x\nrun | otusr | capabilities\nexit | three\n", 3, "exit takes a number"},
      {"about | x\nvalue | HKCU\\A | n | REG_DWORD | 0x1g\n", 2,
       "REG_DWORD takes one number, decimal or 0x hex"},
      {"about | x\nset | HKCU\\A | n | REG_BINARY | 0 1\n", 2,
       "REG_BINARY bytes are two hex digits each, not 0"},
      {"about | x\nset | HKCU\\A | n | REG_QWORD | 1\n", 2,
       "unknown type REG_QWORD (REG_SZ, REG_EXPAND_SZ, REG_DWORD, REG_MULTI_SZ, REG_BINARY)"},
      {"about | x\nset | HKCU\\A | n | REG_SZ | a | b\n", 2, "REG_SZ takes one text"},
      {"about | x\nset | HKCR\\A | n | REG_SZ | a\n", 2,
       "a key begins with HKEY_CURRENT_USER, HKCU, HKEY_LOCAL_MACHINE, HKLM, HKEY_USERS or "
       "HKU: HKCR\\A"},
      {"about | x\nno key | HKCU\\A\\\\B\n", 2, "an empty key name in HKCU\\A\\\\B"},
      {"about | x\ndelete value | HKCU\\A\n", 2, "delete value takes 2 fields"},
      {"about | x\nlink | a.lnk | \\\\s\\t\n", 2, "link takes 3 fields"},
      {"about | x\nvalue | ${USF}\\Y | ${NOWHERE} | REG_SZ | a\n", 2, "unknown place ${NOWHERE}"},
      {"about | x\nkey | ${ROOT\n", 2, "an unclosed ${ in \"${ROOT\""},
      {"about | x\nonly on linux: key | HKCU\\A\n", 2,
       "unknown platform linux (stand-in, wine, windows)"},
      {"about | x\nonly on wine key | HKCU\\A\n", 2,
       "a platform condition ends in ':' before the verb"},
      {"about | x\ndeparts on wine: key | HKCU\\A\n", 2,
       "a departure is written \"departs on wine ID:\""},
      {"about | x\ndeparts on stand-in shared-hive: key | HKCU\\A\n", 2,
       "a departure is written \"departs on wine ID:\""},
      {"about | x\ndeparts on wine stale-one: key | HKCU\\A\n", 2,
       "no departure stale-one on wine in the departures file"},
      {"about | x\ndeparts on wine shared-hive: set | HKCU\\A | n | REG_SZ | a\n", 2,
       "only a fact may depart"},
      {"about | x\ndeparts on wine shared-hive: probe | token-elevation\n", 2,
       "a probe never fails, so it cannot depart"},
      {"about | x\nprobe | the-weather\n", 2,
       "unknown probe the-weather (set-folder-path, folder-set-paths, folder-values, "
       "local-folder-values, token-elevation)"},
      {"about | x\nrun | \"\" | capabilities\n", 2, "run names a container"},
      /* A preload is copied from beside the runner into its work folder, a
       * link saved and put back on the desktop: names alone, in neither. */
      {"about | x\nrun | otusr | capabilities\nwith | preload | ../../.. | a.dll\n", 3,
       "preload FILE and NAME are plain file names (no /, \\ or :, not . or ..): ../../.."},
      {"about | x\nrun | otusr | capabilities\nwith | preload | a.dll | ..\\..\\x\n", 3,
       "preload FILE and NAME are plain file names (no /, \\ or :, not . or ..): ..\\..\\x"},
      {"about | x\nrun | otusr | capabilities\nwith | preload | \"\" | a.dll\n", 3,
       "preload FILE and NAME are plain file names (no /, \\ or :, not . or ..): "},
      {"about | x\nrun | otusr | capabilities\nwith | preload | a.dll | ..\n", 3,
       "preload FILE and NAME are plain file names (no /, \\ or :, not . or ..): .."},
      {"about | x\nrun | otusr | capabilities\nwith | preload | a.dll | \". . \"\n", 3,
       "preload FILE and NAME are plain file names (no /, \\ or :, not . or ..): . . "},
      {"about | x\nrun | otusr | capabilities\nwith | preload | a.dll | C:a.dll\n", 3,
       "preload FILE and NAME are plain file names (no /, \\ or :, not . or ..): C:a.dll"},
      {"about | x\nrun | otusr | capabilities\nwith | preload | a.dll | b.dll:stream\n", 3,
       "preload FILE and NAME are plain file names (no /, \\ or :, not . or ..): b.dll:stream"},
      {"about | x\nrun | otusr | capabilities\nwith | preload | a.dll | journal\n", 3,
       "preload NAME journal is a file the runner writes in its work folder (journal, "
       "journal.new, *.log, *.messages)"},
      /* As Windows opens them: any case, the dots and blanks at the end dropped. */
      {"about | x\nrun | otusr | capabilities\nwith | preload | a.dll | JOURNAL.New\n", 3,
       "preload NAME JOURNAL.New is a file the runner writes in its work folder (journal, "
       "journal.new, *.log, *.messages)"},
      {"about | x\nrun | otusr | capabilities\nwith | preload | a.dll | \"Journal. .\"\n", 3,
       "preload NAME Journal. . is a file the runner writes in its work folder (journal, "
       "journal.new, *.log, *.messages)"},
      {"about | x\nrun | otusr | capabilities\nwith | preload | a.dll | s-1.LOG\n", 3,
       "preload NAME s-1.LOG is a file the runner writes in its work folder (journal, "
       "journal.new, *.log, *.messages)"},
      {"about | x\nrun | otusr | capabilities\nwith | preload | a.dll | s-1.messages.\n", 3,
       "preload NAME s-1.messages. is a file the runner writes in its work folder (journal, "
       "journal.new, *.log, *.messages)"},
      {"about | x\nlink | ..\\..\\x | \\\\s\\t | d\n", 2,
       "link FILE is a plain file name (no /, \\ or :, not . or ..): ..\\..\\x"},
      {"about | x\nonly on wine: no link | ../x.lnk\n", 2,
       "no link FILE is a plain file name (no /, \\ or :, not . or ..): ../x.lnk"},
      {"about | x\nno link | .\n", 2,
       "no link FILE is a plain file name (no /, \\ or :, not . or ..): ."},
      {"about | x\nno link | C:x.lnk\n", 2,
       "no link FILE is a plain file name (no /, \\ or :, not . or ..): C:x.lnk"},
   };
   for (const Refusal &refusal : refusals) {
      // Fresh objects for each row, so a scenario or error left by the row before can't make this
      // one pass.
      kit::Scenario scenario;
      kit::FileError error;
      EXPECT_FALSE(kit::ParseScenario("/kit/s.scenario", refusal.text, kPlaces, kDepartures,
                                      kit::kStandIn, &scenario, &error))
         << refusal.text;
      EXPECT_EQ(error.text(),
                std::string("/kit/s.scenario:") + std::to_string(refusal.line) + ": " +
                   refusal.message)
         << refusal.text;
   }
}

// The near misses of the refusals above, which must be accepted. Dots are refused only when the
// name is . or .. as a whole, so "a..b" and "..x.lnk" pass. The runner's own names match as a
// whole or by their ending: "s-1.log.dll" ends in .dll, and "messages" has no dot before it.
TEST(KitParse, PreloadAndLinkFilesAreNamesThatOnlyLookLikeTheRunnersOwn)
{
   kit::FileError error;
   kit::Scenario scenario = Parse("about | x\n"
                                  "run | otusr | capabilities\n"
                                  "with | preload | libglib-2.0-0.dll | journal.dll\n"
                                  "with | preload | .hidden | journals\n"
                                  "with | preload | a..b | s-1.log.dll\n"
                                  "with | preload | x | messages\n"
                                  "link | ..x.lnk | \\\\s\\t | d\n"
                                  "no link | COM1 .x.lnk\n",
                                  &error);
   ASSERT_EQ(scenario.steps.size(), 7u);
   // The kind, preload, stays as the first field, so FILE and NAME are the second and third. The
   // verb "with" is held apart from the fields.
   EXPECT_EQ(scenario.steps[2].fields,
             (std::vector<std::string>{"preload", ".hidden", "journals"}));
   EXPECT_EQ(scenario.steps[5].fields[0], "..x.lnk");
}

// Machine facts are settled while reading, for the platform passed in, unlike steps, which keep
// their mask for later.
TEST(KitParse, AMachineLineUnderAConditionCountsWhereItApplies)
{
   const char text[] = "about | x\n"
                       "only on stand-in: machine | elevation | full\n"
                       "only on wine windows: machine | provider | no\n";
   for (kit::PlatformBit platform : {kit::kStandIn, kit::kWine, kit::kWindows}) {
      kit::Scenario scenario;
      kit::FileError error;
      ASSERT_TRUE(kit::ParseScenario("/kit/s.scenario", text, kPlaces, kDepartures, platform,
                                     &scenario, &error))
         << error.text();
      // Elevation is optional, so where its line doesn't apply it stays unset instead of taking
      // some default.
      EXPECT_EQ(scenario.machine.elevation.has_value(), platform == kit::kStandIn);
      EXPECT_EQ(scenario.machine.provider, platform == kit::kStandIn);
   }
}

// The name comes from the file's name, so a capital or an underscore there is refused even when
// the text itself is well formed.
TEST(KitParse, RefusesAScenarioNamedOutsideItsAlphabet)
{
   kit::Scenario scenario;
   kit::FileError error;
   EXPECT_FALSE(kit::ParseScenario("/kit/Link_Made.scenario", "about | x\n", kPlaces, kDepartures,
                                   kit::kStandIn, &scenario, &error));
   // Only the message is compared here, since the rule concerns the path; the line reported with
   // it is left open.
   EXPECT_EQ(error.message, "a scenario's name is [a-z0-9-]+");
}

// Unlike scenario fields, a place's text needs no quotes to keep its outer blanks. One blank after
// the = belongs to the notation and the rest is text.
TEST(KitParse, PlacesTakeTheirTextAsItStands)
{
   kit::Places places;
   kit::FileError error;
   ASSERT_TRUE(kit::ParsePlaces("places",
                                "# shared names\n"
                                "ROOT = \\\\tessel-host\\Shared Folders\n"
                                "SPACED =  two blanks before, one after \n"
                                "\n",
                                &places, &error))
      << error.text();
   EXPECT_EQ(places["ROOT"], "\\\\tessel-host\\Shared Folders");
   // Two blanks follow the = in the file: the first separates, the second is kept, and so is the
   // one at the end of the line.
   EXPECT_EQ(places["SPACED"], " two blanks before, one after ");

   const Refusal refusals[] = {
      {"ROOT \\\\server\n", 1, "a place is written NAME = TEXT"},
      {"A = 1\nA = 2\n", 2, "the place A is named twice"},
      {"TWO WORDS = x\n", 1, "a place's name is one word"},
   };
   for (const Refusal &refusal : refusals) {
      kit::Places more;
      EXPECT_FALSE(kit::ParsePlaces("places", refusal.text, &more, &error)) << refusal.text;
      EXPECT_EQ(error.text(),
                std::string("places:") + std::to_string(refusal.line) + ": " + refusal.message);
   }
}

// A block is a "departure ID on wine" line followed by its indented reason. Blanks or a tab may
// indent it, and a # line or an empty line may stand between blocks.
TEST(KitParse, DeparturesAreWinesBlocks)
{
   kit::Departures departures;
   kit::FileError error;
   ASSERT_TRUE(kit::ParseDepartures("departures",
                                    "# Wine 8.0, measured\n"
                                    "departure shared-hive on wine\n"
                                    "    Wine runs both containers\n"
                                    "    as one user.\n"
                                    "\n"
                                    "departure get-connection on wine\n"
                                    "\tWNetGetConnectionW never asks a provider.\n",
                                    kit::kWine, &departures, &error))
      << error.text();
   EXPECT_EQ(departures.size(), 2u);
   // The reason's lines lose their indentation and are joined by a single blank.
   EXPECT_EQ(departures["shared-hive"], "Wine runs both containers as one user.");

   const Refusal refusals[] = {
      {"    text first\n", 1, "indented text belongs to a departure above it"},
      {"departure a on linux\n", 1, "departures are Wine's (on wine)"},
      {"departure a wine\n", 1, "a departure begins \"departure ID on PLATFORM\""},
      {"departure a on wine\n  x\ndeparture a on wine\n", 3, "the departure a is named twice"},
   };
   for (const Refusal &refusal : refusals) {
      kit::Departures more;
      EXPECT_FALSE(kit::ParseDepartures("departures", refusal.text, kit::kWine, &more, &error))
         << refusal.text;
      EXPECT_EQ(error.text(), std::string("departures:") + std::to_string(refusal.line) + ": " +
                                 refusal.message);
   }
}

// Strings become UTF-16 little-endian with a two-byte terminator that counts in the size: "Aé" is
// 41 00, e9 00, 00 00, six bytes. A REG_MULTI_SZ ends each string and then the list, so "a" and
// "b" take ten. A REG_DWORD is stored low byte first, 0x00FE0000 as 00 00 fe 00.
TEST(KitText, RegistryDataIsWhatRegSetValueExWTakes)
{
   struct Case {
      const char *type;
      std::vector<std::string> fields;
      DWORD wantType;
      std::vector<uint8_t> bytes;
      // ShowData's form is normalised rather than an echo of the field: a number loses its leading
      // zeros and is shown in both hex and decimal, whichever way it was written.
      const char *shown;
   };
   const Case cases[] = {
      {"REG_SZ", {"Aé"}, REG_SZ, {'A', 0, 0xe9, 0, 0, 0}, "REG_SZ \"Aé\""},
      {"REG_EXPAND_SZ", {""}, REG_EXPAND_SZ, {0, 0}, "REG_EXPAND_SZ \"\""},
      {"REG_DWORD", {"0x00FE0000"}, REG_DWORD, {0, 0, 0xfe, 0}, "REG_DWORD 0xfe0000 (16646144)"},
      {"REG_DWORD", {"4294967295"}, REG_DWORD, {0xff, 0xff, 0xff, 0xff},
       "REG_DWORD 0xffffffff (4294967295)"},
      {"REG_MULTI_SZ", {"a", "b"}, REG_MULTI_SZ, {'a', 0, 0, 0, 'b', 0, 0, 0, 0, 0},
       "REG_MULTI_SZ \"a\" \"b\""},
      {"REG_BINARY", {"01 02 ff"}, REG_BINARY, {1, 2, 0xff}, "REG_BINARY 01 02 ff"},
   };
   for (const Case &c : cases) {
      kit::RegData data;
      std::string error;
      ASSERT_TRUE(kit::ParseRegData(c.type, c.fields, &data, &error)) << c.type << ": " << error;
      EXPECT_EQ(data.type, c.wantType);
      EXPECT_EQ(data.bytes, c.bytes) << c.type;
      EXPECT_EQ(kit::ShowData(data), c.shown);
   }
   kit::RegData data;
   std::string error;
   // One more than the largest 32-bit value, which must be refused rather than wrap round to 0.
   // The -1 below must likewise not turn into 0xffffffff.
   EXPECT_FALSE(kit::ParseRegData("REG_DWORD", {"4294967296"}, &data, &error));
   EXPECT_FALSE(kit::ParseRegData("REG_DWORD", {"-1"}, &data, &error));
   // An empty string inside the list would be encoded as a bare terminator, which readers of
   // REG_MULTI_SZ take for the end of the list.
   EXPECT_FALSE(kit::ParseRegData("REG_MULTI_SZ", {"a", ""}, &data, &error));
}

// The registry lets a program store a string without its terminator, so a value must not count as
// different for that alone.
TEST(KitText, TextValuesCompareUpToTheirTerminator)
{
   kit::RegData written;
   std::string error;
   ASSERT_TRUE(kit::ParseRegData("REG_SZ", {"abc"}, &written, &error));
   kit::RegData stored = written;
   // "abc" with its terminator is 8 bytes; cutting to 6 leaves just the three characters.
   stored.bytes.resize(6); /* stored without its terminator */
   EXPECT_TRUE(kit::SameData(stored, written));
   // The bytes are unchanged, so this shows that the type has to match as well.
   stored.type = REG_EXPAND_SZ;
   EXPECT_FALSE(kit::SameData(stored, written));
   kit::RegData other;
   // Same type and length as "abc", different only in the last character, so a comparison of sizes
   // alone would not pass.
   ASSERT_TRUE(kit::ParseRegData("REG_SZ", {"abd"}, &other, &error));
   EXPECT_FALSE(kit::SameData(other, written));
}

// The root is matched in any case and cut off along with its backslash. What follows is kept
// exactly, including capitals, blanks, commas and a leading dot.
TEST(KitText, KeysTakeEitherSpellingOfTheirRoot)
{
   struct Case {
      const char *text;
      HKEY root;
      const char *subkey;
   };
   const Case cases[] = {
      {"HKCU\\Network", HKEY_CURRENT_USER, "Network"},
      {"HKEY_CURRENT_USER\\Network\\Y", HKEY_CURRENT_USER, "Network\\Y"},
      {"hklm\\SOFTWARE\\Ostrel, Inc.", HKEY_LOCAL_MACHINE, "SOFTWARE\\Ostrel, Inc."},
      {"HKU\\.DEFAULT\\Software", HKEY_USERS, ".DEFAULT\\Software"},
   };
   for (const Case &c : cases) {
      kit::RegKey key;
      std::string error;
      // ASSERT, because root and subkey mean nothing after a refused key.
      ASSERT_TRUE(kit::ParseRegKey(c.text, &key, &error)) << c.text;
      EXPECT_EQ(key.root, c.root);
      EXPECT_EQ(key.subkey, c.subkey);
   }
}

}  // namespace
