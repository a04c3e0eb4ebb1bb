/*
 * The plug-in through sequences of steps: every short sequence over a small
 * alphabet, every Windows call of a step failing in the shortest ones, random
 * longer ones, and the sequences that lost a user's folder or drive letter
 * before, each asserting the registry values the user would see. After every
 * step the rules of sequenceEngine.h must hold; a sequence that breaks one is
 * shown shrunk, as command lines that replay it.
 */
#include "machineFixture.h"
#include "programRun.h"
#include "sequenceEngine.h"

#include "win32StandIn/standIn.h"

#include <glib.h>

#include <cstdio>
#include <cstdlib>

namespace sequence {
namespace {

using Clock = std::chrono::steady_clock;

/* Every run is bounded in time, so the sanitizer builds (several times
 * slower) cover less in the same time; a cut run says so in its figures. */
Deadline After(double seconds)
{
   return Clock::now() + std::chrono::milliseconds(long(seconds * 1000));
}

std::string StepsText(const std::vector<Step> &steps)
{
   std::string text;
   for (const Step &step : steps) {
      text += "\n  " + Describe(step);
   }
   return text;
}

void Report(const std::string &name, const Stats &stats, const std::vector<Failure> &failures)
{
   std::printf("%s\n", Figures(name, stats).c_str());
   for (const auto &kind : stats.failing) {
      ADD_FAILURE() << kind.second << " sequences break the rule \"" << kind.first << "\"";
   }
   for (const Failure &failure : failures) {
      ADD_FAILURE() << failure.problem.text << "\nafter the steps:" << StepsText(failure.steps)
                    << "\n"
                    << failure.replay;
   }
   std::fflush(stdout);
}

/* The steps that reach every class of lost location and letter found so
 * far, few enough for every sequence of four of them. */
std::vector<Step> SmallAlphabet()
{
   return {
      {Action::Redirect, 0, 0},
      {Action::Redirect, 0, 1},
      {Action::Restore, 0},
      {Action::Map},
      {Action::Unmap},
      {Action::Link},
      {Action::DefaultRoot, 0, 1},
      {Action::DefaultRoot, 0, 2},
      {Action::DefaultRootUnreadable},
      {Action::RememberedRootEmpty},
      {Action::RememberedRootUnreadable},
      {Action::UserMoves, 0, 0},
      {Action::UserMoves, 0, 1},
      {Action::NewProcess},
   };
}

class SequenceTest : public MachineTest {};

TEST_F(SequenceTest, EverySequenceOfUpToFourStepsKeepsTheRules)
{
   Engine engine;
   Stats stats;
   std::vector<Failure> failures;
   engine.exhaustive(SmallAlphabet(), 4, 0, After(60), &stats, &failures);
   Report("every sequence of up to 4 steps", stats, failures);
}

TEST_F(SequenceTest, EveryFailingCallInSequencesOfUpToThreeStepsKeepsTheRules)
{
   Engine engine;
   Stats stats;
   std::vector<Failure> failures;
   engine.exhaustive(SmallAlphabet(), 3, 3, After(60), &stats, &failures);
   Report("every failing call in sequences of up to 3 steps", stats, failures);
}

TEST_F(SequenceTest, RandomLongerSequencesWithFailingCallsKeepTheRules)
{
   Engine engine;
   Stats stats;
   std::vector<Failure> failures;
   const char *seed = std::getenv("TESSEL_SEQUENCE_SEED");
   engine.random(seed != nullptr ? uint32_t(std::strtoul(seed, nullptr, 10)) : 20261224u, 5, 14, 4,
                 After(5), &stats, &failures);
   Report("random sequences of 5 to 14 steps", stats, failures);
}

/* ---- The printed replay ---------------------------------------------------- */

/* What the replay must reproduce: every value the rules look at. */
std::map<std::string, std::optional<std::string>> Visible()
{
   std::map<std::string, std::optional<std::string>> values;
   auto add = [&values](const std::string &key, const std::string &name) {
      values[key + " " + name] = standin::regGetString(HKEY_CURRENT_USER, key, name);
   };
   for (const winfacts::Folder &folder : kFolders) {
      add(winfacts::kUserShellFolders, folder.valueName);
      add(winfacts::kBackupKey, folder.valueName);
      add(winfacts::kTargetKey, folder.valueName);
   }
   for (char letter = 'A'; letter <= 'Z'; letter++) {
      add(std::string("Network\\") + letter, "RemotePath");
   }
   add(winfacts::kPluginKey, winfacts::kMappedDriveLetter);
   add(winfacts::kMruKey, "");
   values["LocalSystem's remembered root"] = standin::regGetString(HKEY_USERS, LocalSystemMruKey(), "");
   values["denied"] = standin::fact("registry", "denied");
   values["link"] = standin::driveExists("C:\\Users\\Public\\Desktop\\Ostrel Shared Folders.lnk")
                       ? "present"
                       : "absent";
   return values;
}

TEST_F(SequenceTest, TheReplayOfASequenceLeavesTheMachineAsTheSequenceDid)
{
   const std::vector<Step> steps = {
      {Action::Map},
      {Action::Redirect, 0, 0},
      {Action::DefaultRoot, 0, 1},
      {Action::RememberedRootUnreadable},
      {Action::Redirect, 2, 1, 11},   /* the call that sets Documents fails */
      {Action::UserMoves, 3, 0},
      {Action::NewProcess},
      {Action::Link},
      {Action::RememberedRoot, 0, 1},
      {Action::Restore, 0},
      {Action::Redirect, 4, 2},
   };
   Engine engine;
   Engine::Result result = engine.run(steps);
   ASSERT_EQ(result.failedAt, -1) << result.problems.front().text;
   std::map<std::string, std::optional<std::string>> expected = Visible();

   std::string script = engine.replay(steps, nullptr);
   const std::string fresh = "M=$(mktemp -d)/machine";
   ASSERT_NE(script.find(fresh), std::string::npos) << script;
   script.replace(script.find(fresh), fresh.size(), "M='" + dir + "/replayed'");
   gchar **env = g_environ_setenv(g_get_environ(), "PATH",
                                  (std::string(TESSEL_BIN_DIR) + ":" + g_getenv("PATH")).c_str(),
                                  TRUE);
   ProgramRun run = RunAndWait({"/bin/bash", "-e", "-c", script}, env);
   g_strfreev(env);
   ASSERT_EQ(run.exitCode, 0) << run.err << "\n" << script;

   standin::MachineError error;
   ASSERT_TRUE(standin::loadMachine(dir + "/replayed", &error)) << error.message;
   std::map<std::string, std::optional<std::string>> replayed = Visible();
   for (const auto &value : expected) {
      EXPECT_EQ(replayed[value.first], value.second) << value.first << "\n" << script;
   }
}

/* ---- Sequences that lost a location or a letter before ------------------- */

const std::string kRoot = kRoots[0];
const std::string kDocs = PlaceOf(1, 0);

struct Expect {
   std::string key;    /* below root */
   std::string name;
   std::optional<std::string> value;
   HKEY root = HKEY_CURRENT_USER;
};

struct Regression {
   const char *name;
   std::vector<machineedit::Edit> seed;
   std::vector<Step> steps;
   std::vector<Expect> expect;
};

void PrintTo(const Regression &row, std::ostream *out)
{
   *out << row.name;
}

machineedit::Edit SetValue(const std::string &key, const std::string &name,
                           const std::string &value, const char *type = "sz")
{
   return {"reg-set", {FullKey(key), name, type, value}};
}

std::string Connection(char letter)
{
   return std::string("Network\\") + letter;
}

/* The default machine with the user's own Y: and the edits. */
std::vector<machineedit::Edit> WithUsersY(std::vector<machineedit::Edit> edits)
{
   std::vector<machineedit::Edit> seed = Engine::DefaultSeed();
   seed.insert(seed.end(), edits.begin(), edits.end());
   return seed;
}

std::string LongRemote(char letter)
{
   return "\\\\user-nas\\" + std::string(1450, char(g_ascii_tolower(letter)));
}

/* Remembered connections of the user's, listed before the root's letter,
 * whose remote names alone fill most of an enumeration buffer of 3000
 * bytes. No Y: of the user's here: nothing stops a second letter. */
std::vector<machineedit::Edit> LongConnections()
{
   std::vector<machineedit::Edit> edits;
   for (char letter : std::string("ABEFGHIJ")) {
      edits.push_back(SetValue(Connection(letter), "RemotePath", LongRemote(letter)));
   }
   return edits;
}

const Step kRedirect{Action::Redirect, 0, 0};
const Step kRestore{Action::Restore, 0};
const Step kMap{Action::Map};
const Step kUnmap{Action::Unmap};

const std::string kHome = "%USERPROFILE%\\Desktop";

/* Desktop where the user sees it, with its backup and record gone. */
std::vector<Expect> DesktopBackAt(const std::string &location)
{
   return {{winfacts::kUserShellFolders, "Desktop", location},
           {winfacts::kBackupKey, "Desktop", std::nullopt},
           {winfacts::kTargetKey, "Desktop", std::nullopt}};
}

const Step kLink{Action::Link};
const Step kRootElsewhere{Action::DefaultRoot, 0, 1};

const Regression kRegressions[] = {
   {"RedirectRecordsTheLocationItSet", WithUsersY({}), {kRedirect},
    {{winfacts::kUserShellFolders, "Desktop", kRoot + "\\Media"},
     {winfacts::kBackupKey, "Desktop", kHome},
     {winfacts::kTargetKey, "Desktop", kRoot + "\\Media"}}},
   {"TheRootMovesAndAMapRemembersTheNewRootBeforeTheRestore", WithUsersY({}),
    {kRedirect, kRootElsewhere, kMap, kRestore}, DesktopBackAt(kHome)},
   /* The link remembers the new root for LocalSystem only: the user
    * container's restore goes by the record. */
   {"TheRootMovesAndALinkRemembersTheNewRootForTheServiceContainerOnly", WithUsersY({}),
    {kRedirect, kRootElsewhere, kLink, kRestore},
    {{winfacts::kUserShellFolders, "Desktop", kHome},
     {winfacts::kBackupKey, "Desktop", std::nullopt},
     {winfacts::kTargetKey, "Desktop", std::nullopt},
     {winfacts::kMruKey, "", std::nullopt},
     {LocalSystemMruKey(), "", kRoots[1], HKEY_USERS}}},
   {"TheRootMovesBetweenTwoRedirects", WithUsersY({}),
    {kRedirect, kRootElsewhere, kMap, kRedirect, kRestore}, DesktopBackAt(kHome)},
   {"AnEmptyRememberedRoot", WithUsersY({}),
    {{Action::RememberedRootEmpty}, kRedirect, kRestore}, DesktopBackAt(kHome)},
   {"AUserFolderThatBeginsWithTheRootsText", WithUsersY({}),
    {{Action::UserMoves, 0, 1}, kRedirect, kRestore}, DesktopBackAt(kDocs)},
   {"ARememberedRootThatPrefixesTheUsersLocation", WithUsersY({}),
    {{Action::RememberedRoot, 0, 0}, {Action::UserMoves, 0, 1}, kRedirect, kRestore},
    DesktopBackAt(kDocs)},
   {"RestoreWhileTheDefaultRootIsUnreadableAndAnotherRootIsRemembered", WithUsersY({}),
    {kRedirect, {Action::RememberedRoot, 0, 1}, {Action::DefaultRootUnreadable}, kRestore},
    DesktopBackAt(kHome)},
   {"OldStateABackupWithoutARecordStillRestores",
    WithUsersY({SetValue(winfacts::kUserShellFolders, "Desktop", kRoot + "\\Media", "expand_sz"),
     SetValue(winfacts::kBackupKey, "Desktop", kHome, "expand_sz"),
     SetValue(winfacts::kMruKey, "", kRoot)}),
    {kRestore}, DesktopBackAt(kHome)},
   {"LongRemoteNamesInManyEntriesStillFindTheRootsLetter", LongConnections(),
    {kMap, kMap, kUnmap},
    {{Connection('Z'), "RemotePath", std::nullopt},
     {Connection('Y'), "RemotePath", std::nullopt},
     {winfacts::kPluginKey, winfacts::kMappedDriveLetter, std::nullopt},
     {Connection('J'), "RemotePath", LongRemote('J')}}},
   /* Both upper-case to an ASCII letter (I, S) that maps nothing. */
   {"AStoredLetterDotlessIIsNoLetter",
    WithUsersY({SetValue(Connection('Z'), "RemotePath", kRoot),
                SetValue(winfacts::kMruKey, "", kRoot),
                SetValue(winfacts::kPluginKey, winfacts::kMappedDriveLetter, "\xc4\xb1")}),
    {kUnmap},
    {{Connection('Z'), "RemotePath", kRoot}, {winfacts::kPluginKey, winfacts::kMappedDriveLetter, "\xc4\xb1"}}},
   {"AStoredLetterLongSIsNoLetter",
    WithUsersY({SetValue(Connection('Z'), "RemotePath", kRoot),
                SetValue(winfacts::kMruKey, "", kRoot),
                SetValue(winfacts::kPluginKey, winfacts::kMappedDriveLetter, "\xc5\xbf")}),
    {kUnmap},
    {{Connection('Z'), "RemotePath", kRoot}, {winfacts::kPluginKey, winfacts::kMappedDriveLetter, "\xc5\xbf"}}},
};

class RegressionTest : public MachineTest, public ::testing::WithParamInterface<Regression> {};

TEST_P(RegressionTest, TheUserKeepsTheirFoldersAndLetters)
{
   const Regression &row = GetParam();
   Engine engine(row.seed);
   Engine::Result result = engine.run(row.steps);
   if (result.failedAt >= 0) {
      std::vector<Step> steps(row.steps.begin(), row.steps.begin() + result.failedAt + 1);
      ADD_FAILURE() << result.problems.front().text << "\nafter the steps:" << StepsText(steps)
                    << "\n"
                    << engine.replay(steps, &result.problems.front());
   }
   for (const Expect &expect : row.expect) {
      EXPECT_EQ(standin::regGetString(expect.root, expect.key, expect.name), expect.value)
         << expect.key << " " << expect.name;
   }
}

INSTANTIATE_TEST_SUITE_P(Sequences, RegressionTest, ::testing::ValuesIn(kRegressions),
                         [](const ::testing::TestParamInfo<Regression> &info) {
                            return std::string(info.param.name);
                         });

}  // namespace
}  // namespace sequence
