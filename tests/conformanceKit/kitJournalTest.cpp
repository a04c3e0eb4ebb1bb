/*
 * The runner's journal never loses what it saved: a journal it must not put
 * back is kept untouched, one is removed only once all it holds was put back
 * and kept, a run whose put-back failed stops with its journal kept, the
 * journal names its machine wherever the runner starts, and what was missing
 * above a key or file the run wrote goes only when nothing else came into it.
 */
#include "kitJournal.h"
#include "kitMachine.h"
#include "kitRunnerFixture.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

namespace {

using namespace kitTest;

// The whole line a start prints when it has put back everything a cut run of the scenario
// "changes" left. The tests compare it word for word, so it fits leftovers of that scenario alone;
// others spell out their own name.
const char kPutBack[] =
   "tesselUsabilityCheck: put back what the scenario changes changed in a run cut short";
const char kOther[] = "about | x\nno key | HKCU\\Software\\Kit\n";

// Gives nullopt when the file cannot be read, which is not the same as an empty file. The tests
// therefore also use it to ask whether a journal is there.
std::optional<std::string> FileText(const std::string &path)
{
   gchar *contents = NULL;
   gsize length = 0;
   if (!g_file_get_contents(path.c_str(), &contents, &length, NULL)) {
      return std::nullopt;
   }
   // Built from the length GLib reports, not up to the first zero byte, so comparisons of two
   // journals cover the whole file.
   std::string text(contents, length);
   g_free(contents);
   return text;
}

// Takes a file, a link or a whole folder, and a path that is missing is no error. A link is
// removed itself, not what it points to, which the case linked to /dev/zero relies on. The path
// goes to rm as one argument without a shell, so blanks in it do no harm.
void RemoveAll(const std::string &path)
{
   gchar *argv[] = {const_cast<gchar *>("rm"), const_cast<gchar *>("-rf"),
                    const_cast<gchar *>(path.c_str()), NULL};
   g_spawn_sync(NULL, argv, NULL, G_SPAWN_SEARCH_PATH, NULL, NULL, NULL, NULL, NULL, NULL);
}

// Each run of the runner is a process of its own, so one run hands its state to the next through
// two places on disk: the machine folder and work()/journal. A typical test cuts a run short,
// alters one of the two, starts the runner again and compares both with copies taken earlier.
class KitJournal : public KitRestore {
protected:
   void SetUp() override
   {
      KitRestore::SetUp();
      scenario("other", kOther);
   }

   std::string work() const { return dir_ + "/work"; }
   std::string journal() const { return work() + "/journal"; }

   /* The scenario "changes" cut short after its setup: its journal left. */
   void cut()
   {
      // There is no --only here, so the run ends inside the first scenario it comes to, and the
      // tests expect the journal to name "changes". A test that adds a scenario running before
      // that one cannot use cut() as it is. Status 70 tells the staged exit from a normal end.
      Output cut = run({"--machine", machine()}, {{"TESSEL_KIT_TEST_EXIT_AFTER", "setup"}});
      ASSERT_EQ(cut.status, 70) << cut.out << cut.err;
      ASSERT_TRUE(FileText(journal())) << "no journal left";
   }
   Output next(std::vector<std::pair<std::string, std::string>> env = {})
   {
      // Runs the probe scenario alone, which changes nothing in the machine itself. Whatever
      // differs in the machine afterwards is therefore the work of the put-back at the start.
      return run({"--machine", machine(), "--only", "other"}, env);
   }
   /* Changes the machine between two runs, as another program would. */
   void change(const std::function<void()> &what)
   {
      standin::MachineError error;
      ASSERT_TRUE(standin::loadMachine(machine(), &error)) << error.message;
      what();
      ASSERT_TRUE(standin::saveMachine(&error)) << error.message;
   }
   // The first line of the report only: it ends in a colon, and the place of the damage follows on
   // an indented line of its own.
   std::string damaged() const
   {
      return "tesselUsabilityCheck: what the scenario changes changed in a run cut short was put "
             "back up to the damage in its journal; no start can put back the rest (the journal " +
             journal() + " is kept; the runner runs again once it is gone):";
   }
   std::string kept() const
   {
      return "tesselUsabilityCheck: what the scenario changes changed in a run cut short could "
             "not all be put back (the journal " +
             journal() + " is kept; the next start tries again):";
   }
};

// Every case goes the same way: a bad journal is put in place, the next start must print one line
// with the reason and touch neither journal nor machine, and after the journal is removed by hand
// the runner must work again.
TEST_F(KitJournal, AJournalThatIsNotAWholeOneOfOursIsKeptAndNothingInItPutBack)
{
   struct Case {
      const char *name;
      // Also decides how the case ends: after a cut the machine still holds the scenario's
      // changes, so the probe fails and the machine has to be made anew.
      bool cutFirst;                                    /* a real journal to start from */
      std::function<void(const std::string &)> make;    /* makes the journal at the path */
      std::function<std::string()> why; /* the reason printed */
   };
   const std::string header = "tesselUsabilityCheck journal 1";
   // Replaces from the first place start is found up to the newline, which stays, so line is given
   // without one. The search is not tied to line beginnings: start must not occur earlier in the
   // journal than the line meant.
   auto replaceLine = [](const std::string &path, const std::string &start,
                         const std::string &line) {
      std::string text = *FileText(path);
      size_t at = text.find(start);
      ASSERT_NE(at, std::string::npos);
      text.replace(at, text.find('\n', at) - at, line);
      ASSERT_TRUE(g_file_set_contents(path.c_str(), text.c_str(), (gssize)text.size(), NULL));
   };
   // The length -1 writes up to the first zero byte, so contents cannot hold one.
   auto text = [](const char *contents) {
      return [contents](const std::string &path) {
         ASSERT_TRUE(g_file_set_contents(path.c_str(), contents, -1, NULL));
      };
   };
   auto says = [](const char *why) { return [why]() { return std::string(why); }; };
   // Several cases need the file's kind or size checked before its contents: reading /dev/zero has
   // no end, and opening a pipe nobody writes to blocks. The huge case stretches a real journal to
   // 67,108,865 bytes, one more than 64 MiB, so its beginning is still valid and the size alone
   // must refuse it. The control character must come out as "?", or it would reach the user's
   // terminal.
   const Case cases[] = {
      {"empty", false, text(""), says("the journal is empty")},
      {"foreign", false, text("a list of things to buy\nmilk\n"),
       says("this is not a journal of tesselUsabilityCheck")},
      {"newer", true,
       [&](const std::string &path) { replaceLine(path, header, "tesselUsabilityCheck journal 2"); },
       says("the journal is of another version (\"tesselUsabilityCheck journal 2\"), which this "
            "runner cannot read")},
      {"a folder", false, [](const std::string &path) { ASSERT_EQ(g_mkdir(path.c_str(), 0700), 0); },
       says("the journal is not a regular file")},
      {"a device", false,
       [](const std::string &path) { ASSERT_EQ(symlink("/dev/zero", path.c_str()), 0); },
       says("the journal is not a regular file")},
      {"a pipe", false, [](const std::string &path) { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); },
       says("the journal is not a regular file")},
      {"huge", true,
       [](const std::string &path) { ASSERT_EQ(truncate(path.c_str(), (64 << 20) + 1), 0); },
       says("the journal is bigger than 64 MiB, more than a run writes")},
      {"of a machine gone", true,
       [&](const std::string &path) {
          replaceLine(path, "machine ", "machine " + kit::JournalHex(dir_ + "/gone/machine"));
       },
       [&]() {
          return "the machine it is of (\"" + dir_ + "/gone/machine\") is not there";
       }},
      {"with CR LF line ends", true,
       [&](const std::string &path) {
          std::string text = *FileText(path);
          std::string crlf;
          for (char c : text) {
             // The header line gets its carriage return too. The reason expected is still the line
             // ends, so the runner must recognise them before it takes the altered header for a
             // foreign journal or another version.
             crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
          }
          ASSERT_TRUE(g_file_set_contents(path.c_str(), crlf.c_str(), (gssize)crlf.size(), NULL));
       },
       says("the journal's lines end in CR LF, as a copy made as text ends them; this runner "
            "reads only the journal it wrote")},
      {"of another version, with a control character", false,
       text("tesselUsabilityCheck journal 2\x1b[2J\nmore\n"),
       says("the journal is of another version (\"tesselUsabilityCheck journal 2?[2J\"), which "
            "this runner cannot read")},
      {"of a folder that is no machine", true,
       [&](const std::string &path) {
          // This folder exists, so a check for existence alone would accept it. The refusal has to
          // come from what the folder holds, before anything is written beside the user's photo.
          ASSERT_EQ(g_mkdir_with_parents((dir_ + "/photos").c_str(), 0700), 0);
          ASSERT_TRUE(g_file_set_contents((dir_ + "/photos/p.jpg").c_str(), "mine", -1, NULL));
          replaceLine(path, "machine ", "machine " + kit::JournalHex(dir_ + "/photos"));
       },
       [&]() {
          return dir_ + "/photos is not a machine (a folder of registry.reg, machine.ini and "
                        "drive_c)";
       }},
      {"of a machine named relatively", true,
       [&](const std::string &path) { replaceLine(path, "machine ", "machine " + kit::JournalHex("machine")); },
       says("the machine it is of (\"machine\") is not there")},
   };
   for (const Case &c : cases) {
      // Clears the previous case's journal, which would stop cut() and make mkdir, symlink and
      // mkfifo fail on a path already taken. The folder is then made again because cases without a
      // cut write the journal before any runner has started.
      RemoveAll(work());
      ASSERT_EQ(g_mkdir_with_parents(work().c_str(), 0700), 0);
      if (c.cutFirst) {
         cut();
      }
      c.make(journal());
      /* A device or a pipe is never read here either. */
      GStatBuf info;
      // g_stat follows the link, so the /dev/zero case is seen as a device. That case, the folder,
      // the pipe and the huge journal, which is above the limit of 1 MiB, are later checked for
      // existence only; the rest are compared in full.
      bool small = g_stat(journal().c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
                   info.st_size < (1 << 20);
      std::optional<std::string> journalBefore = small ? FileText(journal()) : std::nullopt;
      // Taken after the cut, so where there was one it includes the scenario's changes. Finding
      // the same text later proves that not even a part was put back.
      std::string machineBefore = MachineText(machine());
      Output output = next();
      // The list has exactly one line: no scenario may run while the journal is there, so no PASS
      // or FAIL follows the reason.
      EXPECT_EQ(output.lines(), (std::vector<std::string>{
                                   "tesselUsabilityCheck: " + journal() + ": " + c.why() +
                                   "; nothing in it was put back, and it is kept (the runner "
                                   "runs again once it is gone)"}))
         << c.name << "\n"
         << output.err;
      EXPECT_EQ(output.status, 1) << c.name;
      EXPECT_TRUE(g_file_test(journal().c_str(), G_FILE_TEST_EXISTS)) << c.name;
      if (journalBefore) {
         EXPECT_EQ(FileText(journal()), journalBefore) << c.name;
      }
      EXPECT_EQ(MachineText(machine()), machineBefore) << c.name;
      /* Once the journal is gone the runner runs; what was not put back
       * stays as the cut left it. */
      RemoveAll(journal());
      Output after = next();
      std::vector<std::string> ran = {"PASS other", "1 passed, 0 failed"};
      // Without a cut the Kit key was never made and the probe passes. After a cut its failure is
      // the expected result: it shows that the changes really stayed and that removing the journal
      // gives up the put-back.
      if (c.cutFirst) {
         ran = {"FAIL other: line 2: no key | HKCU\\Software\\Kit: the key is there",
                "0 passed, 1 failed"};
      }
      EXPECT_EQ(after.lines(), ran) << c.name;
      if (c.cutFirst) {
         // The old machine still has the cut's changes, which the next case must not start with. A
         // new one is made with a value and a file of the user's in it.
         RemoveAll(machine());
         change([] {
            standin::regSetString(HKEY_CURRENT_USER, "Software\\Kept\\Below", "mine", "yes");
            standin::driveWriteFile("C:\\Users\\user\\kept.txt", "the user's");
         });
      }
   }
}

TEST_F(KitJournal, ADamagedJournalPutsBackWhatComesBeforeTheDamageAndIsKept)
{
   struct Case {
      const char *name;
      std::string insert;  /* written into the journal */
      // True inserts after the last line, false at the start of the fourth line, so that real
      // entries follow the damage.
      bool atEnd;          /* after its last line, or after its first three */
      bool damaged;
   };
   // The second case is a complete entry in form; the missing newline is the one sign that it was
   // cut short. Were it taken as whole, other.txt would be written with "part" and the machine
   // would differ from before. In the last case the type is too large for a DWORD and must count
   // as damage, not be wrapped or clipped to some other type.
   const Case cases[] = {
      /* A last line without its newline was cut short by the end of the
       * run, before its change was made: no damage. */
      {"a line cut short at the end", "file =43", true, false},
      {"a line cut short that reads as a shorter one",
       "file " + kit::JournalHex("C:\\Users\\user\\other.txt") + " " + kit::JournalHex("part"), true, false},
      {"a damaged last line", "file =zz -\n", true, true},
      {"a damaged line in the middle", "scenario\n", false, true},
      {"an empty line in the middle", "\n", false, true},
      {"a value's type no DWORD holds",
       "value " + kit::JournalHex("HKCU\\Software\\Kit") + " =76 99999999999999999999999 =00\n",
       true, true},
   };
   for (const Case &c : cases) {
      // Read before the cut and again for each case, so that equality later means everything was
      // put back.
      std::string before = MachineText(machine());
      cut();
      std::string text = *FileText(journal());
      size_t at = text.size();
      if (!c.atEnd) {
         at = 0;
         for (int i = 0; i < 3; i++) {
            at = text.find('\n', at) + 1;
         }
      }
      size_t line = 1 + std::count(text.begin(), text.begin() + at, '\n');
      text.insert(at, c.insert);
      ASSERT_TRUE(g_file_set_contents(journal().c_str(), text.c_str(), (gssize)text.size(), NULL));
      Output output = next();
      if (!c.damaged) {
         EXPECT_EQ(output.lines(),
                   (std::vector<std::string>{kPutBack, "PASS other", "1 passed, 0 failed"}))
            << c.name;
         EXPECT_EQ(output.status, 0) << c.name;
         EXPECT_FALSE(FileText(journal())) << c.name;
         EXPECT_EQ(MachineText(machine()), before) << c.name;
         continue;
      }
      EXPECT_EQ(output.lines(),
                (std::vector<std::string>{damaged(), "  " + journal() + ": the journal is damaged at "
                                                                    "line " +
                                                     std::to_string(line) +
                                                     ": what it holds from there on is not put "
                                                     "back"}))
         << c.name;
      EXPECT_EQ(output.status, 1) << c.name;
      EXPECT_EQ(FileText(journal()), text) << c.name;
      /* Damage at the end: all the run saved was above it. */
      EXPECT_EQ(MachineText(machine()) == before, c.atEnd) << c.name;
      // The journal has to go as well as the machine, or the cut() of the next case would be
      // refused instead of starting its scenario.
      RemoveAll(journal());
      RemoveAll(machine());
      change([] {
         standin::regSetString(HKEY_CURRENT_USER, "Software\\Kept\\Below", "mine", "yes");
         standin::driveWriteFile("C:\\Users\\user\\kept.txt", "the user's");
      });
   }
}

TEST_F(KitJournal, AJournalOutlivesTheKeepingOfWhatWasPutBack)
{
   /* Killed after the put-back, before the machine was kept: the journal is
    * there, and the next start puts it all back again. */
   for (bool atStart : {false, true}) {
      std::string before = MachineText(machine());
      if (atStart) {
         cut();
      }
      // The two places where a put-back happens: at the start of a run, for a leftover journal,
      // and at the end of a scenario in the run that made the changes. Both are stopped at the
      // same point.
      Output killed = atStart ? next({{"TESSEL_KIT_TEST_EXIT_AFTER", "put-back"}})
                              : run({"--machine", machine(), "--only", "changes"},
                                    {{"TESSEL_KIT_TEST_EXIT_AFTER", "put-back"}});
      EXPECT_EQ(killed.status, 70) << atStart << killed.out << killed.err;
      EXPECT_TRUE(FileText(journal())) << atStart;
      // The folder still has the changed machine, because the killed run had put things back only
      // in its own memory. Had it removed the journal by then, the original values would be lost.
      EXPECT_NE(MachineText(machine()), before) << atStart;
      Output output = next();
      EXPECT_EQ(output.lines(),
                (std::vector<std::string>{kPutBack, "PASS other", "1 passed, 0 failed"}))
         << atStart << output.err;
      EXPECT_FALSE(FileText(journal())) << atStart;
      EXPECT_EQ(MachineText(machine()), before) << atStart;
   }
}

TEST_F(KitJournal, APutBackThatFailsStopsTheRunWithTheJournalKept)
{
   /* A key the user cannot open once it is made: the value the scenario set
    * in it cannot be read back to put it back. */
   change([] { standin::denyKeyAccess(HKEY_CURRENT_USER, "Software\\Denied"); });
   std::string before = MachineText(machine());
   // This scenario has to run before "b-after": the run has no --only, so "b-after" would follow
   // if the runner went on after the failed put-back.
   scenario("a-denied", "about | x\nset | HKCU\\Software\\Denied | v | REG_SZ | 1\n");
   scenario("b-after", "about | x\nset | HKCU\\Software\\After | v | REG_SZ | 1\n");
   Output output = run({"--machine", machine()});
   const std::string problem = "HKEY_CURRENT_USER\\Software\\Denied : v cannot be read (5)";
   // The same problem appears twice, as a note and as the reason of the failure. No line for
   // "b-after" and a total of one scenario show that the run stopped there.
   EXPECT_EQ(output.lines(),
             (std::vector<std::string>{
                "NOTE a-denied: not put back: " + problem,
                "FAIL a-denied: the machine could not be put back: " + problem,
                "tesselUsabilityCheck: the journal " + journal() +
                   " is kept, and the next start tries again to put back what the scenario "
                   "a-denied changed; no other scenario runs",
                "0 passed, 1 failed"}))
      << output.err;
   EXPECT_EQ(output.status, 1);
   std::optional<std::string> text = FileText(journal());
   ASSERT_TRUE(text);
   EXPECT_NE(text->find("scenario " + kit::JournalHex("a-denied") + "\n"), std::string::npos);

   // The second start gets the put-back done and then runs "b-after", which passes. So its absence
   // from the first run was due to the stop and not to the scenario itself.
   Output again = run({"--machine", machine(), "--only", "b-after"});
   EXPECT_EQ(again.lines(), (std::vector<std::string>{"tesselUsabilityCheck: put back what the "
                                                      "scenario a-denied changed in a run cut "
                                                      "short",
                                                      "PASS b-after", "1 passed, 0 failed"}))
      << again.err;
   EXPECT_FALSE(FileText(journal()));
   EXPECT_EQ(MachineText(machine()), before);
}

TEST_F(KitJournal, ANewJournalNeverTakesThePlaceOfOneThere)
{
   ASSERT_EQ(g_mkdir_with_parents(work().c_str(), 0700), 0);
   ASSERT_TRUE(g_file_set_contents(journal().c_str(), "kept\n", -1, NULL));
   kit::Journal other;
   std::string error;
   // Uses the journal class directly in this process, without a runner. The refusal must leave the
   // old journal as it is and no journal.new behind, since that file is what begin works on first.
   EXPECT_FALSE(other.begin(journal(), machine(), "other", &error));
   EXPECT_EQ(error, journal() + ": a journal is there already, of changes not yet put back");
   EXPECT_EQ(FileText(journal()), std::optional<std::string>("kept\n"));
   EXPECT_FALSE(FileText(journal() + ".new"));

   /* A run cut short inside begin left only journal.new, before anything
    * changed: it goes without a word. */
   RemoveAll(journal());
   ASSERT_TRUE(g_file_set_contents((journal() + ".new").c_str(), "tesselUsabilityCheck journal 1\n",
                                   -1, NULL));
   // The exact list of lines is the point: a put-back message here would mean the unfinished file
   // was taken for a journal.
   Output output = next();
   EXPECT_EQ(output.lines(), (std::vector<std::string>{"PASS other", "1 passed, 0 failed"}));
   EXPECT_FALSE(FileText(journal() + ".new"));
   EXPECT_FALSE(FileText(journal()));
}

TEST_F(KitJournal, AJournalNamesItsMachineWhereverTheRunnerStartsNext)
{
   /* --machine as typed, relative to where the runner starts: the next start
    * in another folder puts back the same machine. */
   std::string before = MachineText(machine());
   for (const char *folder : {"/first", "/second/deeper"}) {
      ASSERT_EQ(g_mkdir_with_parents((dir_ + folder).c_str(), 0700), 0);
   }
   auto runIn = [&](const std::string &folder, const std::vector<const char *> &env) {
      // The relative "../machine" means dir_/machine when started in /first, but
      // dir_/second/machine when started in /second/deeper. The second start therefore has another
      // machine of its own and can find the first one only by the path in the journal.
      std::vector<std::string> words = {TESSEL_KIT_PATH, "--scenarios", scenarios(),
                                        "--host",        AGENT_HOST_PATH, "--work",
                                        work(),          "--machine",     "../machine"};
      std::vector<gchar *> argv;
      for (std::string &word : words) {
         argv.push_back(const_cast<gchar *>(word.c_str()));
      }
      argv.push_back(NULL);
      gchar **envp = g_get_environ();
      for (const char *setting : env) {
         // env lists values for this one variable, and an empty list lets the run go to its end.
         // g_environ_setenv may move the array, so its result has to be kept.
         envp = g_environ_setenv(envp, "TESSEL_KIT_TEST_EXIT_AFTER", setting, TRUE);
      }
      gchar *out = NULL;
      gint status = 0;
      EXPECT_TRUE(g_spawn_sync((dir_ + folder).c_str(), argv.data(), envp, G_SPAWN_DEFAULT, NULL,
                               NULL, &out, NULL, &status, NULL));
      g_strfreev(envp);
      Output output{WIFEXITED(status) ? WEXITSTATUS(status) : -1, out ? out : "", ""};
      g_free(out);
      return output;
   };
   EXPECT_EQ(runIn("/first", {"setup"}).status, 70);
   // Makes sure the cut left changes in the machine. Without it the comparison at the end would
   // hold even if nothing had been put back.
   ASSERT_NE(MachineText(machine()), before);
   std::string text = *FileText(journal());
   EXPECT_NE(text.find("\nmachine " + kit::JournalHex(machine()) + "\n"), std::string::npos) << text;
   Output output = runIn("/second/deeper", {});
   // Only the first line is checked, as the scenarios after it run on the other machine.
   EXPECT_EQ(output.lines().front(), kPutBack) << output.out;
   EXPECT_EQ(MachineText(machine()), before);
}

TEST_F(KitJournal, WhatWasMissingAboveAKeyOrFileTheRunWroteGoesOnlyWhenEmpty)
{
   // Neither Vendor nor Product exists beforehand, so the setup makes the folders and keys above
   // its own as well. The journal must remember those, not just the Setting key and note.txt.
   scenario("made", "about | x\n"
                    "set | HKCU\\Software\\Vendor\\Product\\Setting | v | REG_SZ | 1\n"
                    "file | C:\\Users\\user\\Vendor\\Product\\note.txt | a note\n"
                    "run | otsvc | option | linkRootTesselShare | 1\n");
   struct Case {
      const char *name;
      std::function<void()> meanwhile; /* what another program made while it ran */
      std::vector<const char *> keys;  /* below HKCU\Software, there after */
      std::vector<const char *> files; /* below C:\Users\user, there after */
   };
   // What decides is where the foreign thing lies. A key, value or file directly in Vendor keeps
   // Vendor but not Product, which is empty once Setting is gone. Something inside Setting goes
   // with it, because that key is the run's own and is removed with its contents.
   const Case cases[] = {
      {"nothing else", [] {}, {}, {}},
      {"another product's key and file",
       [] {
          standin::regSetString(HKEY_CURRENT_USER, "Software\\Vendor\\Other", "x", "y");
          standin::driveWriteFile("C:\\Users\\user\\Vendor\\other.txt", "o");
       },
       {"Vendor", "Vendor\\Other"},
       {"Vendor", "Vendor\\other.txt"}},
      {"a value beside the run's key",
       [] { standin::regSetString(HKEY_CURRENT_USER, "Software\\Vendor", "x", "y"); },
       {"Vendor"},
       {}},
      {"something in the run's own key",
       [] { standin::regSetString(HKEY_CURRENT_USER, "Software\\Vendor\\Product\\Setting\\Below",
                                  "x", "y"); },
       {},
       {}},
   };
   for (const Case &c : cases) {
      Output cut = run({"--machine", machine(), "--only", "made"},
                       {{"TESSEL_KIT_TEST_EXIT_AFTER", "setup"}});
      ASSERT_EQ(cut.status, 70) << c.name << cut.out << cut.err;
      change(c.meanwhile);
      Output output = next();
      EXPECT_EQ(output.lines().front(),
                "tesselUsabilityCheck: put back what the scenario made changed in a run cut short")
         << c.name;
      standin::MachineError error;
      ASSERT_TRUE(standin::loadMachine(machine(), &error)) << error.message;
      // Vendor\Product is in no case's list, so it must be gone each time; the same holds for the
      // folder of that name below.
      for (const char *key : {"Vendor", "Vendor\\Other", "Vendor\\Product"}) {
         bool wanted = std::find_if(c.keys.begin(), c.keys.end(), [&](const char *k) {
                          return std::string(k) == key;
                       }) != c.keys.end();
         EXPECT_EQ(standin::regKeyExists(HKEY_CURRENT_USER, std::string("Software\\") + key),
                   wanted)
            << c.name << ": " << key;
      }
      for (const char *file : {"Vendor", "Vendor\\other.txt", "Vendor\\Product"}) {
         bool wanted = std::find_if(c.files.begin(), c.files.end(), [&](const char *f) {
                          return std::string(f) == file;
                       }) != c.files.end();
         EXPECT_EQ(standin::driveExists(std::string("C:\\Users\\user\\") + file), wanted)
            << c.name << ": " << file;
      }
      // What the other program made was rightly left by the put-back. It is cleared here so that
      // the next case again finds Vendor missing, both on the drive and in the registry.
      RemoveAll(machine() + "/drive_c/Users/user/Vendor");
      change([] { standin::regDeleteKey(HKEY_CURRENT_USER, "Software\\Vendor"); });
   }
}

}  // namespace

TEST_F(KitJournal, AFileWrittenWithForwardSlashesTakesTheFoldersMadeForItAlong)
{
   // If only the backslash counted as a separator, the parent of this file would be C:\Users,
   // which exists. Kit and Deeper would then not be noted as missing and would stay behind after
   // the put-back.
   scenario("slashes", "about | x\nfile | C:\\Users\\user/Kit/Deeper/note.txt | a note\n");
   std::string before = MachineText(machine());
   Output output = run({"--machine", machine(), "--only", "slashes"});
   EXPECT_EQ(output.lines(), (std::vector<std::string>{"PASS slashes", "1 passed, 0 failed"}))
      << output.err;
   EXPECT_EQ(MachineText(machine()), before);
}

/* A host that notes it started, then, a while later, writes where every
 * scenario's journal saves: the default shortcut on the all-users desktop. */
std::string LateHost(const std::string &dir)
{
   std::string script = dir + "/late-host.sh";
   // The two seconds between the files are the time a test has to kill the runner after it sees
   // "started". A test must then wait longer than that before it looks for "late".
   std::string text = "#!/bin/sh\n"
                      "touch '" +
                      dir + "/started'\nsleep 2\nprintf late > '" + dir + "/late'\n";
   EXPECT_TRUE(g_file_set_contents(script.c_str(), text.c_str(), -1, NULL));
   EXPECT_EQ(g_chmod(script.c_str(), 0755), 0);
   return script;
}

void WaitForFile(const std::string &path)
{
   // Gives up after 100 tries of 50 ms, about five seconds. The assertion below ends this helper
   // only, so the calling test goes on after a failure.
   for (int tries = 0; tries < 100 && !g_file_test(path.c_str(), G_FILE_TEST_EXISTS); tries++) {
      g_usleep(50000);
   }
   ASSERT_TRUE(g_file_test(path.c_str(), G_FILE_TEST_EXISTS)) << path;
}

TEST_F(KitJournal, AHostEndsWithARunnerCutShort)
{
   scenario("hosted", "about | x\nrun | otusr | option | mapRootTesselShare | 1\n");
   std::vector<std::string> words = {TESSEL_KIT_PATH, "--scenarios", scenarios(), "--host",
                                     LateHost(dir_),  "--work",      work(),      "--machine",
                                     machine(),       "--only",      "hosted"};
   std::vector<gchar *> argv;
   for (std::string &word : words) {
      argv.push_back(&word[0]);
   }
   argv.push_back(NULL);
   GPid runner = 0;
   // The flag keeps the runner a direct child whose process id stays valid until waitpid, which
   // the kill and the wait below need.
   ASSERT_TRUE(g_spawn_async(NULL, argv.data(), NULL, G_SPAWN_DO_NOT_REAP_CHILD, NULL, NULL,
                             &runner, NULL));
   WaitForFile(dir_ + "/started");
   // SIGKILL cannot be caught, so the runner gets no chance to stop its host: the host has to end
   // by some means that works without the runner's help.
   kill(runner, SIGKILL);
   waitpid(runner, NULL, 0);
   // Three seconds against the script's two: a host still alive would have written "late" by now,
   // so its absence means the host ended.
   g_usleep(3000000);
   EXPECT_FALSE(g_file_test((dir_ + "/late").c_str(), G_FILE_TEST_EXISTS))
      << "the host went on after its runner was killed";
}

TEST_F(KitJournal, TheNextStartWaitsForAHostStillAtWorkOnTheMachine)
{
   std::string before = MachineText(machine());
   cut();
   /* A host of the run cut short (started through a script, so it outlived
    * the runner) holds the machine, as every host does while it runs, and
    * writes the shortcut after a second. */
   std::string link = machine() + "/drive_c/Users/Public/Desktop/Ostrel Shared Folders.lnk";
   std::string late = "sleep 1; mkdir -p '" + machine() + "/drive_c/Users/Public/Desktop'; " +
                      "printf late > '" + link + "'";
   std::string dir = machine();
   // The flock program takes the lock on the machine folder and holds it until its shell command
   // ends, about a second later, just after the shortcut is written.
   gchar *argv[] = {const_cast<gchar *>("flock"), const_cast<gchar *>(dir.c_str()),
                    const_cast<gchar *>("sh"),    const_cast<gchar *>("-c"),
                    const_cast<gchar *>(late.c_str()), NULL};
   GPid host = 0;
   ASSERT_TRUE(g_spawn_async(NULL, argv, NULL,
                             GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD), NULL,
                             NULL, &host, NULL));
   /* The host has the machine before the runner starts. */
   bool held = false;
   for (int tries = 0; tries < 100 && !held; tries++) {
      int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
      // A probe: failing to get the lock at once means the host has it. If the probe does get it,
      // the close gives it back, and the loop waits 20 ms so that the host can take it.
      held = flock(fd, LOCK_EX | LOCK_NB) != 0;
      close(fd);
      g_usleep(held ? 0 : 20000);
   }
   ASSERT_TRUE(held);
   Output output = next();
   waitpid(host, NULL, 0);
   EXPECT_EQ(output.lines().front(), kPutBack) << output.err;
   // Equality also shows the order. A put-back that did not wait would finish before the shortcut
   // is written, and the shortcut would then remain in the machine.
   EXPECT_EQ(MachineText(machine()), before);
}

TEST_F(KitJournal, ALeftoverIsNotPutBackIntoAMachineAnotherRunnerHolds)
{
   cut();
   std::string before = *FileText(journal());
   /* Another runner holds the machine, as a runner holds its own: the next
    * start, on a fresh machine of its own, must not put the journal back
    * into it under that runner's feet. */
   std::string drive = machine() + "/drive_c";
   // This is a different lock from the one of a host, which is on the machine folder itself. A
   // runner marks its machine by locking drive_c, so here the start must refuse at once instead of
   // waiting.
   int held = open(drive.c_str(), O_RDONLY | O_DIRECTORY);
   ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);
   std::string machineBefore = MachineText(machine());
   // Without --machine the runner would work on a fresh machine and has no quarrel with the lock.
   // The conflict comes solely from the machine the leftover journal names.
   Output output = run({"--only", "other"});
   close(held);
   EXPECT_EQ(output.lines(), (std::vector<std::string>{
                                "tesselUsabilityCheck: " + journal() +
                                ": another tesselUsabilityCheck runs on " + machine() +
                                "; nothing in it was put back, and it is kept (the runner runs "
                                "again once it is gone)"}))
      << output.err;
   EXPECT_EQ(output.status, 1);
   EXPECT_EQ(FileText(journal()), before);
   EXPECT_EQ(MachineText(machine()), machineBefore);
   /* Once that runner is done, the next start puts it back. */
   EXPECT_EQ(next().lines().front(), kPutBack);
}

TEST_F(KitJournal, TheRunnerRemovesAndWritesOverOnlyWhatIsItsOwn)
{
   /* A work folder whose machines/ holds something else: no fresh machine
    * is made over it. */
   std::string photo = work() + "/machines/first/photos/p.jpg";
   ASSERT_EQ(g_mkdir_with_parents((work() + "/machines/first/photos").c_str(), 0700), 0);
   ASSERT_TRUE(g_file_set_contents(photo.c_str(), "my photo", -1, NULL));
   Output fresh = run({"--only", "other"});
   // Here and for the report below the refusal is status 2 with its text in the error output,
   // unlike a journal that cannot be put back, which gives status 1.
   EXPECT_EQ(fresh.status, 2);
   EXPECT_EQ(fresh.err, "tesselUsabilityCheck: " + work() +
                           "/machines/first: not a machine this runner made (it holds other "
                           "files), so it is left as it is\n");
   EXPECT_EQ(FileText(photo), std::optional<std::string>("my photo"));

   /* A report named as the journal would take its place. */
   cut();
   std::string before = *FileText(journal());
   // The second name is the file a new journal is written to first. The third leads to the journal
   // by way of "..", so comparing the names as text would not be enough.
   for (const std::string &report : {journal(), journal() + ".new", work() + "/../work/journal"}) {
      Output output = run({"--machine", machine(), "--junit", report});
      EXPECT_EQ(output.status, 2) << report;
      EXPECT_EQ(output.err,
                "tesselUsabilityCheck: --junit " + report + " is the runner's journal\n");
      // The leftover is still there unchanged, so the report's name must be checked before the
      // start puts anything back.
      EXPECT_EQ(FileText(journal()), before) << report;
   }
}

TEST(KitNames, NamesAreOneAsWindowsComparesThem)
{
   /* Windows upper-cases a name one character for one: a full case fold
    * would take "Straße" and "STRASSE" for one key and save only one. */
   struct Case {
      const char *a;
      const char *b;
      bool same;
   };
   // The letter ß stays as it is when upper-cased one for one, so "straße" and "STRAßE" are the
   // same name while the SS of "STRASSE" is two other characters. The pair Ǆ and ǆ is one
   // character on each side, outside the plain Latin letters.
   const Case cases[] = {
      {"Personal", "PERSONAL", true},
      {"Dossiers partagés.lnk", "DOSSIERS PARTAGÉS.LNK", true},
      {"Straße", "STRASSE", false},
      {"straße", "STRAßE", true},
      {"Ǆ", "ǆ", true},
      {"Network\\Z", "Network\\Y", false},
   };
   for (const Case &c : cases) {
      EXPECT_EQ(kit::SameName(c.a, c.b), c.same) << c.a << " / " << c.b;
   }
}

TEST_F(KitJournal, AHostTakesNoCatalogueOfTheUsers)
{
   /* The user's own catalogue would have the host make "Partages.lnk",
    * a shortcut no scenario names, which no journal saves. */
   write("user.messages", "[tesselUsability]\nsharedfolders.name=Partages\n");
   scenario("linked", std::string(kLinkRun) +
                         "prints | option linkRootTesselShare=1: handled\n"
                         "link | ${LINK} | ${ROOT} | Ostrel Shared Folders\n");
   std::string before = MachineText(machine());
   // The variable is set for the runner, which must not let it reach the host. If it did, the link
   // line would not find "Ostrel Shared Folders", and the unsaved "Partages.lnk" would make the
   // machine differ at the end.
   Output output = run({"--machine", machine(), "--only", "linked"},
                       {{"TESSEL_MESSAGES", dir_ + "/user.messages"}});
   EXPECT_EQ(output.lines(), (std::vector<std::string>{"PASS linked", "1 passed, 0 failed"}))
      << output.err;
   EXPECT_EQ(MachineText(machine()), before);
}

TEST_F(KitJournal, AShortcutATranslationNamesIsPutBackThoughNoLineLooksAtIt)
{
   // No line here names the shortcut's file. The runner has to work it out from the translated
   // message, blanks at both ends included, and save that place before the host runs; otherwise
   // the shortcut would stay in the machine.
   scenario("translated", "about | x\n"
                          "run | otsvc | option | linkRootTesselShare | 1\n"
                          "with | message | sharedfolders.name | \" Partages \"\n"
                          "prints | option linkRootTesselShare=1: handled\n");
   std::string before = MachineText(machine());
   Output output = run({"--machine", machine(), "--only", "translated"});
   EXPECT_EQ(output.lines(), (std::vector<std::string>{"PASS translated", "1 passed, 0 failed"}))
      << output.err;
   EXPECT_EQ(MachineText(machine()), before);
}
