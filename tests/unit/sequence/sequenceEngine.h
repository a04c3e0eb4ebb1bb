/*
 * The plug-in driven through sequences of steps, as the host, the user and
 * the machine around it would take it: redirect and restore of folders,
 * link, unlink, map and unmap, the shares roots moving or becoming
 * unreadable, the user moving a folder, a new process, and any single
 * Windows call failing during a step.
 *
 * After every step the user's folder locations and drive letters are checked
 * against what must always hold:
 * - each folder is at the user's own location, or its backup holds that
 *   location and a restore brings it back there;
 * - a restore never sets a folder to a location the user never had, and never
 *   moves a folder the user moved themselves;
 * - at most one drive letter is the plug-in's, and mappedDriveLetter names it
 *   while it is mapped; no connection the plug-in did not make is cancelled;
 *   map never answers handled while nothing is mapped to the root;
 * - each container keeps its state in its own HKEY_CURRENT_USER: a link or
 *   unlink (the service container, LocalSystem) changes nothing the user
 *   container keeps, and a step of the user container never changes the root
 *   the service container remembers;
 * - no registry key, COM object or enumeration handle is left open.
 * A sequence that breaks one of them is shrunk and printed as agent-host and
 * machine-edit command lines that replay it on a machine directory.
 */
#ifndef TESSEL_TESTS_SEQUENCE_SEQUENCEENGINE_H
#define TESSEL_TESTS_SEQUENCE_SEQUENCEENGINE_H

#include "machineEdits.h"
#include "machineStore.h"
#include "oracle.h"
#include "pluginHost.h"
#include "windowsFacts.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace sequence {

/* ---- What the steps name --------------------------------------------------- */

using winfacts::kFolders;

/* The roots the default and the remembered root move between: the first is
 * the default machine's; the third begins with the first's text. */
extern const char *const kRoots[3];
/* The shares a folder is redirected into. */
extern const char *const kShares[3];
/* Where the user moves a folder: a local folder, a path that merely begins
 * with a root's text, a share path the plug-in never sets. */
constexpr int kPlaces = 3;
std::string PlaceOf(int place, int folder);

/* The full path, as machine-edit takes it, of a key below HKEY_CURRENT_USER. */
std::string FullKey(const std::string &belowCurrentUser);

/* The remembered root's key below HKEY_USERS: the service container's own. */
std::string LocalSystemMruKey();

/* ---- Steps ------------------------------------------------------------------ */

enum class Action {
   Redirect,                 /* folder into share arg */
   Restore,                  /* folder */
   Link,
   Unlink,
   Map,
   Unmap,
   DefaultRoot,              /* the default root and the reachable server become root arg */
   DefaultRootUnreadable,    /* the shares helper's query fails */
   RememberedRoot,           /* the remembered root becomes root arg */
   RememberedRootEmpty,
   RememberedRootUnreadable, /* stored, but the user cannot open its key */
   UserMoves,                /* folder to place arg */
   NewProcess,               /* the machine reloaded, the plug-in loaded again */
};

struct Step {
   Action action = Action::NewProcess;
   int folder = 0;
   int arg = 0;
   /* The failCall-th counted Windows call of the step fails; 0: none. */
   int failCall = 0;

   bool operator==(const Step &o) const
   {
      return action == o.action && folder == o.folder && arg == o.arg && failCall == o.failCall;
   }
};

/* "redirect desktop into Media", "default root \\other-host\Shares", ... */
std::string Describe(const Step &step);
/* Whether the plug-in runs in the step (so a call of it can fail). */
bool RunsPlugin(const Step &step);
/* Every step over every folder, share, root and place, without faults. */
std::vector<Step> FullAlphabet();

/* ---- What went wrong ------------------------------------------------------- */

using Problem = oracle::Problem;

/* A sequence that broke a rule, shrunk, with its replay. */
struct Failure {
   std::vector<Step> steps;
   Problem problem;
   std::string replay;
};

struct Stats {
   long sequences = 0;   /* distinct sequences checked (every prefix counts) */
   long steps = 0;       /* steps performed */
   long faults = 0;      /* steps in which an injected failure happened */
   std::map<std::string, long> failing;   /* sequences that broke a rule, by its kind */
   bool complete = true; /* false when the time bound cut the run short */
};

using Deadline = std::chrono::steady_clock::time_point;

/* ---- The engine ------------------------------------------------------------ */

/* What the test's model holds beside the machine: the user's own location of
 * each folder, every location the user ever had, and the drive letters the
 * plug-in made. */
struct Model {
   std::string user[6];
   std::set<std::string> had[6];
   std::set<char> ours;
   bool rememberedDenied = false;
};

class Engine {
public:
   /* The machine every sequence starts from: the default machine with the
    * seed edits made (a user's own remembered connections, old state...). */
   explicit Engine(std::vector<machineedit::Edit> seed = DefaultSeed());
   ~Engine();
   Engine(const Engine &) = delete;
   Engine &operator=(const Engine &) = delete;

   /* The user's own remembered connection Y: to another server. */
   static std::vector<machineedit::Edit> DefaultSeed();

   /* Runs the steps from the starting machine, checking after each, up to
    * the first step that breaks a rule (failedAt, its index; -1 when none).
    * The machine stays as the last step left it. */
   struct Result {
      int failedAt = -1;
      std::vector<Problem> problems;
   };
   Result run(const std::vector<Step> &steps, Stats *stats = nullptr);

   /* Every sequence of up to depth steps of the alphabet; each step of a
    * sequence of up to faultDepth steps also runs once per Windows call it
    * makes, with that call failing. Sequences that break a rule are not
    * extended; the first of each kind is shrunk into failures. */
   void exhaustive(const std::vector<Step> &alphabet, int depth, int faultDepth,
                   Deadline deadline, Stats *stats, std::vector<Failure> *failures);

   /* Random sequences of minLength to maxLength steps of the full alphabet,
    * about one step in faultEvery with a failing call, until the deadline. */
   void random(uint32_t seed, int minLength, int maxLength, int faultEvery, Deadline deadline,
               Stats *stats, std::vector<Failure> *failures);

   /* The shortest, simplest sequence found that still breaks a rule of the
    * same kind. */
   Failure shrink(const std::vector<Step> &steps, const Problem &problem);

   /* The steps as command lines replaying them on a new machine directory. */
   std::string replay(const std::vector<Step> &steps, const Problem *problem) const;

   /* The model after the last run. */
   const Model &model() const { return model_; }

   /* The steps an input of a fuzzer chooses: two bytes a step, the first
    * picking it from the full alphabet, the second a failing call when its
    * top two bits are set. */
   static std::vector<Step> StepsFromBytes(const uint8_t *data, size_t size);

private:
   struct Outcome;
   struct Checked;
   enum class Keep {
      Nothing,    /* the restore check may change the machine */
      Snapshot,   /* a snapshot of the machine as the step left it comes back */
      Machine,    /* the machine stays as the step left it */
   };

   void restart();
   std::vector<machineedit::Edit> editsOf(const Step &step, const Model &model) const;
   bool ensureContainer(const char *container);
   Outcome perform(const Step &step);
   /* A restore of every folder, on the machine as it is now, which it
    * changes: each folder must come back to the user's location. */
   void checkRestoreBringsBack(const Model &model, std::vector<Problem> &problems);
   /* One step and every check after it. */
   Checked stepAndCheck(const Step &step, Model &model, Keep keep, Stats *stats);
   void explore(const std::vector<Step> &alphabet, int depth, int faultDepth, Deadline deadline,
                std::vector<Step> &prefix, const MachineStore::Snapshot &at, const Model &model,
                Stats *stats, std::vector<Failure> *failures, std::set<std::string> &kindsShrunk);
   void noteFailure(const std::vector<Step> &steps, const Problem &problem, Stats *stats,
                    std::vector<Failure> *failures, std::set<std::string> &kindsShrunk);

   std::vector<machineedit::Edit> seed_;
   MachineStore store_;
   MachineStore::Snapshot start_;
   Model startModel_;
   Model model_;
   PluginHost host_;
   std::string container_;
   MachineStore::Snapshot lastSnapshot_;   /* what Keep::Snapshot kept */
   std::map<Action, int> mostCalls_;   /* per action, for choosing a call to fail */
   void *previousLogHandler_ = nullptr;
};

/* One line of a replay: a machine-edit edit, or an agent-host step in a
 * container (an option and its value, else the redirect command with args),
 * its failCall-th counted call failing when not 0. */
std::string ReplayEditLine(const machineedit::Edit &edit);
std::string ReplayHostLine(const char *container, const char *option, const char *value,
                           const std::string &args, int failCall);

/* The figures as one line: "sequence test: NAME: N sequences, M steps, F
 * faults injected" (with "cut short by the time bound" when so). */
std::string Figures(const std::string &name, const Stats &stats);

}  // namespace sequence

#endif
