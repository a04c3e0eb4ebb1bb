/*
 * The agent host as scripts see it: run as a program against a small test
 * plug-in, checking the lines it prints, its exit status, its log file and
 * the machine it writes back.
 */
#include "machineFixture.h"
#include "programRun.h"

#include "win32StandIn/standIn.h"

#include <glib.h>
#include <glib/gstdio.h>

#include <string>
#include <vector>

namespace {

// Runs the agent-host program as a child process and judges it from outside, by exit status,
// output, log and saved machine. RunHost puts the test plug-in and container in front of a test's
// words, RunProgram starts the process and waits, and lines() splits the captured output, keeping
// a last line that lacks a newline. The host's options come first and its steps after them, so
// tests add options to the front of their words. The AgentHostMachine tests also hand over folders
// or files, and must load a written machine into their own process before they can query it.
struct HostRun : ProgramRun {
   std::vector<std::string> lines() const
   {
      std::vector<std::string> result;
      size_t start = 0;
      while (start < out.size()) {
         size_t end = out.find('\n', start);
         if (end == std::string::npos) {
            end = out.size();
         }
         result.push_back(out.substr(start, end - start));
         start = end + 1;
      }
      return result;
   }
};

/* Runs agent-host with the words given, environment extra on top of ours. */
HostRun RunProgram(const std::vector<std::string> &words,
                   const std::vector<std::string> &extraEnv = {})
{
   // The program's own path comes first, as argv[0]; the words follow unchanged, empty ones
   // included.
   std::vector<std::string> argv = {AGENT_HOST_PATH};
   argv.insert(argv.end(), words.begin(), words.end());
   gchar **envp = g_get_environ();
   for (const std::string &entry : extraEnv) {
      // Each entry must contain '='. The first one splits it: for "TMPDIR=/x" eq is 6, the name is
      // the first 6 characters and the value starts at 7.
      size_t eq = entry.find('=');
      // The call may move the array, so its result has to replace envp. TRUE lets an entry
      // override an inherited variable of the same name.
      envp = g_environ_setenv(envp, entry.substr(0, eq).c_str(), entry.c_str() + eq + 1, TRUE);
   }
   // HostRun has no constructor, so the braces initialise its ProgramRun base directly; adding a
   // constructor could break this line.
   HostRun run{RunAndWait(argv, envp)};
   g_strfreev(envp);
   return run;
}

/* Runs the host with the test plug-in in the given container. */
HostRun RunHost(const std::string &container, const std::vector<std::string> &rest,
                const std::vector<std::string> &extraEnv = {})
{
   // rest comes last because it may begin with more options, such as --log, before its steps.
   std::vector<std::string> words = {"--plugin", TEST_PLUGIN_PATH, "--container", container};
   words.insert(words.end(), rest.begin(), rest.end());
   return RunProgram(words, extraEnv);
}

// Gives "(missing)" for a file that cannot be read, which keeps it apart from an empty file and is
// readable in a failed comparison.
std::string ReadFile(const std::string &path)
{
   gchar *contents = NULL;
   gsize length = 0;
   if (!g_file_get_contents(path.c_str(), &contents, &length, NULL)) {
      return "(missing)";
   }
   std::string text(contents, length);
   g_free(contents);
   return text;
}

using Lines = std::vector<std::string>;

TEST(AgentHostSteps, PrintOneLinePerStepInOrder)
{
   // capabilities takes no argument, option and rpc take two each, and the second may be empty. A
   // failed rpc or an unhandled option is a result to print, not an error of the host: the exit
   // status stays 0.
   HostRun run = RunHost("otusr", {"capabilities", "option", "known", "1", "option", "other",
                                   "0", "option", "unknown", "x", "rpc", "test.echo", "a b",
                                   "rpc", "test.fail", "", "rpc", "no.such", "x"});
   EXPECT_EQ(run.exitCode, 0) << run.err;
   EXPECT_EQ(run.lines(), (Lines{
                             "capabilities: 13 8 29 28",
                             "option known=1: handled",
                             "option other=0: handled",
                             "option unknown=x: not handled",
                             "rpc test.echo: ok \"3:a b\"",
                             "rpc test.fail: failed \"nope\"",
                             "rpc no.such: failed \"Unknown command\"",
                          }));
   EXPECT_EQ(run.err, "");
}

TEST(AgentHostSteps, RunOnTheLoadThreadAfterTheIdleInitialisation)
{
   // The plug-in's journal lists what reached it, in order. "load idle" before the first step
   // shows that the idle callback ran before any step did.
   HostRun run = RunHost("otusr", {"capabilities", "option", "a", "b", "rpc", "test.journal",
                                   ""});
   EXPECT_EQ(run.exitCode, 0) << run.err;
   EXPECT_EQ(run.lines(), (Lines{
                             "capabilities: 13 8 29 28",
                             "option a=b: not handled",
                             "rpc test.journal: ok \"load idle capabilities option:a=b\"",
                          }));
}

TEST(AgentHostSteps, NoStepsOnlyLoadsAndRunsTheIdleCallback)
{
   HostRun run = RunHost("otusr", {});
   EXPECT_EQ(run.exitCode, 0) << run.err;
   EXPECT_EQ(run.out, "");
}

/* Step arguments that look like options, numbers, or hold spaces and quotes
 * reach the plug-in as the very bytes of the word, with a terminator after. */
TEST(AgentHostSteps, PassRpcArgumentsVerbatim)
{
   // "--container" and "--log=x" are real options of the host, so they show that option parsing
   // has stopped once the steps begin.
   const std::vector<std::string> words = {
      "", " ", "a b", "  two  spaces ", "-x", "0", "--container", "--log=x",
      "tab\there", "quo\"te", "M\xC3\xBAsica", "documents 1 5 Media",
   };
   std::vector<std::string> args;
   Lines expected;
   for (const std::string &word : words) {
      args.insert(args.end(), {"rpc", "test.echo", word});
      // The plug-in answers with the length it received, a colon and the text. The length is in
      // bytes: "M\xC3\xBAsica" is six letters but gives 7. Quotes inside the word are printed
      // without escaping.
      expected.push_back("rpc test.echo: ok \"" + std::to_string(word.size()) + ":" + word + "\"");
   }
   HostRun run = RunHost("otusr", args);
   EXPECT_EQ(run.exitCode, 0) << run.err;
   EXPECT_EQ(run.lines(), expected);
}

/* test.open answers the result of each RegOpenKeyExW it made (5: access
 * denied, the stand-in's failure); each open is followed by a RegCloseKey. The
 * plug-in's idle callback opens and closes a key too, before the count starts. */
TEST(AgentHostFailCall, TheNthCallAfterTheIdleInitialisationFailsCountedOverTheSteps)
{
   struct Case {
      std::string n;
      std::vector<std::string> steps;
      Lines expected;
   };
   // Calls are numbered open 1, close 2, open 3, close 4 within the first test.open, so 1 and 3
   // hit its two opens. The second test.open starts at 5, which shows that the count runs on
   // across steps and that capabilities adds nothing to it. Two such steps make 8 calls, so 9 is
   // never reached. In the third case later opens succeed again: one call fails, not all from
   // there on.
   const Case cases[] = {
      {"1", {"rpc", "test.open", "2"}, {"rpc test.open: ok \"5 0\""}},
      {"3", {"rpc", "test.open", "2"}, {"rpc test.open: ok \"0 5\""}},
      {"5",
       {"rpc", "test.open", "2", "capabilities", "rpc", "test.open", "2", "rpc", "test.open", "2"},
       {"rpc test.open: ok \"0 0\"", "capabilities: 13 8 29 28", "rpc test.open: ok \"5 0\"",
        "rpc test.open: ok \"0 0\""}},
      {"9", {"rpc", "test.open", "2", "rpc", "test.open", "2"},
       {"rpc test.open: ok \"0 0\"", "rpc test.open: ok \"0 0\""}},
   };
   for (const Case &c : cases) {
      std::vector<std::string> words = {"--fail-call", c.n};
      words.insert(words.end(), c.steps.begin(), c.steps.end());
      HostRun run = RunHost("otusr", words);
      EXPECT_EQ(run.exitCode, 0) << "--fail-call " << c.n << "\n" << run.err;
      EXPECT_EQ(run.lines(), c.expected) << "--fail-call " << c.n;
   }
}

TEST(AgentHostContext, GivesTheContainerAsWrittenAndTheComFlag)
{
   struct Case {
      std::vector<std::string> options;
      std::string container;
      std::string expected;
   };
   // An unfamiliar container name and an empty one are passed on as written; the host neither
   // corrects nor rejects them.
   const Case cases[] = {
      {{}, "otusr", "container=otusr com=0 loop=yes"},
      {{"--com-initialized"}, "otsvc", "container=otsvc com=1 loop=yes"},
      {{}, "otusrX", "container=otusrX com=0 loop=yes"},
      {{}, "", "container= com=0 loop=yes"},
   };
   for (const Case &c : cases) {
      std::vector<std::string> words = c.options;
      words.insert(words.end(), {"rpc", "test.context", ""});
      HostRun run = RunHost(c.container, words);
      EXPECT_EQ(run.exitCode, 0) << run.err;
      EXPECT_EQ(run.lines(), (Lines{"rpc test.context: ok \"" + c.expected + "\""}))
         << "container \"" << c.container << "\"";
   }
}

TEST(AgentHostExit, RefusedLoadPrintsNotLoadedRunsNoStepAndExits3)
{
   struct Case {
      std::string container;
      std::vector<std::string> options;
   };
   // Two ways to a refusal: a container name that the test plug-in turns down, and a host that
   // offers no rpc channel. The single expected line shows that the steps given were not run.
   const Case cases[] = {
      {"refuse", {}},
      {"otusr", {"--no-rpc-channel"}},
   };
   for (const Case &c : cases) {
      std::vector<std::string> words = c.options;
      words.insert(words.end(), {"capabilities", "rpc", "test.echo", "x"});
      HostRun run = RunHost(c.container, words);
      EXPECT_EQ(run.exitCode, 3) << c.container;
      EXPECT_EQ(run.lines(), (Lines{"plugin: not loaded"})) << c.container;
   }
}

TEST(AgentHostExit, UsageErrorsExit2WithTheUsageOnStandardError)
{
   // In the fifth case a valid capabilities step comes before the incomplete rpc, and still
   // nothing may be printed: all words are checked before the first step runs. The count for
   // --fail-call starts at 1, so 0 is refused, and 2147483648 is one more than the largest 32-bit
   // signed number.
   const std::vector<std::vector<std::string>> cases = {
      {"--plugin", TEST_PLUGIN_PATH, "capabilities"},                        /* no container */
      {"--plugin", TEST_PLUGIN_PATH, "--container", "otusr", "bogus"},       /* unknown step */
      {"--plugin", TEST_PLUGIN_PATH, "--container", "otusr", "option", "a"}, /* one argument */
      {"--plugin", TEST_PLUGIN_PATH, "--container", "otusr", "rpc", "test.echo"},
      {"--plugin", TEST_PLUGIN_PATH, "--container", "otusr", "capabilities", "rpc"},
      {"--bogus", "--container", "otusr"},                                   /* unknown option */
      {"--container"},                                                       /* no value */
      {"--fail-call", "0", "--container", "otusr"},
      {"--fail-call", "x1", "--container", "otusr"},
      {"--fail-call", "2147483648", "--container", "otusr"},
   };
   for (const std::vector<std::string> &words : cases) {
      HostRun run = RunProgram(words);
      // The words joined with spaces name the failing case in each message.
      std::string shown;
      for (const std::string &word : words) {
         shown += word + " ";
      }
      EXPECT_EQ(run.exitCode, 2) << shown;
      EXPECT_EQ(run.out, "") << shown;
      EXPECT_NE(run.err.find("agent-host [OPTION"), std::string::npos) << shown << "\n" << run.err;
      EXPECT_NE(run.err.find("--container"), std::string::npos) << shown;
   }
}

TEST(AgentHostExit, MissingPluginLibraryExits3)
{
   // The exit status is the same as for a refused load, but here standard output stays empty and
   // the error names the library.
   HostRun run = RunProgram({"--plugin", "/nonexistent/libnothing.so", "--container", "otusr",
                             "capabilities"});
   EXPECT_EQ(run.exitCode, 3);
   EXPECT_EQ(run.out, "");
   EXPECT_NE(run.err.find("libnothing.so"), std::string::npos) << run.err;
}

/* The default plug-in is the one built next to the host. */
TEST(AgentHostPlugin, LoadsThePluginNextToTheHostByDefault)
{
   // RunProgram is used directly because RunHost would add --plugin. The answer "12" differs from
   // the test plug-in's "13 8 29 28", so it also shows which library was loaded.
   HostRun run = RunProgram({"--container", "otsvc", "capabilities"});
   EXPECT_EQ(run.exitCode, 0) << run.err;
   EXPECT_EQ(run.lines(), (Lines{"capabilities: 12"}));
}

// Tests that share a machine folder with the host. The host is a separate process, so its registry
// changes reach the test only through the files in dir.
class AgentHostMachine : public MachineTest {
protected:
   /* Loads what the host wrote into this fixture's machine dir. */
   void loadWrittenMachine()
   {
      standin::MachineError error;
      // A failed ASSERT leaves only this helper, not the calling test, which then goes on to its
      // own checks.
      ASSERT_TRUE(standin::loadMachine(dir, &error))
         << error.file << ":" << error.line << ": " << error.message;
   }
};

TEST_F(AgentHostMachine, WritesTheMachineBackAfterTheSteps)
{
   HostRun run = RunHost("otusr", {"--machine", dir, "rpc", "test.setreg", "from the plug-in"});
   ASSERT_EQ(run.exitCode, 0) << run.err;
   loadWrittenMachine();
   // Comparing with an optional keeps a value that was not written apart from one that is empty.
   EXPECT_EQ(standin::regGetString(HKEY_CURRENT_USER, "Software\\AgentHostTest", "value"),
             std::optional<std::string>("from the plug-in"));
}

/* The thread writes 300 ms after its step returned: only a host that waits
 * for it before saving keeps the value. */
TEST_F(AgentHostMachine, WaitsForThePluginsThreadsBeforeWritingTheMachine)
{
   std::string log = dir + "/host.log";
   HostRun run = RunHost("otusr", {"--machine", dir, "--log", log, "rpc", "test.thread", ""});
   ASSERT_EQ(run.exitCode, 0) << run.err;
   EXPECT_EQ(run.lines(), (Lines{"rpc test.thread: ok \"\""}));
   loadWrittenMachine();
   EXPECT_EQ(standin::regGetString(HKEY_CURRENT_USER, "Software\\AgentHostTest", "thread"),
             std::optional<std::string>("done"));
   // The thread's own line must be there as well, so the log has to stay open until the thread has
   // ended.
   EXPECT_EQ(ReadFile(log), "loaded in otusr\nthread done\n");
}

TEST_F(AgentHostMachine, UnreadableMachineNamesFileAndLineExits4AndWritesNothing)
{
   std::string registry = dir + "/registry.reg";
   // The bad value is on the fourth line, after the header, the empty line and the key, which is
   // where the ":4: " expected below comes from.
   const std::string broken = "Windows Registry Editor Version 5.00\r\n"
                              "\r\n"
                              "[HKEY_CURRENT_USER\\Software\\Broken]\r\n"
                              "\"count\"=dword:not-hex\r\n";
   ASSERT_TRUE(g_file_set_contents(registry.c_str(), broken.data(), (gssize)broken.size(), NULL));
   std::string iniBefore = ReadFile(dir + "/machine.ini");

   HostRun run = RunHost("otusr", {"--machine", dir, "rpc", "test.setreg", "x"});
   EXPECT_EQ(run.exitCode, 4);
   EXPECT_EQ(run.out, "");
   // rfind from position 0 matches only at the start, so the message has to begin with the file
   // name and line.
   EXPECT_EQ(run.err.rfind(registry + ":4: ", 0), 0u) << run.err;
   // The same bytes as before show that the host did not save over a machine it could not read.
   EXPECT_EQ(ReadFile(registry), broken);
   EXPECT_EQ(ReadFile(dir + "/machine.ini"), iniBefore);
}

TEST_F(AgentHostMachine, MissingMachineDirIsCreatedWithTheDefaultMachine)
{
   // The folder is not created here; the host has to make it and fill in both files.
   std::string fresh = dir + "/new-machine";
   HostRun run = RunHost("otusr", {"--machine", fresh, "rpc", "test.setreg", "v"});
   ASSERT_EQ(run.exitCode, 0) << run.err;
   EXPECT_TRUE(g_file_test((fresh + "/registry.reg").c_str(), G_FILE_TEST_IS_REGULAR));
   EXPECT_TRUE(g_file_test((fresh + "/machine.ini").c_str(), G_FILE_TEST_IS_REGULAR));
}

/* Without --machine the host makes its own and leaves nothing behind. */
TEST_F(AgentHostMachine, WithoutMachineDirTheTemporaryMachineIsRemoved)
{
   std::string tmp = dir + "/tmp";
   ASSERT_EQ(g_mkdir(tmp.c_str(), 0700), 0);
   // TMPDIR points the host at an empty folder of the test's own, so whatever is found there
   // afterwards was left by this run.
   HostRun run = RunHost("otusr", {"rpc", "test.setreg", "v"}, {"TMPDIR=" + tmp});
   EXPECT_EQ(run.exitCode, 0) << run.err;
   EXPECT_EQ(run.lines(), (Lines{"rpc test.setreg: ok \"\""}));
   GDir *listing = g_dir_open(tmp.c_str(), 0, NULL);
   ASSERT_NE(listing, nullptr);
   const gchar *left = g_dir_read_name(listing);
   // The message is built only when the check fails, and then left is not null. The name belongs
   // to the listing, so the folder is closed after this.
   EXPECT_EQ(left, nullptr) << "left behind: " << left;
   g_dir_close(listing);
}

/* Every line of every domain, as formatted, one per line: a message's own
 * trailing newline is not doubled, and the plug-in's g_log lines and the
 * support library's lines share the file in the order written. */
TEST_F(AgentHostMachine, LogFileHoldsEveryLineExactlyOnce)
{
   std::string log = dir + "/host.log";
   HostRun run = RunHost("otusr", {"--log", log, "rpc", "test.log", "h\xC3\xA9llo world", "rpc",
                                   "test.log", "x"});
   EXPECT_EQ(run.exitCode, 0) << run.err;
   // One line from loading, then three for each test.log: the text twice and once more with the
   // "LogRpcCb: " prefix. Two steps make seven lines in all, and a doubled newline would show as
   // an empty line between them.
   EXPECT_EQ(ReadFile(log), "loaded in otusr\n"
                            "h\xC3\xA9llo world\n"
                            "h\xC3\xA9llo world\n"
                            "LogRpcCb: h\xC3\xA9llo world\n"
                            "x\n"
                            "x\n"
                            "LogRpcCb: x\n");
}

TEST_F(AgentHostMachine, WithoutLogFileLinesAreDiscarded)
{
   HostRun run = RunHost("otusr", {"rpc", "test.log", "quiet"});
   EXPECT_EQ(run.exitCode, 0);
   EXPECT_EQ(run.lines(), (Lines{"rpc test.log: ok \"\""}));
   // Without --log the lines must not fall back to standard error, where scripts would take them
   // for problems.
   EXPECT_EQ(run.err, "");
}

}  // namespace
