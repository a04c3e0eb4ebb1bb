#include "windowsFacts.h"
#include "redirectCommandInput.h"

#include "oracle.h"
#include "pluginHost.h"

#include "otHost/tesselHelper.h"
#include "tesselUsability/shellFolders.h"
#include "tesselUsability/shellRedirect.h"
#include "win32StandIn/standIn.h"

#include <glib.h>

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <optional>
#include <set>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace redirectfuzz {
namespace {

const std::string kRoot = winfacts::kDefaultRoot;
const char kFlagMissing[] = "Invalid arguments. Expected enable / disable flag.";
const char kShareMissing[] = "Invalid arguments. Expected bytes for tesselShare.";
const char kRestoreAll[] = "desktop 0 pictures 0 documents 0 music 0 downloads 0 movies 0";

using winfacts::Folder;
using winfacts::kFolders;

/* The UTF-16 length of a path, in units. */
size_t WideLength(const std::string &path)
{
   glong units = 0;
   gunichar2 *wide = g_utf8_to_utf16(path.c_str(), -1, nullptr, &units, nullptr);
   bool converted = wide != nullptr;
   g_free(wide);
   return converted ? size_t(units) : 0;
}

/* The plug-in, loaded once, and the machine every input starts from. */
struct World {
   standin::MachineImage machine;   /* the default machine, in memory, the plug-in loaded */
   PluginHost host;
   oracle::Seen untouched;                 /* what the user sees of that machine */
   uint64_t untouchedFingerprint = 0;
   std::string user[oracle::kFolderCount]; /* each folder's location there, the user's own */
   /* Machines from which restoring every folder was seen to bring every folder
    * back, by fingerprint, and their fingerprints from the oldest. */
   std::unordered_map<uint64_t, standin::MachineImage> restoredFrom;
   std::deque<uint64_t> restoredOrder;
};

/* Enough to hold the machines the inputs of a run keep making again and again.
 * Once full, the oldest goes as a new one comes: an input that only adds heap
 * blocks is one libFuzzer runs again, to look for a leak. */
const size_t kRestoredFromLimit = 4096;


void Silent(const gchar *, GLogLevelFlags, const gchar *, gpointer) {}

World *world = nullptr;

World &TheWorld()
{
   if (world != nullptr) {
      return *world;
   }
   world = new World;   /* lives as long as the process: the plug-in keeps pointers into it */
   g_log_set_default_handler(Silent, nullptr);

   /* In memory, so an input costs the command and not the machine's files. */
   standin::MachineError error;
   if (!standin::loadMemoryMachine(&error)) {
      std::fprintf(stderr, "redirect fuzzer: %s\n", error.message.c_str());
      std::abort();
   }
   if (!world->host.load("otusr")) {
      std::fprintf(stderr, "redirect fuzzer: the plug-in did not load\n");
      std::abort();
   }
   world->machine = standin::captureMachine();
   world->untouched = oracle::Observe();
   world->untouchedFingerprint = standin::machineFingerprint();
   for (int i = 0; i < oracle::kFolderCount; i++) {
      world->user[i] = world->untouched.folder[i].location;
   }
   return *world;
}

/* ---- What the command should do, worked out independently ---------------- */

/* Views into the argument bytes, which outlive the model. */
struct Entry {
   std::string_view tag;
   bool redirect = false;
   std::string_view share;
};

struct Expected {
   bool success = true;
   std::string text;
   std::vector<Entry> entries;   /* the entries performed, in order */
};

bool ParseNumber(std::string_view token, uint32_t *value)
{
   uint64_t number = 0;
   for (char c : token) {
      if (c < '0' || c > '9') {
         return false;
      }
      number = number * 10 + uint64_t(c - '0');
      if (number > UINT32_MAX) {
         return false;
      }
   }
   *value = uint32_t(number);
   return !token.empty();
}

/* Where a redirect into share points the folder: the share name, escaped by
 * the shares helper, under the default root. */
std::string TargetOf(std::string_view name)
{
   size_t size = TesselEscape_GetSize(name.data(), name.size());
   if (size == 0) {
      return kRoot + "\\" + std::string(name);
   }
   std::vector<char> buffer(size + 4);
   TesselEscape_Do(name.data(), name.size(), buffer.size(), buffer.data());
   return kRoot + "\\" + buffer.data();
}

/* Tokens are runs of bytes other than space, read as a terminated text: the
 * first zero byte ends them, and only zero bytes may follow it (after any
 * spaces); anything else there is an entry without its flag. A share name is
 * taken by its length from the bytes after the one separator, whatever they
 * are; a name holding a zero byte fails its entry, which then changes
 * nothing. */
Expected Model(const std::string &args)
{
   Expected expected;
   size_t index = 0;
   auto at = [&args](size_t i) { return i < args.size() ? args[i] : '\0'; };
   auto next = [&](std::string_view *token) {
      size_t i = index;
      while (at(i) == ' ') {
         i++;
      }
      size_t start = i;
      while (at(i) != '\0' && at(i) != ' ') {
         i++;
      }
      if (i == start) {
         return false;
      }
      *token = std::string_view(args).substr(start, i - start);
      index = i;
      return true;
   };
   auto fail = [&expected](const char *text) {
      expected.success = false;
      expected.text = text;
      return expected;
   };

   for (;;) {
      Entry entry;
      if (!next(&entry.tag)) {
         size_t rest = index;
         while (rest < args.size() && args[rest] == ' ') {
            rest++;
         }
         if (args.find_first_not_of('\0', rest) != std::string::npos) {
            return fail(kFlagMissing);
         }
         return expected;
      }
      std::string_view token;
      uint32_t flag = 0;
      if (!next(&token) || !ParseNumber(token, &flag)) {
         return fail(kFlagMissing);
      }
      if (flag != 0) {
         uint32_t length = 0;
         if (!next(&token) || !ParseNumber(token, &length)) {
            return fail(kShareMissing);
         }
         if (uint64_t(index) + 1 + length > args.size()) {
            return fail(kShareMissing);
         }
         entry.redirect = true;
         entry.share = std::string_view(args).substr(index + 1, length);
         index += size_t(length) + 1;
         if (entry.share.find('\0') != std::string_view::npos) {
            continue;
         }
      }
      expected.entries.push_back(entry);
   }
}

std::string Quoted(const std::optional<std::string> &value)
{
   if (!value) {
      return "(none)";
   }
   std::string text = "\"";
   for (unsigned char c : *value) {
      if (c < 0x20 || c >= 0x7f) {
         char hex[8];
         std::snprintf(hex, sizeof hex, "\\x%02x", c);
         text += hex;
      } else {
         text += char(c);
      }
   }
   return text + "\"";
}

/* A stored string's text; nothing for a missing value or one of another type. */
std::optional<std::string> Text(const oracle::Value &value)
{
   return value.isString() ? std::optional<std::string>(value.text) : std::nullopt;
}

/* The oracle's findings, each as a sentence of the answer. */
std::string Report(const oracle::Problems &found)
{
   std::string problems;
   for (const oracle::Problem &problem : found) {
      problems += "breaks the rule \"" + problem.kind + "\": " + problem.text + "; ";
   }
   return problems;
}

/* Where the folder is after the entries, taken in order. A redirect leaves a
 * folder already at its target (the same place, however spelled) as it is,
 * and a classic folder is never pointed where its calls cannot read it back:
 * such a redirect moves nothing. A restore brings the user's value back. */
std::string ExpectedLocation(const Folder &folder, const Expected &expected,
                             const std::string &original)
{
   std::string where = original;
   for (const Entry &entry : expected.entries) {
      if (entry.tag != folder.tag) {
         continue;
      }
      if (!entry.redirect) {
         where = original;
         continue;
      }
      std::string target = TargetOf(entry.share);
      bool fits = !folder.classic || WideLength(target) < MAX_PATH;
      if (fits && !oracle::SamePlace(where, target)) {
         where = target;
      }
   }
   return where;
}

/* Sends the command that restores every folder on the machine seen as before;
 * answers what went wrong. */
std::string RestoreEveryFolder(World &w, const oracle::Seen &before)
{
   RpcReply restored = w.host.redirectShell(kRestoreAll);
   standin::joinThreads();
   oracle::Seen after = oracle::Observe();

   std::string problems;
   if (!restored.success) {
      problems += "restoring every folder replied " + Quoted(restored.text) + "; ";
   }
   oracle::Problems found;
   oracle::CheckRestoredAll(w.user, before, after, false, found);
   oracle::CheckResources("restoring every folder", oracle::Seen(), after, found);
   problems += Report(found);
   /* The user never moved a folder here: each comes back to exactly the value
    * it had, and nothing of the plug-in's is left for it. */
   for (int i = 0; i < oracle::kFolderCount; i++) {
      const oracle::FolderSeen &folder = after.folder[i];
      std::string tag = kFolders[i].tag;
      if (folder.stored != w.untouched.folder[i].stored) {
         problems += "after restoring every folder " + tag + " is " + oracle::Show(folder.stored) +
                     "; ";
      }
      if (folder.backup.present || folder.record.present || folder.pending.present) {
         problems += "after restoring every folder " + tag + " still has the backup " +
                     oracle::Show(folder.backup) + ", the record " + oracle::Show(folder.record) +
                     " and the pending value " + oracle::Show(folder.pending) + "; ";
      }
   }
   return problems;
}

}  // namespace

std::string RunInput(const uint8_t *data, size_t size)
{
   World &w = TheWorld();
   standin::resetCalls();

   std::string args(reinterpret_cast<const char *>(data), size);
   RpcReply reply = w.host.redirectShell(args);
   standin::joinThreads();

   std::string problems;
   Expected expected = Model(args);
   if (reply.success != expected.success || reply.text != expected.text) {
      problems += std::string("replied ") + (reply.success ? "ok " : "failed ") +
                  Quoted(reply.text) + ", expected " + (expected.success ? "ok " : "failed ") +
                  Quoted(expected.text) + "; ";
   }
   /* A machine the command left exactly as it was looks as it did, but for
    * what is open now. Three inputs in four leave it so, and a look at the
    * machine costs about a third of an input. */
   uint64_t fingerprint = standin::machineFingerprint();
   bool unchanged = fingerprint == w.untouchedFingerprint && standin::machineIs(w.machine);
   oracle::Seen seen = unchanged ? w.untouched : oracle::Observe();
   if (unchanged) {
      seen.keys = standin::openKeys();
      seen.com = standin::liveComObjects();
      seen.enums = standin::openEnumHandles();
   }

   /* Each folder is where its entries put it. */
   for (int i = 0; i < oracle::kFolderCount; i++) {
      const Folder &folder = kFolders[i];
      std::optional<std::string> original = Text(w.untouched.folder[i].stored);
      std::string where = ExpectedLocation(folder, expected, original.value_or(""));
      std::optional<std::string> registered = Text(seen.folder[i].stored);
      if (registered != where) {
         problems += std::string(folder.tag) + " is at " + Quoted(registered) + ", expected " +
                     Quoted(where) + "; ";
      }
   }
   /* And whatever it did, the rules hold: nothing left open, each folder at
    * the user's location or its backup holding it, no connection and nothing
    * of the service container's touched. */
   oracle::Problems found;
   oracle::CheckResources("the command", oracle::Seen(), seen, found);
   oracle::CheckKept(w.user, seen, found);
   std::set<char> ours;
   oracle::CheckLetters({"the command", false, false, kRoot}, ours, w.untouched, seen, found);
   oracle::CheckHives("the command", false, w.untouched, seen, found);
   problems += Report(found);

   /* Whatever the command did, restoring every folder brings all of them back.
    * From one exact machine that restore takes the same course each time (the
    * plug-in is the same code on the same state, and all it keeps between
    * commands is the log-off prompt's state, which no restore reads), and most
    * inputs leave one of a few machines: the untouched one above all. So it is
    * run once from each machine an input leaves, and again only for another. */
   auto restored = w.restoredFrom.find(fingerprint);
   if (restored == w.restoredFrom.end() || !standin::machineIs(restored->second)) {
      standin::MachineImage before = standin::captureMachine();
      std::string restoreProblems = RestoreEveryFolder(w, seen);
      if (restoreProblems.empty()) {
         if (w.restoredOrder.size() >= kRestoredFromLimit) {
            w.restoredFrom.erase(w.restoredOrder.front());
            w.restoredOrder.pop_front();
         }
         w.restoredFrom[fingerprint] = before;
         w.restoredOrder.push_back(fingerprint);
      }
      problems += restoreProblems;
   }
   standin::resetCalls();
   /* Put back here rather than before the next input, so that whatever this
    * input allocated is freed within it: libFuzzer reads an input that ends
    * with more blocks than it began with as a possible leak and runs it again. */
   standin::restoreMachine(w.machine);
   return problems;
}

}  // namespace redirectfuzz
