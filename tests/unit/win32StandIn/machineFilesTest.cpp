/*
 * The simulated machine's directory: what a default machine holds, what
 * machine.ini answers when a key is unset or set, and where a Windows path on
 * drive C lives.
 */
#include "machineFixture.h"
#include "win32StandIn/standIn.h"

#include "otHost/tesselHelper.h"

#include <glib.h>
#include <glib/gstdio.h>

#include <string>

namespace {

const char kUserShellFolders[] =
   "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";

bool isDir(const std::string &path)
{
   return g_file_test(path.c_str(), G_FILE_TEST_IS_DIR);
}

// ASSERT_TRUE returns from the function it stands in, so the helper has to be void. A failed write
// is recorded as a failure, but the calling test runs on.
void writeFile(const std::string &path, const std::string &text)
{
   ASSERT_TRUE(g_file_set_contents(path.c_str(), text.data(), static_cast<gssize>(text.size()),
                                   nullptr));
}

class MachineFilesTest : public MachineTest {};

struct FolderValue {
   const char *valueName;
   const char *location;
};

class DefaultShellFolderTest : public MachineTest,
                               public ::testing::WithParamInterface<FolderValue> {};

TEST_P(DefaultShellFolderTest, TheUserHasAFreshProfilesFolderLocation)
{
   // Starts at a type the test does not expect, so a lookup that leaves it alone fails the check
   // below.
   DWORD type = REG_NONE;
   // The text must come back with %USERPROFILE% still in it. Expanding it is left to the reader of
   // the value, which is what REG_EXPAND_SZ tells that reader.
   EXPECT_EQ(standin::regGetString(HKEY_CURRENT_USER, kUserShellFolders, GetParam().valueName, &type),
             GetParam().location);
   EXPECT_EQ(type, static_cast<DWORD>(REG_EXPAND_SZ));
}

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

TEST_F(MachineFilesTest, TheDefaultMachineHasTheVendorKeyButNoPendingReboot)
{
   EXPECT_TRUE(standin::regKeyExists(HKEY_LOCAL_MACHINE, "SOFTWARE\\Ostrel, Inc."));
   EXPECT_FALSE(standin::regKeyExists(HKEY_LOCAL_MACHINE, "SOFTWARE\\Ostrel, Inc.\\NeedReboot"));
   // The vendor key belongs to the machine-wide hive only, so the same name under the current user
   // must be absent.
   EXPECT_FALSE(standin::regKeyExists(HKEY_CURRENT_USER, "Software\\Ostrel, Inc."));
}

TEST_F(MachineFilesTest, AMissingDirectoryBecomesADefaultMachineOnDisk)
{
   // Nothing here creates "new" or "new/machine", so loading has to make the parent directory as
   // well as the machine.
   std::string fresh = dir + "/new/machine";
   standin::MachineError error;
   ASSERT_TRUE(standin::loadMachine(fresh, &error)) << error.message;
   EXPECT_EQ(standin::machineDir(), fresh);
   std::string reg = file("new/machine/registry.reg");
   ASSERT_GE(reg.size(), 2u);
   // FF FE is the byte-order mark of little-endian UTF-16, the encoding a newly created
   // registry.reg must have from the start.
   EXPECT_EQ(reg.substr(0, 2), "\xFF\xFE");
   EXPECT_NE(file("new/machine/machine.ini").find("[machine]"), std::string::npos);
   EXPECT_TRUE(isDir(fresh + "/drive_c/Users/user/Documents"));
}

struct FactCase {
   const char *group;
   const char *key;
   const char *value;
};

class FactDefaultTest : public MachineTest, public ::testing::WithParamInterface<FactCase> {};

TEST_P(FactDefaultTest, AnUnsetKeyAnswersItsDefault)
{
   std::string machine = dir + "/sparse";
   g_mkdir_with_parents(machine.c_str(), 0755);
   // The file exists but holds only an empty group. Every answer therefore has to come from a
   // built-in default, also for groups such as drives or prompt that the file does not name at
   // all.
   writeFile(machine + "/machine.ini", "[machine]\n");
   standin::MachineError error;
   ASSERT_TRUE(standin::loadMachine(machine, &error)) << error.message;
   EXPECT_EQ(standin::fact(GetParam().group, GetParam().key), GetParam().value);
}

// The reachable roots and the default share root use the same constant, so a machine with nothing
// configured can reach its own default root.
INSTANTIATE_TEST_SUITE_P(
   Keys, FactDefaultTest,
   ::testing::Values(FactCase{"machine", "windows", "10.0"}, FactCase{"machine", "product", "hosted"},
                     FactCase{"machine", "profile", "local"}, FactCase{"machine", "user", "user"},
                     FactCase{"drives", "local", "C;D"},
                     FactCase{"network", "reachable", TESSEL_DEFAULT_ROOT},
                     FactCase{"shares", "default-root", TESSEL_DEFAULT_ROOT},
                     FactCase{"prompt", "answer", "cancel"}, FactCase{"prompt", "shown", "0"},
                     FactCase{"prompt", "title", ""}, FactCase{"session", "logged-off", "false"}));

TEST_F(MachineFilesTest, SetKeysOverrideAndUnknownKeysSurviveASave)
{
   std::string machine = dir + "/custom";
   g_mkdir_with_parents(machine.c_str(), 0755);
   writeFile(machine + "/machine.ini",
             "# the test machine\n"
             "[machine]\n"
             "windows=5.1\n"
             "user=alice\n"
             "[shares]\n"
             "default-root=\n"
             "[network]\n"
             "reachable=\\\\other\\root;\\\\tessel-host\\Shared Folders\n"
             "[custom]\n"
             "keep=me\n");
   standin::MachineError error;
   ASSERT_TRUE(standin::loadMachine(machine, &error)) << error.message;
   EXPECT_EQ(standin::fact("machine", "windows"), "5.1");
   // A key that is set to nothing answers the empty text. Only a missing key falls back to its
   // default, here TESSEL_DEFAULT_ROOT.
   EXPECT_EQ(standin::fact("shares", "default-root"), "");
   // The list comes back whole, with its semicolon, and backslashes are plain characters in
   // machine.ini: the file's \\other\root is not shortened to \other\root.
   EXPECT_EQ(standin::fact("network", "reachable"), "\\\\other\\root;\\\\tessel-host\\Shared Folders");
   EXPECT_EQ(standin::userProfile(), "C:\\Users\\alice");

   // The fact changes in memory first. The file is read only after saveMachine, and the two UTF-8
   // bytes of the accented letter must appear there as they are, not escaped.
   standin::setFact("prompt", "title", "Caf\xC3\xA9");
   ASSERT_TRUE(standin::saveMachine(&error)) << error.message;
   std::string ini = file("custom/machine.ini");
   // The comment line and the unknown group have to survive, so a save must carry over what was
   // loaded instead of writing only the keys it knows.
   EXPECT_NE(ini.find("# the test machine"), std::string::npos) << ini;
   EXPECT_NE(ini.find("keep=me"), std::string::npos) << ini;
   EXPECT_NE(ini.find("reachable=\\\\other\\root;"), std::string::npos) << ini;
   EXPECT_NE(ini.find("title=Caf\xC3\xA9"), std::string::npos) << ini;
}

TEST_F(MachineFilesTest, ABrokenMachineIniNamesItsLine)
{
   std::string machine = dir + "/broken";
   g_mkdir_with_parents(machine.c_str(), 0755);
   writeFile(machine + "/machine.ini", "[machine]\nwindows=10.0\nthis is not a key\n");
   standin::MachineError error;
   EXPECT_FALSE(standin::loadMachine(machine, &error));
   EXPECT_EQ(error.file, machine + "/machine.ini");
   EXPECT_EQ(error.line, 3) << error.message;
   EXPECT_NE(error.message.find("this is not a key"), std::string::npos) << error.message;
   // A refused load keeps the earlier machine current and creates nothing in the refused
   // directory, not even the registry.reg it lacks.
   EXPECT_EQ(standin::machineDir(), dir);
   EXPECT_FALSE(g_file_test((machine + "/registry.reg").c_str(), G_FILE_TEST_EXISTS));
}

struct PathCase {
   const char *windowsPath;
   const char *relative;  /* below dir; null: not on the machine's drive C */
};

class HostPathTest : public MachineTest, public ::testing::WithParamInterface<PathCase> {};

TEST_P(HostPathTest, MapsDriveCPathsIntoTheMachine)
{
   const PathCase &c = GetParam();
   // A null relative path expects an empty string, which is how hostPath answers for a path it
   // cannot place.
   std::string expected = c.relative != nullptr ? dir + "/" + c.relative : std::string();
   EXPECT_EQ(standin::hostPath(c.windowsPath), expected);
}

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
