/*
 * The simulated machine's directory: what a default machine holds, what
 * machine.ini answers when a key is unset or set, and where a Windows path on
 * drive C lives.
 */
#include "windowsFacts.h"
#include "machineDirectory.h"
#include "machineFixture.h"
#include "win32StandIn/standIn.h"

#include "otHost/tesselHelper.h"

#include <glib.h>
#include <glib/gstdio.h>

#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <utility>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {


bool isDir(const std::string &path)
{
   return g_file_test(path.c_str(), G_FILE_TEST_IS_DIR);
}

class MachineFilesTest : public MachineTest {};

struct FolderValue {
   const char *valueName;
   // The text as stored, with %USERPROFILE% still in it.
   const char *location;
};

class DefaultShellFolderTest : public MachineTest,
                               public ::testing::WithParamInterface<FolderValue> {};

TEST_P(DefaultShellFolderTest, TheUserHasAFreshProfilesFolderLocation)
{
   // REG_NONE is none of the expected answers, so a type that is never filled in fails the check
   // below.
   DWORD type = REG_NONE;
   EXPECT_EQ(standin::regGetString(HKEY_CURRENT_USER, winfacts::kUserShellFolders, GetParam().valueName, &type),
             GetParam().location);
   // The type matters as much as the text: REG_EXPAND_SZ tells a reader that %USERPROFILE% still
   // has to be expanded.
   EXPECT_EQ(type, static_cast<DWORD>(REG_EXPAND_SZ));
}

// The Downloads folder is listed under a GUID instead of a word, so a lookup by the name
// "Downloads" would not find this value.
INSTANTIATE_TEST_SUITE_P(
   Folders, DefaultShellFolderTest,
   ::testing::Values(FolderValue{"Desktop", "%USERPROFILE%\\Desktop"},
                     FolderValue{"Personal", "%USERPROFILE%\\Documents"},
                     FolderValue{"My Music", "%USERPROFILE%\\Music"},
                     FolderValue{"My Pictures", "%USERPROFILE%\\Pictures"},
                     FolderValue{"My Video", "%USERPROFILE%\\Videos"},
                     FolderValue{"{374DE290-123F-4565-9164-39C4925E467B}",
                                 "%USERPROFILE%\\Downloads"}));

TEST_F(MachineFilesTest, TheDefaultMachineHasTheProfileFoldersOnDisk)
{
   for (const char *folder : {"Users/Public/Desktop", "Users/user/Desktop", "Users/user/Documents",
                              "Users/user/Music", "Users/user/Pictures", "Users/user/Videos",
                              "Users/user/Downloads"}) {
      EXPECT_TRUE(isDir(dir + "/drive_c/" + folder)) << folder;
   }
   EXPECT_EQ(standin::userProfile(), "C:\\Users\\user");
}

// The vendor key exists under the local machine only. The NeedReboot key below it and the current
// user's vendor key must be absent, so a test that needs either has to create it.
TEST_F(MachineFilesTest, TheDefaultMachineHasTheVendorKeyButNoPendingReboot)
{
   EXPECT_TRUE(standin::regKeyExists(HKEY_LOCAL_MACHINE, "SOFTWARE\\Ostrel, Inc."));
   EXPECT_FALSE(standin::regKeyExists(HKEY_LOCAL_MACHINE, "SOFTWARE\\Ostrel, Inc.\\NeedReboot"));
   EXPECT_FALSE(standin::regKeyExists(HKEY_CURRENT_USER, "Software\\Ostrel, Inc."));
}

TEST_F(MachineFilesTest, AMissingDirectoryBecomesADefaultMachineOnDisk)
{
   // Neither "new" nor "machine" exists yet, so loading has to create both levels.
   std::string fresh = dir + "/new/machine";
   standin::MachineError error;
   ASSERT_TRUE(standin::loadMachine(fresh, &error)) << error.message;
   EXPECT_EQ(standin::machineDir(), fresh);
   std::string reg = file("new/machine/registry.reg");
   ASSERT_GE(reg.size(), 2u);
   // The registry file starts with the byte-order mark of UTF-16LE, FF FE.
   EXPECT_EQ(reg.substr(0, 2), "\xFF\xFE");
   EXPECT_NE(file("new/machine/machine.ini").find("[machine]"), std::string::npos);
   EXPECT_TRUE(isDir(fresh + "/drive_c/Users/user/Documents"));
}

struct FactCase {
   const char *group;
   const char *key;
   // What an unset key must answer. An empty string here is itself a default, as for the prompt's
   // title.
   const char *value;
};

class FactDefaultTest : public MachineTest, public ::testing::WithParamInterface<FactCase> {};

TEST_P(FactDefaultTest, AnUnsetKeyAnswersItsDefault)
{
   std::string machine = dir + "/sparse";
   g_mkdir_with_parents(machine.c_str(), 0755);
   // The file has to exist and hold no keys. If it were missing, loading would write the default
   // machine.ini, and the answers could come from that file instead of the built-in defaults.
   writeBytes(machine + "/machine.ini", "[machine]\n");
   standin::MachineError error;
   ASSERT_TRUE(standin::loadMachine(machine, &error)) << error.message;
   EXPECT_EQ(standin::fact(GetParam().group, GetParam().key), GetParam().value);
}

INSTANTIATE_TEST_SUITE_P(
   Keys, FactDefaultTest,
   ::testing::Values(FactCase{"machine", "windows", "10.0"}, FactCase{"machine", "product", "hosted"},
                     FactCase{"machine", "profile", "local"}, FactCase{"machine", "user", "user"},
                     FactCase{"machine", "elevation", "default"},
                     FactCase{"drives", "local", "C;D"},
                     FactCase{"network", "reachable", TESSEL_DEFAULT_ROOT},
                     FactCase{"shares", "default-root", TESSEL_DEFAULT_ROOT},
                     FactCase{"prompt", "answer", "cancel"}, FactCase{"prompt", "shown", "0"},
                     FactCase{"prompt", "title", ""}, FactCase{"session", "logged-off", "false"}));

TEST_F(MachineFilesTest, SetKeysOverrideAndCommentsSurviveASave)
{
   std::string machine = dir + "/custom";
   g_mkdir_with_parents(machine.c_str(), 0755);
   // "default-root=" is set, but to nothing. That must answer an empty string and not fall back to
   // the default that an unset key gets.
   writeBytes(machine + "/machine.ini",
              "# the test machine\n"
              "[machine]\n"
              "windows=5.1\n"
              "user=alice\n"
              "[shares]\n"
              "default-root=\n"
              "[network]\n"
              "reachable=\\\\other\\root;\\\\tessel-host\\Shared Folders\n");
   standin::MachineError error;
   ASSERT_TRUE(standin::loadMachine(machine, &error)) << error.message;
   EXPECT_EQ(standin::fact("machine", "windows"), "5.1");
   EXPECT_EQ(standin::fact("shares", "default-root"), "");
   EXPECT_EQ(standin::fact("network", "reachable"),
             "\\\\other\\root;\\\\tessel-host\\Shared Folders");
   // The profile path follows the user fact, so changing the user moves the profile.
   EXPECT_EQ(standin::userProfile(), "C:\\Users\\alice");

   // The file has no [prompt] group yet, so the save has to add one while it keeps the comment and
   // the other keys.
   standin::setFact("prompt", "title", "Caf\xC3\xA9");
   ASSERT_TRUE(standin::saveMachine(&error)) << error.message;
   std::string ini = file("custom/machine.ini");
   EXPECT_NE(ini.find("# the test machine"), std::string::npos) << ini;
   // Backslashes and the list separator are written back unescaped, as they stood in the file.
   EXPECT_NE(ini.find("reachable=\\\\other\\root;"), std::string::npos) << ini;
   EXPECT_NE(ini.find("title=Caf\xC3\xA9"), std::string::npos) << ini;
}

struct AllowedFact {
   // Becomes part of the test's name, so it may hold just letters, digits and underscores and must
   // be unique in its table.
   const char *name;
   const char *group;
   const char *key;
   const char *value;
};

// GoogleTest calls this to print a parameter; the name says more in a report than the raw pointers
// would.
void PrintTo(const AllowedFact &c, std::ostream *out) { *out << c.name; }

class AllowedFactTest : public MachineTest, public ::testing::WithParamInterface<AllowedFact> {};

TEST_P(AllowedFactTest, LoadsAndAnswersAsWritten)
{
   const AllowedFact &c = GetParam();
   std::string machine = dir + "/allowed";
   g_mkdir_with_parents(machine.c_str(), 0755);
   // The file holds a single key, for example "[machine]", then "windows=5.1", so the outcome
   // depends on that value alone.
   writeBytes(machine + "/machine.ini",
              std::string("[") + c.group + "]\n" + c.key + "=" + c.value + "\n");
   standin::MachineError error;
   ASSERT_TRUE(standin::loadMachine(machine, &error))
      << error.file << ":" << error.line << ": " << error.message;
   // The value comes back as written, not normalized: "c;D;z" keeps its mixed case, and the
   // backslash sequences in the prompt text are not decoded.
   EXPECT_EQ(standin::fact(c.group, c.key), c.value);
}

// Several rows sit on a limit. The user name of twenty characters takes 22 bytes because of its
// two accented letters, so the limit counts characters. The largest count is 2^63 - 1. Empty lists
// of drives and of reachable roots are allowed, as is an empty default root.
INSTANTIATE_TEST_SUITE_P(
   Facts, AllowedFactTest,
   ::testing::Values(
      AllowedFact{"WindowsXp", "machine", "windows", "5.1"},
      AllowedFact{"WindowsVista", "machine", "windows", "6.0"},
      AllowedFact{"Windows7", "machine", "windows", "6.1"},
      AllowedFact{"Windows8", "machine", "windows", "6.2"},
      AllowedFact{"Windows81", "machine", "windows", "6.3"},
      AllowedFact{"Windows10", "machine", "windows", "10.0"},
      AllowedFact{"WindowsUnknown", "machine", "windows", "unknown"},
      AllowedFact{"ProductHosted", "machine", "product", "hosted"},
      AllowedFact{"ProductOther", "machine", "product", "other"},
      AllowedFact{"ProductNone", "machine", "product", "none"},
      AllowedFact{"ProfileRoaming", "machine", "profile", "roaming"},
      AllowedFact{"ProfileTemporary", "machine", "profile", "temporary"},
      AllowedFact{"ProfileMandatory", "machine", "profile", "mandatory"},
      AllowedFact{"ProfileFail", "machine", "profile", "fail"},
      AllowedFact{"ElevationLimited", "machine", "elevation", "limited"},
      AllowedFact{"ElevationFull", "machine", "elevation", "full"},
      AllowedFact{"UserOfTwentyCharacters", "machine", "user",
                  "Ana L\xC3\xAD Sm\xC3\xADth-Jones_1"},
      AllowedFact{"UserWithDotsAndSpaces", "machine", "user", "j. doe"},
      AllowedFact{"NoLocalDrives", "drives", "local", ""},
      AllowedFact{"LocalDrivesInEitherCase", "drives", "local", "c;D;z"},
      AllowedFact{"NothingReachable", "network", "reachable", ""},
      AllowedFact{"AServerReachable", "network", "reachable", "\\\\tessel-host"},
      AllowedFact{"ReachableFolderBelowAShare", "network", "reachable",
                  "\\\\nas\\public\\Team Files;\\\\tessel-host\\Shared Folders"},
      AllowedFact{"NoDefaultRoot", "shares", "default-root", ""},
      AllowedFact{"AnswerOk", "prompt", "answer", "ok"},
      AllowedFact{"AnswerFail", "prompt", "answer", "fail"},
      AllowedFact{"LargestCount", "prompt", "shown", "9223372036854775807"},
      AllowedFact{"TextWithEscapes", "prompt", "text", "Log off?\\nNow \\\\ or later"},
      AllowedFact{"LoggedOff", "session", "logged-off", "true"},
      AllowedFact{"DeniedKeys", "registry", "denied",
                  "HKEY_CURRENT_USER\\Software\\A b;HKEY_LOCAL_MACHINE\\SOFTWARE"}),
   [](const ::testing::TestParamInfo<AllowedFact> &info) { return std::string(info.param.name); });

// Each row is a machine.ini that must be refused, with the line to be reported and a part of the
// message.
class DamagedIniTest : public MachineTest, public ::testing::WithParamInterface<DamagedFile> {};

TEST_P(DamagedIniTest, IsRefusedWithItsLineAndNothingChanges)
{
   std::string machine = dir + "/damaged";
   // The folder has to exist before expectRefused writes the file into it, since writeBytes
   // creates no folders.
   g_mkdir_with_parents(machine.c_str(), 0755);
   expectRefused(machine, "machine.ini", GetParam());
}

using std::string_literals::operator""s;

INSTANTIATE_TEST_SUITE_P(
   Files, DamagedIniTest,
   ::testing::Values(
      DamagedFile{"NotAKeyFile", "[machine]\nwindows=10.0\nthis is not a key\n", 3,
                 "this is not a key"},
      DamagedFile{"KeyBeforeAnyGroup", "windows=10.0\n", 1, "group"},
      DamagedFile{"WindowsBanana", "[machine]\nwindows=banana\n", 2,
                 "windows=banana is not allowed: one of 5.1, 6.0, 6.1, 6.2, 6.3, 10.0, unknown"},
      DamagedFile{"WindowsReleaseNotListed", "[machine]\nwindows=7.2\n", 2, "windows=7.2"},
      DamagedFile{"WindowsWithABlank", "[machine]\nwindows=10.0 x\n", 2, "windows=10.0 x"},
      DamagedFile{"ProductBanana", "[machine]\nproduct=banana\n", 2, "one of hosted, other, none"},
      DamagedFile{"ProfileBanana", "[machine]\nprofile=banana\n", 2, "profile=banana"},
      DamagedFile{"ElevationElevated", "[machine]\nelevation=elevated\n", 2,
                 "elevation=elevated is not allowed: one of default, limited, full"},
      DamagedFile{"ElevationInUpperCase", "[machine]\nelevation=Full\n", 2, "elevation=Full"},
      DamagedFile{"LoggedOffMaybe", "[session]\nlogged-off=maybe\n", 2, "one of true, false"},
      DamagedFile{"AnswerInUpperCase", "[prompt]\nanswer=OK\n", 2, "one of ok, cancel, fail"},
      DamagedFile{"NoUser", "[machine]\nuser=\n", 2, "user name"},
      DamagedFile{"UserLeavingTheProfiles", "[machine]\nuser=../Public\n", 2, "user name"},
      DamagedFile{"UserWithABackslash", "[machine]\nuser=a\\b\n", 2, "user name"},
      DamagedFile{"UserOfDotsOnly", "[machine]\nuser=..\n", 2, "user name"},
      DamagedFile{"UserOfTwentyOneCharacters", "[machine]\nuser=abcdefghijklmnopqrstu\n", 2,
                 "user name"},
      DamagedFile{"UserWithATab", "[machine]\nuser=a\tb\n", 2, "user=a\\tb"},
      DamagedFile{"DriveOfTwoLetters", "[drives]\nlocal=C;DE\n", 2, "drive letters"},
      DamagedFile{"DriveListWithAnEmptyItem", "[drives]\nlocal=C;;D\n", 2, "drive letters"},
      DamagedFile{"DriveListWithABlank", "[drives]\nlocal=C; D\n", 2, "drive letters"},
      DamagedFile{"DriveDigit", "[drives]\nlocal=1\n", 2, "drive letters"},
      DamagedFile{"ReachableWithoutBackslashes", "[network]\nreachable=tessel-host\\Shared\n", 2,
                 "UNC roots"},
      DamagedFile{"ReachableWithoutServer", "[network]\nreachable=\\\\\\share\n", 2,
                  "UNC roots"},
      DamagedFile{"ReachableWithOneBackslash", "[network]\nreachable=\\tessel-host\n", 2,
                  "UNC roots"},
      DamagedFile{"ReachableWithATrailingBackslash", "[network]\nreachable=\\\\a\\b\\\n", 2,
                 "UNC roots"},
      DamagedFile{"ReachableWithSlashes", "[network]\nreachable=//a/b\n", 2, "UNC roots"},
      DamagedFile{"ReachableListEndingInSeparator", "[network]\nreachable=\\\\a\\b;\n", 2,
                 "UNC roots"},
      DamagedFile{"DefaultRootWithAColon", "[shares]\ndefault-root=\\\\a\\b:c\n", 2, "UNC root"},
      DamagedFile{"DeniedKeyOfAnotherRoot", "[registry]\ndenied=HKEY_CLASSES_ROOT\\x\n", 2, "key paths"},
      DamagedFile{"DeniedKeyWithAnEmptyPart", "[registry]\ndenied=HKEY_CURRENT_USER\\a\\\\b\n", 2,
                  "key paths"},
      DamagedFile{"CountNegative", "[prompt]\nshown=-1\n", 2,
                 "a count from 0 to 9223372036854775807"},
      DamagedFile{"CountPastItsMaximum", "[prompt]\nshown=9223372036854775808\n", 2, "a count"},
      DamagedFile{"CountEmpty", "[prompt]\nshown=\n", 2, "a count"},
      DamagedFile{"CountInWords", "[prompt]\nshown=two\n", 2, "a count"},
      DamagedFile{"MisspelledKey", "[machine]\nwindows=10.0\nwindwos=5.1\n", 3,
                 "unknown key \"windwos\" in [machine]"},
      DamagedFile{"UnknownGroup", "[machine]\nwindows=10.0\n\n[custom]\nkeep=me\n", 5,
                 "unknown key \"keep\" in [custom]"},
      DamagedFile{"TranslatedKey", "[prompt]\ntitle=Log off\ntitle[fr]=Fermer\n", 3,
                 "unknown key \"title[fr]\""},
      DamagedFile{"KeyOfTheWrongGroup", "[prompt]\nuser=alice\n", 2, "unknown key \"user\""},
      DamagedFile{"LaterGroupsCountTheirLines",
                 "# machine\n[machine]\nwindows=10.0\n\n[prompt]\nanswer=ok\nshown=x\n", 7,
                 "shown=x"},
      DamagedFile{"TheLastOfTwoIsChecked", "[machine]\nwindows=5.1\nwindows=banana\n", 3,
                 "windows=banana"},
      DamagedFile{"InvalidUtf8", "[prompt]\ntitle=ok\ntext=Caf\xE9\n", 3, "UTF-8"},
      DamagedFile{"NulCharacter", "[prompt]\ntitle=ok\ntext=a\0b\n"s, 3, "NUL"},
      DamagedFile{"Utf16", utf16Bytes(u"[machine]\r\nwindows=10.0\r\n"), 1, "UTF-16"},
      DamagedFile{"Utf16BigEndian", "\xFE\xFF\0[\0m"s, 1, "UTF-16"},
      DamagedFile{"Utf16WithoutByteOrderMark", "[\0m\0]\0"s, 1, "NUL"}),
   nameOf);

TEST_F(MachineFilesTest, AUtf8ByteOrderMarkIsNoKey)
{
   std::string machine = dir + "/bom";
   g_mkdir_with_parents(machine.c_str(), 0755);
   // The three bytes EF BB BF are the UTF-8 byte-order mark. If they were taken as text, the first
   // line would not be a group header, and user would stand before any group.
   writeBytes(machine + "/machine.ini", "\xEF\xBB\xBF[machine]\nuser=alice\n");
   standin::MachineError error;
   ASSERT_TRUE(standin::loadMachine(machine, &error)) << error.line << ": " << error.message;
   EXPECT_EQ(standin::fact("machine", "user"), "alice");
}

TEST_F(MachineFilesTest, AFileThatCannotBeReadIsRefusedAtLineOne)
{
   std::string machine = dir + "/unreadable";
   // A folder in the place of the registry file: it exists, so it is not filled in as a missing
   // part, yet it cannot be read as a file. Unlike permission bits, this also holds when the tests
   // run as root.
   g_mkdir_with_parents((machine + "/registry.reg").c_str(), 0755);
   standin::MachineError error;
   EXPECT_FALSE(standin::loadMachine(machine, &error));
   EXPECT_EQ(error.file, machine + "/registry.reg");
   EXPECT_EQ(error.line, 1) << error.message;
   EXPECT_FALSE(error.message.empty());
   // The refused load must leave the fixture's own machine as the loaded one.
   EXPECT_EQ(standin::machineDir(), dir);
}

/* A value the control calls can set but machine.ini cannot hold, or a name the
 * export cannot write, is not written back: the machine on disk still loads. */
struct UnwritableCase {
   const char *name;
   // Relative to dir: the file the refusal has to name, which is the one that would have held the
   // bad value.
   const char *file;
   // Makes the change on the loaded machine. The rows use lambdas without captures, which convert
   // to this plain pointer.
   void (*set)();
};

void PrintTo(const UnwritableCase &c, std::ostream *out) { *out << c.name; }

class UnwritableTest : public MachineTest, public ::testing::WithParamInterface<UnwritableCase> {};

TEST_P(UnwritableTest, IsNotWrittenBack)
{
   // Taken before the change, so the comparison at the end covers both the set call and the failed
   // save.
   const std::map<std::string, std::string> before = snapshot(dir);
   GetParam().set();
   standin::MachineError error;
   EXPECT_FALSE(standin::saveMachine(&error));
   EXPECT_EQ(error.file, dir + "/" + GetParam().file);
   EXPECT_GE(error.line, 1);
   EXPECT_NE(error.message.find("would not load back"), std::string::npos) << error.message;
   // One bad value stops the whole save: neither file may be replaced, and no temporary file may
   // stay behind.
   EXPECT_EQ(snapshot(dir), before);
   // Loads the same directory again, to show that the files on disk are still a valid machine
   // after the refusal.
   EXPECT_TRUE(standin::loadMachine(dir, &error)) << error.message;
}

INSTANTIATE_TEST_SUITE_P(
   Values, UnwritableTest,
   ::testing::Values(
      UnwritableCase{"FactNotAllowed", "machine.ini",
                     [] { standin::setFact("machine", "windows", "banana"); }},
      UnwritableCase{"FactNotUtf8", "machine.ini",
                     [] { standin::setFact("shares", "default-root", "\\\\a\\b\xff"); }},
      UnwritableCase{"ValueNameWithALineBreak", "registry.reg",
                     [] {
                        // The set call takes this name, and the refusal comes at the save: the
                        // line break inside the name would split its line in the exported text.
                        standin::regSetString(HKEY_CURRENT_USER, "Software\\Tessel Test",
                                              "two\r\nlines", "x");
                     }}),
   [](const ::testing::TestParamInfo<UnwritableCase> &info) {
      return std::string(info.param.name);
   });

/* ---- Missing parts ------------------------------------------------------- */

struct PartsCase {
   const char *name;
   // The three flags say which parts the directory already has before it is loaded; the load must
   // supply the others.
   bool registry;
   bool facts;
   bool drive;
};

void PrintTo(const PartsCase &c, std::ostream *out) { *out << c.name; }

class MissingPartsTest : public MachineTest, public ::testing::WithParamInterface<PartsCase> {
protected:
   /* The default machine's folders on drive C for user. */
   static std::map<std::string, std::string> defaultDrive(const std::string &user)
   {
      // Keys end in "/" and values are empty, which is how snapshot lists folders, so the two maps
      // can be compared directly. The parent folders are listed too, since snapshot reports each
      // level.
      std::map<std::string, std::string> entries = {{"/Users/", ""},
                                                    {"/Users/Public/", ""},
                                                    {"/Users/Public/Desktop/", ""},
                                                    {"/Users/" + user + "/", ""}};
      for (const char *folder :
           {"Desktop", "Documents", "Music", "Pictures", "Videos", "Downloads"}) {
         entries["/Users/" + user + "/" + folder + "/"] = "";
      }
      return entries;
   }
};

TEST_P(MissingPartsTest, GetExactlyTheDefaultMachinesParts)
{
   const PartsCase &c = GetParam();
   // The fixture's own directory holds a default machine, so its files serve as the reference for
   // the parts that get filled in.
   const std::string defaultRegistry = file("registry.reg");
   const std::string defaultFacts = file("machine.ini");
   // Differs from the default registry in both directions: it has the Own key and lacks the vendor
   // key, so the checks below can tell which of the two was loaded.
   const std::string ownRegistry =
      utf16Bytes(u"Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\Own]\r\n"
                 u"\"Mark\"=\"mine\"\r\n\r\n");
   const std::string ownFacts = "[machine]\nuser=alice\n";
   std::string machine = dir + "/partial";
   g_mkdir_with_parents(machine.c_str(), 0755);
   if (c.registry) {
      writeBytes(machine + "/registry.reg", ownRegistry);
   }
   if (c.facts) {
      writeBytes(machine + "/machine.ini", ownFacts);
   }
   if (c.drive) {
      // A folder the default drive does not have, so a drive of the machine's own can be told from
      // a created one.
      g_mkdir_with_parents((machine + "/drive_c/Data").c_str(), 0755);
   }

   standin::MachineError error;
   ASSERT_TRUE(standin::loadMachine(machine, &error)) << error.file << ": " << error.message;
   // A part that was there must stay byte for byte the same; a missing one must equal the default
   // file.
   EXPECT_EQ(file("partial/registry.reg"), c.registry ? ownRegistry : defaultRegistry);
   EXPECT_EQ(file("partial/machine.ini"), c.facts ? ownFacts : defaultFacts);
   std::map<std::string, std::string> drive = snapshot(machine + "/drive_c");
   if (c.drive) {
      // An existing drive C is left as it is: the profile folders are not added to it, even though
      // the user's are missing.
      EXPECT_EQ(drive, (std::map<std::string, std::string>{{"/Data/", ""}}));
   } else {
      // A created drive follows the user in machine.ini. With OnlyTheFacts that file names alice,
      // so the folders are made under Users/alice and not Users/user.
      EXPECT_EQ(drive, defaultDrive(c.facts ? "alice" : "user"));
   }
   EXPECT_EQ(standin::regGetString(HKEY_CURRENT_USER, "Own", "Mark").has_value(), c.registry);
   // The vendor key comes with the default registry, so it exists exactly when the directory had
   // no registry of its own.
   EXPECT_EQ(standin::regKeyExists(HKEY_LOCAL_MACHINE, "SOFTWARE\\Ostrel, Inc."), !c.registry);
   EXPECT_EQ(standin::fact("machine", "user"), c.facts ? "alice" : "user");
}

// The eight rows are all the combinations of the three flags.
INSTANTIATE_TEST_SUITE_P(
   Directories, MissingPartsTest,
   ::testing::Values(PartsCase{"Empty", false, false, false},
                     PartsCase{"OnlyTheRegistry", true, false, false},
                     PartsCase{"OnlyTheFacts", false, true, false},
                     PartsCase{"OnlyDriveC", false, false, true},
                     PartsCase{"NoDriveC", true, true, false},
                     PartsCase{"NoFacts", true, false, true},
                     PartsCase{"NoRegistry", false, true, true},
                     PartsCase{"Complete", true, true, true}),
   [](const ::testing::TestParamInfo<PartsCase> &info) { return std::string(info.param.name); });

TEST_F(MachineFilesTest, ADriveCThatIsAFileIsRefused)
{
   std::string machine = dir + "/file-drive";
   g_mkdir_with_parents(machine.c_str(), 0755);
   // drive_c exists, so it does not count as missing, but a plain file cannot serve as the drive.
   writeBytes(machine + "/drive_c", "not a folder");
   const std::map<std::string, std::string> before = snapshot(machine);
   standin::MachineError error;
   EXPECT_FALSE(standin::loadMachine(machine, &error));
   EXPECT_EQ(error.file, machine + "/drive_c");
   EXPECT_NE(error.message.find("not a folder"), std::string::npos) << error.message;
   // registry.reg and machine.ini are missing here as well. The refusal must not leave freshly
   // created defaults for them in the directory.
   EXPECT_EQ(snapshot(machine), before);
}

/* ---- Write-back ---------------------------------------------------------- */

TEST_F(MachineFilesTest, TemporaryFilesOfAnInterruptedWriteBackAreRemovedAtTheNextLoad)
{
   writeBytes(dir + "/registry.reg.writing-a1B2c3", "\xFF\xFEW\0i\0");
   writeBytes(dir + "/machine.ini.writing-XYZ789", "[mach");
   // Seven characters follow ".writing-" here, while the two names above have six. The backup file
   // and the notes file do not fit the pattern either, so the clean-up has to match the machine's
   // own file names and the suffix length, not just the word "writing".
   writeBytes(dir + "/registry.reg.writing-toolong", "kept");
   writeBytes(dir + "/registry.reg.bak", "kept");
   writeBytes(dir + "/notes.writing-abcdef", "kept");
   standin::MachineError error;
   // Loading also has to ignore the leftovers: their content is cut short, and the complete files
   // beside them are what counts.
   ASSERT_TRUE(standin::loadMachine(dir, &error)) << error.message;
   std::map<std::string, std::string> entries = snapshot(dir);
   EXPECT_EQ(entries.count("/registry.reg.writing-a1B2c3"), 0u);
   EXPECT_EQ(entries.count("/machine.ini.writing-XYZ789"), 0u);
   EXPECT_EQ(entries["/registry.reg.writing-toolong"], "kept");
   EXPECT_EQ(entries["/registry.reg.bak"], "kept");
   EXPECT_EQ(entries["/notes.writing-abcdef"], "kept");
}

TEST_F(MachineFilesTest, ARefusedLoadLeavesEvenTheTemporaryFiles)
{
   writeBytes(dir + "/registry.reg.writing-a1B2c3", "partial");
   // The leftover file would be removed by a good load. The damaged facts make this load fail, so
   // the clean-up may not happen before the files have been accepted.
   writeBytes(dir + "/machine.ini", "[machine]\nwindows=banana\n");
   const std::map<std::string, std::string> before = snapshot(dir);
   standin::MachineError error;
   EXPECT_FALSE(standin::loadMachine(dir, &error));
   EXPECT_EQ(snapshot(dir), before);
}

TEST_F(MachineFilesTest, AWriteBackLeavesNoTemporaryFile)
{
   // Gives the save a change to write.
   standin::regSetString(HKEY_CURRENT_USER, "Software\\Tessel Test", "Name", "value");
   standin::MachineError error;
   ASSERT_TRUE(standin::saveMachine(&error)) << error.message;
   std::map<std::string, std::string> entries = snapshot(dir);
   for (const auto &entry : entries) {
      EXPECT_EQ(entry.first.find(".writing-"), std::string::npos) << entry.first;
   }
   EXPECT_EQ(entries.count("/registry.reg"), 1u);
   EXPECT_EQ(entries.count("/machine.ini"), 1u);
}

/* The state a write-back of marker leaves in the machine's files. */
std::pair<std::string, std::string> writtenState(const std::string &dir, const std::string &marker)
{
   // The marker goes into the registry and into the facts, so each of the two files differs
   // between one marker and another.
   standin::regSetString(HKEY_CURRENT_USER, "Software\\Tessel Test", "Marker", marker);
   standin::setFact("prompt", "title", marker);
   standin::MachineError error;
   EXPECT_TRUE(standin::saveMachine(&error)) << error.message;
   std::string reg, ini;
   gchar *contents = nullptr;
   gsize length = 0;
   // contents is set only when the read succeeds, so it is freed inside the branch. A file that
   // cannot be read comes back as an empty string.
   if (g_file_get_contents((dir + "/registry.reg").c_str(), &contents, &length, nullptr)) {
      reg.assign(contents, length);
      g_free(contents);
   }
   if (g_file_get_contents((dir + "/machine.ini").c_str(), &contents, &length, nullptr)) {
      ini.assign(contents, length);
      g_free(contents);
   }
   return {reg, ini};
}

/* A process writing the machine back over and over is killed at assorted
 * moments; whatever moment it was, the next load finds each file old or new
 * and nothing else left over. */
TEST_F(MachineFilesTest, AWriteBackKilledAtAnyMomentLeavesEachFileOldOrNew)
{
   /* Long values, so that a write takes long enough to be cut inside. */
   const std::string a(20000, 'a');
   const std::string b(20000, 'b');
   const std::pair<std::string, std::string> stateA = writtenState(dir, a);
   const std::pair<std::string, std::string> stateB = writtenState(dir, b);
   // If both markers gave the same bytes, the old-or-new checks below could not tell anything, so
   // the test stops here.
   ASSERT_NE(stateA.first, stateB.first);
   ASSERT_NE(stateA.second, stateB.second);

   for (int round = 0; round < 40; round++) {
      pid_t child = fork();
      ASSERT_GE(child, 0);
      // The child never leaves this branch: it writes a and b in turn until it is killed, so it
      // does not run on into the parent's checks.
      if (child == 0) {
         alarm(10); /* never outlive a parent that failed to kill it */
         for (;;) {
            writtenState(dir, a);
            writtenState(dir, b);
         }
      }
      // The delay grows by 397 microseconds a round, from 200 in the first to 15683 in the last,
      // so the kills fall at different points of the writing.
      std::this_thread::sleep_for(std::chrono::microseconds(200 + 397 * round));
      // SIGKILL cannot be caught, so the child gets no chance to finish a write or remove its
      // temporary file.
      kill(child, SIGKILL);
      int status = 0;
      // Waits until the child is really gone. Without this it could still be writing while the
      // parent loads, and each round would leave a zombie process.
      waitpid(child, &status, 0);

      standin::MachineError error;
      // The load comes before the checks because it is what removes a temporary file left by the
      // killed child.
      ASSERT_TRUE(standin::loadMachine(dir, &error))
         << "round " << round << ": " << error.file << ":" << error.line << ": " << error.message;
      std::string reg = file("registry.reg");
      std::string ini = file("machine.ini");
      // The files are compared one by one, not as a pair: a kill between the two replacements may
      // leave the registry of one marker beside the facts of the other.
      EXPECT_TRUE(reg == stateA.first || reg == stateB.first) << "round " << round;
      EXPECT_TRUE(ini == stateA.second || ini == stateB.second) << "round " << round;
      for (const auto &entry : snapshot(dir)) {
         EXPECT_EQ(entry.first.find(".writing-"), std::string::npos)
            << "round " << round << ": " << entry.first;
      }
   }
}

struct PathCase {
   const char *windowsPath;
   const char *relative;  /* below dir; null: not on the machine's drive C */
};

class HostPathTest : public MachineTest, public ::testing::WithParamInterface<PathCase> {};

TEST_P(HostPathTest, MapsDriveCPathsIntoTheMachine)
{
   const PathCase &c = GetParam();
   // For a path outside drive C the expected answer is an empty string, which the null in the row
   // is turned into here.
   std::string expected = c.relative != nullptr ? dir + "/" + c.relative : std::string();
   EXPECT_EQ(standin::hostPath(c.windowsPath), expected);
}

// Letter case is matched to the names on disk, so "c:\USERS\User\desktop\" gives
// Users/user/Desktop, and the trailing backslash is dropped. Forward slashes work as separators,
// and ".." is resolved before the answer. "new.lnk" is not among the default folders but is mapped
// all the same. "C:" alone means the root of the drive, while "C:relative" depends on a current
// directory and gets no answer.
INSTANTIATE_TEST_SUITE_P(
   Paths, HostPathTest,
   ::testing::Values(PathCase{"C:\\Users\\user\\Desktop", "drive_c/Users/user/Desktop"},
                     PathCase{"c:\\USERS\\User\\desktop\\", "drive_c/Users/user/Desktop"},
                     PathCase{"C:/Users/Public/Desktop/new.lnk", "drive_c/Users/Public/Desktop/new.lnk"},
                     PathCase{"C:\\Users\\user\\..\\Public", "drive_c/Users/Public"},
                     PathCase{"C:\\", "drive_c"}, PathCase{"C:", "drive_c"},
                     PathCase{"D:\\data", nullptr}, PathCase{"\\\\server\\share", nullptr},
                     PathCase{"C:relative", nullptr}, PathCase{"", nullptr}));

}  // namespace
