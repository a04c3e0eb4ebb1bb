/*
 * The model checker's run: every part of the model explored to closure from
 * the default machine, one figures line for all of them, and each break with
 * the shortest replay that reaches it. The parts are independent, so each
 * runs in a process of its own, two at a time (TESSEL_MODEL_JOBS others).
 */
#include "machineFixture.h"
#include "modelChecker.h"

#include <glib.h>
#include <glib/gstdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#if defined(__SANITIZE_ADDRESS__)
#  define TESSEL_MODEL_SANITIZED 1
#elif defined(__has_feature)
#  if __has_feature(address_sanitizer)
#    define TESSEL_MODEL_SANITIZED 1
#  endif
#endif

namespace {

bool Full()
{
   const char *full = std::getenv("TESSEL_MODEL_FULL");
   return full != nullptr && std::string(full) == "1";
}

long Number(const char *name, long fallback)
{
   const char *text = std::getenv(name);
   return text != nullptr ? std::atol(text) : fallback;
}

/* A part explored in a child process, its figures and breaks written to file. */
struct Running {
   const model::Part *part;
   std::string file;
   pid_t pid;
};

[[noreturn]] void ExploreInChild(const model::Part &part, const std::string &file)
{
   std::vector<model::Break> breaks;
   model::Figures figures = model::Explore(
      part, Number("TESSEL_MODEL_MAX_STATES", Full() ? 10000000 : 200000),
      Full() ? 6 * 3600 : 900, &breaks);
   std::ofstream out(file);
   out << figures.states << " " << figures.transitions << " " << figures.depth << " "
       << figures.closed << "\n";
   for (const model::Break &found : breaks) {
      out << part.name << ": " << found.text << "\n" << found.replay << "\x1e";
   }
   out.close();
   std::_Exit(out ? 0 : 1);
}

class ModelTest : public MachineTest {};

TEST_F(ModelTest, EveryReachableStateKeepsTheUsersFoldersAndLetters)
{
   std::vector<model::Part> parts = model::Parts(Full());
#ifdef TESSEL_MODEL_SANITIZED
   /* Several times slower under the sanitizers: Documents with My Music
    * alone, a classic folder's paths and the one tie between two folders. */
   if (!Full()) {
      parts = {parts[3]};   /* Documents and My Music */
   }
#endif
   const char *only = std::getenv("TESSEL_MODEL_PART");
   const size_t jobs = size_t(std::max(1L, Number("TESSEL_MODEL_JOBS", 2)));
   auto start = std::chrono::steady_clock::now();
   model::Figures total;
   std::vector<Running> running;
   auto collect = [&](const Running &child) {
      int status = 0;
      ASSERT_EQ(waitpid(child.pid, &status, 0), child.pid);
      std::ifstream in(child.file);
      model::Figures figures;
      int closed = 0;
      in >> figures.states >> figures.transitions >> figures.depth >> closed;
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0 && in)
         << child.part->name << ": the exploring process did not finish";
      total.states += figures.states;
      total.transitions += figures.transitions;
      total.depth = std::max(total.depth, figures.depth);
      total.closed = total.closed && closed == 1 && in;
      in.ignore(1);
      std::string found;
      while (std::getline(in, found, '\x1e')) {
         ADD_FAILURE() << found;
      }
      g_unlink(child.file.c_str());
   };
   for (const model::Part &part : parts) {
      if (only != nullptr && part.name != only) {
         continue;
      }
      if (running.size() >= jobs) {
         collect(running.front());
         running.erase(running.begin());
      }
      std::string file = dir + "/model-" + std::to_string(running.size()) + "-" +
                         std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
      std::fflush(stdout);
      std::fflush(stderr);
      pid_t pid = fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
         ExploreInChild(part, file);
      }
      running.push_back({&part, file, pid});
   }
   for (const Running &child : running) {
      collect(child);
   }
   double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
   std::printf("%s\n", model::FiguresLine(total, seconds).c_str());
   std::fflush(stdout);
   EXPECT_TRUE(total.closed);
}

}  // namespace
