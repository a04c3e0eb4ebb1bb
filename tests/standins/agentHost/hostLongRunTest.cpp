/*
 * The agent host's options for long runs, as a script uses them: steps read
 * from a file, the whole list repeated, and resident memory with what the
 * machine still holds open reported on standard error.
 */
#include "windowsFacts.h"
#include "machineFixture.h"
#include "programRun.h"

#include "win32StandIn/standIn.h"

#include <glib.h>
#include <sys/wait.h>

#include <string>
#include <vector>

namespace {

const std::string kRoot = winfacts::kDefaultRoot;

using HostRun = ProgramRun;

HostRun RunHost(const std::vector<std::string> &words)
{
   // The host program and its plugin always come first, so a test passes only the options and
   // steps that follow them.
   std::vector<std::string> argv = {AGENT_HOST_PATH, "--plugin", PLUGIN_PATH};
   argv.insert(argv.end(), words.begin(), words.end());
   return RunAndWait(argv);
}

class HostLongRun : public MachineTest {
protected:
   // Writes to the one path "steps" under dir, so a second call in the same test would replace the
   // first file. The length is passed explicitly and the text lands byte for byte, keeping
   // carriage returns and a missing final newline.
   std::string WriteSteps(const std::string &text)
   {
      std::string path = dir + "/steps";
      EXPECT_TRUE(g_file_set_contents(path.c_str(), text.data(), gssize(text.size()), nullptr));
      return path;
   }

   /* The machine the host wrote back, as the next reader sees it. */
   std::optional<std::string> Registered(const std::string &machine, const char *valueName)
   {
      // The host ran as its own process, so its registry can be read here only by loading the
      // machine file it saved. A failed load is recorded but does not stop the lookup below.
      standin::MachineError error;
      EXPECT_TRUE(standin::loadMachine(machine, &error)) << error.message;
      return standin::regGetString(HKEY_CURRENT_USER, winfacts::kUserShellFolders, valueName);
   }
};

TEST_F(HostLongRun, StepsFromTheFileRunAfterTheCommandLinesWithArgumentsAsWritten)
{
   // Each line tries a different form: a comment, a CRLF ending, a blank line, a command with
   // nothing after its trailing space, and a last line with no newline.
   std::string steps = WriteSteps(
      "# Music into a share whose name has a space\r\n"
      "rpc tesselusability.redirectshell music 1 8 My Music\r\n"
      "\n"
      "rpc tesselusability.redirectshell \n"
      "option mapRootTesselShare 2\n"
      "capabilities");
   std::string machine = dir + "/machine";
   HostRun run = RunHost({"--machine", machine, "--container", "otusr", "--steps-file", steps,
                          "rpc", winfacts::kRedirectCommand, "documents 1 5 Media"});
   EXPECT_EQ(run.exitCode, 0) << run.err;
   // Five replies for five steps: one from the command line and four from the file. The comment
   // and the blank line produce no output.
   EXPECT_EQ(run.out,
             "rpc tesselusability.redirectshell: ok \"\"\n"
             "rpc tesselusability.redirectshell: ok \"\"\n"
             "rpc tesselusability.redirectshell: ok \"\"\n"
             "option mapRootTesselShare=2: handled\n"
             "capabilities: 13 8 9 10 11 29 28\n");
   EXPECT_EQ(run.err, "");
   // The space in the folder name must survive, and the CRLF must not end up in the stored path.
   EXPECT_EQ(Registered(machine, "My Music"), kRoot + "\\My Music");
   EXPECT_EQ(Registered(machine, "Personal"), kRoot + "\\Media");
}

TEST_F(HostLongRun, RepeatsTheWholeListAndReportsMemoryAndOpenResources)
{
   std::string steps = WriteSteps(std::string("rpc ") + winfacts::kRedirectCommand + " desktop 1 5 Media\n" +
                                  "rpc " + winfacts::kRedirectCommand + " desktop 0\n");
   // Two steps repeated three times make six, hence six reply lines. Memory is expected after step
   // 2 and after step 6, with no report after step 4.
   HostRun run = RunHost({"--container", "otusr", "--steps-file", steps, "--repeat", "3",
                          "--rss-report", "2"});
   EXPECT_EQ(run.exitCode, 0) << run.err;
   std::string line = std::string("rpc ") + winfacts::kRedirectCommand + ": ok \"\"\n";
   EXPECT_EQ(run.out, line + line + line + line + line + line);
   /* The figures themselves vary; the lines do not. */
   std::string shape;
   // Collapses each run of digits to one #, so "after 6 steps: 10432 KiB" becomes "after # steps:
   // # KiB" however many digits a figure has.
   for (char c : run.err) {
      if (c >= '0' && c <= '9') {
         if (shape.empty() || shape.back() != '#') {
            shape += '#';
         }
      } else {
         shape += c;
      }
   }
   EXPECT_EQ(shape, "rss: after # steps: # KiB\n"
                    "rss: after # steps: # KiB\n"
                    "counts: keys # com # enum #\n");
   // The shape has lost the numbers, so those that must be exact are looked for in the raw text:
   // both step counts, and zero for everything still open at the end.
   EXPECT_NE(run.err.find("rss: after 2 steps: "), std::string::npos) << run.err;
   EXPECT_NE(run.err.find("rss: after 6 steps: "), std::string::npos) << run.err;
   EXPECT_NE(run.err.find("counts: keys 0 com 0 enum 0\n"), std::string::npos) << run.err;
}

}  // namespace
