/*
 * Plays sequences of steps against the plug-in on a simulated machine, checks each step's effect
 * and, if that holds, whether restoring every folder brings the user's locations back. exhaustive
 * walks a tree of sequences from snapshots and random draws them; both pass failures to
 * noteFailure, which has shrink reduce one example per kind and write a shell replay. Their steps
 * go through stepAndCheck, which observes the machine, performs the step, advances the Model and
 * observes again. The loaded machine, the container and mostCalls_ outlive a sequence, so a new
 * one must first restore a snapshot.
 */
#include "sequenceEngine.h"

#include "oracle.h"
#include "tesselUsability/redirectCommand.h"
#include "win32StandIn/standIn.h"

#include <glib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>

namespace sequence {

/* ---- Names ----------------------------------------------------------------- */

const char *const kRoots[3] = {
   winfacts::kDefaultRoot,
   "\\\\other-host\\Shares",
   "\\\\tessel-host\\Shared Folders Old",
};

// Indexed by a Redirect step's arg. The share with a space in its name exercises the length in
// RedirectArgs and the quoting in replays.
const char *const kShares[3] = {"Media", "Home Media", "Films"};

std::string FullKey(const std::string &belowCurrentUser)
{
   return "HKEY_CURRENT_USER\\" + belowCurrentUser;
}

std::string LocalSystemMruKey()
{
   return std::string(winfacts::kLocalSystemHive) + "\\" + winfacts::kMruKey;
}

std::string PlaceOf(int place, int folder)
{
   // Place 0 differs per folder, while places 1 and 2 are the same for each folder, so two folders
   // can end up in one location. None of them ends in a name from kShares, so a user's move does
   // not land on a redirect target.
   switch (place) {
   case 0: return std::string("C:\\Users\\user\\Elsewhere\\") + kFolders[folder].tag;
   case 1: return std::string(kRoots[2]) + "\\Docs";
   default: return std::string(kRoots[0]) + "\\Private";
   }
}

namespace {

using oracle::Add;
using oracle::Observe;
using oracle::Seen;

const char *const kCommand = winfacts::kRedirectCommand;
// Sent by checkRestoreBringsBack and also written into replays, so a replayed restore is the one
// the check made.
const char kRestoreAll[] = "desktop 0 pictures 0 documents 0 music 0 downloads 0 movies 0";
const char kUserNas[] = "\\\\user-nas\\Backup";
// Makes one POSIX shell word. Inside single quotes only the quote itself needs care: it closes the
// string, adds an escaped quote and opens it again, so it's becomes 'it'\''s'.
std::string Quote(const std::string &word)
{
   std::string quoted = "'";
   for (char c : word) {
      quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
   }
   return quoted + "'";
}

std::string RedirectArgs(const Step &step)
{
   // The share's length in bytes goes before it, since the name may hold a space: share 1 gives "1
   // 10 Home Media" after the folder's tag.
   std::string share = kShares[step.arg];
   return std::string(kFolders[step.folder].tag) + " 1 " + std::to_string(share.size()) + " " +
          share;
}

std::string RestoreArgs(const Step &step)
{
   return std::string(kFolders[step.folder].tag) + " 0";
}

bool Untouched(const Seen &seen, const Model &model)
{
   // Being in the right place is not enough: a leftover backup, record or pending entry also makes
   // a folder count as touched, because a later restore could still act on it.
   for (int i = 0; i < 6; i++) {
      const oracle::FolderSeen &folder = seen.folder[i];
      if (!oracle::SamePlace(folder.location, model.user[i]) || folder.backup.present ||
          folder.record.present || folder.pending.present) {
         return false;
      }
   }
   return true;
}

bool Had(const Model &model, int folder, const std::string &location)
{
   // Compares with SamePlace instead of looking the string up, so that two spellings of one
   // location match here as they do in CheckMoves.
   for (const std::string &had : model.had[folder]) {
      if (oracle::SamePlace(had, location)) {
         return true;
      }
   }
   return false;
}

/* What a step did, as the host saw it. */
struct StepOutcome {
   // Calls counted during the step, which tells whether an injected failure was reached. It stays
   // 0 for steps that do not run the plug-in.
   int calls = 0;
   bool handled = false;      /* an option */
   RpcReply reply;            /* a command */
   std::string rootAtStep;    /* the default root while it ran */
};

/* Folders move only where the step may move them. */
void CheckMoves(const Step &step, const Model &model, const StepOutcome &outcome, const Seen &before,
                const Seen &after, std::vector<Problem> &problems)
{
   for (int i = 0; i < 6; i++) {
      const std::string &from = before.folder[i].location;
      const std::string &to = after.folder[i].location;
      if (oracle::SamePlace(from, to)) {
         continue;
      }
      std::string name = kFolders[i].valueName;
      // This alone excuses nothing, because steps without a folder carry an index too: DefaultRoot
      // has folder 0. Each exemption below therefore tests the action as well.
      bool itself = step.folder == i;
      if (itself && step.action == Action::UserMoves) {
         continue;
      }
      if (itself && step.action == Action::Redirect) {
         // Uses the root from before the step. With root 1 and share 0 the only accepted new place
         // is \\other-host\Shares\Media. A redirect that leaves the folder where it was has
         // already passed above.
         std::string target = outcome.rootAtStep + "\\" + kShares[step.arg];
         if (!oracle::SamePlace(to, target)) {
            Add(problems, "moved",
                name + " was redirected to \"" + to + "\", not into the share \"" + target + "\"");
         }
         continue;
      }
      if (itself && step.action == Action::Restore) {
         // The order picks the most telling kind: first a folder that was already where the user
         // has it, then a target that was never the user's, then one the user had earlier but has
         // since left.
         if (oracle::SamePlace(from, model.user[i])) {
            Add(problems, "moved back",
                "the restore moved " + name + " away from the user's own location \"" + from +
                   "\" to \"" + to + "\"");
         } else if (!Had(model, i, to)) {
            Add(problems, "never had",
                "the restore set " + name + " to \"" + to +
                   "\", a location the user never had (the user's is \"" + model.user[i] + "\")");
         } else if (!oracle::SamePlace(to, model.user[i])) {
            Add(problems, "restored elsewhere",
                "the restore set " + name + " to \"" + to + "\", not the user's location \"" +
                   model.user[i] + "\"");
         }
         continue;
      }
      Add(problems, "moved",
          Describe(step) + " moved " + name + " from \"" + from + "\" to \"" + to + "\"");
   }
}

}  // namespace

/* ---- Steps ------------------------------------------------------------------ */

std::string Describe(const Step &step)
{
   std::string folder = kFolders[step.folder].tag;
   std::string text;
   switch (step.action) {
   case Action::Redirect: text = "redirect " + folder + " into " + kShares[step.arg]; break;
   case Action::Restore: text = "restore " + folder; break;
   case Action::Link: text = "link"; break;
   case Action::Unlink: text = "unlink"; break;
   case Action::Map: text = "map"; break;
   case Action::Unmap: text = "unmap"; break;
   case Action::DefaultRoot: text = std::string("default root becomes ") + kRoots[step.arg]; break;
   case Action::DefaultRootUnreadable: text = "default root unreadable"; break;
   case Action::RememberedRoot:
      text = std::string("remembered root becomes ") + kRoots[step.arg];
      break;
   case Action::RememberedRootEmpty: text = "remembered root empty"; break;
   case Action::RememberedRootUnreadable: text = "remembered root unreadable"; break;
   case Action::UserMoves: text = "user moves " + folder + " to " + PlaceOf(step.arg, step.folder); break;
   case Action::NewProcess: text = "new process"; break;
   }
   // Calls are numbered from 1, so 0 means that no failure is injected.
   if (step.failCall != 0) {
      text += " (call " + std::to_string(step.failCall) + " fails)";
   }
   return text;
}

// Separates steps sent to the plug-in from edits of the machine. Only the former get injected
// failures and the hive check. An action added here also needs its own case in HostStepOf, whose
// default is Unmap.
bool RunsPlugin(const Step &step)
{
   switch (step.action) {
   case Action::Redirect:
   case Action::Restore:
   case Action::Link:
   case Action::Unlink:
   case Action::Map:
   case Action::Unmap:
      return true;
   default:
      return false;
   }
}

std::vector<Step> FullAlphabet()
{
   // The order matters: StepsFromBytes and random pick steps by index, so inserting or moving an
   // entry changes what a given byte string or seed plays. Indexes 0 to 2 redirect folder 0, and
   // index 3 restores it.
   std::vector<Step> steps;
   for (int folder = 0; folder < 6; folder++) {
      for (int share = 0; share < 3; share++) {
         steps.push_back({Action::Redirect, folder, share});
      }
      steps.push_back({Action::Restore, folder});
      for (int place = 0; place < kPlaces; place++) {
         steps.push_back({Action::UserMoves, folder, place});
      }
   }
   for (Action action : {Action::Link, Action::Unlink, Action::Map, Action::Unmap,
                         Action::DefaultRootUnreadable, Action::RememberedRootEmpty,
                         Action::RememberedRootUnreadable, Action::NewProcess}) {
      steps.push_back({action});
   }
   for (int root = 0; root < 3; root++) {
      steps.push_back({Action::DefaultRoot, 0, root});
      steps.push_back({Action::RememberedRoot, 0, root});
   }
   return steps;
}

std::vector<Step> Engine::StepsFromBytes(const uint8_t *data, size_t size)
{
   static const std::vector<Step> alphabet = FullAlphabet();
   std::vector<Step> steps;
   // Two bytes make a step, a last odd byte is ignored and at most 24 steps are taken.
   for (size_t i = 0; i + 1 < size && steps.size() < 24; i += 2) {
      Step step = alphabet[data[i] % alphabet.size()];
      // The second byte injects a failure only when its top two bits are set, and its low six bits
      // give the call: 0xC5 fails call 6, 0xFF call 64, and 0x85 none. For a machine edit it has
      // no effect.
      if (RunsPlugin(step) && (data[i + 1] & 0xC0) == 0xC0) {
         step.failCall = (data[i + 1] & 0x3F) + 1;
      }
      steps.push_back(step);
   }
   return steps;
}

std::string Figures(const std::string &name, const Stats &stats)
{
   return "sequence test (" + name + "): " + std::to_string(stats.sequences) + " sequences, " +
          std::to_string(stats.steps) + " steps, " + std::to_string(stats.faults) +
          " faults injected" + (stats.complete ? "" : " (cut short by the time bound)");
}

/* ---- The engine ------------------------------------------------------------ */

namespace {

void Silent(const gchar *, GLogLevelFlags, const gchar *, gpointer) {}

/* Model changes of the machine edits (the user's locations, the remembered
 * root's key). */
void Advance(const Step &step, Model &model)
{
   // The default root is not modelled, since the checks read it from the machine. Setting the
   // remembered root clears the denial because editsOf puts an allow-key edit before the write
   // when the key is denied.
   switch (step.action) {
   case Action::UserMoves:
      model.user[step.folder] = PlaceOf(step.arg, step.folder);
      // Earlier locations stay in the set, which lets CheckMoves tell a stale restore from one to
      // a place the user never had.
      model.had[step.folder].insert(model.user[step.folder]);
      break;
   case Action::RememberedRoot:
   case Action::RememberedRootEmpty:
      model.rememberedDenied = false;
      break;
   case Action::RememberedRootUnreadable:
      model.rememberedDenied = true;
      break;
   default:
      break;
   }
}

[[noreturn]] void Abort(const std::string &why)
{
   std::fprintf(stderr, "sequence engine: %s\n", why.c_str());
   std::abort();
}

}  // namespace

std::vector<machineedit::Edit> Engine::DefaultSeed()
{
   // Records Y: as a network drive to a share of the user's own, so the machine starts with a
   // mapping that the plug-in did not make.
   return {{"reg-set", {FullKey("Network\\Y"), "RemotePath", "sz", kUserNas}}};
}

Engine::Engine(std::vector<machineedit::Edit> seed) : seed_(std::move(seed))
{
   // GLib's default log handler is global to the process, so the old one is kept for the
   // destructor to put back.
   previousLogHandler_ = reinterpret_cast<void *>(g_log_set_default_handler(Silent, nullptr));
   std::string error;
   if (!store_.fresh(&error)) {
      Abort("no fresh machine: " + error);
   }
   // Reads seed_, as the parameter has been moved from. Each edit is checked before it is applied,
   // and a bad one ends the process before any sequence runs.
   for (const machineedit::Edit &edit : seed_) {
      std::string message;
      if (!machineedit::Check(edit, &message)) {
         Abort("seed edit: " + message);
      }
      machineedit::Apply(edit);
   }
   /* A folder that starts with a backup was moved by an earlier version of
    * the plug-in: the backup is where the user has it. */
   Seen seen = Observe();
   for (int i = 0; i < 6; i++) {
      const oracle::FolderSeen &folder = seen.folder[i];
      // Expanded because the stored backup text may hold environment variables, while the model
      // keeps a plain location to compare with.
      startModel_.user[i] =
         folder.backup.isString() ? oracle::Expand(folder.backup.text) : folder.location;
      startModel_.had[i].insert(startModel_.user[i]);
   }
   // Captured after the seed edits, so that restart and exhaustive both begin from the seeded
   // machine.
   start_ = store_.capture();
   model_ = startModel_;
}

Engine::~Engine()
{
   // Unloads while Silent is still installed, then waits for threads. The old log handler comes
   // back last, so messages from the shutdown stay quiet.
   host_.unload();
   standin::joinThreads();
   TUTestResetLogOffPromptState();
   g_log_set_default_handler(reinterpret_cast<GLogFunc>(previousLogHandler_), nullptr);
}

void Engine::restart()
{
   // Machine and model must go back together, or the checks would compare the machine with another
   // sequence's expectations. The loaded container is left as it is.
   store_.restore(start_);
   model_ = startModel_;
}

bool Engine::ensureContainer(const char *container)
{
   // Steps in a row for the same container reuse the loaded plug-in. Asking loaded() too keeps a
   // remembered name from passing for a plug-in that is not there.
   if (container_ == container && host_.loaded()) {
      return true;
   }
   container_ = container;
   return host_.load(container);
}

std::vector<machineedit::Edit> Engine::editsOf(const Step &step, const Model &model) const
{
   std::vector<machineedit::Edit> edits;
   const std::string remembered = FullKey(winfacts::kMruKey);
   auto setRemembered = [&](const std::string &root) {
      // The model passed in must describe the machine before the step: a denied key has to be
      // allowed again before the write that follows.
      if (model.rememberedDenied) {
         edits.push_back({"allow-key", {remembered}});
      }
      edits.push_back({"reg-set", {remembered, "", "sz", root}});
   };
   switch (step.action) {
   case Action::DefaultRoot:
      edits.push_back({"fact", {"shares", "default-root", kRoots[step.arg]}});
      // The new root is also made reachable, so the step changes which root is used without adding
      // a network failure.
      edits.push_back({"fact", {"network", "reachable", kRoots[step.arg]}});
      break;
   case Action::DefaultRootUnreadable:
      edits.push_back({"fact", {"shares", "default-root", ""}});
      break;
   case Action::RememberedRoot: setRemembered(kRoots[step.arg]); break;
   case Action::RememberedRootEmpty: setRemembered(""); break;
   case Action::RememberedRootUnreadable:
      // A key that the model already has as denied needs no second denial, so repeating the step
      // yields no edits.
      if (!model.rememberedDenied) {
         edits.push_back({"deny-key", {remembered}});
      }
      break;
   case Action::UserMoves:
      edits.push_back({"reg-set",
                       {FullKey(winfacts::kUserShellFolders), kFolders[step.folder].valueName,
                        "expand_sz", PlaceOf(step.arg, step.folder)}});
      break;
   default:
      break;
   }
   return edits;
}

namespace {

/* The host's own steps: which container, and what it sends. */
struct HostStep {
   const char *container;
   const char *option;    /* null: the redirect command */
   const char *value;
   std::string args;
};

HostStep HostStepOf(const Step &step)
{
   // Meant only for steps that RunsPlugin accepts, which leaves Unmap for the default. Link and
   // Unlink go to the otsvc container, the others to otusr.
   switch (step.action) {
   case Action::Redirect: return {"otusr", nullptr, nullptr, RedirectArgs(step)};
   case Action::Restore: return {"otusr", nullptr, nullptr, RestoreArgs(step)};
   case Action::Link: return {"otsvc", "linkRootTesselShare", "1", ""};
   case Action::Unlink: return {"otsvc", "linkRootTesselShare", "0", ""};
   case Action::Map: return {"otusr", "mapRootTesselShare", "1", ""};
   default: return {"otusr", "mapRootTesselShare", "0", ""};
   }
}

}  // namespace

// Derives from StepOutcome so that CheckMoves, a free function, can take it.
struct Engine::Outcome : StepOutcome {};

struct Engine::Checked {
   std::vector<Problem> problems;
   // Tells explore how many calls there are to fail in turn.
   int calls = 0;
};

Engine::Outcome Engine::perform(const Step &step)
{
   Outcome outcome;
   // Read before anything runs, because a DefaultRoot step changes it and the checks need the root
   // that the step started with.
   outcome.rootAtStep = standin::fact("shares", "default-root");
   if (step.action == Action::NewProcess) {
      // The plug-in is unloaded before the machine is read back, so it keeps nothing in memory
      // from before. Clearing the name makes the next step load it again.
      host_.unload();
      container_.clear();
      store_.reload();
      return outcome;
   }
   if (!RunsPlugin(step)) {
      for (const machineedit::Edit &edit : editsOf(step, model_)) {
         machineedit::Apply(edit);
      }
      return outcome;
   }

   HostStep host = HostStepOf(step);
   if (!ensureContainer(host.container)) {
      outcome.reply.text = "(the plug-in did not load)";
      return outcome;
   }
   /* Each host step stands for a process of its own, as in a replay: a log-off
    * prompt the user cancelled earlier does not silence this one. */
   TUTestResetLogOffPromptState();
   // Counting starts afresh here, after any load, so failCall 1 is the first call of the step
   // itself and not one made while loading.
   standin::resetCalls();
   if (step.failCall != 0) {
      standin::failNthCall(step.failCall);
   }
   if (host.option != nullptr) {
      outcome.handled = host_.setOption(host.option, host.value);
   } else {
      outcome.reply = host_.redirectShell(host.args);
   }
   // Work that the plug-in left to threads belongs to this step, so they must finish before the
   // count is read and the machine observed.
   standin::joinThreads();
   outcome.calls = standin::callCount();
   standin::resetCalls();
   return outcome;
}

void Engine::checkRestoreBringsBack(const Model &model, std::vector<Problem> &problems)
{
   Seen before = Observe();
   // A shortcut that saves a host call in the common case where the plug-in has left no trace.
   if (Untouched(before, model)) {
      return;   /* nothing a restore could bring back or move */
   }
   if (!ensureContainer("otusr")) {
      Add(problems, "load", "the plug-in did not load in otusr");
      return;
   }
   TUTestResetLogOffPromptState();
   standin::resetCalls();
   RpcReply reply = host_.redirectShell(kRestoreAll);
   standin::joinThreads();
   standin::resetCalls();
   Seen after = Observe();
   oracle::CheckResources("a restore of every folder", before, after, problems);
   /* A folder with no record is decided by the roots; while one of them
    * cannot be read, the restore must wait, changing nothing. */
   bool rootUnreadable = standin::fact("shares", "default-root").empty() || model.rememberedDenied;
   // Judged against the user's locations in the model. The restore has changed the machine by now,
   // so a caller that wants to go on from the earlier state must have captured it.
   oracle::CheckRestoredAll(model.user, before, after, rootUnreadable, problems);
}

Engine::Checked Engine::stepAndCheck(const Step &step, Model &model, Keep keep, Stats *stats)
{
   Checked checked;
   // Dropped first, so that a step that fails its checks cannot leave the previous step's snapshot
   // behind.
   lastSnapshot_.reset();
   Seen before = Observe();
   Outcome outcome = perform(step);
   // Comes after the step but before the checks, so that a folder the user has just moved is
   // expected at its new place.
   Advance(step, model);
   Seen after = Observe();
   checked.calls = outcome.calls;

   if (stats != nullptr) {
      stats->steps++;
      // Counts only failures that took place: with failCall 7 and a step that made 5 calls,
      // nothing was injected.
      if (step.failCall != 0 && step.failCall <= outcome.calls) {
         stats->faults++;
      }
   }
   // Steps with a failure are left out, since the failure may cut them short. The maximum bounds
   // the calls that random and shrink try for this action.
   if (step.failCall == 0) {
      int &most = mostCalls_[step.action];
      most = std::max(most, outcome.calls);
   }

   std::vector<Problem> &problems = checked.problems;
   oracle::CheckResources(Describe(step), before, after, problems);
   bool command = step.action == Action::Redirect || step.action == Action::Restore;
   // Holds for steps with an injected failure too: the command must still answer ok with no text.
   // A plug-in that did not load shows up here through its reply text.
   if (command && (!outcome.reply.success || !outcome.reply.text.empty())) {
      Add(problems, "reply",
          Describe(step) + " answered " + (outcome.reply.success ? "ok" : "failed") + " \"" +
             outcome.reply.text + "\", not ok \"\"");
   }
   CheckMoves(step, model, outcome, before, after, problems);
   oracle::CheckKept(model.user, after, problems);
   oracle::LetterStep letterStep{Describe(step), step.action == Action::Map, outcome.handled,
                                 outcome.rootAtStep};
   oracle::CheckLetters(letterStep, model.ours, before, after, problems);
   if (RunsPlugin(step)) {
      bool service = step.action == Action::Link || step.action == Action::Unlink;
      oracle::CheckHives(Describe(step), service, before, after, problems);
   }
   // Stops before the restore check, so that the problems reported are the step's own and not
   // consequences seen by a later restore.
   if (!problems.empty()) {
      return checked;
   }

   // Must come before the restore check, which changes the machine that explore wants to continue
   // from.
   if (keep == Keep::Snapshot) {
      lastSnapshot_ = store_.capture();
   }
   if (keep != Keep::Machine) {
      checkRestoreBringsBack(model, problems);
   } else if (!Untouched(after, model)) {
      // The sequence goes on from this machine, so the trial restore is undone. Capturing is
      // skipped when the check would return at once anyway.
      MachineStore::Snapshot snapshot = store_.capture();
      checkRestoreBringsBack(model, problems);
      store_.restore(snapshot);
   }
   return checked;
}

Engine::Result Engine::run(const std::vector<Step> &steps, Stats *stats)
{
   restart();
   Result result;
   for (size_t i = 0; i < steps.size(); i++) {
      Checked checked = stepAndCheck(steps[i], model_, Keep::Machine, stats);
      // Later steps would run on a machine that is already wrong, so the sequence ends at the
      // first step with problems.
      if (!checked.problems.empty()) {
         result.failedAt = int(i);
         result.problems = checked.problems;
         break;
      }
   }
   if (stats != nullptr) {
      stats->sequences++;
   }
   return result;
}

void Engine::noteFailure(const std::vector<Step> &steps, const Problem &problem, Stats *stats,
                         std::vector<Failure> *failures, std::set<std::string> &kindsShrunk)
{
   stats->failing[problem.kind]++;
   /* One shrunk example of each kind says what is wrong; the count says how
    * often. */
   if (!kindsShrunk.insert(problem.kind).second || failures->size() >= 8) {
      return;
   }
   failures->push_back(shrink(steps, problem));
}

void Engine::explore(const std::vector<Step> &alphabet, int depth, int faultDepth,
                     Deadline deadline, std::vector<Step> &prefix,
                     const MachineStore::Snapshot &at, const Model &model, Stats *stats,
                     std::vector<Failure> *failures, std::set<std::string> &kindsShrunk)
{
   // Depth first: each step starts from the snapshot at, and a step without problems is extended
   // while depth allows. With 10 steps and depth 2, where nothing fails, that is 10 + 100
   // sequences before injected failures.
   int length = int(prefix.size()) + 1;
   for (const Step &step : alphabet) {
      if (std::chrono::steady_clock::now() > deadline) {
         stats->complete = false;
         return;
      }
      prefix.push_back(step);
      store_.restore(at);
      Model next = model;
      bool extend = length < depth;
      Checked checked = stepAndCheck(step, next, extend ? Keep::Snapshot : Keep::Nothing, stats);
      stats->sequences++;
      MachineStore::Snapshot after;
      if (checked.problems.empty() && extend) {
         // Taken now because the runs with failures below go through stepAndCheck, which resets
         // lastSnapshot_.
         after = lastSnapshot_;
      }
      if (!checked.problems.empty()) {
         noteFailure(prefix, checked.problems.front(), stats, failures, kindsShrunk);
      }

      if (length <= faultDepth && RunsPlugin(step)) {
         // Replays the step from the same snapshot once for each call that it made, failing that
         // call. These runs are not extended, so in exhaustive sequences only the last step has a
         // failure.
         for (int call = 1; call <= checked.calls; call++) {
            Step failing = step;
            failing.failCall = call;
            prefix.back() = failing;
            store_.restore(at);
            Model faulted = model;
            Checked f = stepAndCheck(failing, faulted, Keep::Nothing, stats);
            stats->sequences++;
            if (!f.problems.empty()) {
               noteFailure(prefix, f.problems.front(), stats, failures, kindsShrunk);
            }
         }
         prefix.back() = step;
      }

      if (after) {
         explore(alphabet, depth, faultDepth, deadline, prefix, after, next, stats, failures,
                 kindsShrunk);
      }
      // Popped before the test for the deadline, so that each return leaves prefix as the caller
      // passed it.
      prefix.pop_back();
      if (!stats->complete) {
         return;
      }
   }
}

void Engine::exhaustive(const std::vector<Step> &alphabet, int depth, int faultDepth,
                        Deadline deadline, Stats *stats, std::vector<Failure> *failures)
{
   // Failure kinds are remembered for this one search, so a later search shrinks its own example
   // of the same kind.
   std::vector<Step> prefix;
   std::set<std::string> kindsShrunk;
   explore(alphabet, depth, faultDepth, deadline, prefix, start_, startModel_, stats, failures,
           kindsShrunk);
}

void Engine::random(uint32_t seed, int minLength, int maxLength, int faultEvery,
                    Deadline deadline, Stats *stats, std::vector<Failure> *failures)
{
   std::mt19937 rng(seed);
   std::vector<Step> alphabet = FullAlphabet();
   std::set<std::string> kindsShrunk;
   while (std::chrono::steady_clock::now() < deadline) {
      // Both ends are included: 5 and 8 give 5 + (0 to 3). maxLength must not be below minLength,
      // and faultEvery must not be 0, as both end up in a divisor.
      int length = minLength + int(rng() % unsigned(maxLength - minLength + 1));
      std::vector<Step> steps;
      for (int i = 0; i < length; i++) {
         Step step = alphabet[rng() % alphabet.size()];
         if (RunsPlugin(step) && rng() % unsigned(faultEvery) == 0) {
            auto most = mostCalls_.find(step.action);
            // Until a step of this action has run without a failure its number of calls is
            // unknown, and 40 stands in. The estimate changes which call fails, not how many
            // numbers are drawn, so a seed keeps its order of actions.
            int calls = most != mostCalls_.end() && most->second > 0 ? most->second : 40;
            step.failCall = 1 + int(rng() % unsigned(calls));
         }
         steps.push_back(step);
      }
      Result result = run(steps, stats);
      if (result.failedAt >= 0) {
         // Steps after the failing one never ran, so they are cut off before shrinking.
         steps.resize(size_t(result.failedAt) + 1);
         noteFailure(steps, result.problems.front(), stats, failures, kindsShrunk);
      }
   }
}

Failure Engine::shrink(const std::vector<Step> &steps, const Problem &problem)
{
   Failure failure{steps, problem, ""};
   // Bounds the sequences played for one failure, which keeps a long or unstable one from holding
   // up the search.
   int budget = 2000;
   auto stillFails = [&](const std::vector<Step> &candidate) {
      if (budget-- <= 0) {
         return false;
      }
      Result result = run(candidate);
      for (const Problem &found : result.problems) {
         // Only the same kind of problem counts, or shrinking could drift to another failure. On
         // success the steps are cut after the one that failed, so a candidate may shrink by more
         // than was removed.
         if (found.kind == problem.kind) {
            failure.steps.assign(candidate.begin(), candidate.begin() + result.failedAt + 1);
            failure.problem = found;
            return true;
         }
      }
      return false;
   };

   /* Without an earlier step the failing call may come at another place in
    * the step it fails: try every call of the last step that fails one. */
   auto stillFailsSomewhere = [&](std::vector<Step> candidate) {
      if (stillFails(candidate)) {
         return true;
      }
      // Works on its own copy, from the end backwards, and varies only the last step with a
      // failure. If that step made 12 calls at most, calls 1 to 12 are tried, except the one
      // already played.
      for (size_t i = candidate.size(); i > 0; i--) {
         Step &faulted = candidate[i - 1];
         if (faulted.failCall == 0) {
            continue;
         }
         int tried = faulted.failCall;
         int most = mostCalls_.count(faulted.action) != 0 ? mostCalls_[faulted.action] : 40;
         for (int call = 1; call <= most; call++) {
            faulted.failCall = call;
            if (call != tried && stillFails(candidate)) {
               return true;
            }
         }
         return false;
      }
      return false;
   };

   stillFails(failure.steps);
   for (bool progress = true; progress && budget > 0;) {
      progress = false;
      // Removing steps is tried before simplifying them. Each success replaces failure.steps, so
      // both loops stop and start again from the new sequence instead of going on with an old
      // index.
      for (size_t i = 0; i < failure.steps.size() && !progress; i++) {
         std::vector<Step> candidate = failure.steps;
         candidate.erase(candidate.begin() + long(i));
         progress = stillFailsSomewhere(candidate);
      }
      for (size_t i = 0; i < failure.steps.size() && !progress; i++) {
         Step original = failure.steps[i];
         Step simpler[] = {original, original, original};
         simpler[0].failCall = 0;
         simpler[1].folder = 0;
         simpler[2].arg = 0;
         for (const Step &s : simpler) {
            // An unchanged step would fail again and pass for progress, using up the budget
            // without making anything smaller.
            if (progress || s == original) {
               continue;
            }
            std::vector<Step> candidate = failure.steps;
            candidate[i] = s;
            progress = stillFails(candidate);
         }
      }
   }
   failure.replay = replay(failure.steps, &failure.problem);
   return failure;
}

std::string ReplayEditLine(const machineedit::Edit &edit)
{
   std::string line = "machine-edit \"$M\" " + edit.command;
   for (const std::string &arg : edit.args) {
      line += " " + Quote(arg);
   }
   return line + "\n";
}

std::string ReplayHostLine(const char *container, const char *option, const char *value,
                           const std::string &args, int failCall)
{
   std::string line = "agent-host --machine \"$M\"";
   if (failCall != 0) {
      line += " --fail-call " + std::to_string(failCall);
   }
   // The failing call has the same number as in the step, so the replay fails at the same count.
   line += std::string(" --container ") + container;
   if (option != nullptr) {
      return line + " option " + option + " " + value + "\n";
   }
   return line + " rpc " + kCommand + " " + Quote(args) + "\n";
}

std::string Engine::replay(const std::vector<Step> &steps, const Problem *problem) const
{
   std::string text = "# replay on a new machine (agent-host and machine-edit are in build/bin):\n"
                      "M=$(mktemp -d)/machine\n";
   auto editLine = ReplayEditLine;
   for (const machineedit::Edit &edit : seed_) {
      text += editLine(edit);
   }
   // Walks its own copy of the starting model, because the edits for a remembered root depend on
   // whether an earlier step denied the key.
   Model model = startModel_;
   for (const Step &step : steps) {
      // Needs no command: each line of the script starts a program that reads the machine from
      // disk, which is what this step imitates.
      if (step.action == Action::NewProcess) {
         text += "# a new process (every line above and below is one)\n";
      } else if (!RunsPlugin(step)) {
         for (const machineedit::Edit &edit : editsOf(step, model)) {
            text += editLine(edit);
         }
      } else {
         HostStep host = HostStepOf(step);
         text += ReplayHostLine(host.container, host.option, host.value, host.args,
                                step.failCall);
      }
      Advance(step, model);
   }
   if (problem != nullptr) {
      // The step alone does not show a problem that the trial restore found, so the script must
      // end with that restore.
      if (problem->seenByRestoreCheck) {
         text += "agent-host --machine \"$M\" --container otusr rpc " + std::string(kCommand) +
                 " " + Quote(kRestoreAll) + "\n";
      }
      text += "# then " + problem->text + "\n";
   }
   return text;
}

}  // namespace sequence
