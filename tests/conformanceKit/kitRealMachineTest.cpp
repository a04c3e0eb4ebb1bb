/*
 * tesselUsabilityCheck as it runs on a real machine, over the stand-in: one
 * runner at a time on a work folder or a machine, and on Windows (the
 * platform forced) only --on-this-machine, the places it writes listed
 * first, and a scenario that would write anything else skipped.
 */
#include "kitRunnerFixture.h"

#include <set>
#include <thread>

namespace {

using namespace kitTest;

// Ends the SKIP line of a scenario that writes elsewhere. It starts with a comma because it
// follows the place directly, as in "writes HKCU\Software\Kit : v, which the kit does not change
// on a real Windows".
const char kOutside[] = ", which the kit does not change on a real Windows";

// Lists one level of dir and does not look into subfolders. The set makes a comparison independent
// of the order in which names are read, and a folder that cannot be opened gives an empty set.
std::set<std::string> Names(const std::string &dir)
{
   std::set<std::string> names;
   GDir *handle = g_dir_open(dir.c_str(), 0, NULL);
   while (const gchar *name = handle ? g_dir_read_name(handle) : NULL) {
      names.insert(name);
   }
   if (handle != NULL) {
      g_dir_close(handle);
   }
   return names;
}

// A slow host holds one run open while two more start, each sharing just one folder with it. Both
// must be turned away, the first must finish undisturbed, and a later run must get both folders
// again.
TEST_F(KitRunner, OneRunnerAtATimeOnAWorkFolderOrAMachine)
{
   /* A host that says it has started, then takes its time. */
   std::string started = dir_ + "/started";
   std::string host = dir_ + "/slow-host";
   // The host creates the file named by KIT_TEST_STARTED, which the test waits for, then sleeps
   // three seconds so that the two refused runs fall inside its lifetime. It prints nothing, so
   // the scenario passes without a prints line.
   write("slow-host", "#!/bin/sh\n: > \"$KIT_TEST_STARTED\"\nsleep 3\n");
   // g_file_set_contents gives the script no execute permission, and it could not be started as a
   // host without it.
   ASSERT_EQ(g_chmod(host.c_str(), 0755), 0);
   scenario("slow", "about | x\nrun | otusr | capabilities\n");
   standin::MachineError error;
   // The fixture makes no machine folder, so the machine is loaded first: Names and MachineText
   // below need its files to be there.
   ASSERT_TRUE(standin::loadMachine(machine(), &error)) << error.message;
   std::set<std::string> files = Names(machine());
   std::string before = MachineText(machine());

   Output first;
   std::vector<std::pair<std::string, std::string>> env = {{"KIT_TEST_STARTED", started}};
   // run blocks until its child exits, hence the thread, which writes first; it is read after the
   // join. Nothing may return early before that join, since destroying a joinable std::thread ends
   // the program. That is why the check after the wait is an EXPECT and not an ASSERT.
   std::thread running([&] { first = run({"--machine", machine(), "--host", host}, env); });
   // Waits at most 400 times 50 ms, 20 seconds, and stops as soon as the marker file appears.
   for (int i = 0; i < 400 && !g_file_test(started.c_str(), G_FILE_TEST_EXISTS); i++) {
      g_usleep(50 * 1000);
   }
   EXPECT_TRUE(g_file_test(started.c_str(), G_FILE_TEST_EXISTS));
   /* Neither shares what the first one is doing: its journal, its machine. */
   Output sameWork = run({});
   // The work folder differs here, so the machine folder alone can cause the refusal. The run
   // before it is the reverse: the fixture's usual work folder and no --machine.
   Output sameMachine = run({"--work", dir_ + "/other-work", "--machine", machine()});
   running.join();

   const struct {
      const Output &output;
      std::string dir;
   } refused[] = {{sameWork, dir_ + "/work"}, {sameMachine, machine()}};
   for (const auto &r : refused) {
      EXPECT_EQ(r.output.status, 2) << r.dir << r.output.out;
      EXPECT_EQ(r.output.out, "") << r.dir;
      EXPECT_EQ(r.output.err, "tesselUsabilityCheck: not run: another tesselUsabilityCheck runs on " +
                                 r.dir + "; one runs at a time\n");
   }
   EXPECT_EQ(first.lines(), (std::vector<std::string>{"PASS slow", "1 passed, 0 failed"}))
      << first.err;
   /* The lock left nothing in the machine, and went with the runner. */
   EXPECT_EQ(Names(machine()), files);
   EXPECT_EQ(MachineText(machine()), before);
   // Same work folder, machine and host as the first run, so a lock left on either folder would
   // refuse it.
   Output next = run({"--machine", machine(), "--host", host}, env);
   EXPECT_EQ(next.lines(), (std::vector<std::string>{"PASS slow", "1 passed, 0 failed"}))
      << next.err;
}

TEST_F(KitRunner, OnWindowsAScenarioThatWritesOutsideThePromiseIsSkipped)
{
   const char *usf = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell "
                     "Folders";
   struct Case {
      const char *name;
      const char *text;
      std::string place; /* the first place outside, or empty: it runs */
   };
   // A place reads "KEY : VALUE" for a value, the key alone for a deleted key, the path for a
   // file. ${USF} and ${PLUGIN} appear expanded, ${FREE_LETTER} as written. The lookalikes guard
   // against plain prefix matching: "${PLUGIN} Old" begins with the plug-in's key but is its
   // sibling, not below it. In first-named the plug-in's own write is passed over and Software\A
   // is reported, not the later Software\B.
   const Case cases[] = {
      {"user-key", "set | HKCU\\Software\\Kit | v | REG_SZ | 1\n", "HKCU\\Software\\Kit : v"},
      {"other-folder-value", "set | ${USF} | Favorites | REG_SZ | C:\\x\n",
       std::string(usf) + " : Favorites"},
      {"folders-key", "delete key | ${USF}\n", usf},
      {"users-letter", "set | HKCU\\Network\\Q | RemotePath | REG_SZ | \\\\user-nas\\Q\n",
       "HKCU\\Network\\Q : RemotePath"},
      {"letter-lookalike", "set | HKCU\\Network\\${FREE_LETTER}2 | RemotePath | REG_SZ | x\n",
       "HKCU\\Network\\${FREE_LETTER}2 : RemotePath"},
      {"network-emptied", "delete key | HKCU\\Network\n", "HKCU\\Network"},
      {"network-value", "set | HKCU\\Network | v | REG_SZ | x\n", "HKCU\\Network : v"},
      {"no-network-key", "machine | network key | no\n", "HKEY_CURRENT_USER\\Network"},
      {"network-key-emptied", "machine | network key | yes\n", "HKEY_CURRENT_USER\\Network"},
      {"user-file", "file | C:\\Users\\user\\note.txt | x\n", "C:\\Users\\user\\note.txt"},
      {"other-desktop-file", "delete file | C:\\Users\\Public\\Desktop\\other.lnk\n",
       "C:\\Users\\Public\\Desktop\\other.lnk"},
      /* A link line names a file of the desktop, not a shortcut the kit may write. */
      {"desktop-ini",
       "no link | desktop.ini\ndelete file | C:\\Users\\Public\\Desktop\\desktop.ini\n",
       "C:\\Users\\Public\\Desktop\\desktop.ini"},
      {"shortcut-lookalike",
       "no link | Mine.lnk.txt\nfile | C:\\Users\\Public\\Desktop\\Mine.lnk.txt | x\n",
       "C:\\Users\\Public\\Desktop\\Mine.lnk.txt"},
      {"shortcut-any-case",
       "no link | Mine.LNK\nfile | C:\\Users\\Public\\Desktop\\mine.lnk | x\n"
       "delete file | C:\\Users\\Public\\Desktop\\MINE.lnk\n",
       ""},
      {"helper-other-value", "set | HKLM\\SOFTWARE\\Ostrel, Inc.\\Tessel Helper | Other | REG_SZ | x\n",
       "HKLM\\SOFTWARE\\Ostrel, Inc.\\Tessel Helper : Other"},
      {"helper-key", "delete key | HKLM\\SOFTWARE\\Ostrel, Inc.\\Tessel Helper\n",
       "HKLM\\SOFTWARE\\Ostrel, Inc.\\Tessel Helper"},
      {"plugin-lookalike", "set | ${PLUGIN} Old | v | REG_SZ | x\n",
       "HKCU\\Software\\Ostrel, Inc.\\Ostrel Tools\\Tessel Usability Old : v"},
      {"first-named",
       "set | ${PLUGIN} | v | REG_SZ | x\nset | HKCU\\Software\\A | v | REG_SZ | 1\n"
       "delete key | HKCU\\Software\\B\n",
       "HKCU\\Software\\A : v"},
      {"stand-in-line", "only on stand-in: set | HKCU\\Software\\Kit | v | REG_SZ | 1\n", ""},
      /* Every place the kit changes on Windows, in any case of letters. */
      {"promised",
       "machine | product | hosted\n"
       "machine | default root | \\\\tessel-host\\Other\n"
       "machine | provider | no\n"
       "set | ${PLUGIN}\\Sub | v | REG_SZ | 1\n"
       "delete key | ${PLUGIN}\\Sub\n"
       "set | ${SERVICE} | v | REG_DWORD | 1\n"
       "set | ${USF} | personal | REG_EXPAND_SZ | C:\\Elsewhere\n"
       "delete value | hkcu\\software\\microsoft\\windows\\currentversion\\explorer\\shell folders | "
       "My Music\n"
       "set | HKCU\\Network\\${FREE_LETTER} | RemotePath | REG_SZ | \\\\user-nas\\Q\n"
       "delete key | hkcu\\network\\${FREE_LETTER_2}\n"
       "set | HKLM\\SOFTWARE\\Ostrel, Inc.\\NeedReboot | Components | REG_SZ | otdrivers\n"
       "file | C:\\Users\\Public\\Desktop\\Ostrel Shared Folders.lnk | not a shortcut\n"
       "delete file | C:\\Users\\Public\\Desktop\\ostrel shared folders.lnk\n",
       ""},
   };
   for (const Case &c : cases) {
      scenario(c.name, std::string("about | x\n") + c.text);
   }
   standin::MachineError error;
   ASSERT_TRUE(standin::loadMachine(machine(), &error)) << error.message;
   std::string before = MachineText(machine());
   Output windows = run({"--platform", "windows", "--on-this-machine", "--machine", machine()});
   std::vector<std::string> lines = windows.results();
   size_t running = 0;
   for (const Case &c : cases) {
      std::string line = c.place.empty() ? std::string("PASS ") + c.name
                                         : std::string("SKIP ") + c.name + ": writes " + c.place +
                                              kOutside;
      running += c.place.empty() ? 1 : 0;
      // Searched for by content, because the runner prints scenarios in name order and the table
      // has another order.
      EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end())
         << "expected: " << line << "\nprinted:\n"
         << windows.out << windows.err;
   }
   EXPECT_EQ(lines.back(), std::to_string(running) + " passed, 0 failed");
   /* What ran was put back, ancestor keys it made with it. */
   EXPECT_EQ(MachineText(machine()), before);

   /* The rule is Windows' only: on the stand-in every one runs. */
   Output standIn = run({});
   EXPECT_EQ(standIn.lines().back(), std::to_string(std::size(cases)) + " passed, 0 failed")
      << standIn.out;
}

// Checks the refusal without --on-this-machine, then the whole output with it. The list of places
// is drawn from the scenarios that will run, plus some that none of them names, such as the values
// of User Shell Folders.
TEST_F(KitRunner, OnWindowsOnlyWithOnThisMachineAndThePlacesOfWhatRunsAreListedFirst)
{
   scenario("elsewhere", "about | x\nruns on | wine\nset | HKCU\\Software\\Wine | v | REG_SZ | 1\n");
   // Skipped for what it writes, so its key is named in the SKIP line and must not appear in the
   // list.
   scenario("outside", "about | x\nset | HKCU\\Software\\Kit | v | REG_SZ | 1\n");
   // Its lines can be found again in the list: Sub : v, RemotePath under the free letter, and
   // Mine.lnk. The last comes from a no link line, so a shortcut that is merely checked is listed
   // too.
   scenario("promised", "about | x\n"
                        "machine | product | other\n"
                        "set | ${PLUGIN}\\Sub | v | REG_SZ | 1\n"
                        "set | HKCU\\Network\\${FREE_LETTER} | RemotePath | REG_SZ | x\n"
                        "no link | Mine.lnk\n");
   Output refused = run({"--platform", "windows"});
   EXPECT_EQ(refused.status, 2);
   EXPECT_EQ(refused.out, "");
   EXPECT_EQ(refused.err, "tesselUsabilityCheck: this changes the machine it runs on (and puts it "
                          "back);\nrun it on a throwaway machine, with --on-this-machine.\n");

   Output windows = run({"--platform", "windows", "--on-this-machine"});
   const std::string plugin = "Software\\Ostrel, Inc.\\Ostrel Tools\\Tessel Usability";
   const std::string explorer = "HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\"
                                "Explorer\\";
   // lines() and not results(), which would drop the list under test. The list is sorted, so the
   // short HKCU names come before the long HKEY_ ones.
   EXPECT_EQ(windows.lines(),
             (std::vector<std::string>{
                "tesselUsabilityCheck: on windows; it writes these places, each saved first and "
                "put back after each scenario:",
                "  HKCU\\Network\\${FREE_LETTER} : RemotePath",
                "  HKCU\\" + plugin + "\\Sub : v",
                "  HKEY_CURRENT_USER\\Network\\${FREE_LETTER}, ${FREE_LETTER_2} (letters free when "
                "a scenario starts)",
                "  " + explorer + "Shell Folders (the folders' values)",
                "  " + explorer + "User Shell Folders (the folders' values)",
                "  HKEY_CURRENT_USER\\" + plugin,
                "  HKEY_LOCAL_MACHINE\\SOFTWARE\\Ostrel, Inc.\\Ostrel Tools\\Platform Check : Product",
                "  HKEY_USERS\\.DEFAULT\\" + plugin,
                "  the all-users desktop's Mine.lnk",
                "  the all-users desktop's Ostrel Shared Folders.lnk",
                "SKIP elsewhere: runs on wine",
                "SKIP outside: writes HKCU\\Software\\Kit : v" + std::string(kOutside),
                "PASS promised",
                "1 passed, 0 failed",
             }))
      << windows.err;
}

TEST_F(KitRunner, OnWindowsAPreloadOrALinkNamedOutsideItsFolderFailsAtItsLine)
{
   /* Read as written, the copy would take the journal's place, the link's
    * saving and putting back would reach above the desktop. */
   scenario("preload-journal", "about | x\n"
                               "run | otusr | capabilities\n"
                               "with | preload | tesselUsabilityCheck | journal\n");
   scenario("preload-outside", "about | x\n"
                               "run | otusr | capabilities\n"
                               "with | preload | ..\\..\\..\\x | copy.dll\n");
   scenario("link-outside", "about | x\nno link | ..\\..\\x.lnk\n");
   standin::MachineError error;
   ASSERT_TRUE(standin::loadMachine(machine(), &error)) << error.message;
   std::string before = MachineText(machine());
   Output windows = run({"--platform", "windows", "--on-this-machine", "--machine", machine()});
   const std::string plain = " is a plain file name (no /, \\ or :, not . or ..): ";
   EXPECT_EQ(windows.results(),
             (std::vector<std::string>{
                "FAIL link-outside: " + scenarios() + "/link-outside.scenario:2: no link FILE" +
                   plain + "..\\..\\x.lnk",
                "FAIL preload-journal: " + scenarios() +
                   "/preload-journal.scenario:3: preload NAME journal is a file the runner "
                   "writes in its work folder (journal, journal.new, *.log, *.messages)",
                "FAIL preload-outside: " + scenarios() +
                   "/preload-outside.scenario:3: preload FILE and NAME are plain file names "
                   "(no /, \\ or :, not . or ..): ..\\..\\..\\x",
                "0 passed, 3 failed",
             }))
      << windows.out << windows.err;
   EXPECT_EQ(MachineText(machine()), before);
}

TEST_F(KitRunner, OnWindowsTheUsersRememberedLettersStayAsTheyAre)
{
   /* The user remembers Z: the scenario runs beside it, and the map takes Y. */
   standin::MachineError error;
   ASSERT_TRUE(standin::loadMachine(machine(), &error)) << error.message;
   standin::regSetString(HKEY_CURRENT_USER, "Network\\Z", "RemotePath", "\\\\user-nas\\Z");
   // The runner is another process and reads the machine from its folder, so the added letter must
   // be saved before the run, and before the text to compare with is taken.
   ASSERT_TRUE(standin::saveMachine(&error)) << error.message;
   std::string before = MachineText(machine());
   // Z is checked both before and after the map, the free letter must hold the root, and the
   // literal Y in mappedDriveLetter pins which letter was chosen.
   scenario("beside", "about | x\n"
                      "value | HKCU\\Network\\Z | RemotePath | REG_SZ | \\\\user-nas\\Z\n"
                      "run | otusr | option | mapRootTesselShare | 1\n"
                      "prints | option mapRootTesselShare=1: handled\n"
                      "value | HKCU\\Network\\${FREE_LETTER} | RemotePath | REG_SZ | ${ROOT}\n"
                      "value | ${PLUGIN} | mappedDriveLetter | REG_SZ | Y\n"
                      "value | HKCU\\Network\\Z | RemotePath | REG_SZ | \\\\user-nas\\Z\n");
   Output output = run({"--platform", "windows", "--on-this-machine", "--machine", machine()});
   EXPECT_EQ(output.results(), (std::vector<std::string>{"PASS beside", "1 passed, 0 failed"}))
      << output.out << output.err;
   EXPECT_EQ(MachineText(machine()), before);
}

}  // namespace
