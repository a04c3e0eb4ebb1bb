/*
 * The plug-in through sequences of steps: every short sequence over a small
 * alphabet, every Windows call of a step failing in the shortest ones, random
 * longer ones, and the sequences that lost a user's folder or drive letter
 * before, each asserting the registry values the user would see. After every
 * step the rules of sequenceEngine.h must hold; a sequence that breaks one is
 * shown shrunk, as command lines that replay it.
 */
#include "machineFixture.h"
#include "sequenceEngine.h"

#include "win32StandIn/standIn.h"

#include <glib.h>

#include <cstdio>
#include <cstdlib>

namespace sequence {
namespace {

using Clock = std::chrono::steady_clock;

/* Rules that sequences still break through faults of the product, each
 * reported with a shrunk replay; a run prints how many sequences broke each,
 * and fails on any other rule. Remove a kind once its fault is fixed. */
const std::set<std::string> kOpenKinds = {};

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
      if (kOpenKinds.count(kind.first) != 0) {
         std::printf("sequence test (%s): still open: %ld sequences break the rule \"%s\"\n",
                     name.c_str(), kind.second, kind.first.c_str());
      } else {
         ADD_FAILURE() << kind.second << " sequences break the rule \"" << kind.first << "\"";
      }
   }
   for (const Failure &failure : failures) {
      std::string shown = failure.problem.text + "\nafter the steps:" + StepsText(failure.steps) +
                          "\n" + failure.replay;
      if (kOpenKinds.count(failure.problem.kind) != 0) {
         std::printf("%s\n", shown.c_str());
      } else {
         ADD_FAILURE() << shown;
      }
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

TEST_F(SequenceTest, EveryFailingCallInSequencesOfUpToTwoStepsKeepsTheRules)
{
   Engine engine;
   Stats stats;
   std::vector<Failure> failures;
   engine.exhaustive(SmallAlphabet(), 2, 2, After(60), &stats, &failures);
   Report("every failing call in sequences of up to 2 steps", stats, failures);
}

TEST_F(SequenceTest, RandomLongerSequencesWithFailingCallsKeepTheRules)
{
   Engine engine;
   Stats stats;
   std::vector<Failure> failures;
   const char *seed = std::getenv("TESSEL_SEQUENCE_SEED");
   engine.random(seed != nullptr ? uint32_t(std::strtoul(seed, nullptr, 10)) : 20261224u, 5, 14, 4,
                 After(10), &stats, &failures);
   Report("random sequences of 5 to 14 steps", stats, failures);
}

/* ---- Sequences that lost a location or a letter before ------------------- */

const std::string kRoot = kRoots[0];
const std::string kDocs = PlaceOf(1, 0);

struct Expect {
   std::string key;    /* full key path */
   std::string name;
   std::optional<std::string> value;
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

std::optional<std::string> Value(const std::string &fullKey, const std::string &name)
{
   const std::string hkcu = "HKEY_CURRENT_USER\\";
   return standin::regGetString(HKEY_CURRENT_USER, fullKey.substr(hkcu.size()), name);
}

machineedit::Edit SetValue(const std::string &key, const std::string &name,
                           const std::string &value, const char *type = "sz")
{
   return {"reg-set", {key, name, type, value}};
}

std::string Connection(char letter)
{
   return std::string("HKEY_CURRENT_USER\\Network\\") + letter;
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
   return {{kUserShellFolders, "Desktop", location},
           {kBackupKey, "Desktop", std::nullopt},
           {kTargetKey, "Desktop", std::nullopt}};
}

const Step kLink{Action::Link};
const Step kRootElsewhere{Action::DefaultRoot, 0, 1};

const Regression kRegressions[] = {
   {"RedirectRecordsTheLocationItSet", WithUsersY({}), {kRedirect},
    {{kUserShellFolders, "Desktop", kRoot + "\\Media"},
     {kBackupKey, "Desktop", kHome},
     {kTargetKey, "Desktop", kRoot + "\\Media"}}},
   {"TheRootMovesAndAMapRemembersTheNewRootBeforeTheRestore", WithUsersY({}),
    {kRedirect, kRootElsewhere, kMap, kRestore}, DesktopBackAt(kHome)},
   {"TheRootMovesAndALinkRemembersTheNewRootBeforeTheRestore", WithUsersY({}),
    {kRedirect, kRootElsewhere, kLink, kRestore}, DesktopBackAt(kHome)},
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
    WithUsersY({SetValue(kUserShellFolders, "Desktop", kRoot + "\\Media", "expand_sz"),
     SetValue(kBackupKey, "Desktop", kHome, "expand_sz"),
     SetValue(kRememberedRootKey, "", kRoot)}),
    {kRestore}, DesktopBackAt(kHome)},
   {"LongRemoteNamesInManyEntriesStillFindTheRootsLetter", LongConnections(),
    {kMap, kMap, kUnmap},
    {{Connection('Z'), "RemotePath", std::nullopt},
     {Connection('Y'), "RemotePath", std::nullopt},
     {kPluginKey, "mappedDriveLetter", std::nullopt},
     {Connection('J'), "RemotePath", LongRemote('J')}}},
   /* Both upper-case to an ASCII letter (I, S) that maps nothing. */
   {"AStoredLetterDotlessIIsNoLetter",
    WithUsersY({SetValue(Connection('Z'), "RemotePath", kRoot),
                SetValue(kRememberedRootKey, "", kRoot),
                SetValue(kPluginKey, "mappedDriveLetter", "\xc4\xb1")}),
    {kUnmap},
    {{Connection('Z'), "RemotePath", kRoot}, {kPluginKey, "mappedDriveLetter", "\xc4\xb1"}}},
   {"AStoredLetterLongSIsNoLetter",
    WithUsersY({SetValue(Connection('Z'), "RemotePath", kRoot),
                SetValue(kRememberedRootKey, "", kRoot),
                SetValue(kPluginKey, "mappedDriveLetter", "\xc5\xbf")}),
    {kUnmap},
    {{Connection('Z'), "RemotePath", kRoot}, {kPluginKey, "mappedDriveLetter", "\xc5\xbf"}}},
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
      EXPECT_EQ(Value(expect.key, expect.name), expect.value) << expect.key << " " << expect.name;
   }
}

INSTANTIATE_TEST_SUITE_P(Sequences, RegressionTest, ::testing::ValuesIn(kRegressions),
                         [](const ::testing::TestParamInfo<Regression> &info) {
                            return std::string(info.param.name);
                         });

}  // namespace
}  // namespace sequence
