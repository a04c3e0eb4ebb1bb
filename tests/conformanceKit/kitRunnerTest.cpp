/*
 * tesselUsabilityCheck run as a program on scenarios written by each test,
 * over the stand-in with the real agent host and plug-in: the lines it
 * prints for a fact that holds, one that does not, a departure that excuses
 * one and a departure gone stale, and the machine put back after every
 * scenario, also when a run was cut short.
 */
#include "kitRunnerFixture.h"

namespace {

using namespace kitTest;

// Follows the link through both settings: switched on, the shortcut and the MRU key in the
// service's hive must be there, with none in the user's; switched off, the shortcut must be gone.
// The run is then judged from outside, by its printed lines, exit status and JUnit file.
TEST_F(KitRunner, AScenarioWhoseFactsHoldPasses)
{
   scenario("link-made", std::string(kLinkRun) +
                            "prints | option linkRootTesselShare=1: handled\n"
                            "exit | 0\n"
                            "link | ${LINK} | ${ROOT} | Ostrel Shared Folders\n"
                            "value | ${SERVICE}\\MRU RootShare | (Default) | REG_SZ | ${ROOT}\n"
                            "no key | ${PLUGIN}\\MRU RootShare\n"
                            "run | otsvc | option | linkRootTesselShare | 0\n"
                            "prints | option linkRootTesselShare=0: handled\n"
                            "never logs | Failed\n"
                            "no link | ${LINK}\n");
   std::string junit = dir_ + "/junit.xml";
   Output output = run({"--junit", junit});
   EXPECT_EQ(output.lines(), (std::vector<std::string>{"PASS link-made", "1 passed, 0 failed"}))
      << output.err;
   EXPECT_EQ(output.status, 0);
   gchar *xml = NULL;
   // ASSERT, because xml stays NULL on failure and building a std::string from it below would be
   // undefined.
   ASSERT_TRUE(g_file_get_contents(junit.c_str(), &xml, NULL, NULL));
   EXPECT_NE(std::string(xml).find("<testsuite name=\"conformance.stand-in\" tests=\"1\" "
                                   "failures=\"0\" skipped=\"0\""),
             std::string::npos)
      << xml;
   EXPECT_NE(std::string(xml).find("<testcase classname=\"conformance.stand-in\" "
                                   "name=\"link-made\""),
             std::string::npos);
   g_free(xml);
}

// Each case breaks one fact, and its FAIL line must give the line number, the line as written with
// its variables unexpanded, and what was found instead. Having them in one run also shows that a
// failed scenario does not stop the next.
TEST_F(KitRunner, AWrongExpectationFailsWithTheFactAndWhatWasFound)
{
   struct Case {
      const char *name;
      std::string text;
      const char *line;
   };
   const Case cases[] = {
      {"wrong-reply", std::string(kLinkRun) + "prints | option linkRootTesselShare=1: not handled\n",
       "FAIL wrong-reply: line 3: prints | option linkRootTesselShare=1: not handled: printed "
       "\"option linkRootTesselShare=1: handled\""},
      {"line-unmatched", kLinkRun,
       "FAIL line-unmatched: line 2: run | otsvc | option | linkRootTesselShare | 1: printed "
       "\"option linkRootTesselShare=1: handled\", which no prints line matches"},
      {"line-missing",
       std::string(kLinkRun) + "prints | option linkRootTesselShare=1: handled\nprints | more\n",
       "FAIL line-missing: line 4: prints | more: nothing more was printed"},
      {"wrong-exit", std::string(kLinkRun) + "prints | option linkRootTesselShare=1: handled\n"
                                             "exit | 3\n",
       "FAIL wrong-exit: line 4: exit | 3: exit status 0"},
      {"unknown-container",
       "about | x\nrun | otxyz | capabilities\n",
       "FAIL unknown-container: line 2: run | otxyz | capabilities: exit status 3"},
      {"wrong-value",
       std::string(kLinkRun) + "prints | option linkRootTesselShare=1: handled\n"
                               "value | ${SERVICE}\\MRU RootShare | (Default) | REG_EXPAND_SZ | "
                               "${ROOT}\n",
       "FAIL wrong-value: line 4: value | ${SERVICE}\\MRU RootShare | (Default) | REG_EXPAND_SZ | "
       "${ROOT}: found REG_SZ \"\\\\tessel-host\\Shared Folders\""},
      {"value-missing",
       std::string(kLinkRun) + "prints | option linkRootTesselShare=1: handled\n"
                               "value | ${SERVICE}\\MRU RootShare | Other | REG_SZ | ${ROOT}\n",
       "FAIL value-missing: line 4: value | ${SERVICE}\\MRU RootShare | Other | REG_SZ | ${ROOT}: "
       "found no such value"},
      {"wrong-target",
       std::string(kLinkRun) + "prints | option linkRootTesselShare=1: handled\n"
                               "link | ${LINK} | \\\\elsewhere\\x | *\n",
       "FAIL wrong-target: line 4: link | ${LINK} | \\\\elsewhere\\x | *: the shortcut points "
       "at \"\\\\tessel-host\\Shared Folders\", described \"Ostrel Shared Folders\""},
      {"link-left", std::string(kLinkRun) + "prints | option linkRootTesselShare=1: handled\n"
                                            "no link | ${LINK}\n",
       "FAIL link-left: line 4: no link | ${LINK}: C:\\Users\\Public\\Desktop\\Ostrel Shared "
       "Folders.lnk is there"},
      {"log-missing", std::string(kLinkRun) + "prints | option linkRootTesselShare=1: handled\n"
                                              "logs | Failed to link\n",
       "FAIL log-missing: line 4: logs | Failed to link: nothing was logged"},
      {"extra-values",
       "about | x\nset | HKCU\\Software\\Kit | a | REG_SZ | 1\n"
       "set | HKCU\\Software\\Kit | b | REG_DWORD | 2\n"
       "only values | HKCU\\Software\\Kit | a\n",
       "FAIL extra-values: line 4: only values | HKCU\\Software\\Kit | a: the values are \"a\" "
       "\"b\""},
      {"key-there", "about | x\nset | HKCU\\Software\\Kit | (Default) | REG_SZ | 1\n"
                    "no key | HKCU\\Software\\Kit\n",
       "FAIL key-there: line 3: no key | HKCU\\Software\\Kit: the key is there"},
      {"file-gone", "about | x\nfile | C:\\Users\\user\\kit.txt | text\n"
                    "delete file | C:\\Users\\user\\kit.txt\nhas file | C:\\Users\\user\\kit.txt\n",
       "FAIL file-gone: line 4: has file | C:\\Users\\user\\kit.txt: no such file"},
   };
   for (const Case &c : cases) {
      scenario(c.name, c.text);
   }
   Output output = run({});
   std::vector<std::string> lines = output.lines();
   for (const Case &c : cases) {
      EXPECT_NE(std::find(lines.begin(), lines.end(), c.line), lines.end())
         << "expected: " << c.line << "\nprinted:\n"
         << output.out;
   }
   EXPECT_EQ(lines.back(), "0 passed, " + std::to_string(std::size(cases)) + " failed");
   // Status 1 says that scenarios ran and some failed; a run that is refused ends with 2.
   EXPECT_EQ(output.status, 1);
}

// On the platform it names, a departs line expects its fact to be broken: a broken one is excused
// and counts as passed, one that holds fails as stale. Elsewhere it is an ordinary fact. The two
// scenarios state opposite facts about the same key, so each run passes one and fails the other.
TEST_F(KitRunner, ADepartureExcusesAFactOnWineOnlyAndNeverLingers)
{
   /* On the stand-in, as on Windows, the service container's link remembers
    * the root in its own hive; the user's key has none. */
   scenario("link-departs", std::string(kLinkRun) +
                               "prints | option linkRootTesselShare=1: handled\n"
                               "departs on wine shared-hive: key | ${PLUGIN}\\MRU RootShare\n");
   scenario("link-stale", std::string(kLinkRun) +
                             "prints | option linkRootTesselShare=1: handled\n"
                             "departs on wine shared-hive: no key | ${PLUGIN}\\MRU RootShare\n");
   // --platform changes the platform the runner goes by, not what lies under it: the key is absent
   // in all three runs of this test, and only the verdict on that differs.
   Output wine = run({"--platform", "wine"});
   EXPECT_EQ(wine.lines(), (std::vector<std::string>{
                              "DEPARTS link-departs: departure shared-hive",
                              "FAIL link-stale: line 4: departs on wine shared-hive: no key | "
                              "${PLUGIN}\\MRU RootShare: stale departure shared-hive: it holds "
                              "on wine",
                              "1 passed, 1 failed"}))
      << wine.err;
   /* Everywhere else a departing fact must hold. */
   for (const char *platform : {"stand-in", "windows"}) {
      Output other = run({"--platform", platform, "--on-this-machine"});
      EXPECT_EQ(other.results(),
                (std::vector<std::string>{
                   "FAIL link-departs: line 4: departs on wine shared-hive: key | "
                   "${PLUGIN}\\MRU RootShare: no such key",
                   "PASS link-stale", "1 passed, 1 failed"}))
         << platform;
   }
}

// Covers three ways of leaving something out: "runs on" for a whole scenario, "only on" for one
// line, --only for a choice on the command line. A scenario that cannot be read fails by itself,
// and the others still run.
TEST_F(KitRunner, LinesApplyWhereTheirConditionSaysAndScenariosRunWhereTheyRun)
{
   scenario("wine-only", "about | x\nruns on | wine\nkey | HKCU\\Nowhere\n");
   // The two wine lines would fail if they were applied here. The prints line for two platforms
   // must apply, or the reply would be left unmatched and fail the run line.
   scenario("conditions", std::string(kLinkRun) +
                             "only on wine: prints | not this\n"
                             "only on stand-in windows: prints | option linkRootTesselShare=1: "
                             "handled\n"
                             "only on wine: key | HKCU\\Nowhere\n");
   scenario("broken", "about | x\nvalue | HKCU\\A | n | REG_DWORD | many\n");
   Output output = run({});
   EXPECT_EQ(output.lines(),
             (std::vector<std::string>{
                "FAIL broken: " + scenarios() +
                   "/broken.scenario:2: REG_DWORD takes one number, decimal or 0x hex",
                "PASS conditions", "SKIP wine-only: runs on wine", "1 passed, 1 failed"}));
   // broken does not fit the pattern, so its error is neither printed nor counted.
   Output only = run({"--only", "cond*"});
   EXPECT_EQ(only.lines(), (std::vector<std::string>{"PASS conditions", "1 passed, 0 failed"}));
   // A pattern that fits nothing ends with status 2, so a mistyped name does not look like a run
   // without failures.
   Output unknown = run({"--only", "nothing-like-it"});
   EXPECT_EQ(unknown.status, 2);
}

TEST_F(KitRunner, TheNetworkKeyStartsEmptyAndTheFreeLettersAreFoundThen)
{
   /* The user remembers Z: the scenario starts without it (and gets it
    * back after); C and D are local, so the map takes Z and Y is next. */
   standin::MachineError error;
   ASSERT_TRUE(standin::loadMachine(machine(), &error)) << error.message;
   standin::regSetString(HKEY_CURRENT_USER, "Network\\Z", "RemotePath", "\\\\user-nas\\Z");
   ASSERT_TRUE(standin::saveMachine(&error)) << error.message;
   // "only values" with no names after the key asks that it hold no values, and the next line that
   // Z is gone. After the map, ${FREE_LETTER} (Z) holds the root, ${FREE_LETTER_2} (Y) is still
   // unused, and the plug-in's own value records the same letter.
   scenario("map-free", "about | x\n"
                        "only values | HKCU\\Network\n"
                        "no key | HKCU\\Network\\Z\n"
                        "run | otusr | option | mapRootTesselShare | 1\n"
                        "prints | option mapRootTesselShare=1: handled\n"
                        "value | HKCU\\Network\\${FREE_LETTER} | RemotePath | REG_SZ | ${ROOT}\n"
                        "no key | HKCU\\Network\\${FREE_LETTER_2}\n"
                        "value | ${PLUGIN} | mappedDriveLetter | REG_SZ | ${FREE_LETTER}\n");
   scenario("no-network-key", "about | x\nmachine | network key | no\nno key | HKCU\\Network\n");
   Output output = run({"--machine", machine()});
   EXPECT_EQ(output.lines(), (std::vector<std::string>{"PASS map-free", "PASS no-network-key",
                                                       "2 passed, 0 failed"}))
      << output.err;
   // The runner changed the folder from its own process, so the copy held here is out of date
   // until it is loaded again.
   ASSERT_TRUE(standin::loadMachine(machine(), &error)) << error.message;
   EXPECT_EQ(standin::regGetString(HKEY_CURRENT_USER, "Network\\Z", "RemotePath"),
             std::optional<std::string>("\\\\user-nas\\Z"));
   EXPECT_FALSE(standin::regKeyExists(HKEY_CURRENT_USER, "Network\\Y"));
}

// The refusal comes before any scenario line: status 2, nothing on stdout and the reason on
// stderr, even though the scenario itself is valid.
TEST_F(KitRunner, ARoamingProfileIsNeverChanged)
{
   standin::MachineError error;
   ASSERT_TRUE(standin::loadMachine(machine(), &error)) << error.message;
   standin::setFact("machine", "profile", "roaming");
   ASSERT_TRUE(standin::saveMachine(&error)) << error.message;
   scenario("changes", "about | x\nset | HKCU\\Software\\Kit | v | REG_SZ | 1\n");
   Output output = run({"--machine", machine()});
   EXPECT_EQ(output.status, 2);
   EXPECT_EQ(output.out, "");
   EXPECT_EQ(output.err, "tesselUsabilityCheck: not run here: the user's profile is roaming, "
                         "and what the scenarios change would follow the user to other machines\n");
   ASSERT_TRUE(standin::loadMachine(machine(), &error)) << error.message;
   EXPECT_FALSE(standin::regKeyExists(HKEY_CURRENT_USER, "Software\\Kit"));
}

TEST_F(KitRunner, ProbesPrintWhatTheyFoundAndLeaveTheMachineAsItWas)
{
   // A probe reports and does not judge: each of the three prints a PROBE line with what it found,
   // and the scenario still passes.
   scenario("probes", "about | x\n"
                      "probe | set-folder-path\n"
                      "probe | folder-set-paths\n"
                      "probe | token-elevation\n");
   standin::MachineError error;
   ASSERT_TRUE(standin::loadMachine(machine(), &error)) << error.message;
   std::string before = MachineText(machine());
   Output output = run({"--machine", machine()});
   std::vector<std::string> lines = output.lines();
   // ASSERT, because the lines are indexed below: three probes, the verdict and the summary make
   // five.
   ASSERT_EQ(lines.size(), 5u) << output.out;
   EXPECT_EQ(lines[0], "PROBE probes: set-folder-path: shell32 exports SHSetFolderPathW by name");
   /* The stand-in stores a folder as Windows does, the profile's part as
    * %USERPROFILE%, whichever way it was set. */
   EXPECT_EQ(lines[1],
             "PROBE probes: folder-set-paths: SHSetFolderPathW(C:\\Users\\user\\Kit Probe "
             "Documents) 0x00000000: Personal REG_EXPAND_SZ \"%USERPROFILE%\\Kit Probe Documents\"; "
             "{FDD39AD0-238F-46AF-ADB4-6C85480369C7} none; {F42EE2D3-909F-4907-8871-4C22FC0BF756} "
             "none; IKnownFolder::SetPath(C:\\Users\\user\\Kit Probe Documents) 0x00000000: "
             "Personal REG_EXPAND_SZ \"%USERPROFILE%\\Kit Probe Documents\"; "
             "{FDD39AD0-238F-46AF-ADB4-6C85480369C7} none; {F42EE2D3-909F-4907-8871-4C22FC0BF756} "
             "none");
   EXPECT_EQ(lines[2], "PROBE probes: token-elevation: default (not split)");
   EXPECT_EQ(lines[3], "PASS probes");
   // folder-set-paths really points Personal elsewhere, so equal text shows that what a probe
   // changes is put back too.
   EXPECT_EQ(MachineText(machine()), before);
}

TEST_F(KitRunner, ATokenFactIsTheStandInsAndElsewhereChoosesWhereItRuns)
{
   scenario("elevated", "about | x\n"
                        "machine | elevation | full\n"
                        "run | otusr | option | mapRootTesselShare | 1\n"
                        "prints | option mapRootTesselShare=1: handled\n"
                        "logs | The user container's token is elevated\n");
   Output output = run({});
   EXPECT_EQ(output.lines(), (std::vector<std::string>{"PASS elevated", "1 passed, 0 failed"}));
   /* The stand-in build's own token is not split: a real machine with such
    * a token does not run the scenario. */
   Output windows = run({"--platform", "windows", "--on-this-machine"});
   EXPECT_EQ(windows.results(), (std::vector<std::string>{
                                 "SKIP elevated: needs a token of elevation full",
                                 "0 passed, 0 failed"}));
}

// The fixture's scenario creates, changes and deletes keys, values and files and lets the plug-in
// write as well. Comparing the text of the whole machine also catches leftovers such as the empty
// parent keys of Software\Kit\Deep\Er.
TEST_F(KitRestore, EveryScenarioLeavesTheMachineAsItFoundIt)
{
   std::string before = MachineText(machine());
   Output output = run({"--machine", machine()});
   EXPECT_EQ(output.lines().back(), "1 passed, 0 failed") << output.out << output.err;
   EXPECT_EQ(MachineText(machine()), before);
}

// The runner is made to exit in mid-scenario at one of two named points, and a second start must
// repair the machine. The journal is kept in the work folder, so both starts have to share that
// folder as well as the machine.
TEST_F(KitRestore, ARunCutShortIsPutBackAtTheNextStart)
{
   // In the second pass the scenario other is in the folder too, but changes comes first by name,
   // so the cut still falls in changes.
   for (const char *point : {"setup", "run"}) {
      std::string before = MachineText(machine());
      Output cut = run({"--machine", machine()}, {{"TESSEL_KIT_TEST_EXIT_AFTER", point}});
      EXPECT_EQ(cut.status, 70) << point << cut.out << cut.err;
      /* The run left its changes behind: the user's key is gone. */
      EXPECT_EQ(MachineText(machine()).find("[HKEY_CURRENT_USER\\Software\\Kept]"),
                std::string::npos)
         << point;

      /* The next start puts it back before anything else, whatever it runs. */
      scenario("other", "about | x\nno key | HKCU\\Software\\Kit\n");
      // --only leaves changes out, so the repair cannot be a side effect of running that scenario
      // again.
      Output next = run({"--machine", machine(), "--only", "other"});
      EXPECT_EQ(next.lines(), (std::vector<std::string>{
                                 "tesselUsabilityCheck: put back what the scenario changes "
                                 "changed in a run cut short",
                                 "PASS other", "1 passed, 0 failed"}))
         << point << next.err;
      EXPECT_EQ(MachineText(machine()), before) << point;
   }
}

}  // namespace
