/*
 * Every Windows call an operation makes, failed in turn.
 *
 * For each operation the host can reach, a first run on a freshly prepared
 * machine records the calls it makes; then the operation runs again once per
 * call, on a machine prepared the same way, with exactly that call failing the
 * way Windows fails it. After every run: the host got an answer the operation
 * may give for that failure (the sweep's own business, below), the rules of
 * the tests' oracle hold of what the user sees (oracle.h), and the user's
 * folder locations can still be brought back. Under AddressSanitizer each run
 * is also checked for heap blocks it leaked.
 */
#include "windowsFacts.h"
#include "machineFixture.h"
#include "oracle.h"
#include "pluginHost.h"

#include "tesselUsability/sharesRoot.h"
#include "tesselUsability/redirectCommand.h"
#include "tesselUsability/shellRedirect.h"
#include "win32StandIn/standIn.h"

#include <glib.h>
#include <gtest/gtest-spi.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#  define TESSEL_LEAK_CHECK 1
#elif defined(__has_feature)
#  if __has_feature(address_sanitizer)
#    define TESSEL_LEAK_CHECK 1
#  endif
#endif
#ifdef TESSEL_LEAK_CHECK
#  include <sanitizer/lsan_interface.h>
#endif

namespace {

const std::string kDefaultRoot = winfacts::kDefaultRoot;
const std::string kOtherRoot = "\\\\other-host\\Shares";
/* A valid root whose folders' values are stored with the reference unexpanded. */
const std::string kReferenceRoot = "\\\\tessel-host\\Shared %USERNAME%";
const char kRestoreAll[] = "desktop 0 pictures 0 documents 0 music 0 downloads 0 movies 0";

/* ---- Machines ------------------------------------------------------------- */

enum class Machine {
   Default,            /* Windows 10, default shares root, nothing remembered */
   RootElsewhere,      /* the shares root and the remembered root are another server's */
   WindowsXp,          /* the redirect counter is kept; the prompt is answered OK */
   MusicUnregistered,  /* "User Shell Folders" has no "My Music" value */
   PendingReboot,      /* a reboot is pending for the shares driver */
   RootMoved,          /* the folders were redirected under the remembered root, and
                        * the shares root has moved to the default server since */
   FoldersAtTarget,    /* the user put each folder where a redirect into Media would */
   ReferenceRoot,      /* the shares root holds an environment reference */
   WrongTypes,         /* every value the plug-in keeps is there, of the wrong type */
};

const char *machineName(Machine machine)
{
   switch (machine) {
   case Machine::Default: return "default machine";
   case Machine::RootElsewhere: return "remembered root elsewhere";
   case Machine::WindowsXp: return "Windows XP";
   case Machine::MusicUnregistered: return "My Music unregistered";
   case Machine::PendingReboot: return "reboot pending";
   case Machine::RootMoved: return "shares root moved";
   case Machine::FoldersAtTarget: return "folders at their target";
   case Machine::ReferenceRoot: return "root with a reference";
   case Machine::WrongTypes: return "values of the wrong type";
   }
   return "?";
}

/* The root new redirections go under. */
std::string rootOf(Machine machine)
{
   switch (machine) {
   case Machine::RootElsewhere: return kOtherRoot;
   case Machine::ReferenceRoot: return kReferenceRoot;
   default: return kDefaultRoot;
   }
}

void setUpMachine(Machine machine)
{
   switch (machine) {
   case Machine::Default:
      break;
   case Machine::RootElsewhere:
      standin::setFact("shares", "default-root", kOtherRoot);
      standin::setFact("network", "reachable", kOtherRoot);
      standin::regSetString(HKEY_CURRENT_USER, winfacts::kMruKey, "", kOtherRoot);
      break;
   case Machine::WindowsXp:
      standin::setFact("machine", "windows", "5.1");
      standin::setFact("prompt", "answer", "ok");
      break;
   case Machine::MusicUnregistered:
      standin::regDeleteValue(HKEY_CURRENT_USER, winfacts::kUserShellFolders, "My Music");
      break;
   case Machine::PendingReboot:
      standin::regSetString(HKEY_LOCAL_MACHINE, winfacts::kNeedRebootKey, "Components",
                            "otdisplay;ottessel");
      break;
   case Machine::RootMoved:
      standin::regSetString(HKEY_CURRENT_USER, winfacts::kMruKey, "", kOtherRoot);
      standin::setFact("network", "reachable", kDefaultRoot + ";" + kOtherRoot);
      break;
   case Machine::FoldersAtTarget:
      for (const winfacts::Folder &folder : winfacts::kFolders) {
         standin::regSetString(HKEY_CURRENT_USER, winfacts::kUserShellFolders, folder.valueName,
                               kDefaultRoot + "\\Media", REG_EXPAND_SZ);
      }
      break;
   case Machine::ReferenceRoot:
      standin::setFact("shares", "default-root", kReferenceRoot);
      standin::setFact("network", "reachable", kDefaultRoot + ";" + kReferenceRoot);
      break;
   case Machine::WrongTypes:
      /* Each would move the folder somewhere the user never had it, were it
       * taken for one of the plug-in's. */
      for (const winfacts::Folder &folder : winfacts::kFolders) {
         standin::regSetString(HKEY_CURRENT_USER, winfacts::kBackupKey, folder.valueName,
                               "C:\\Users\\user\\Elsewhere", REG_SZ);
         standin::regSetDword(HKEY_CURRENT_USER, winfacts::kTargetKey, folder.valueName, 7);
         standin::regSetString(HKEY_CURRENT_USER, oracle::kPendingKey, folder.valueName,
                               kDefaultRoot + "\\Media", REG_EXPAND_SZ);
      }
      standin::regSetDword(HKEY_CURRENT_USER, winfacts::kPluginKey, oracle::kMappedDriveRoot, 7);
      break;
   }
}

/* ---- What the user and the host can see ----------------------------------- */

using winfacts::Folder;
using winfacts::kFolders;

/* What the oracle sees of the machine, and beside it what only some
 * operations' answers need: the log-off prompts shown, Windows XP's redirect
 * counter, and where the shell finds My Music, which a redirect of Documents
 * must not move (where My Music has no value, this is the only place it is). */
struct Observed {
   oracle::Seen seen;
   std::string musicLocation;
   long promptsShown = 0;
   std::optional<DWORD> redirectCount;
};

/* A stored string's text; nothing for a missing value or one of another type. */
std::optional<std::string> text(const oracle::Value &value)
{
   return value.isString() ? std::optional<std::string>(value.text) : std::nullopt;
}

using oracle::Show;

/* Where My Music is now, as the shell reports it (one uncounted look: the
 * call log is cleared before each run). */
std::string musicLocation()
{
   WCHAR path[MAX_PATH] = {0};
   if (FAILED(SHGetFolderPathW(NULL, CSIDL_MYMUSIC | CSIDL_FLAG_DONT_VERIFY, NULL, 0, path))) {
      return "(unknown)";
   }
   gchar *utf8 = g_utf16_to_utf8(reinterpret_cast<const gunichar2 *>(path), -1, NULL, NULL, NULL);
   std::string text = utf8 != nullptr ? utf8 : "(unconvertible)";
   g_free(utf8);
   return text;
}

Observed observe()
{
   Observed observed;
   observed.seen = oracle::Observe();
   observed.musicLocation = musicLocation();
   /* My Music without a value of its own is where the shell finds it. */
   for (int i = 0; i < oracle::kFolderCount; i++) {
      oracle::FolderSeen &folder = observed.seen.folder[i];
      if (std::string(kFolders[i].valueName) == "My Music" && !folder.stored.present) {
         folder.location = observed.musicLocation;
      }
   }
   observed.promptsShown = std::strtol(standin::fact("prompt", "shown").c_str(), nullptr, 10);
   observed.redirectCount =
      standin::regGetDword(HKEY_CURRENT_USER, winfacts::kPluginKey, winfacts::kRedirectCount);
   return observed;
}

/* The user's own location of each folder: where it was on the fresh machine. */
void userLocations(const Observed &original, std::string (&user)[oracle::kFolderCount])
{
   for (int i = 0; i < oracle::kFolderCount; i++) {
      user[i] = original.seen.folder[i].location;
   }
}

bool mapsRoot(const oracle::Seen &seen, const std::string &root)
{
   for (const auto &connection : seen.connections) {
      if (connection.second == root) {
         return true;
      }
   }
   return false;
}

/* ---- Runs ----------------------------------------------------------------- */

/* One call to fail: the occurrence-th call of api. Naming the call by API and
 * occurrence rather than by its place in the whole log keeps the point exact
 * when the prompt thread's calls interleave with the main thread's. */
struct FaultPoint {
   std::string api;
   int occurrence = 0;
   int position = 0;   /* 1-based place in the counting run's log */
};

struct Outcome {
   bool loaded = false;                /* load */
   bool handled = false;               /* options */
   std::vector<unsigned> capabilities; /* capabilities */
   RpcReply reply;                     /* the redirect command */
};

struct SweepRun {
   const FaultPoint *fault = nullptr;  /* null: the counting run */
   Observed original;                  /* the fresh machine, before any preparation */
   Observed before;                    /* prepared, just before the operation */
   Observed after;
   Outcome outcome;
   std::vector<std::string> log;
};

using Problems = std::vector<std::string>;

struct Operation;
using Check = std::function<void(const Operation &, const SweepRun &clean, const SweepRun &run,
                                 Problems &)>;

struct Operation {
   std::string name;
   const char *container;
   Machine machine;
   bool reloads = false;                         /* the operation is the load itself */
   std::function<void(PluginHost &)> prepare;    /* clean steps before the operation */
   std::function<Outcome(PluginHost &)> perform;
   Check check;
   /* Clean steps after the checks, with what they must lead to. */
   std::function<void(const SweepRun &, PluginHost &, Problems &)> afterwards;

   std::string title() const { return name + " (" + machineName(machine) + ")"; }
};

/* The place of the last call of api in a log, 1-based; 0 when absent. */
int lastPosition(const std::vector<std::string> &log, const std::string &api)
{
   for (size_t i = log.size(); i > 0; i--) {
      if (log[i - 1] == api) {
         return int(i);
      }
   }
   return 0;
}

bool faultIs(const SweepRun &run, std::initializer_list<const char *> apis)
{
   if (run.fault == nullptr) {
      return false;
   }
   for (const char *api : apis) {
      if (run.fault->api == api) {
         return true;
      }
   }
   return false;
}

/* True when the failing call comes after the last call of api in the
 * counting run: nothing after it decides the result. */
bool faultAfterLast(const SweepRun &clean, const SweepRun &run, const char *api)
{
   int last = lastPosition(clean.log, api);
   return run.fault != nullptr && last != 0 && run.fault->position > last;
}

/* ---- Rules per operation -------------------------------------------------- */

std::string joinIndices(const std::vector<unsigned> &indices)
{
   std::string text;
   for (unsigned index : indices) {
      text += (text.empty() ? "" : " ") + std::to_string(index);
   }
   return "[" + text + "]";
}

/* The oracle's findings, as the sweep reports them. */
void report(const oracle::Problems &found, Problems &problems)
{
   for (const oracle::Problem &problem : found) {
      problems.push_back("breaks the rule \"" + problem.kind + "\": " + problem.text);
   }
}

/* What must hold after every run, whatever the operation and whichever call
 * failed: nothing left open, each container's state in its own hive, the
 * drive letters the plug-in made and no other changed, and each folder at the
 * user's own location or its backup holding it. */
void checkRules(const Operation &op, const SweepRun &run, Problems &problems)
{
   oracle::Problems found;
   oracle::CheckResources("the operation", oracle::Seen(), run.after.seen, found);
   bool service = op.container == std::string(OT_CONTAINER_SERVICE);
   oracle::CheckHives(op.title(), service, run.before.seen, run.after.seen, found);

   /* The letters the preparation mapped are the plug-in's. */
   std::set<char> ours;
   std::string root = rootOf(op.machine);
   oracle::CheckLetters({"the preparation", true, false, root}, ours, run.original.seen,
                        run.before.seen, found);
   bool maps = op.name.rfind("map", 0) == 0;
   oracle::CheckLetters({op.title(), maps, run.outcome.handled, root}, ours, run.before.seen,
                        run.after.seen, found);

   std::string user[oracle::kFolderCount];
   userLocations(run.original, user);
   oracle::CheckKept(user, run.after.seen, found);
   report(found, problems);
}

void checkLoad(const Operation &, const SweepRun &, const SweepRun &run, Problems &problems)
{
   /* Only COM start-up can keep the plug-in from loading. */
   bool mustRefuse = faultIs(run, {"CoInitializeEx"});
   if (run.outcome.loaded == mustRefuse) {
      problems.push_back(run.outcome.loaded ? "loaded although COM could not be initialised"
                                            : "refused to load");
   }
}

void checkCapabilities(const Operation &op, const SweepRun &clean, const SweepRun &run,
                       Problems &problems)
{
   const std::vector<unsigned> &got = run.outcome.capabilities;
   if (op.container == std::string(OT_CONTAINER_SERVICE)) {
      if (got != std::vector<unsigned>{12}) {
         problems.push_back("capabilities " + joinIndices(got) + ", expected [12]");
      }
      return;
   }
   std::set<std::vector<unsigned>> allowed = {clean.outcome.capabilities};
   const std::vector<unsigned> folders = {13, 8, 9, 10, 11, 29};
   std::vector<unsigned> vista = folders;
   vista.push_back(28);
   if (faultIs(run, {"GetProfileType"})) {
      /* Without the profile type redirection is not offered. */
      allowed = {{13}};
   }
   if (faultIs(run, {"RegOpenKeyExW", "RegQueryValueExW"})) {
      /* An unreadable pending-reboot list does not hold redirection back. */
      allowed.insert(folders);
      allowed.insert(vista);
   }
   if (faultIs(run, {"GetVersionExW"})) {
      /* An OS that cannot be told counts as Vista or later. */
      allowed.insert(vista);
   }
   if (allowed.count(got) == 0) {
      problems.push_back("capabilities " + joinIndices(got) + ", counting run gave " +
                         joinIndices(clean.outcome.capabilities));
   }
}

void checkLink(const Operation &, const SweepRun &clean, const SweepRun &run, Problems &problems)
{
   if (run.outcome.handled && !run.after.seen.link) {
      problems.push_back("link answered handled but there is no shortcut");
   }
   /* Calls whose results the link operation does not examine. */
   if (faultAfterLast(clean, run, "IPersistFile::Save") &&
       run.outcome.handled != clean.outcome.handled) {
      problems.push_back("a call whose result is not examined changed the answer");
   }
   if (faultIs(run, {"IShellLinkW::SetPath", "IShellLinkW::SetDescription"})) {
      if (run.outcome.handled || run.after.seen.link) {
         problems.push_back("a shortcut that could not be made whole was answered or saved");
      }
      if (run.after.seen.serviceRememberedRoot != run.before.seen.serviceRememberedRoot) {
         problems.push_back("a shortcut that could not be made whole changed the root: " +
                            Show(run.after.seen.serviceRememberedRoot));
      }
   }
   /* A look at the desktop that fails cannot tell what is there: the link is
    * not made over it, and the default shortcut is not kept for a new one. */
   if (faultIs(run, {"PathFileExistsW"}) && run.outcome.handled) {
      problems.push_back("link answered handled after a failed look at the desktop");
   }
   if (faultIs(run, {"IPersistFile::Save"})) {
      if (run.outcome.handled) {
         problems.push_back("a shortcut that could not be saved answered handled");
      }
      if (run.after.seen.serviceRememberedRoot != kDefaultRoot) {
         problems.push_back("the root was not remembered after a failed save: " +
                            Show(run.after.seen.serviceRememberedRoot));
      }
   }
}

void checkUnlink(const Operation &, const SweepRun &, const SweepRun &run, Problems &problems)
{
   /* Handled only once the shortcut is gone, whichever call failed. */
   if (run.outcome.handled && run.after.seen.link) {
      problems.push_back("unlink answered handled but the shortcut is still there");
   }
   if (!run.outcome.handled && !run.after.seen.link) {
      problems.push_back("unlink removed the shortcut but answered not handled");
   }
}

void checkMap(const Operation &op, const SweepRun &clean, const SweepRun &run, Problems &problems)
{
   std::string root = rootOf(op.machine);
   const oracle::Seen &after = run.after.seen;
   /* The letter the map records is the root's own. */
   std::optional<std::string> letter = text(after.mappedLetter);
   if (letter && after.mappedLetter != run.before.seen.mappedLetter) {
      auto connection =
         letter->size() == 1 ? after.connections.find((*letter)[0]) : after.connections.end();
      if (connection == after.connections.end() || connection->second != root) {
         problems.push_back("remembered drive letter " + *letter + " does not map the root");
      }
   }
   /* After the connection is made, a failure may only take it back: a letter
    * that cannot be recorded could never be unmapped. */
   if (faultAfterLast(clean, run, "WNetAddConnection2W") &&
       run.outcome.handled != clean.outcome.handled &&
       (run.outcome.handled || mapsRoot(after, root) != mapsRoot(run.before.seen, root))) {
      problems.push_back("a failure after the connection was made changed the answer "
                         "but left the connection");
   }
}

void checkUnmap(const Operation &op, const SweepRun &clean, const SweepRun &run, Problems &problems)
{
   std::string root = rootOf(op.machine);
   if (run.outcome.handled && mapsRoot(run.after.seen, root)) {
      problems.push_back("unmap answered handled but " + root + " is still mapped");
   }
   if (faultAfterLast(clean, run, "WNetCancelConnection2W") &&
       run.outcome.handled != clean.outcome.handled) {
      problems.push_back("a failure after the connection was cancelled changed the answer");
   }
}

std::string commandArgs(const std::string &tag, const std::string &share)
{
   return tag + " 1 " + std::to_string(share.size()) + " " + share;
}

int indexOf(const Folder &folder)
{
   return int(&folder - kFolders);
}

/* What the host and the user see of one redirect-command entry for the folder:
 * the reply, where the folder is, its backup, the prompt and the counter. */
void checkFolderCommand(const Folder &folder, const std::string &target, bool redirect,
                        const Operation &, const SweepRun &clean, const SweepRun &run,
                        Problems &problems)
{
   if (!run.outcome.reply.success || !run.outcome.reply.text.empty()) {
      problems.push_back(std::string("reply ") + (run.outcome.reply.success ? "ok" : "failed") +
                         " \"" + run.outcome.reply.text + "\", expected ok \"\"");
   }

   int i = indexOf(folder);
   std::optional<std::string> original = text(run.original.seen.folder[i].stored);
   std::optional<std::string> before = text(run.before.seen.folder[i].stored);
   const oracle::FolderSeen &after = run.after.seen.folder[i];
   std::optional<std::string> now = text(after.stored);

   /* The folder is where it was, or where the entry asked for. */
   std::optional<std::string> asked = redirect ? std::optional<std::string>(target) : original;
   if (now != before && now != asked) {
      problems.push_back("folder moved to " + Show(now) + ", neither " + Show(before) + " nor " +
                         Show(asked));
   }
   /* A restored folder keeps its backup only when deleting it failed. */
   if (!redirect && now == original && after.backup.present) {
      const char *setCall = std::string(folder.tag) == "downloads" ? "IKnownFolder::SetPath"
                                                                   : "SHSetFolderPathW";
      if (!faultAfterLast(clean, run, setCall)) {
         problems.push_back("restored folder still has its backup " + Show(after.backup));
      }
   }

   if (run.fault == nullptr && now != asked) {
      problems.push_back("without a failure the folder is at " + Show(now) + ", not at " +
                         Show(asked));
   }

   bool changed = now != before;
   long shown = run.after.promptsShown - run.before.promptsShown;
   if (changed && shown != 1 && !faultIs(run, {"GetModuleHandleExW", "_beginthreadex", "MessageBoxW"})) {
      problems.push_back("folder moved but " + std::to_string(shown) + " log-off prompts shown");
   }
   if (!changed && shown != 0) {
      problems.push_back("folder did not move but a log-off prompt was shown");
   }
   if (!changed && run.after.redirectCount != run.before.redirectCount) {
      problems.push_back("folder did not move but the redirect counter changed");
   }
   if (std::string(folder.tag) == "documents" &&
       run.after.musicLocation != run.before.musicLocation) {
      problems.push_back("My Music moved from " + run.before.musicLocation + " to " +
                         run.after.musicLocation);
   }
}

/* A restore of every folder, without faults, after what, brings every folder
 * back to the user's own location (the oracle's rule), and here, where the
 * user never moved one, to exactly the value it had, with none of the
 * plug-in's values for it left: a missing backup never keeps the record. A
 * value of the wrong type is none of the plug-in's; it may stay as it was. */
void restoresCleanly(const std::string &what, const SweepRun &run, PluginHost &host,
                     Problems &problems)
{
   /* Whichever root the folder went under and wherever the shares root is
    * now: the record of the location set says the folder is the plug-in's. */
   Observed before = observe();
   RpcReply reply = host.redirectShell(kRestoreAll);
   standin::joinThreads();
   Observed end = observe();
   std::string after = "after " + what + " and a restore of every folder ";
   if (!reply.success || !reply.text.empty()) {
      problems.push_back("the restore of every folder after " + what + " replied \"" +
                         reply.text + "\"");
   }

   oracle::Problems found;
   std::string user[oracle::kFolderCount];
   userLocations(run.original, user);
   oracle::CheckRestoredAll(user, before.seen, end.seen, false, found);
   oracle::CheckResources(after, oracle::Seen(), end.seen, found);
   report(found, problems);

   for (int i = 0; i < oracle::kFolderCount; i++) {
      const oracle::FolderSeen &original = run.original.seen.folder[i];
      const oracle::FolderSeen &f = end.seen.folder[i];
      std::string name = kFolders[i].valueName;
      /* A folder without a value may be given one where the shell finds it. */
      if (original.stored.present && f.stored != original.stored) {
         problems.push_back(after + name + " is " + Show(f.stored) + ", not back at " +
                            Show(original.stored));
      }
      struct Kept {
         const char *what;
         const oracle::Value &now;
         const oracle::Value &then;
         DWORD type;
      };
      const Kept kept[] = {
         {"its backup", f.backup, original.backup, REG_EXPAND_SZ},
         {"its record", f.record, original.record, REG_SZ},
         {"its pending value", f.pending, original.pending, REG_SZ},
      };
      for (const Kept &value : kept) {
         bool untouchedStranger = value.now.type != value.type && value.now == value.then;
         if (value.now.present && !untouchedStranger) {
            problems.push_back(after + name + " still has " + value.what + " " +
                               Show(value.now));
         }
      }
   }
   if (end.musicLocation != run.original.musicLocation) {
      problems.push_back(after + "My Music is at " + end.musicLocation + ", not " +
                         run.original.musicLocation);
   }
}

/* From where the operation left the machine, two later courses without
 * faults must each end with every folder back at the user's own location: a
 * restore of every folder, and a redirect of the folder into another share
 * before that restore. A record left naming where the folder is, without the
 * backup beside it, would let that redirect take the folder away with
 * nothing kept. */
void laterCommandsBringTheUserBack(const Folder &folder, const SweepRun &run, PluginHost &host,
                                   Problems &problems)
{
   standin::MachineImage left = standin::captureMachine();
   restoresCleanly("the operation", run, host, problems);

   standin::restoreMachine(left);
   RpcReply reply = host.redirectShell(commandArgs(folder.tag, "Elsewhere"));
   standin::joinThreads();
   if (!reply.success || !reply.text.empty()) {
      problems.push_back("a later redirect into another share replied \"" + reply.text + "\"");
   }
   restoresCleanly("a later redirect into another share", run, host, problems);
}

/* ---- The table of operations --------------------------------------------- */

const Folder &folderOf(const std::string &tag)
{
   for (const Folder &folder : kFolders) {
      if (tag == folder.tag) {
         return folder;
      }
   }
   throw std::invalid_argument(tag);
}

Outcome performCommand(PluginHost &host, const std::string &args)
{
   Outcome outcome;
   outcome.reply = host.redirectShell(args);
   return outcome;
}

/* Prepares a folder already redirected into share, without faults. */
std::function<void(PluginHost &)> redirectedInto(const std::string &tag, const std::string &share)
{
   return [tag, share](PluginHost &host) { host.redirectShell(commandArgs(tag, share)); };
}

/* Prepares a folder redirected into share while the shares root was the
 * remembered one, which the host has moved away from since. */
std::function<void(PluginHost &)> redirectedUnderOldRoot(const std::string &tag,
                                                         const std::string &share)
{
   return [tag, share](PluginHost &host) {
      standin::setFact("shares", "default-root", kOtherRoot);
      host.redirectShell(commandArgs(tag, share));
      standin::setFact("shares", "default-root", kDefaultRoot);
   };
}

/* The capabilities of the service container, which make no Windows call. */
Operation serviceCapabilities()
{
   Operation caps;
   caps.name = "capabilities otsvc";
   caps.container = OT_CONTAINER_SERVICE;
   caps.machine = Machine::Default;
   caps.perform = [](PluginHost &host) {
      Outcome outcome;
      outcome.capabilities = host.capabilities();
      return outcome;
   };
   caps.check = checkCapabilities;
   return caps;
}

std::vector<Operation> operations()
{
   std::vector<Operation> ops;

   for (const char *container : {OT_CONTAINER_USER, OT_CONTAINER_SERVICE}) {
      Operation load;
      load.name = std::string("load ") + container;
      load.container = container;
      load.machine = Machine::Default;
      load.reloads = true;
      load.prepare = [](PluginHost &host) { host.unload(); };
      load.perform = [container](PluginHost &host) {
         Outcome outcome;
         outcome.loaded = host.load(container);
         return outcome;
      };
      load.check = checkLoad;
      ops.push_back(load);
   }

   for (Machine machine : {Machine::Default, Machine::WindowsXp, Machine::PendingReboot}) {
      Operation caps;
      caps.name = "capabilities otusr";
      caps.container = OT_CONTAINER_USER;
      caps.machine = machine;
      caps.perform = [](PluginHost &host) {
         Outcome outcome;
         outcome.capabilities = host.capabilities();
         return outcome;
      };
      caps.check = checkCapabilities;
      ops.push_back(caps);
   }
   /* The service container's capabilities make no Windows call: no failure
    * reaches them (the frame's tests hold their answer). */

   auto option = [](const char *name, const char *value) {
      return [name, value](PluginHost &host) {
         Outcome outcome;
         outcome.handled = host.setOption(name, value);
         return outcome;
      };
   };
   auto linked = [](PluginHost &host) { host.setOption("linkRootTesselShare", "1"); };
   auto mapped = [](PluginHost &host) { host.setOption("mapRootTesselShare", "1"); };

   ops.push_back({"link", OT_CONTAINER_SERVICE, Machine::Default, false, nullptr,
                  option("linkRootTesselShare", "1"), checkLink, nullptr});
   ops.push_back({"link again", OT_CONTAINER_SERVICE, Machine::Default, false, linked,
                  option("linkRootTesselShare", "1"), checkLink, nullptr});
   ops.push_back({"unlink", OT_CONTAINER_SERVICE, Machine::Default, false, linked,
                  option("linkRootTesselShare", "0"), checkUnlink, nullptr});
   ops.push_back({"map", OT_CONTAINER_USER, Machine::Default, false, nullptr,
                  option("mapRootTesselShare", "1"), checkMap, nullptr});
   ops.push_back({"map again", OT_CONTAINER_USER, Machine::Default, false, mapped,
                  option("mapRootTesselShare", "1"), checkMap, nullptr});
   ops.push_back({"map", OT_CONTAINER_USER, Machine::RootElsewhere, false, nullptr,
                  option("mapRootTesselShare", "1"), checkMap, nullptr});
   ops.push_back({"unmap", OT_CONTAINER_USER, Machine::Default, false, mapped,
                  option("mapRootTesselShare", "0"), checkUnmap, nullptr});
   ops.push_back({"unmap", OT_CONTAINER_USER, Machine::RootElsewhere, false, mapped,
                  option("mapRootTesselShare", "0"), checkUnmap, nullptr});
   ops.push_back({"map", OT_CONTAINER_USER, Machine::WrongTypes, false, nullptr,
                  option("mapRootTesselShare", "1"), checkMap, nullptr});
   ops.push_back({"unmap", OT_CONTAINER_USER, Machine::WrongTypes, false, mapped,
                  option("mapRootTesselShare", "0"), checkUnmap, nullptr});

   struct FolderCase {
      const char *tag;
      Machine machine;
   };
   std::vector<FolderCase> folderCases;
   for (const Folder &folder : kFolders) {
      folderCases.push_back({folder.tag, Machine::Default});
      folderCases.push_back({folder.tag, Machine::RootElsewhere});
      folderCases.push_back({folder.tag, Machine::RootMoved});
      folderCases.push_back({folder.tag, Machine::FoldersAtTarget});
      folderCases.push_back({folder.tag, Machine::ReferenceRoot});
      folderCases.push_back({folder.tag, Machine::WrongTypes});
   }
   folderCases.push_back({"documents", Machine::MusicUnregistered});
   folderCases.push_back({"documents", Machine::WindowsXp});
   folderCases.push_back({"desktop", Machine::WindowsXp});

   for (const FolderCase &c : folderCases) {
      const Folder &folder = folderOf(c.tag);
      std::string root = rootOf(c.machine);
      std::string target = root + "\\Media";
      std::string other = root + "\\Home Media";

      Operation redirect;
      redirect.name = std::string("redirect ") + c.tag;
      redirect.container = OT_CONTAINER_USER;
      redirect.machine = c.machine;
      redirect.perform = [c](PluginHost &host) {
         return performCommand(host, commandArgs(c.tag, "Media"));
      };
      redirect.check = [&folder, target](const Operation &op, const SweepRun &clean,
                                         const SweepRun &run, Problems &problems) {
         checkFolderCommand(folder, target, true, op, clean, run, problems);
      };
      redirect.afterwards = [&folder](const SweepRun &run, PluginHost &host,
                                      Problems &problems) {
         laterCommandsBringTheUserBack(folder, run, host, problems);
      };
      if (c.machine == Machine::RootMoved) {
         /* Already redirected, under the old root. */
         redirect.prepare = redirectedUnderOldRoot(c.tag, "Media");
      }
      ops.push_back(redirect);

      if (c.machine != Machine::RootMoved) {
         Operation again = redirect;
         again.name = std::string("redirect ") + c.tag + " into another share";
         again.prepare = redirectedInto(c.tag, "Media");
         again.perform = [c](PluginHost &host) {
            return performCommand(host, commandArgs(c.tag, "Home Media"));
         };
         again.check = [&folder, other](const Operation &op, const SweepRun &clean,
                                        const SweepRun &run, Problems &problems) {
            checkFolderCommand(folder, other, true, op, clean, run, problems);
         };
         ops.push_back(again);

         Operation same = redirect;
         same.name = std::string("redirect ") + c.tag + " into the same share";
         same.prepare = redirectedInto(c.tag, "Media");
         ops.push_back(same);
      }

      Operation restore = redirect;
      restore.name = std::string("restore ") + c.tag;
      restore.prepare = c.machine == Machine::RootMoved ? redirectedUnderOldRoot(c.tag, "Media")
                                                        : redirectedInto(c.tag, "Media");
      restore.perform = [c](PluginHost &host) {
         return performCommand(host, std::string(c.tag) + " 0");
      };
      restore.check = [&folder, target](const Operation &op, const SweepRun &clean,
                                        const SweepRun &run, Problems &problems) {
         checkFolderCommand(folder, target, false, op, clean, run, problems);
      };
      ops.push_back(restore);
   }
   return ops;
}

/* ---- The sweep ------------------------------------------------------------ */

class Sweeper : public MachineTest {
protected:
   void TearDown() override
   {
      host_.unload();
      TUTestResetLogOffPromptState();
      MachineTest::TearDown();
   }

   /* A new machine for every run, prepared for the operation. It is held in
    * memory: the same calls serve it, and thousands of runs write nothing on
    * disk. */
   void freshMachine(Machine machine)
   {
      standin::MachineError error;
      ASSERT_TRUE(standin::loadMemoryMachine(&error))
         << error.file << ":" << error.line << ": " << error.message;
      setUpMachine(machine);
   }

   SweepRun execute(const Operation &op, const FaultPoint *fault, Problems &problems)
   {
      SweepRun run;
      run.fault = fault;
      freshMachine(op.machine);
      if (!op.reloads && !host_.loaded() && !host_.load(op.container)) {
         problems.push_back("the plug-in did not load for the run");
         return run;
      }
      run.original = observe();
      TUTestResetLogOffPromptState();
      if (op.prepare) {
         op.prepare(host_);
         standin::joinThreads();
         /* A prompt the preparation answered with Cancel must not silence the
          * operation's own. */
         TUTestResetLogOffPromptState();
      }
      run.before = observe();

      standin::resetCalls();
      if (fault != nullptr) {
         standin::failCall(fault->api, fault->occurrence);
      }
      run.outcome = op.perform(host_);
      standin::joinThreads();
      run.log = standin::callLog();
      standin::resetCalls();
      run.after = observe();
      if (fault != nullptr) {
         int seen = 0;
         for (const std::string &api : run.log) {
            seen += api == fault->api ? 1 : 0;
         }
         if (seen < fault->occurrence) {
            problems.push_back("the run never reached the call to fail");
         }
      }
      return run;
   }

   void finish(const Operation &op, const SweepRun &clean, const SweepRun &run, Problems &problems)
   {
      op.check(op, clean, run, problems);
      checkRules(op, run, problems);
      if (op.afterwards) {
         op.afterwards(run, host_, problems);
         standin::resetCalls();
      }
#ifdef TESSEL_LEAK_CHECK
      if (__lsan_do_recoverable_leak_check() != 0) {
         problems.push_back("heap blocks leaked (see the leak report above)");
      }
#endif
   }

   static std::string describe(const FaultPoint *fault)
   {
      if (fault == nullptr) {
         return "without a failure";
      }
      return "failing " + fault->api + " #" + std::to_string(fault->occurrence) + " (call " +
             std::to_string(fault->position) + ")";
   }

   /* The operation run once to count its calls, then once per call with
    * that call failing; every problem found is a failure of the test. */
   void sweep(const Operation &op)
   {
      Problems problems;
      SweepRun clean = execute(op, nullptr, problems);
      finish(op, clean, clean, problems);
      for (const std::string &problem : problems) {
         ADD_FAILURE() << op.title() << " " << describe(nullptr) << ": " << problem;
      }

      std::vector<FaultPoint> points;
      std::map<std::string, int> occurrences;
      for (size_t i = 0; i < clean.log.size(); i++) {
         const std::string &api = clean.log[i];
         points.push_back({api, ++occurrences[api], int(i) + 1});
      }
      /* An operation that makes no counted call cannot be swept: whatever it
       * does is out of the sweep's reach, so it does not belong in it. */
      if (points.empty()) {
         ADD_FAILURE() << op.title()
                       << ": no failure point: its first run made no counted Windows call, so "
                          "nothing was swept";
         return;
      }

      for (const FaultPoint &point : points) {
         Problems found;
         SweepRun run = execute(op, &point, found);
         finish(op, clean, run, found);
         for (const std::string &problem : found) {
            ADD_FAILURE() << op.title() << " " << describe(&point) << ": " << problem;
         }
      }
      std::printf("fault sweep: %s: %zu failure points\n", op.title().c_str(), points.size());
      std::fflush(stdout);
   }

   PluginHost host_;
};

class FaultSweep : public Sweeper, public ::testing::WithParamInterface<Operation> {};

TEST_P(FaultSweep, EveryFailingCallLeavesAStateTheUserCanRecoverFrom)
{
   sweep(GetParam());
}

/* An operation whose first run makes no counted call would pass the sweep
 * having been swept by nothing. */
TEST_F(Sweeper, AnOperationThatReachesNoFailurePointFailsTheSweep)
{
   ::testing::TestPartResultArray failures;
   {
      ::testing::ScopedFakeTestPartResultReporter reporter(
         ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
      sweep(serviceCapabilities());
   }
   ASSERT_EQ(failures.size(), 1);
   /* ADD_FAILURE's own "Failed" line comes first. */
   EXPECT_EQ(std::string(failures.GetTestPartResult(0).message()),
             "Failed\ncapabilities otsvc (default machine): no failure point: its first run made no "
             "counted Windows call, so nothing was swept");
}

void PrintTo(const Operation &op, std::ostream *os)
{
   *os << op.title();
}

std::string testName(const ::testing::TestParamInfo<Operation> &info)
{
   std::string name;
   for (char c : info.param.title()) {
      name += g_ascii_isalnum(c) ? c : '_';
   }
   return name;
}

INSTANTIATE_TEST_SUITE_P(Operations, FaultSweep, ::testing::ValuesIn(operations()), testName);

}  // namespace
