/*
 * machine-edit run as a program on a machine directory, as a script or the
 * main job runs it: show prints a key's values as the machine's own reader of
 * registry.reg holds them, and writes nothing back.
 */
#include "machineFixture.h"
#include "programRun.h"
#include "windowsFacts.h"

#include "win32StandIn/standIn.h"

#include <glib.h>
#include <sys/stat.h>

#include <functional>
#include <string>
#include <vector>

namespace {

const char kKey[] = "Software\\Tessel Test";
const std::string kUserKey = std::string("HKEY_CURRENT_USER\\") + kKey;

/* Which file is at path now: the machine replaces a file whole when it writes
 * it back, so a file written again, even with the same bytes, is another. */
ino_t FileAt(const std::string &path)
{
   struct stat info = {};
   EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
   return info.st_ino;
}

ProgramRun RunMachineEdit(const std::string &dir, const std::vector<std::string> &words)
{
   std::vector<std::string> argv = {MACHINE_EDIT_PATH, dir};
   argv.insert(argv.end(), words.begin(), words.end());
   return RunAndWait(argv);
}

struct ShowCase {
   const char *name;
   std::function<void()> prepare; /* on the loaded machine, saved before the run */
   std::string key;               /* as the command line names it */
   std::string out;
};

void PrintTo(const ShowCase &c, std::ostream *out) { *out << c.name; }

std::vector<ShowCase> ShowCases()
{
   return {
      {"EveryValueOneALineInTheOrderKept",
       [] {
          standin::regSetString(HKEY_CURRENT_USER, kKey, "", "the default");
          standin::regSetString(HKEY_CURRENT_USER, kKey, "Music", "%USERPROFILE%\\Music",
                                REG_EXPAND_SZ);
          standin::regSetDword(HKEY_CURRENT_USER, kKey, "ProviderType", 0x00FE0000);
          standin::regSetRaw(HKEY_CURRENT_USER, kKey, "Raw", REG_BINARY, {0x01, 0xAB, 0x00});
          standin::regSetString(HKEY_CURRENT_USER, kKey, "Empty", "");
       },
       kUserKey,
       kUserKey + "\n"
                  "    (Default)    REG_SZ    the default\n"
                  "    Music    REG_EXPAND_SZ    %USERPROFILE%\\Music\n"
                  "    ProviderType    REG_DWORD    0x00fe0000 (16646144)\n"
                  "    Raw    REG_BINARY    01 ab 00\n"
                  "    Empty    REG_SZ    \n"},
      {"TextBeyondAsciiInUtf8",
       [] {
          standin::regSetString(HKEY_CURRENT_USER, kKey, "Médias",
                                "\\\\hôte\\partagé \xF0\x9F\x8E\xB5");
       },
       kUserKey, kUserKey + "\n    Médias    REG_SZ    \\\\hôte\\partagé \xF0\x9F\x8E\xB5\n"},
      /* A DWORD value of the wrong size is no number: its bytes are shown. */
      {"ADwordOfTheWrongSizeByItsBytes",
       [] { standin::regSetRaw(HKEY_CURRENT_USER, kKey, "Short", REG_DWORD, {0x07, 0x00}); },
       kUserKey, kUserKey + "\n    Short    REG_DWORD    07 00\n"},
      {"ATypeWithoutANameByItsNumber",
       [] { standin::regSetRaw(HKEY_CURRENT_USER, kKey, "Odd", 0x42, {0x01}); }, kUserKey,
       kUserKey + "\n    Odd    type 66    01\n"},
      {"AKeyWithoutValuesIsItsPathAlone",
       [] {
          standin::regSetString(HKEY_CURRENT_USER, kKey, "gone", "x");
          standin::regDeleteValue(HKEY_CURRENT_USER, kKey, "gone");
       },
       kUserKey, kUserKey + "\n"},
      {"AMissingKeySaysSo", [] {}, kUserKey, kUserKey + "\n    (no such key)\n"},
      /* Only the key's own values, none of its subkeys'. */
      {"NotTheSubkeysValues",
       [] {
          standin::regSetString(HKEY_CURRENT_USER, kKey, "Own", "1");
          standin::regSetString(HKEY_CURRENT_USER, std::string(kKey) + "\\Below", "Other", "2");
       },
       kUserKey, kUserKey + "\n    Own    REG_SZ    1\n"},
      /* The service container's remembered root lives in LocalSystem's hive. */
      {"LocalSystemsHive",
       [] { standin::regSetString(HKEY_USERS, std::string(".DEFAULT\\") + kKey, "", "system"); },
       std::string("HKEY_USERS\\.DEFAULT\\") + kKey,
       std::string("HKEY_USERS\\.DEFAULT\\") + kKey + "\n    (Default)    REG_SZ    system\n"},
      /* Key names ignore case, as Windows's do; the path is printed as given. */
      {"TheKeyInAnyCase", [] { standin::regSetString(HKEY_CURRENT_USER, kKey, "A", "b"); },
       "hkey_current_user\\SOFTWARE\\tessel test",
       "hkey_current_user\\SOFTWARE\\tessel test\n    A    REG_SZ    b\n"},
   };
}

class MachineEditShow : public MachineTest, public ::testing::WithParamInterface<ShowCase> {};

TEST_P(MachineEditShow, PrintsTheKeyAsTheMachineHoldsIt)
{
   const ShowCase &c = GetParam();
   c.prepare();
   standin::MachineError error;
   ASSERT_TRUE(standin::saveMachine(&error)) << error.message;
   ino_t registryBefore = FileAt(dir + "/registry.reg");
   ino_t factsBefore = FileAt(dir + "/machine.ini");

   ProgramRun run = RunMachineEdit(dir, {"show", c.key});
   EXPECT_EQ(run.exitCode, 0) << run.err;
   EXPECT_EQ(run.out, c.out);
   EXPECT_EQ(run.err, "");
   EXPECT_EQ(FileAt(dir + "/registry.reg"), registryBefore) << "show writes nothing back";
   EXPECT_EQ(FileAt(dir + "/machine.ini"), factsBefore);
}

INSTANTIATE_TEST_SUITE_P(Keys, MachineEditShow, ::testing::ValuesIn(ShowCases()),
                         [](const ::testing::TestParamInfo<ShowCase> &info) {
                            return std::string(info.param.name);
                         });

struct UsageCase {
   const char *name;
   std::vector<std::string> words;
   std::string firstLine; /* of standard error */
};

void PrintTo(const UsageCase &c, std::ostream *out) { *out << c.name; }

const UsageCase kUsageCases[] = {
   {"NoKey", {"show"}, "machine-edit: show takes 1 arguments"},
   {"TwoKeys", {"show", kUserKey, kUserKey}, "machine-edit: show takes 1 arguments"},
   {"NoRoot", {"show", kKey}, std::string("machine-edit: not a full key path: ") + kKey},
   {"RootAlone", {"show", "HKEY_CURRENT_USER\\"},
    "machine-edit: not a full key path: HKEY_CURRENT_USER\\"},
};

class MachineEditUsage : public MachineTest, public ::testing::WithParamInterface<UsageCase> {};

TEST_P(MachineEditUsage, IsAUsageErrorThatPrintsNothing)
{
   const UsageCase &c = GetParam();
   ProgramRun run = RunMachineEdit(dir, c.words);
   EXPECT_EQ(run.exitCode, 2);
   EXPECT_EQ(run.out, "");
   EXPECT_EQ(run.err.substr(0, run.err.find('\n')), c.firstLine);
   EXPECT_NE(run.err.find("  show KEY "), std::string::npos) << "the usage text names show";
}

INSTANTIATE_TEST_SUITE_P(Words, MachineEditUsage, ::testing::ValuesIn(kUsageCases),
                         [](const ::testing::TestParamInfo<UsageCase> &info) {
                            return std::string(info.param.name);
                         });

/* A machine whose registry.reg the stand-in's parser refuses is not shown. */
using MachineEditTest = MachineTest;

TEST_F(MachineEditTest, ShowOfADamagedMachineFailsNamingTheFile)
{
   ASSERT_TRUE(g_file_set_contents((dir + "/registry.reg").c_str(), "not a registry file", -1,
                                   nullptr));
   ProgramRun run = RunMachineEdit(dir, {"show", kUserKey});
   EXPECT_EQ(run.exitCode, 4);
   EXPECT_EQ(run.out, "");
   EXPECT_EQ(run.err.rfind(dir + "/registry.reg", 0), 0u) << run.err;
}

}  // namespace
