/*
 * tesselUsabilityCheck: runs the conformance scenarios on the machine it
 * runs on (the stand-in's, Wine's or a real Windows), each put back after it.
 */
#include "kitJournal.h"
#include "kitMachine.h"
#include "kitPlatform.h"
#include "kitReport.h"
#include "kitRun.h"
#include "kitScenario.h"

#include "commandLine/commandLineWords.h"
#include "platform/tesselPlatform.h"

#include <glib.h>
#include <glib/gstdio.h>

#include <algorithm>
#include <cstdio>

namespace {

const char kUsage[] =
   "usage: tesselUsabilityCheck [--on-this-machine] [--scenarios DIR] [--only NAME]...\n"
   "                            [--host PATH] [--plugin FILE] [--work DIR] [--junit FILE]\n"
   "                            [--machine DIR] [--platform stand-in|wine|windows]\n"
   "Runs the conformance scenarios (DIR/NAME.scenario, with DIR/../places and\n"
   "DIR/../departures) on this machine, each put back after it. On Windows it\n"
   "changes the machine it runs on, so it runs only with --on-this-machine.\n";

// An empty text means the option was not given, and Run then takes its default or goes without;
// platform 0 means the platform is detected.
struct CommandLine {
   bool onThisMachine = false;
   std::string scenarios;
   std::vector<std::string> only;
   std::string host;
   std::string plugin;
   std::string work;
   std::string junit;
   std::string machine;
   unsigned platform = 0;
};

// Starts at 1 because the first word is the program's own name. An option given twice keeps its
// last value, except --only, which gathers them. On failure the line may be partly filled and is
// not to be used.
bool ParseCommandLine(const std::vector<std::string> &words, CommandLine *line, std::string *error)
{
   for (size_t i = 1; i < words.size(); i++) {
      const std::string &word = words[i];
      if (word == "--on-this-machine") {
         line->onThisMachine = true;
         continue;
      }
      // Points at the field the next word goes into. It stays null for --only and --platform,
      // whose values need more than a plain copy, and for words that are no option.
      std::string *value = word == "--scenarios" ? &line->scenarios
                           : word == "--host"    ? &line->host
                           : word == "--plugin"  ? &line->plugin
                           : word == "--work"    ? &line->work
                           : word == "--junit"   ? &line->junit
                           : word == "--machine" ? &line->machine
                                                 : nullptr;
      bool takesValue = value != nullptr || word == "--only" || word == "--platform";
      if (!takesValue) {
         *error = "unknown option " + word;
         return false;
      }
      // An empty value is refused because an empty field already stands for an option not given:
      // --work "" would otherwise quietly run in the default folder.
      if (i + 1 >= words.size() || words[i + 1].empty()) {
         *error = word + " takes a value";
         return false;
      }
      // Steps over the value, so the loop does not read it as an option.
      const std::string &next = words[++i];
      if (word == "--only") {
         line->only.push_back(next);
      } else if (word == "--platform") {
         line->platform = kit::PlatformFromName(next);
         if (line->platform == 0) {
            *error = "--platform is stand-in, wine or windows";
            return false;
         }
      } else {
         *value = next;
      }
   }
   return true;
}

// Flushed line by line, so that what was printed is out even when the run is cut short, and keeps
// its order beside the messages on stderr.
void Print(const std::string &line)
{
   fputs((line + "\n").c_str(), stdout);
   fflush(stdout);
}

// The folder above a path: "kit/scenarios" gives "kit", and a bare "scenarios" gives ".", so
// places and departures are then looked for in the current folder. GLib allocates the answer,
// which is freed once copied.
std::string Parent(const std::string &path)
{
   gchar *dir = g_path_get_dirname(path.c_str());
   std::string out = dir;
   g_free(dir);
   return out;
}

std::string Join(const std::string &dir, const std::string &name)
{
   return dir + kit::PathSeparator() + name;
}

/* Whether two paths name one file, as the file system compares names (on
 * Windows without regard to case). */
bool SamePath(const std::string &a, const std::string &b)
{
   std::string canonicalA = kit::CanonicalPath(a);
   std::string canonicalB = kit::CanonicalPath(b);
   return kit::PathSeparator() == '\\' ? kit::SameName(canonicalA, canonicalB)
                                       : canonicalA == canonicalB;
}

/* Reads an optional file of the kit: a missing one is empty. */
bool ReadKitFile(const std::string &path, std::string *text, std::string *error)
{
   // Run reads places and departures into the same text. Without this, a missing second file would
   // be parsed as the contents of the first.
   text->clear();
   if (!g_file_test(path.c_str(), G_FILE_TEST_EXISTS)) {
      return true;
   }
   if (!kit::ReadTextFile(path, text, error)) {
      *error = path + ": " + *error;
      return false;
   }
   return true;
}

// An empty list is no failure in itself: a folder without scenarios leaves error untouched. The
// caller tells the two apart by error, which must be empty before the call.
std::vector<std::string> ScenarioFiles(const std::string &dir, std::string *error)
{
   std::vector<std::string> files;
   GError *gerror = NULL;
   GDir *handle = g_dir_open(dir.c_str(), 0, &gerror);
   if (handle == NULL) {
      *error = gerror->message;
      g_error_free(gerror);
      return files;
   }
   while (const gchar *name = g_dir_read_name(handle)) {
      if (g_str_has_suffix(name, ".scenario")) {
         files.push_back(name);
      }
   }
   g_dir_close(handle);
   // The folder is read in no set order. Sorting by bytes gives the same run order and the same
   // report each time.
   std::sort(files.begin(), files.end());
   return files;
}

// Each --only is a pattern with * and ?, matched against the whole name: "drive*" takes
// "drive-map" but not "map-drive". No pattern at all takes each scenario.
bool Chosen(const std::string &name, const std::vector<std::string> &only)
{
   return only.empty() || std::any_of(only.begin(), only.end(), [&](const std::string &pattern) {
             return g_pattern_match_simple(pattern.c_str(), name.c_str());
          });
}

/* Why the machine a leftover journal was written for is not this one (or,
 * on the stand-in, cannot be opened); empty when it is put back here. */
std::string OtherMachine(const kit::LeftoverJournal &leftover)
{
   const std::string &machine = leftover.machine;
   if (kit::OnRealMachine()) {
      std::string here = kit::MachineIdentity();
      if (machine == here) {
         return std::string();
      }
      return (machine.empty() ? "it names no machine" : "it is of " + machine) + ", and this is " +
             here;
   }
   // A relative path would name a different folder depending on where the runner was started, so
   // it is refused like a missing one.
   if (!g_path_is_absolute(machine.c_str()) || !g_file_test(machine.c_str(), G_FILE_TEST_IS_DIR)) {
      return "the machine it is of (\"" + machine + "\") is not there";
   }
   std::string error;
   if (!kit::TakeLeftoverMachine(machine, &error)) {
      return error;
   }
   // Opened with false, not as a fresh machine: the changes to be put back are in the one the run
   // left.
   return kit::OpenMachine(machine, false, &error) ? std::string() : error;
}

/* Puts back what a run left in its journal (cut short, or stopped when it
 * could not put it back). The journal goes only once all it holds was put
 * back and kept; false when it stays, and the runner stops. */
bool RestoreLeftover(const std::string &journal)
{
   kit::LeftoverJournal leftover = kit::Journal::FindLeftover(journal);
   if (!leftover.found) {
      return true;
   }
   // The journal's own refusal comes first, so that OtherMachine, which may open a machine, is not
   // called for a journal that cannot be used.
   std::string refusal = leftover.refusal.empty() ? OtherMachine(leftover) : leftover.refusal;
   if (!refusal.empty()) {
      Print("tesselUsabilityCheck: " + journal + ": " + refusal +
            "; nothing in it was put back, and it is kept (the runner runs again once it is "
            "gone)");
      return false;
   }
   std::vector<std::string> problems;
   // The answer is not looked at: the list of problems decides, and the errors of saving and
   // removing below join it.
   kit::Journal::RestoreLeftover(leftover, &problems);
   // Here the changes are put back but not yet kept by SaveMachine, and the journal is still on
   // disk. A run that ends at this point is therefore put back again by the next start.
   kit::ExitHereForTest("put-back");
   std::string error;
   // Saving comes before the journal is removed. The other way round, a failed save would leave
   // neither the old state nor the record of it.
   if (!kit::SaveMachine(&error)) {
      problems.push_back(error);
   }
   if (problems.empty() && !kit::Journal::Remove(journal, &error)) {
      problems.push_back(error);
   }
   // After damage another start can do no more, so this message asks for the journal to be taken
   // away, where the next one promises another try.
   if (!problems.empty() && leftover.damaged) {
      Print("tesselUsabilityCheck: what the scenario " + leftover.scenario +
            " changed in a run cut short was put back up to the damage in its journal; no start "
            "can put back the rest (the journal " +
            journal + " is kept; the runner runs again once it is gone):");
   } else if (!problems.empty()) {
      Print("tesselUsabilityCheck: what the scenario " + leftover.scenario +
            " changed in a run cut short could not all be put back (the journal " + journal +
            " is kept; the next start tries again):");
   }
   if (!problems.empty()) {
      for (const std::string &problem : problems) {
         Print("  " + problem);
      }
      return false;
   }
   Print("tesselUsabilityCheck: put back what the scenario " + leftover.scenario +
         " changed in a run cut short");
   return true;
}

// Gives the exit status: 0 when no result is a failure, 1 when a scenario failed or a leftover
// journal could not be dealt with, 2 when the run was refused, could not be set up or could not
// write its report. The checks on platform and permission come before the first folder is made.
int Run(const CommandLine &line)
{
   kit::PlatformBit platform =
      line.platform != 0 ? (kit::PlatformBit)line.platform : kit::DetectPlatform();
   /* Windows' rules of what may be written hold wherever the runner takes
    * itself to be on Windows, and a Windows is never taken for another. */
   bool realMachine = kit::OnRealMachine() || platform == kit::kWindows;
   // The other direction is let through: --platform windows on another system makes realMachine
   // true, and so brings the stricter checks below.
   if (kit::DetectPlatform() == kit::kWindows && platform != kit::kWindows) {
      fprintf(stderr, "tesselUsabilityCheck: this is Windows; --platform %s is for tests\n",
              kit::PlatformName(platform));
      return 2;
   }
   if (realMachine && !line.onThisMachine) {
      fputs("tesselUsabilityCheck: this changes the machine it runs on (and puts it back);\n"
            "run it on a throwaway machine, with --on-this-machine.\n",
            stderr);
      return 2;
   }
   std::string reason;
   if (realMachine && !kit::SafeToRunHere(&reason)) {
      fprintf(stderr, "tesselUsabilityCheck: not run here: %s\n", reason.c_str());
      return 2;
   }
   kit::RunOptions options;
   options.platform = platform;
   options.host = line.host.empty() ? kit::DefaultHostPath() : line.host;
   options.plugin = line.plugin;
   options.work = line.work.empty() ? kit::DefaultWorkDirectory() : line.work;
   if (g_mkdir_with_parents(options.work.c_str(), 0755) != 0) {
      fprintf(stderr, "tesselUsabilityCheck: %s: the work folder cannot be made\n",
              options.work.c_str());
      return 2;
   }
   /* Two runners at once would share the journal and the machine: each
    * would save what the other changed, and put it back as the user's. */
   if (!line.machine.empty() && g_mkdir_with_parents(line.machine.c_str(), 0755) != 0) {
      fprintf(stderr, "tesselUsabilityCheck: %s: the machine folder cannot be made\n",
              line.machine.c_str());
      return 2;
   }
   std::string locked;
   // The lock is taken before the journal is looked at. Otherwise the journal of a runner still at
   // work would pass for a leftover, and its changes would be undone under it.
   if (!kit::TakeRunLock(options.work, line.machine, &locked)) {
      fprintf(stderr, "tesselUsabilityCheck: not run: %s; one runs at a time\n", locked.c_str());
      return 2;
   }
   std::string journal = Join(options.work, "journal");
   /* The report written over the journal would lose what it saved. */
   for (const std::string &own : {journal, journal + ".new"}) {
      // Checked now, since the report is written at the very end, when a kept journal may be the
      // one record of what to put back. SamePath also catches the same file spelled another way.
      if (!line.junit.empty() && SamePath(line.junit, own)) {
         fprintf(stderr, "tesselUsabilityCheck: --junit %s is the runner's journal\n",
                 line.junit.c_str());
         return 2;
      }
   }
   // Nothing may run past a journal that stays: Journal::begin refuses a path that already holds
   // one.
   if (!RestoreLeftover(journal)) {
      return 1;
   }

   std::string scenarioDir =
      line.scenarios.empty() ? kit::DefaultScenarioDirectory() : line.scenarios;
   std::string text;
   std::string error;
   kit::FileError fileError;
   kit::Places places;
   kit::Departures departures;
   std::string placesFile = Join(Parent(scenarioDir), "places");
   std::string departuresFile = Join(Parent(scenarioDir), "departures");
   // The order matters, as both files pass through text: places is parsed before departures is
   // read over it. The chain stops at the first failure.
   if (!ReadKitFile(placesFile, &text, &error) ||
       !kit::ParsePlaces(placesFile, text, &places, &fileError) ||
       !ReadKitFile(departuresFile, &text, &error) ||
       !kit::ParseDepartures(departuresFile, text, kit::kWine, &departures, &fileError)) {
      fprintf(stderr, "tesselUsabilityCheck: %s\n",
              error.empty() ? fileError.text().c_str() : error.c_str());
      return 2;
   }
   std::vector<std::string> files = ScenarioFiles(scenarioDir, &error);
   if (!error.empty()) {
      fprintf(stderr, "tesselUsabilityCheck: %s\n", error.c_str());
      return 2;
   }

   /* The stand-in runs each scenario on a fresh default machine, unless one
    * is given; the first is opened now to learn the user's names. */
   bool fresh = line.machine.empty();
   // A run without --machine gives each scenario its own folder, such as machines/drive-map in the
   // work folder. With --machine they all share one folder, and each finds what the one before it
   // left.
   auto machineDir = [&](const std::string &name) {
      return fresh ? Join(Join(options.work, "machines"), name) : line.machine;
   };
   // Opened after the leftover was put back, because that may have opened another machine. The
   // profile and user calls below are to answer for this one.
   if (!kit::OpenMachine(machineDir("first"), fresh, &error)) {
      fprintf(stderr, "tesselUsabilityCheck: %s\n", error.c_str());
      return 2;
   }
   /* A roaming profile takes what is changed in it to other machines. */
   DWORD profile = 0;
   // The profile type is a set of flags that can be combined, so the roaming bit is tested and not
   // the whole number.
   if (GetProfileType(&profile) && (profile & PT_ROAMING) != 0) {
      fputs("tesselUsabilityCheck: not run here: the user's profile is roaming, and what the "
            "scenarios change would follow the user to other machines\n",
            stderr);
      return 2;
   }
   // Set after the places file was parsed, so these two replace any entries of the same names in
   // it, and before the scenarios are parsed, which are given places.
   places["USER"] = kit::UserName();
   places["USERPROFILE"] = kit::UserProfile();

   std::vector<kit::Scenario> scenarios;
   std::vector<kit::ScenarioResult> results;
   // The chosen scenarios are all parsed before the first one runs, so the list of places printed
   // below covers the whole run. One that cannot be read or parsed becomes a failed result, and
   // the others still run.
   for (const std::string &file : files) {
      // Nine is the length of ".scenario": "drive-map.scenario" has 18 characters and leaves
      // "drive-map".
      std::string name = file.substr(0, file.size() - 9);
      if (!Chosen(name, line.only)) {
         continue;
      }
      std::string path = Join(scenarioDir, file);
      kit::Scenario scenario;
      if (!kit::ReadTextFile(path, &text, &error)) {
         fileError = {path, 1, error};
      } else if (kit::ParseScenario(path, text, places, departures, platform, &scenario,
                                    &fileError)) {
         scenarios.push_back(scenario);
         continue;
      }
      kit::ScenarioResult result;
      result.name = name;
      result.outcome = kit::ScenarioResult::fail;
      result.message = fileError.text();
      results.push_back(result);
   }
   // Matched against all files found, including those that failed to parse. Without this check a
   // misspelt --only would run nothing and still end with 0.
   for (const std::string &pattern : line.only) {
      if (std::none_of(files.begin(), files.end(), [&](const std::string &file) {
             return g_pattern_match_simple(pattern.c_str(),
                                           file.substr(0, file.size() - 9).c_str());
          })) {
         fprintf(stderr, "tesselUsabilityCheck: no scenario %s in %s\n", pattern.c_str(),
                 scenarioDir.c_str());
         return 2;
      }
   }
   if (realMachine) {
      Print("tesselUsabilityCheck: on " + std::string(kit::PlatformName(platform)) +
            "; it writes these places, each saved first and put back after each scenario:");
      for (const std::string &place : kit::TouchedPlaces(scenarios, platform, kit::HasDisplay())) {
         Print("  " + place);
      }
   }
   // At this point results holds just the scenarios that could not be read or parsed, so their
   // lines come before those of the runs.
   for (const kit::ScenarioResult &result : results) {
      Print(kit::ResultLine(result));
   }

   for (const kit::Scenario &scenario : scenarios) {
      kit::ScenarioResult result;
      result.name = scenario.name;
      // The message doubles as the decision: a reason means skip, and an empty one means run. A
      // skipped scenario does not get its machine opened.
      result.message = kit::SkipReason(scenario, platform, kit::HasDisplay());
      if (!result.message.empty()) {
         result.outcome = kit::ScenarioResult::skip;
      } else if (!kit::OpenMachine(machineDir(scenario.name), fresh, &error)) {
         result.outcome = kit::ScenarioResult::fail;
         result.message = error;
      } else {
         // Replaces the whole result, the name set above included. The identity is asked for after
         // OpenMachine, so the journal names the machine that was just opened.
         result = kit::RunScenario(scenario, options, journal, kit::MachineIdentity());
      }
      for (const std::string &probe : result.probes) {
         Print("PROBE " + scenario.name + ": " + probe);
      }
      for (const std::string &note : result.notes) {
         Print("NOTE " + scenario.name + ": " + note);
      }
      // Problems are kept apart from the outcome: they are what could not be put back, and they
      // end the loop below even when the scenario itself passed.
      for (const std::string &problem : result.problems) {
         Print("NOTE " + scenario.name + ": not put back: " + problem);
      }
      Print(kit::ResultLine(result));
      results.push_back(result);
      /* The next scenario's journal would take the place of this one. */
      if (!result.problems.empty()) {
         // What the next start can do depends on the journal's file: with it the restore can be
         // tried again, without it nothing records the old state. So the file is looked for before
         // anything is promised.
         Print(g_file_test(journal.c_str(), G_FILE_TEST_EXISTS)
                  ? "tesselUsabilityCheck: the journal " + journal +
                       " is kept, and the next "
                       "start tries again to put back what the scenario " +
                       scenario.name + " changed; no other scenario runs"
                  : "tesselUsabilityCheck: the journal " + journal +
                       " is gone, and what the "
                       "scenario " +
                       scenario.name +
                       " changed stays as it is; no other "
                       "scenario runs");
         // The scenarios after this one get no result, so the closing line and the report leave
         // them out. Both are still written.
         break;
      }
   }
   Print(kit::ClosingLine(results));
   if (!line.junit.empty() &&
       !g_file_set_contents(line.junit.c_str(), kit::JUnitXml(results, platform).c_str(), -1,
                            NULL)) {
      fprintf(stderr, "tesselUsabilityCheck: %s cannot be written\n", line.junit.c_str());
      return 2;
   }
   // A skipped scenario does not count as a failure, so a run in which all were skipped ends with
   // 0.
   bool failed = std::any_of(results.begin(), results.end(), [](const kit::ScenarioResult &r) {
      return r.outcome == kit::ScenarioResult::fail;
   });
   return failed ? 1 : 0;
}

}  // namespace

int main(int argc, char **argv)
{
   kit::PrepareOutput();
   CommandLine line;
   std::string error;
   std::vector<std::string> words = CommandLineWords(argc, argv);
   // Help is given when it is the one word on the line. Beside other options it reaches
   // ParseCommandLine, which refuses it as unknown.
   if (words.size() == 2 && (words[1] == "--help" || words[1] == "-h")) {
      fputs(kUsage, stdout);
      return 0;
   }
   if (!ParseCommandLine(words, &line, &error)) {
      fprintf(stderr, "tesselUsabilityCheck: %s\n%s", error.c_str(), kUsage);
      return 2;
   }
   /* A catalogue of the user's would rename the shortcut a host makes to one
    * no scenario saved: a host has only the catalogue its scenario gives. */
   g_unsetenv("TESSEL_MESSAGES");
   // ReadShortcut needs COM on this thread. A failure here does not end the run; it shows up where
   // a shell link is asked for.
   HRESULT com = CoInitializeEx(NULL, COINIT_APARTMENTTHREADED);
   int status = Run(line);
   // Each successful CoInitializeEx needs one CoUninitialize, also when it answered S_FALSE
   // because COM was already initialised. A failed one must have none. It comes after Run, whose
   // COM objects have to be released first.
   if (SUCCEEDED(com)) {
      CoUninitialize();
   }
   return status;
}
