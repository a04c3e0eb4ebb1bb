/*
 * The agent host as scripts see it: run as a program against a small test
 * plug-in, checking the lines it prints, its exit status, its log file and
 * the machine it writes back.
 */
#include "machineFixture.h"
#include "programRun.h"

#include "win32StandIn/standIn.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <glib.h>
#include <glib/gstdio.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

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

/* Runs agent-host with the words given, environment extra on top of ours, in
 * working directory workingDir (null: ours). */
HostRun RunProgram(const std::vector<std::string> &words,
                   const std::vector<std::string> &extraEnv = {},
                   const char *workingDir = nullptr)
{
   std::vector<std::string> argv = {AGENT_HOST_PATH};
   argv.insert(argv.end(), words.begin(), words.end());
   gchar **envp = g_get_environ();
   for (const std::string &entry : extraEnv) {
      size_t eq = entry.find('=');
      envp = g_environ_setenv(envp, entry.substr(0, eq).c_str(), entry.c_str() + eq + 1, TRUE);
   }
   HostRun run{RunAndWait(argv, envp, workingDir)};
   g_strfreev(envp);
   return run;
}

/* Runs the host with the test plug-in in the given container. */
HostRun RunHost(const std::string &container, const std::vector<std::string> &rest,
                const std::vector<std::string> &extraEnv = {})
{
   std::vector<std::string> words = {"--plugin", TEST_PLUGIN_PATH, "--container", container};
   words.insert(words.end(), rest.begin(), rest.end());
   return RunProgram(words, extraEnv);
}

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
using namespace std::string_literals;

TEST(AgentHostSteps, PrintOneLinePerStepInOrder)
{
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
   const std::vector<std::string> words = {
      "", " ", "a b", "  two  spaces ", "-x", "0", "--container", "--log=x",
      "quo\"te", "M\xC3\xBAsica", "documents 1 5 Media",
   };
   std::vector<std::string> args;
   Lines expected;
   for (const std::string &word : words) {
      args.insert(args.end(), {"rpc", "test.echo", word});
      expected.push_back("rpc test.echo: ok \"" + std::to_string(word.size()) + ":" + word + "\"");
   }
   HostRun run = RunHost("otusr", args);
   EXPECT_EQ(run.exitCode, 0) << run.err;
   EXPECT_EQ(run.lines(), expected);
}

/* One step prints one line whatever bytes its words and its reply hold: bytes
 * below 0x20 and 0x7f as \xHH, and a backslash before an "x" as \x5c, so that
 * reading every \xHH back gives the bytes; a UNC path and UTF-8 stay as they
 * are. The echo's size shows the plug-in got the bytes themselves. */
TEST(AgentHostPrinting, EscapesControlBytesSoOneStepPrintsOneLine)
{
   struct Case {
      std::string bytes;
      std::string shown;
   };
   const Case cases[] = {
      {"tab\there", "tab\\x09here"},
      {"two\nlines", "two\\x0alines"},
      {"cr\r", "cr\\x0d"},
      {"\x01\x1f\x7f", "\\x01\\x1f\\x7f"},
      {"\x1b[31mred", "\\x1b[31mred"},
      {"\\\\tessel-host\\Shared Folders", "\\\\tessel-host\\Shared Folders"},
      {"C:\\x41", "C:\\x5cx41"},
      {"\\x", "\\x5cx"},
      {"end\\", "end\\"},
      {"M\xC3\xBAsica \xFF", "M\xC3\xBAsica \xFF"},
   };
   for (const Case &c : cases) {
      HostRun run = RunHost("otusr", {"rpc", "test.echo", c.bytes, "option", "known", c.bytes,
                                      "option", c.bytes, "1"});
      EXPECT_EQ(run.exitCode, 0) << run.err;
      EXPECT_EQ(run.lines(), (Lines{
                                "rpc test.echo: ok \"" + std::to_string(c.bytes.size()) + ":" +
                                   c.shown + "\"",
                                "option known=" + c.shown + ": handled",
                                "option " + c.shown + "=1: not handled",
                             }))
         << c.shown;
   }
   HostRun run = RunHost("otusr", {"rpc", "no\nsuch", "x"});
   EXPECT_EQ(run.lines(), (Lines{"rpc no\\x0asuch: failed \"Unknown command\""}));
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

TEST(AgentHostExit, MissingPluginLibraryExits3)
{
   HostRun run = RunProgram({"--plugin", "/nonexistent/libnothing.so", "--container", "otusr",
                             "capabilities"});
   EXPECT_EQ(run.exitCode, 3);
   EXPECT_EQ(run.out, "");
   EXPECT_NE(run.err.find("libnothing.so"), std::string::npos) << run.err;
}

/* The default plug-in is the one built next to the host. */
TEST(AgentHostPlugin, LoadsThePluginNextToTheHostByDefault)
{
   HostRun run = RunProgram({"--container", "otsvc", "capabilities"});
   EXPECT_EQ(run.exitCode, 0) << run.err;
   EXPECT_EQ(run.lines(), (Lines{"capabilities: 12"}));
}

/* The real plug-in, unloaded by the host after its steps. The log-off prompt
 * is held open until after the unload: its thread's reference keeps the
 * library mapped until the thread has ended, and a thread without one would
 * return into unmapped code and crash the host. */
TEST(AgentHostUnload, TheLibraryStaysWhileThePromptThreadRuns)
{
   struct Case {
      std::vector<std::string> steps;
      Lines expected;
   };
   const Case cases[] = {
      {{"rpc", "tesselusability.redirectshell", "desktop 1 5 Media"},
       {"rpc tesselusability.redirectshell: ok \"\"",
        "unload: the plug-in's module is still loaded",
        "threads done: the plug-in's module is unloaded"}},
      {{"capabilities"},
       {"capabilities: 13 8 9 10 11 29 28", "unload: the plug-in's module is unloaded",
        "threads done: the plug-in's module is unloaded"}},
   };
   for (const Case &c : cases) {
      std::vector<std::string> words = {"--unload", "--container", "otusr"};
      words.insert(words.end(), c.steps.begin(), c.steps.end());
      HostRun run = RunProgram(words);
      EXPECT_EQ(run.exitCode, 0) << c.steps.front() << "\n" << run.err;
      EXPECT_EQ(run.lines(), c.expected) << c.steps.front();
   }
}

TEST(AgentHostUnload, APluginThatDidNotLoadIsNotUnloaded)
{
   HostRun run = RunProgram({"--unload", "--container", "other", "capabilities"});
   EXPECT_EQ(run.exitCode, 3) << run.err;
   EXPECT_EQ(run.lines(), (Lines{"plugin: not loaded"}));
}

class AgentHostMachine : public MachineTest {
protected:
   /* Loads what the host wrote into this fixture's machine dir. */
   void loadWrittenMachine()
   {
      standin::MachineError error;
      ASSERT_TRUE(standin::loadMachine(dir, &error))
         << error.file << ":" << error.line << ": " << error.message;
   }
};

/* A second GLib in the process, as an agent whose GLib has another module name
 * would give the plug-in: the real plug-in does not load, and says why. */
TEST_F(AgentHostMachine, PluginRefusesToLoadBesideAPreloadedCopyOfGlib)
{
   Dl_info info = {};
   ASSERT_NE(dladdr(reinterpret_cast<void *>(&g_main_context_default), &info), 0);
   std::string glib = info.dli_fname;
   std::string copy = dir + "/glib-second.so";
   std::string bytes = ReadFile(glib);
   ASSERT_TRUE(g_file_set_contents(copy.c_str(), bytes.data(), (gssize)bytes.size(), NULL));
   std::string log = dir + "/host.log";
   HostRun run = RunProgram({"--preload", copy, "--machine", dir, "--log", log, "--container",
                             "otusr", "capabilities"});
   EXPECT_EQ(run.exitCode, 3) << run.err;
   EXPECT_EQ(run.lines(), (Lines{"plugin: not loaded"}));
   EXPECT_EQ(ReadFile(log), "ToolsOnLoad: Not loading the tesselUsability plugin because GLib is "
                            "loaded twice: " +
                               glib + ", which the plugin uses, and " + copy + ".\n");
}

TEST_F(AgentHostMachine, PreloadThatCannotBeLoadedExits3NamingIt)
{
   HostRun run = RunProgram({"--preload", "/nonexistent/libsecond.so", "--machine", dir,
                             "--container", "otusr", "capabilities"});
   EXPECT_EQ(run.exitCode, 3);
   EXPECT_EQ(run.out, "");
   EXPECT_NE(run.err.find("libsecond.so"), std::string::npos) << run.err;
}

TEST_F(AgentHostMachine, WritesTheMachineBackAfterTheSteps)
{
   HostRun run = RunHost("otusr", {"--machine", dir, "rpc", "test.setreg", "from the plug-in"});
   ASSERT_EQ(run.exitCode, 0) << run.err;
   loadWrittenMachine();
   EXPECT_EQ(standin::regGetString(HKEY_CURRENT_USER, "Software\\AgentHostTest", "value"),
             std::optional<std::string>("from the plug-in"));
}

/* The service container runs as LocalSystem: what it writes below
 * HKEY_CURRENT_USER lands in LocalSystem's own hive, never in the user's. */
TEST_F(AgentHostMachine, TheServiceContainerWritesLocalSystemsHiveAndTheUserContainerTheUsers)
{
   HostRun service = RunHost("otsvc", {"--machine", dir, "rpc", "test.setreg", "LocalSystem's"});
   ASSERT_EQ(service.exitCode, 0) << service.err;
   HostRun user = RunHost("otusr", {"--machine", dir, "rpc", "test.setreg", "the user's"});
   ASSERT_EQ(user.exitCode, 0) << user.err;
   loadWrittenMachine();
   EXPECT_EQ(standin::regGetString(HKEY_USERS, ".DEFAULT\\Software\\AgentHostTest", "value"),
             std::optional<std::string>("LocalSystem's"));
   EXPECT_EQ(standin::regGetString(HKEY_CURRENT_USER, "Software\\AgentHostTest", "value"),
             std::optional<std::string>("the user's"));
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
   EXPECT_EQ(ReadFile(log), "loaded in otusr\nthread done\n");
}

TEST_F(AgentHostMachine, UnreadableMachineNamesFileAndLineExits4AndWritesNothing)
{
   std::string registry = dir + "/registry.reg";
   const std::string broken = "Windows Registry Editor Version 5.00\r\n"
                              "\r\n"
                              "[HKEY_CURRENT_USER\\Software\\Broken]\r\n"
                              "\"count\"=dword:not-hex\r\n";
   ASSERT_TRUE(g_file_set_contents(registry.c_str(), broken.data(), (gssize)broken.size(), NULL));
   std::string iniBefore = ReadFile(dir + "/machine.ini");

   HostRun run = RunHost("otusr", {"--machine", dir, "rpc", "test.setreg", "x"});
   EXPECT_EQ(run.exitCode, 4);
   EXPECT_EQ(run.out, "");
   EXPECT_EQ(run.err.rfind(registry + ":4: ", 0), 0u) << run.err;
   EXPECT_EQ(ReadFile(registry), broken);
   EXPECT_EQ(ReadFile(dir + "/machine.ini"), iniBefore);
}

TEST_F(AgentHostMachine, MissingMachineDirIsCreatedWithTheDefaultMachine)
{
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
   HostRun run = RunHost("otusr", {"rpc", "test.setreg", "v"}, {"TMPDIR=" + tmp});
   EXPECT_EQ(run.exitCode, 0) << run.err;
   EXPECT_EQ(run.lines(), (Lines{"rpc test.setreg: ok \"\""}));
   GDir *listing = g_dir_open(tmp.c_str(), 0, NULL);
   ASSERT_NE(listing, nullptr);
   const gchar *left = g_dir_read_name(listing);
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
   EXPECT_EQ(run.err, "");
}

/* What the host cannot pass on exactly is refused before anything runs:
 * exit 2, nothing on standard output, the message and then the usage on
 * standard error. A steps file is held to the command line's grammar. */
struct Refusal {
   const char *name;
   std::vector<std::string> words;  /* "STEPS" stands for the steps file's path */
   std::string stepsFile;           /* its bytes */
   std::string message;             /* the start of the message; FILE: the steps file */
};

void PrintTo(const Refusal &c, std::ostream *os)
{
   *os << c.name;
}

#define HOST_WORDS "--plugin", TEST_PLUGIN_PATH, "--container", "otusr"
#define STEPS_WORDS HOST_WORDS, "--steps-file", "STEPS"

const Refusal kRefusals[] = {
   {"NoContainer", {"--plugin", TEST_PLUGIN_PATH, "capabilities"}, "",
    "--container NAME is required"},
   {"UnknownOption", {"--bogus", "--container", "otusr"}, "", "Unknown option --bogus"},
   {"ContainerWithoutName", {"--container"}, "", "Missing argument for --container"},
   {"UnknownStep", {HOST_WORDS, "bogus"}, "", "unknown step \"bogus\""},
   {"StepWordIsShownOnOneLine", {HOST_WORDS, "bo\ngus"}, "", "unknown step \"bo\\x0agus\""},
   {"OptionWithOneWord", {HOST_WORDS, "option", "a"}, "",
    "the step \"option\" needs two arguments"},
   {"RpcWithOneWord", {HOST_WORDS, "rpc", "test.echo"}, "", "the step \"rpc\" needs two arguments"},
   {"RpcAtTheEnd", {HOST_WORDS, "capabilities", "rpc"}, "", "the step \"rpc\" needs two arguments"},
   {"EmptyPlugin", {"--plugin", "", "--container", "otusr"}, "",
    "--plugin needs a name, not an empty one"},
   {"EmptyPreload", {"--preload", "", "--container", "otusr"}, "",
    "--preload needs a name, not an empty one"},
   {"EmptyMachine", {HOST_WORDS, "--machine", "", "capabilities"}, "",
    "--machine needs a name, not an empty one"},
   {"EmptyLog", {HOST_WORDS, "--log=", "capabilities"}, "", "--log needs a name, not an empty one"},
   {"FailCallZero", {HOST_WORDS, "--fail-call", "0"}, "", "--fail-call needs a call number from 1 on"},
   {"FailCallNotANumber", {HOST_WORDS, "--fail-call", "x1"}, "",
    "--fail-call needs a call number from 1 on"},
   {"FailCallTooLarge", {HOST_WORDS, "--fail-call", "2147483648"}, "",
    "--fail-call needs a call number from 1 on"},
   {"RepeatZero", {STEPS_WORDS, "--repeat", "0"}, "capabilities\n",
    "--repeat needs a count from 1 on"},
   {"RepeatNotANumber", {STEPS_WORDS, "--repeat", "3x"}, "capabilities\n",
    "--repeat needs a count from 1 on"},
   {"RssReportNotANumber", {STEPS_WORDS, "--rss-report", "-1"}, "capabilities\n",
    "--rss-report needs a count of steps from 1 on"},
   {"NoSuchStepsFile", {HOST_WORDS, "--steps-file", "/nonexistent/steps"}, "",
    "Failed to open file"},
   {"StepsLineWithNul", {STEPS_WORDS}, "capabilities\noption mapRootTesselShare 1\0junk\n"s,
    "FILE:2: a step cannot hold a NUL byte"},
   {"StepsOptionWithoutValue", {STEPS_WORDS}, "option mapRootTesselShare\n",
    "FILE:1: the step \"option\" needs two arguments"},
   {"StepsOptionAlone", {STEPS_WORDS}, "option\n", "FILE:1: the step \"option\" needs two arguments"},
   {"StepsRpcWithoutArguments", {STEPS_WORDS}, "# comment\n\nrpc tesselusability.redirectshell\r\n",
    "FILE:3: the step \"rpc\" needs two arguments"},
   {"StepsRpcAlone", {STEPS_WORDS}, "rpc\n", "FILE:1: the step \"rpc\" needs two arguments"},
   {"StepsUnknownStep", {STEPS_WORDS}, "capabilities\nbogus step\n",
    "FILE:2: unknown step \"bogus\""},
   {"StepsCapabilitiesWithWords", {STEPS_WORDS}, "capabilities now\n",
    "FILE:1: the step \"capabilities\" takes no arguments"},
   {"StepsByteOrderMarkOnlyAtTheStart", {STEPS_WORDS},
    "\xEF\xBB\xBF" "capabilities\n\xEF\xBB\xBF" "capabilities\n",
    "FILE:2: unknown step \"\xEF\xBB\xBF" "capabilities\""},
};

class AgentHostRefusal : public MachineTest, public ::testing::WithParamInterface<Refusal> {};

TEST_P(AgentHostRefusal, ExitsWithStatus2AndTheMessageBeforeAnythingRuns)
{
   const Refusal &c = GetParam();
   std::string steps = dir + "/steps";
   ASSERT_TRUE(g_file_set_contents(steps.c_str(), c.stepsFile.data(), gssize(c.stepsFile.size()),
                                   nullptr));
   std::vector<std::string> words = c.words;
   for (std::string &word : words) {
      word = word == "STEPS" ? steps : word;
   }
   std::string message = c.message;
   if (message.rfind("FILE", 0) == 0) {
      message.replace(0, 4, steps);
   }
   HostRun run = RunProgram(words);
   EXPECT_EQ(run.exitCode, 2);
   EXPECT_EQ(run.out, "");
   EXPECT_EQ(run.err.rfind("agent-host: " + message, 0), 0u) << run.err;
   EXPECT_NE(run.err.find("\n\nUsage:\n  agent-host [OPTION"), std::string::npos) << run.err;
}

INSTANTIATE_TEST_SUITE_P(
   CommandLinesAndStepsFiles, AgentHostRefusal, ::testing::ValuesIn(kRefusals),
   [](const ::testing::TestParamInfo<Refusal> &info) { return std::string(info.param.name); });

/* The words a steps file line holds are the command line's: after
 * "option NAME " or "rpc COMMAND " the rest of the line as written, empty
 * when the line ends in that space; a byte-order mark at the start is no
 * part of the first line. */
TEST_F(AgentHostMachine, StepsFileLinesGiveTheCommandLinesWords)
{
   std::string steps = dir + "/steps";
   const std::string text = "\xEF\xBB\xBF" "capabilities\r\n"
                            "option known \n"
                            "rpc test.echo \r\n"
                            "rpc test.echo  two  spaces \n"
                            "option other a=b c";
   ASSERT_TRUE(g_file_set_contents(steps.c_str(), text.data(), gssize(text.size()), nullptr));
   HostRun run = RunHost("otusr", {"--steps-file", steps});
   EXPECT_EQ(run.exitCode, 0) << run.err;
   EXPECT_EQ(run.lines(), (Lines{
                             "capabilities: 13 8 29 28",
                             "option known=: handled",
                             "rpc test.echo: ok \"0:\"",
                             "rpc test.echo: ok \"13: two  spaces \"",
                             "option other=a=b c: handled",
                          }));
}

/* A log that loses lines fails the run, after the steps that ran. */
TEST_F(AgentHostMachine, LogThatCannotBeWrittenFailsTheRunWithStatus2)
{
   struct Case {
      std::string log;
      std::string reason;
      Lines printed;
   };
   const Case cases[] = {
      {"/dev/full", "No space left on device", {"rpc test.log: ok \"\""}},
      {dir + "/no/such/dir/host.log", "No such file or directory", {}},
   };
   for (const Case &c : cases) {
      HostRun run = RunHost("otusr", {"--log", c.log, "rpc", "test.log", "x"});
      EXPECT_EQ(run.exitCode, 2) << c.log;
      EXPECT_EQ(run.lines(), c.printed) << c.log;
      EXPECT_EQ(run.err, "agent-host: cannot write the log file " + c.log + ": " + c.reason + "\n");
   }
}

/* A plug-in named without a slash is the file of that name in the working
 * directory, never a library of that name found along the library search
 * path (here the directory that holds the real plug-in and the test one). */
TEST_F(AgentHostMachine, PluginNamedWithoutASlashIsLoadedFromTheWorkingDirectory)
{
   gchar *hostDir = g_path_get_dirname(AGENT_HOST_PATH);
   std::vector<std::string> env = {std::string("LD_LIBRARY_PATH=") + hostDir};
   g_free(hostDir);
   ASSERT_EQ(symlink(TEST_PLUGIN_PATH, (dir + "/libtesselUsability.so").c_str()), 0);

   HostRun run = RunProgram({"--plugin", "libtesselUsability.so", "--container", "otusr", "rpc",
                             "test.echo", "x"},
                            env, dir.c_str());
   EXPECT_EQ(run.exitCode, 0) << run.err;
   EXPECT_EQ(run.lines(), (Lines{"rpc test.echo: ok \"1:x\""}));

   gchar *name = g_path_get_basename(TEST_PLUGIN_PATH);
   std::string onlyOnTheSearchPath = name;
   g_free(name);
   run = RunProgram({"--plugin", onlyOnTheSearchPath, "--container", "otusr", "capabilities"}, env,
                    dir.c_str());
   EXPECT_EQ(run.exitCode, 3);
   EXPECT_EQ(run.out, "");
   EXPECT_EQ(run.err.rfind("agent-host: cannot load " + dir + "/" + onlyOnTheSearchPath + ": ", 0),
             0u)
      << run.err;
}

/* A host started in the background; its standard output is read as it comes. */
class BackgroundHost {
public:
   explicit BackgroundHost(const std::vector<std::string> &words)
   {
      std::vector<gchar *> argv = {const_cast<gchar *>(AGENT_HOST_PATH)};
      for (const std::string &word : words) {
         argv.push_back(const_cast<gchar *>(word.c_str()));
      }
      argv.push_back(nullptr);
      GError *error = nullptr;
      started_ = g_spawn_async_with_pipes(nullptr, argv.data(), nullptr,
                                          G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr, &pid_,
                                          nullptr, &out_, &err_, &error) != FALSE;
      if (!started_) {
         ADD_FAILURE() << "cannot run " AGENT_HOST_PATH ": " << error->message;
         g_error_free(error);
      }
   }

   ~BackgroundHost() { finish(); }

   /* The next line it prints, without its newline; empty at the end. */
   std::string nextLine()
   {
      std::string line;
      char c = 0;
      while (started_ && read(out_, &c, 1) == 1 && c != '\n') {
         line += c;
      }
      return line;
   }

   /* Waits for it to end; what it printed from here on and how it ended. */
   HostRun finish()
   {
      HostRun run;
      if (!started_) {
         return run;
      }
      started_ = false;
      run.out = ReadToEnd(out_);
      run.err = ReadToEnd(err_);
      int status = 0;
      waitpid(pid_, &status, 0);
      g_spawn_close_pid(pid_);
      run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return run;
   }

private:
   static std::string ReadToEnd(int fd)
   {
      std::string text;
      char buffer[4096];
      for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) {
         text.append(buffer, size_t(n));
      }
      close(fd);
      return text;
   }

   bool started_ = false;
   GPid pid_ = 0;
   int out_ = -1;
   int err_ = -1;
};

/* Each host loads the machine, changes it and writes it back; a host that
 * loaded it while another was still running would write back without the
 * other's change. The first holds the machine for 1.5 s after its first
 * change; the other two start meanwhile (one maps the root drive letter, one
 * makes the desktop link, with the real plug-in) and wait their turn. */
TEST_F(AgentHostMachine, HostsOnOneMachineRunOneAfterTheOtherAndLoseNoAnsweredChange)
{
   BackgroundHost first({"--plugin", TEST_PLUGIN_PATH, "--container", "otusr", "--machine", dir,
                         "rpc", "test.setreg", "first", "rpc", "test.thread", "1500"});
   ASSERT_EQ(first.nextLine(), "rpc test.setreg: ok \"\"");
   BackgroundHost mapper({"--container", "otusr", "--machine", dir, "option",
                          "mapRootTesselShare", "1"});
   BackgroundHost linker({"--container", "otsvc", "--machine", dir, "option",
                          "linkRootTesselShare", "1"});

   HostRun mapped = mapper.finish();
   HostRun linked = linker.finish();
   HostRun firstRun = first.finish();
   EXPECT_EQ(firstRun.exitCode, 0) << firstRun.err;
   EXPECT_EQ(firstRun.out, "rpc test.thread: ok \"\"\n");
   EXPECT_EQ(mapped.exitCode, 0) << mapped.err;
   EXPECT_EQ(mapped.out, "option mapRootTesselShare=1: handled\n");
   EXPECT_EQ(linked.exitCode, 0) << linked.err;
   EXPECT_EQ(linked.out, "option linkRootTesselShare=1: handled\n");

   loadWrittenMachine();
   EXPECT_EQ(standin::regGetString(HKEY_CURRENT_USER, "Software\\AgentHostTest", "value"),
             std::optional<std::string>("first"));
   EXPECT_EQ(standin::regGetString(HKEY_CURRENT_USER, "Software\\AgentHostTest", "thread"),
             std::optional<std::string>("done"));
   EXPECT_EQ(standin::regGetString(HKEY_CURRENT_USER, "Network\\Z", "RemotePath"),
             std::optional<std::string>("\\\\tessel-host\\Shared Folders"));
   EXPECT_TRUE(g_file_test((dir + "/drive_c/Users/Public/Desktop/Ostrel Shared Folders.lnk").c_str(),
                           G_FILE_TEST_IS_REGULAR));
}

/* Whoever holds the directory (another host, or a script with flock(1) on
 * it) keeps a host out for a few seconds at most; it then gives up, names the
 * directory and writes nothing. */
TEST_F(AgentHostMachine, HostGivesUpOnALockedMachineAfterAFewSecondsNamingTheDirectory)
{
   std::string registry = file("registry.reg");
   std::string ini = file("machine.ini");
   int lock = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
   ASSERT_GE(lock, 0);
   ASSERT_EQ(flock(lock, LOCK_EX), 0);

   gint64 start = g_get_monotonic_time();
   HostRun run = RunHost("otusr", {"--machine", dir, "rpc", "test.setreg", "x"});
   gint64 waited = g_get_monotonic_time() - start;
   close(lock);

   EXPECT_EQ(run.exitCode, 4);
   EXPECT_EQ(run.out, "");
   EXPECT_EQ(run.err, dir + ": the machine is in use by another agent-host; gave up after 5 "
                            "seconds\n");
   EXPECT_GE(waited, 4 * G_TIME_SPAN_SECOND);
   EXPECT_LT(waited, 30 * G_TIME_SPAN_SECOND);
   EXPECT_TRUE(file("registry.reg") == registry) << "registry.reg was written";
   EXPECT_EQ(file("machine.ini"), ini);
}

}  // namespace
