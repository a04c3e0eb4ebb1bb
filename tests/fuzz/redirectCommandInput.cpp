#include "windowsFacts.h"
#include "redirectCommandInput.h"

#include "pluginHost.h"

#include "otHost/tesselHelper.h"
#include "tesselUsability/shellFolders.h"
#include "tesselUsability/shellRedirect.h"
#include "win32StandIn/standIn.h"

#include <glib.h>

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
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
   std::map<std::string, std::string> original;   /* value name -> registered location */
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
   for (const Folder &folder : kFolders) {
      std::optional<std::string> value =
         standin::regGetString(HKEY_CURRENT_USER, winfacts::kUserShellFolders, folder.valueName);
      world->original[folder.valueName] = value ? *value : std::string();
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

std::string CountersLeft()
{
   std::string problem;
   if (standin::openKeys() != 0) {
      problem += std::to_string(standin::openKeys()) + " registry keys left open; ";
   }
   if (standin::liveComObjects() != 0) {
      problem += std::to_string(standin::liveComObjects()) + " COM objects left alive; ";
   }
   if (standin::openEnumHandles() != 0) {
      problem += std::to_string(standin::openEnumHandles()) + " enumeration handles left open; ";
   }
   return problem;
}

/* Where the folder is after the entries: where the last entry for it that
 * moved it put it, so they are read from the last. A classic folder is never
 * pointed where its calls cannot read it back: such a redirect moves nothing. */
std::string ExpectedLocation(const Folder &folder, const Expected &expected,
                             const std::string &original)
{
   for (auto entry = expected.entries.rbegin(); entry != expected.entries.rend(); ++entry) {
      if (entry->tag != folder.tag) {
         continue;
      }
      if (!entry->redirect) {
         return original;
      }
      std::string target = TargetOf(entry->share);
      if (!folder.classic || WideLength(target) < MAX_PATH) {
         return target;
      }
   }
   return original;
}

std::optional<std::string> Registered(const Folder &folder)
{
   return standin::regGetString(HKEY_CURRENT_USER, winfacts::kUserShellFolders, folder.valueName);
}

std::optional<std::string> Backup(const Folder &folder)
{
   return standin::regGetString(HKEY_CURRENT_USER, winfacts::kBackupKey, folder.valueName);
}

/* Sends the command that restores every folder; answers what went wrong. */
std::string RestoreEveryFolder(World &w)
{
   std::string problems;
   RpcReply restored = w.host.redirectShell(kRestoreAll);
   standin::joinThreads();
   if (!restored.success) {
      problems += "restoring every folder replied " + Quoted(restored.text) + "; ";
   }
   for (const Folder &folder : kFolders) {
      std::optional<std::string> registered = Registered(folder);
      if (registered != w.original.at(folder.valueName)) {
         problems += "after restoring every folder " + std::string(folder.tag) + " is at " +
                     Quoted(registered) + "; ";
      }
      if (Backup(folder)) {
         problems += "after restoring every folder " + std::string(folder.tag) +
                     " still has the backup " + Quoted(Backup(folder)) + "; ";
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
   problems += CountersLeft();

   /* Each folder is where the last entry for it put it. */
   for (const Folder &folder : kFolders) {
      const std::string &original = w.original.at(folder.valueName);
      std::string where = ExpectedLocation(folder, expected, original);
      std::optional<std::string> registered = Registered(folder);
      if (registered != where) {
         problems += std::string(folder.tag) + " is at " + Quoted(registered) + ", expected " +
                     Quoted(where) + "; ";
      }
      if (registered && registered->compare(0, kRoot.size(), kRoot) == 0 &&
          Backup(folder) != original) {
         problems += std::string(folder.tag) + " points into the shares but its backup is " +
                     Quoted(Backup(folder)) + "; ";
      }
   }

   /* Whatever the command did, restoring every folder brings all of them back.
    * From one exact machine that restore takes the same course each time (the
    * plug-in is the same code on the same state, and all it keeps between
    * commands is the log-off prompt's state, which no restore reads), and most
    * inputs leave one of a few machines: the untouched one above all. So it is
    * run once from each machine an input leaves, and again only for another. */
   uint64_t fingerprint = standin::machineFingerprint();
   auto seen = w.restoredFrom.find(fingerprint);
   if (seen == w.restoredFrom.end() || !standin::machineIs(seen->second)) {
      standin::MachineImage before = standin::captureMachine();
      std::string restoreProblems = RestoreEveryFolder(w);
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
   problems += CountersLeft();
   standin::resetCalls();
   /* Put back here rather than before the next input, so that whatever this
    * input allocated is freed within it: libFuzzer reads an input that ends
    * with more blocks than it began with as a possible leak and runs it again. */
   standin::restoreMachine(w.machine);
   return problems;
}

}  // namespace redirectfuzz
