#include "modelChecker.h"

#include "machineEdits.h"
#include "pluginHost.h"
#include "sequenceEngine.h"

#include "tesselUsability/redirectCommand.h"
#include "win32StandIn/standIn.h"

#include <glib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <iterator>
#include <set>
#include <unordered_set>

namespace model {

using machineedit::Edit;
using oracle::Problems;
using oracle::Seen;
using winfacts::kFolders;

namespace {

const char kDefaultRoot[] = "\\\\tessel-host\\Shared Folders";
const char kUserNas[] = "\\\\user-nas\\Backup";

/* What the model knows beside the machine. */
struct Facts {
   oracle::UserLocations user;               /* each folder's location as the user has it */
   std::set<char> ours;                      /* the drive letters the plug-in made */
   std::set<char> either;                    /* ours or the user's, since its record was damaged */
   bool damaged = false;                     /* a value was damaged on the way here */
};

enum class Kind { Host, Edits, NewProcess };

/* One step from a state. */
struct Move {
   Kind kind = Kind::Edits;
   std::string what;
   /* A host step: */
   const char *container = "otusr";
   const char *option = nullptr;   /* null: the redirect command with args */
   const char *value = nullptr;
   std::string args;
   int folder = -1;                /* the folder a redirect or restore names */
   bool redirect = false;
   std::string share;
   int failCall = 0;
   int dieAtWrite = 0;             /* the process dies before this writing call */
   /* The machine edits of the step; for a dying process, what it left written. */
   std::vector<Edit> edits;
   /* A user's move or a damaged value changes the model's facts. */
   int movedFolder = -1;
   int damagedFolder = -1;
   char damagedValue = 0;          /* 'B', 'R' or 'P' */
};

struct Node {
   standin::MachineImage image;
   Facts facts;
   int depth = 0;
   long parent = -1;
   Move via;
};

std::string Key(const char *subkey)
{
   return std::string("HKEY_CURRENT_USER\\") + subkey;
}

Edit RegSet(const std::string &key, const std::string &name, const char *type,
            const std::string &value)
{
   return {"reg-set", {key, name, type, value}};
}

const char *TypeWord(DWORD type)
{
   return type == REG_EXPAND_SZ ? "expand_sz" : type == REG_DWORD ? "dword" : "sz";
}

/* The edits that make value what after is, from what before was. */
void EditsFor(const std::string &key, const std::string &name, const oracle::Value &before,
              const oracle::Value &after, std::vector<Edit> *edits)
{
   if (before == after) {
      return;
   }
   if (!after.present) {
      edits->push_back({"reg-delete", {key, name}});
   } else {
      edits->push_back(RegSet(key, name, TypeWord(after.type), after.text));
   }
}

/* What a process that died left written, as edits from the state before it. */
std::vector<Edit> Difference(const Seen &before, const Seen &after)
{
   std::vector<Edit> edits;
   for (int i = 0; i < oracle::kFolderCount; i++) {
      const char *name = kFolders[i].valueName;
      const oracle::FolderSeen &b = before.folder[i];
      const oracle::FolderSeen &a = after.folder[i];
      EditsFor(Key(winfacts::kUserShellFolders), name, b.stored, a.stored, &edits);
      EditsFor(Key(winfacts::kBackupKey), name, b.backup, a.backup, &edits);
      EditsFor(Key(winfacts::kTargetKey), name, b.record, a.record, &edits);
      EditsFor(Key(oracle::kPendingKey), name, b.pending, a.pending, &edits);
   }
   EditsFor(Key(winfacts::kPluginKey), winfacts::kMappedDriveLetter, before.mappedLetter,
            after.mappedLetter, &edits);
   EditsFor(Key(winfacts::kPluginKey), oracle::kMappedDriveRoot, before.mappedRoot,
            after.mappedRoot, &edits);
   for (char letter = 'A'; letter <= 'Z'; letter++) {
      auto then = before.connections.find(letter);
      auto now = after.connections.find(letter);
      oracle::Value b, a;
      if (then != before.connections.end()) {
         b = {true, REG_SZ, then->second};
      }
      if (now != after.connections.end()) {
         a = {true, REG_SZ, now->second};
      }
      EditsFor(Key("Network\\") + letter, "RemotePath", b, a, &edits);
   }
   auto root = [](const std::optional<std::string> &text) {
      return text ? oracle::Value{true, REG_SZ, *text} : oracle::Value{};
   };
   EditsFor(Key(winfacts::kMruKey), "", root(before.rememberedRoot), root(after.rememberedRoot),
            &edits);
   return edits;
}

/* Every folder of the part, the ones the user moves and the quiet ones. */
std::vector<int> Modelled(const Part &part)
{
   std::vector<int> folders = part.folders;
   folders.insert(folders.end(), part.quiet.begin(), part.quiet.end());
   return folders;
}

std::string RestoreAllArgs(const Part &part)
{
   std::string args;
   for (int folder : Modelled(part)) {
      args += std::string(args.empty() ? "" : " ") + kFolders[folder].tag + " 0";
   }
   return args;
}

void AddValue(std::string &out, const oracle::Value &value)
{
   out += value.present ? std::to_string(value.type) + ":" + value.text : std::string("-");
   out += '\x1f';
}

/* The state that matters, as one text: the machine as the user and the
 * plug-in see it, and the model's facts. */
std::string Fingerprint(const Part &part, const Seen &seen, const Facts &facts)
{
   std::string out;
   for (int i : Modelled(part)) {
      const oracle::FolderSeen &folder = seen.folder[i];
      AddValue(out, folder.stored);
      AddValue(out, folder.backup);
      AddValue(out, folder.record);
      AddValue(out, folder.pending);
      out += facts.user.at[i] + '\x1f' + facts.user.also[i] + '\x1f';
   }
   for (const auto &connection : seen.connections) {
      out += std::string(1, connection.first) + connection.second + '\x1f';
   }
   AddValue(out, seen.mappedLetter);
   AddValue(out, seen.mappedRoot);
   out += seen.rememberedRoot.value_or("-") + '\x1f';
   out += seen.serviceRememberedRoot.value_or("-") + '\x1f';
   out += std::string(seen.link ? "link" : "nolink") + '\x1f';
   out += standin::fact("shares", "default-root") + '\x1f';
   for (char letter : facts.ours) {
      out += letter;
   }
   out += '\x1f';
   for (char letter : facts.either) {
      out += letter;
   }
   out += facts.damaged ? "damaged" : "";
   return out;
}

/* ---- Steps from a state --------------------------------------------------- */

std::string UpperAscii(std::string text)
{
   for (char &c : text) {
      c = g_ascii_toupper(c);
   }
   return text;
}

/* The place in the spellings the user may use for it. */
std::vector<std::string> Spellings(const std::string &place, int count)
{
   std::vector<std::string> out = {place};
   /* Spelled from the place without its trailing separators, so that
    * spellings of spellings stay a few. */
   std::string bare = place;
   while (bare.size() > 3 && (bare.back() == '\\' || bare.back() == '/')) {
      bare.pop_back();
   }
   const std::string profile = standin::userProfile();
   const std::string reference = "%USERPROFILE%";
   std::string slashes = place;
   for (char &c : slashes) {
      if (c == '\\') {
         c = '/';
      }
   }
   std::string other;
   if (place.compare(0, reference.size(), reference) == 0) {
      other = profile + place.substr(reference.size());
   } else if (place.compare(0, profile.size(), profile) == 0) {
      other = reference + place.substr(profile.size());
   }
   const std::string variants[] = {other, UpperAscii(place), bare + "\\", slashes};
   for (const std::string &variant : variants) {
      if (int(out.size()) >= count) {
         break;
      }
      if (!variant.empty() && variant != place) {
         out.push_back(variant);
      }
   }
   return out;
}

std::string Target(const std::string &root, const std::string &share)
{
   return root + "\\" + share;
}

Move HostMove(const std::string &what, const char *container, const char *option,
              const char *value)
{
   Move move;
   move.kind = Kind::Host;
   move.what = what;
   move.container = container;
   move.option = option;
   move.value = value;
   return move;
}

Move CommandMove(int folder, bool redirect, const std::string &share)
{
   Move move;
   move.kind = Kind::Host;
   move.folder = folder;
   move.redirect = redirect;
   move.share = share;
   std::string tag = kFolders[folder].tag;
   if (redirect) {
      move.what = "redirect " + tag + " into " + share;
      move.args = tag + " 1 " + std::to_string(share.size()) + " " + share;
   } else {
      move.what = "restore " + tag;
      move.args = tag + " 0";
   }
   return move;
}

Move EditMove(const std::string &what, std::vector<Edit> edits)
{
   Move move;
   move.what = what;
   move.edits = std::move(edits);
   return move;
}

/* The plug-in values of a folder, by letter. */
const oracle::Value &ValueOf(const oracle::FolderSeen &folder, char which)
{
   return which == 'B' ? folder.backup : which == 'R' ? folder.record : folder.pending;
}

const char *KeyOf(char which)
{
   return which == 'B' ? winfacts::kBackupKey : which == 'R' ? winfacts::kTargetKey
                                                             : oracle::kPendingKey;
}

const char *NameOf(char which)
{
   return which == 'B' ? "backup" : which == 'R' ? "record" : "pending value";
}

/* Another modelled folder, for "another folder's value". */
int OtherFolder(const Part &part, int folder)
{
   for (int i : part.folders) {
      if (i != folder) {
         return i;
      }
   }
   return folder == 0 ? 2 : 0;
}

std::vector<Move> MovesFrom(const Part &part, const Seen &seen, const Facts &facts)
{
   /* One damaged value on a path: after a second one the user's location
    * has more readings than the model keeps. */
   const bool damage = part.damage && !facts.damaged;
   std::vector<Move> moves;
   const std::string root = standin::fact("shares", "default-root");
   for (const std::vector<int> *folders : {&part.folders, &part.quiet}) {
      for (int folder : *folders) {
         for (const std::string &share : part.shares) {
            moves.push_back(CommandMove(folder, true, share));
         }
         moves.push_back(CommandMove(folder, false, ""));
      }
   }
   if (part.links) {
      moves.push_back(HostMove("map", "otusr", "mapRootTesselShare", "1"));
      moves.push_back(HostMove("unmap", "otusr", "mapRootTesselShare", "0"));
      moves.push_back(HostMove("link", "otsvc", "linkRootTesselShare", "1"));
      moves.push_back(HostMove("unlink", "otsvc", "linkRootTesselShare", "0"));
   }
   for (const std::string &other : part.roots) {
      if (other != root) {
         moves.push_back(EditMove("the shares root becomes " + other,
                                  {{"fact", {"shares", "default-root", other}},
                                   {"fact", {"network", "reachable", other}}}));
      }
   }

   /* What a map does to the folders: the root it remembers. The letter's
    * own part maps. */
   if (!part.folders.empty() && part.remembered > 0) {
      const std::string key = Key(winfacts::kMruKey);
      for (int r = 0; r < part.remembered && r < int(part.roots.size()); r++) {
         const std::string &other = part.roots[size_t(r)];
         if (seen.rememberedRoot != other) {
            moves.push_back(
               EditMove("the remembered root becomes " + other, {RegSet(key, "", "sz", other)}));
         }
      }
      if (seen.rememberedRoot) {
         moves.push_back(EditMove("the remembered root goes", {{"reg-delete", {key, ""}}}));
      }
   }
   for (int folder : part.folders) {
      const oracle::FolderSeen &f = seen.folder[folder];
      const std::string name = kFolders[folder].valueName;
      std::vector<std::string> places = {
         std::string("%USERPROFILE%\\") + kFolders[folder].profileDir,
         std::string("C:\\Users\\user\\Elsewhere\\") + kFolders[folder].profileDir,
      };
      for (char which : {'B', 'R', 'P'}) {
         const oracle::Value &value = ValueOf(f, which);
         if (value.isString() && !value.text.empty()) {
            places.push_back(value.text);
         }
      }
      for (const std::string &r : part.roots) {
         for (const std::string &share : part.shares) {
            places.push_back(Target(r, share));
         }
      }
      std::set<std::string> made;
      for (const std::string &place : places) {
         for (const std::string &spelling : Spellings(place, part.spellings)) {
            if ((f.stored.isString() && f.stored.text == spelling) ||
                !made.insert(spelling).second) {
               continue;
            }
            Move move = EditMove("the user moves " + name + " to " + spelling,
                                 {RegSet(Key(winfacts::kUserShellFolders), name, "expand_sz",
                                         spelling)});
            move.movedFolder = folder;
            moves.push_back(move);
         }
      }

      const oracle::FolderSeen &other = seen.folder[OtherFolder(part, folder)];
      for (char which : {'B', 'R', 'P'}) {
         const oracle::Value &value = ValueOf(f, which);
         if (!value.present || !damage) {
            continue;
         }
         const std::string key = Key(KeyOf(which));
         const char *type = which == 'B' ? "expand_sz" : "sz";
         const oracle::Value &theirs = ValueOf(other, which);
         std::string othersText = theirs.isString() && !theirs.text.empty()
                                     ? theirs.text
                                     : (other.stored.isString() ? other.stored.text : "");
         struct Damage {
            const char *what;
            Edit edit;
         };
         const Damage damages[] = {
            {"missing", {"reg-delete", {key, name}}},
            {"empty", RegSet(key, name, type, "")},
            {"a DWORD", RegSet(key, name, "dword", "1")},
            {"another folder's", RegSet(key, name, type, othersText)},
         };
         for (const Damage &damage : damages) {
            Move move = EditMove(name + "'s " + NameOf(which) + " becomes " + damage.what,
                                 {damage.edit});
            move.damagedFolder = folder;
            move.damagedValue = which;
            moves.push_back(move);
         }
      }
   }

   if (part.links && damage && seen.mappedRoot.present) {
      const std::string key = Key(winfacts::kPluginKey);
      const std::string name = oracle::kMappedDriveRoot;
      const std::string text = seen.mappedRoot.text;
      std::string another = part.roots.size() > 1 && part.roots[1] != text ? part.roots[1]
                                                                           : part.roots[0];
      const std::pair<const char *, Edit> damages[] = {
         {"missing", {"reg-delete", {key, name}}},
         {"empty", RegSet(key, name, "sz", "")},
         {"a DWORD", RegSet(key, name, "dword", "1")},
         {"expand_sz", RegSet(key, name, "expand_sz", text)},
         {"another root", RegSet(key, name, "sz", another)},
      };
      for (const auto &damage : damages) {
         Move move = EditMove(std::string("mappedDriveRoot becomes ") + damage.first,
                              {damage.second});
         move.damagedValue = 'L';
         moves.push_back(move);
      }
   }
   Move process;
   process.kind = Kind::NewProcess;
   process.what = "a new process";
   moves.push_back(process);
   return moves;
}

/* ---- The model's facts ---------------------------------------------------- */

bool At(const oracle::FolderSeen &folder, const oracle::Value &value)
{
   return value.present && value.type == REG_SZ && !value.text.empty() &&
          oracle::SamePlace(folder.location, value.text);
}

/* Whether the plug-in's values say the folder is its own doing: a backup,
 * and the folder at its record or its pending value. */
bool Ours(const oracle::FolderSeen &folder)
{
   bool backup = folder.backup.present && folder.backup.type == REG_EXPAND_SZ &&
                 !folder.backup.text.empty();
   return backup && (At(folder, folder.record) || At(folder, folder.pending));
}

/* Whether the text lies under the root: the root's text, then a separator
 * or the end, as stored or with the references of both expanded. */
bool Under(const std::string &text, const std::string &root)
{
   auto under = [](const std::string &path, const std::string &prefix) {
      return !prefix.empty() && path.compare(0, prefix.size(), prefix) == 0 &&
             (path.size() == prefix.size() || path[prefix.size()] == '\\');
   };
   return under(text, root) || under(oracle::Expand(text), oracle::Expand(root));
}

/* State from before the record existed: a backup, neither record nor pending
 * value, and the folder under the default or the remembered root, where the
 * old version put it. Its backup is the user's location, as the old state
 * rule takes it. */
bool OldStateInShares(const oracle::FolderSeen &folder, const Seen &seen)
{
   bool backup = folder.backup.present && folder.backup.type == REG_EXPAND_SZ &&
                 !folder.backup.text.empty();
   auto valid = [](const oracle::Value &value) {
      return value.present && value.type == REG_SZ && !value.text.empty();
   };
   if (!backup || valid(folder.record) || valid(folder.pending) || !folder.stored.isString()) {
      return false;
   }
   const std::string root = standin::fact("shares", "default-root");
   return Under(folder.stored.text, root) ||
          (seen.rememberedRoot && Under(folder.stored.text, *seen.rememberedRoot));
}

/* The user's locations as the checks take them in a state: a folder of old
 * state in the shares may be brought to its backup, the other reading. */
oracle::UserLocations Readings(const oracle::UserLocations &user, const Seen &seen)
{
   oracle::UserLocations readings = user;
   for (int i = 0; i < oracle::kFolderCount; i++) {
      const oracle::FolderSeen &folder = seen.folder[i];
      if (readings.also[i].empty() && OldStateInShares(folder, seen)) {
         readings.also[i] = oracle::Expand(folder.backup.text);
      }
   }
   return readings;
}

/* The facts after an edit, from the machine after it. */
void Advance(const Move &move, const Seen &after, Facts &facts)
{
   oracle::UserLocations &user = facts.user;
   facts.damaged = facts.damaged || move.damagedValue != 0;
   if (move.movedFolder >= 0) {
      int i = move.movedFolder;
      const oracle::FolderSeen &folder = after.folder[i];
      /* Onto a location the plug-in's values record as its own, or into the
       * shares beside a backup of old state, a move is the plug-in's doing
       * for all anyone can tell: the user's stays in B. */
      bool plugins = Ours(folder) || OldStateInShares(folder, after);
      user.at[i] = plugins ? oracle::Expand(folder.backup.text) : folder.location;
      user.also[i].clear();
   }
   if (move.damagedValue == 'L') {
      /* A letter whose record no longer says which root it maps may be
       * taken for the user's or for the plug-in's from now on. */
      facts.either.insert(facts.ours.begin(), facts.ours.end());
      facts.ours.clear();
   }
   if (move.damagedFolder >= 0) {
      int i = move.damagedFolder;
      const oracle::FolderSeen &folder = after.folder[i];
      if (move.damagedValue == 'B') {
         /* What B held is gone: the user sees the folder where it is, and a
          * location B now names is the other reading, the one a restore may
          * bring the folder to. */
         bool names = folder.backup.type == REG_EXPAND_SZ && !folder.backup.text.empty();
         user.at[i] = folder.location;
         user.also[i] = names ? oracle::Expand(folder.backup.text) : "";
      } else if (!Ours(folder) && user.also[i].empty() &&
                 !oracle::SamePlace(user.at[i], folder.location)) {
         /* A record or pending value damaged so that the folder is no longer
          * provably the plug-in's: B still holds the user's location, and the
          * folder where the user sees it is the other reading. */
         user.also[i] = folder.location;
      }
   }
}

/* ---- Running steps -------------------------------------------------------- */

void Silent(const gchar *, GLogLevelFlags, const gchar *, gpointer) {}

class Runner {
public:
   Runner()
   {
      previous_ = g_log_set_default_handler(Silent, nullptr);
   }
   ~Runner()
   {
      host_.unload();
      standin::joinThreads();
      TUTestResetLogOffPromptState();
      g_log_set_default_handler(previous_, nullptr);
   }

   struct Result {
      RpcReply reply;
      bool handled = false;
      int calls = 0;
      int writes = 0;
      std::string root;
   };

   Result run(const Move &move)
   {
      Result result;
      result.root = standin::fact("shares", "default-root");
      if (move.kind == Kind::NewProcess) {
         newProcess();
         return result;
      }
      if (move.kind == Kind::Edits) {
         for (const Edit &edit : move.edits) {
            machineedit::Apply(edit);
         }
         return result;
      }
      if (!ensure(move.container)) {
         result.reply.text = "(the plug-in did not load)";
         return result;
      }
      TUTestResetLogOffPromptState();
      standin::resetCalls();
      if (move.failCall != 0) {
         standin::failNthCall(move.failCall);
      }
      if (move.dieAtWrite != 0) {
         standin::keepMachineAtWrite(move.dieAtWrite);
      }
      if (move.option != nullptr) {
         result.handled = host_.setOption(move.option, move.value);
      } else {
         result.reply = host_.redirectShell(move.args);
      }
      standin::joinThreads();
      result.calls = standin::callCount();
      result.writes = standin::writingCalls();
      standin::MachineImage kept = standin::machineAtWrite();
      standin::resetCalls();
      if (move.dieAtWrite != 0 && !kept.empty()) {
         standin::restoreMachine(kept);
         newProcess();
      }
      return result;
   }

   RpcReply restoreAll(const Part &part)
   {
      std::string args = RestoreAllArgs(part);
      if (args.empty() || !ensure("otusr")) {
         return {};
      }
      TUTestResetLogOffPromptState();
      standin::resetCalls();
      RpcReply reply = host_.redirectShell(args);
      standin::joinThreads();
      standin::resetCalls();
      return reply;
   }

   void newProcess()
   {
      host_.unload();
      container_.clear();
      standin::MachineError error;
      if (!standin::reloadMachine(&error)) {
         std::fprintf(stderr, "model: reload: %s\n", error.message.c_str());
         std::abort();
      }
   }

private:
   bool ensure(const char *container)
   {
      if (container_ == container && host_.loaded()) {
         return true;
      }
      container_ = container;
      return host_.load(container);
   }

   PluginHost host_;
   std::string container_;
   GLogFunc previous_ = nullptr;
};

/* Folders move only where the step may move them. */
void CheckMoves(const Move &move, const oracle::UserLocations &user, const std::string &root,
                const Seen &before, const Seen &after, Problems &problems)
{
   for (int i = 0; i < oracle::kFolderCount; i++) {
      const std::string &from = before.folder[i].location;
      const std::string &to = after.folder[i].location;
      if (oracle::SamePlace(from, to) || move.movedFolder == i) {
         continue;
      }
      std::string name = kFolders[i].valueName;
      if (move.folder == i && move.redirect) {
         if (!oracle::SamePlace(to, Target(root, move.share))) {
            oracle::Add(problems, "moved",
                        name + " was redirected to \"" + to + "\", not into the share \"" +
                           Target(root, move.share) + "\"");
         }
      } else if (move.folder == i) {
         if (user.has(i, to)) {
            continue;   /* from one reading of the user's location to the other */
         }
         if (user.has(i, from)) {
            oracle::Add(problems, "moved back",
                        "the restore moved " + name + " away from the user's own location \"" +
                           from + "\" to \"" + to + "\"");
         } else if (!user.has(i, to)) {
            oracle::Add(problems, "restored elsewhere",
                        "the restore set " + name + " to \"" + to + "\", not the user's location " +
                           user.show(i));
         }
      } else {
         oracle::Add(problems, "moved",
                     move.what + " moved " + name + " from \"" + from + "\" to \"" + to + "\"");
      }
   }
}

std::string Describe(const Move &move)
{
   std::string text = move.what;
   if (move.failCall != 0) {
      text += " (call " + std::to_string(move.failCall) + " fails)";
   }
   if (move.dieAtWrite != 0) {
      text += " (the process dies before writing call " + std::to_string(move.dieAtWrite) + ")";
   }
   return text;
}

std::string Replay(const std::vector<Node> &nodes, long last, const Move *final,
                   const oracle::Problem &problem, const Part &part)
{
   std::vector<const Move *> path;
   if (final != nullptr) {
      path.push_back(final);
   }
   for (long n = last; n > 0; n = nodes[size_t(n)].parent) {
      path.push_back(&nodes[size_t(n)].via);
   }
   std::string text = "# replay on a new machine (agent-host and machine-edit are in build/bin):\n"
                      "M=$(mktemp -d)/machine\n";
   text += sequence::ReplayEditLine(RegSet(Key("Network\\Y"), "RemotePath", "sz", kUserNas));
   for (auto it = path.rbegin(); it != path.rend(); ++it) {
      const Move &move = **it;
      text += "# " + Describe(move) + "\n";
      if (move.kind == Kind::NewProcess) {
         continue;
      }
      if (move.kind == Kind::Host && move.dieAtWrite == 0) {
         text += sequence::ReplayHostLine(move.container, move.option, move.value, move.args,
                                          move.failCall);
         continue;
      }
      for (const Edit &edit : move.edits) {
         text += sequence::ReplayEditLine(edit);
      }
   }
   if (problem.seenByRestoreCheck) {
      text += sequence::ReplayHostLine("otusr", nullptr, nullptr, RestoreAllArgs(part), 0);
   }
   return text + "# then " + problem.text + "\n";
}

}  // namespace

std::vector<Part> Parts(bool full)
{
   const std::vector<std::string> all = {
      kDefaultRoot,
      "\\\\tessel-host\\Shared %USERNAME%",
      "\\\\TESSEL-HOST\\shared folders",
      "\\\\other-host\\Shares",
   };
   if (full) {
      const std::vector<std::string> shares = {"Media", "Films"};
      const int every = int(all.size());
      return {
         {"Desktop", {0}, {}, false, all, shares, 5, true, true, every},
         {"Documents and My Music", {2, 3}, {}, false, all, shares, 5, true, true, every},
         {"Downloads", {4}, {}, false, all, shares, 5, true, true, every},
         {"the drive letter", {}, {}, true, all, shares, 1, true, true, 0},
      };
   }
   /* What closes within the continuous integration's few minutes: one share;
    * the three roots (the default one, one with a reference, one in another
    * case) with the user's places in one spelling; damaged values, and every
    * spelling, under the default root alone; My Music moved by the commands
    * only. */
   const std::vector<std::string> three(all.begin(), all.begin() + 3);
   const std::vector<std::string> one(all.begin(), all.begin() + 1);
   const std::vector<std::string> share = {"Media"};
   return {
      {"Desktop, every spelling", {0}, {}, false, one, share, 5, true, false, 0},
      {"Desktop", {0}, {}, false, three, share, 1, true, false, 0},
      {"Desktop, damaged values", {0}, {}, false, one, share, 1, true, true, 1},
      {"Documents and My Music", {2}, {3}, false, one, share, 1, true, false, 0},
      {"Downloads", {4}, {}, false, one, share, 1, true, true, 0},
      {"the drive letter", {}, {}, true, three, share, 1, true, false, 0},
      {"the drive letter, damaged values", {}, {}, true, one, share, 1, true, true, 0},
   };
}

Figures Explore(const Part &part, long maxStates, double seconds, std::vector<Break> *breaks)
{
   using Clock = std::chrono::steady_clock;
   Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(long(seconds * 1000));
   Figures figures;
   Runner runner;
   const bool progress = std::getenv("TESSEL_MODEL_PROGRESS") != nullptr;
   standin::MachineError error;
   if (!standin::loadMemoryMachine(&error)) {
      breaks->push_back({"no fresh machine: " + error.message, ""});
      return figures;
   }
   machineedit::Apply(RegSet(Key("Network\\Y"), "RemotePath", "sz", kUserNas));

   std::vector<Node> nodes;
   std::unordered_set<std::string> seen;
   std::deque<long> queue;
   {
      Node start;
      Seen now = oracle::Observe();
      for (int i = 0; i < oracle::kFolderCount; i++) {
         start.facts.user.at[i] = now.folder[i].location;
      }
      start.image = standin::captureMachine();
      seen.insert(Fingerprint(part, now, start.facts));
      nodes.push_back(std::move(start));
      queue.push_back(0);
      figures.states = 1;
   }

   /* The first break of each kind is the shortest (breadth first); a state
    * that breaks a rule is not explored further. */
   std::set<std::string> kinds;
   auto report = [&](long from, const Move *move, const Problems &problems) {
      const oracle::Problem &problem = problems.front();
      if (kinds.insert(problem.kind).second) {
         breaks->push_back({problem.text, Replay(nodes, from, move, problem, part)});
      }
   };

   /* One transition: from the node's machine, the move, and every check. */
   auto step = [&](long from, const Move &move, Runner::Result *result) {
      const Node &node = nodes[size_t(from)];
      standin::restoreMachine(node.image);
      Seen before = oracle::Observe();
      Move done = move;
      *result = runner.run(move);
      Seen after = oracle::Observe();
      figures.transitions++;
      if (move.dieAtWrite != 0) {
         done.edits = Difference(before, after);
      }
      Facts facts = node.facts;
      Advance(move, after, facts);

      Problems problems;
      bool host = move.kind == Kind::Host;
      bool died = move.dieAtWrite != 0;
      if (host && !died) {
         oracle::CheckResources(Describe(move), before, after, problems);
         if (move.option == nullptr &&
             (!result->reply.success || !result->reply.text.empty())) {
            oracle::Add(problems, "reply",
                        Describe(move) + " answered " + (result->reply.success ? "ok" : "failed") +
                           " \"" + result->reply.text + "\", not ok \"\"");
         }
      }
      CheckMoves(move, Readings(facts.user, before), result->root, before, after, problems);
      oracle::CheckKept(Readings(facts.user, after), after, problems);
      if (host || move.kind == Kind::NewProcess) {
         oracle::LetterStep letters{Describe(move), move.option != nullptr && *move.value == '1' &&
                                                       std::string(move.option) == "mapRootTesselShare",
                                    result->handled && !died, result->root};
         /* A letter of either owner may be cancelled by the plug-in, and
          * while there is one the letters' count and record prove nothing. */
         std::set<char> all = facts.ours;
         all.insert(facts.either.begin(), facts.either.end());
         Problems letterProblems;
         oracle::CheckLetters(letters, all, before, after, letterProblems);
         std::set<char> either;
         for (char letter : facts.either) {
            if (all.count(letter) != 0) {
               either.insert(letter);
            }
         }
         facts.either = either;
         facts.ours.clear();
         for (char letter : all) {
            if (either.count(letter) == 0) {
               facts.ours.insert(letter);
            }
         }
         for (const oracle::Problem &problem : letterProblems) {
            bool proves = either.empty() || (problem.kind != "letters" && problem.kind != "letter value");
            if (proves) {
               problems.push_back(problem);
            }
         }
      }
      if (host) {
         oracle::CheckHives(Describe(move), std::string(move.container) == "otsvc", before, after,
                            problems);
      }
      if (!problems.empty()) {
         report(from, &done, problems);
         return;
      }
      /* A folder a restore brought to one reading of the user's location is
       * there: that reading is the user's from now on. */
      for (int i = 0; i < oracle::kFolderCount; i++) {
         const std::string &to = after.folder[i].location;
         bool restore = host && move.folder == i && !move.redirect;
         if (restore && !oracle::SamePlace(before.folder[i].location, to) &&
             Readings(facts.user, before).has(i, to)) {
            facts.user.at[i] = to;
            facts.user.also[i].clear();
         }
      }
      std::string key = Fingerprint(part, after, facts);
      if (!seen.insert(key).second) {
         return;
      }
      Node next;
      next.image = standin::captureMachine();
      next.facts = facts;
      next.depth = node.depth + 1;
      next.parent = from;
      next.via = done;

      /* From every new state a restore of every folder brings each back. */
      runner.restoreAll(part);
      Seen restored = oracle::Observe();
      oracle::CheckResources("a restore of every folder", after, restored, problems);
      oracle::CheckRestoredAll(Readings(facts.user, after), after, restored, false, problems);
      nodes.push_back(std::move(next));
      long at = long(nodes.size()) - 1;
      figures.states++;
      figures.depth = std::max(figures.depth, nodes.back().depth);
      if (!problems.empty()) {
         report(at, nullptr, problems);
         return;
      }
      queue.push_back(at);
   };

   while (!queue.empty()) {
      if (figures.states >= maxStates || Clock::now() > deadline) {
         figures.closed = false;
         break;
      }
      long from = queue.front();
      queue.pop_front();
      if (progress && figures.states % 100 == 0) {
         std::fprintf(stderr, "model (%s): %ld states, %ld transitions, depth %d, %zu queued\n",
                      part.name.c_str(), figures.states, figures.transitions,
                      nodes[size_t(from)].depth, queue.size());
      }
      standin::restoreMachine(nodes[size_t(from)].image);
      std::vector<Move> moves = MovesFrom(part, oracle::Observe(), nodes[size_t(from)].facts);
      for (const Move &move : moves) {
         Runner::Result result;
         step(from, move, &result);
         if (move.kind != Kind::Host || !part.faults) {
            continue;
         }
         int calls = result.calls;
         int writes = result.writes;
         for (int call = 1; call <= calls; call++) {
            Move failing = move;
            failing.failCall = call;
            Runner::Result ignored;
            step(from, failing, &ignored);
         }
         for (int write = 2; write <= writes; write++) {
            Move dying = move;
            dying.dieAtWrite = write;
            Runner::Result ignored;
            step(from, dying, &ignored);
         }
      }
   }
   return figures;
}

std::string FiguresLine(const Figures &figures, double seconds)
{
   char time[32];
   std::snprintf(time, sizeof time, "%.1f", seconds);
   return "model: " + std::to_string(figures.states) + " states, " +
          std::to_string(figures.transitions) + " transitions, " +
          (figures.closed ? "closed" : "not closed") + " at depth " +
          std::to_string(figures.depth) + " in " + time + " s";
}

}  // namespace model
