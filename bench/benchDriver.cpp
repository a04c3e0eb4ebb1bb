/*
 * tessel-bench: drives the plug-in the way the agent host does, on a fresh
 * default stand-in machine, for scripts/bench.sh. Each mode measures one
 * figure in one run:
 *
 *   tessel-bench entries N    one redirect command of N entries, alone inside
 *                             callgrind's instrumentation window
 *   tessel-bench parse BYTES  one command of BYTES argument bytes that the
 *                             parser reads to the end and then refuses, alone
 *                             inside the window
 *   tessel-bench prompt N     wall-clock latency of N commands through the
 *                             main loop with a log-off prompt held open, and of
 *                             N without one; prints both medians and their ratio
 *
 * The plug-in is loaded through ToolsOnLoad in the user container, its idle
 * initialisation runs on the GLib main context, and the registered RPC
 * callback is called with an in-memory RpcRequest (a 1 MiB argument list does
 * not fit on a command line). Outside valgrind the instrumentation requests do
 * nothing, so every mode also runs on its own as a smoke check.
 */
#include "hostDispatch/hostDispatch.h"
#include "otHost/pluginApi.h"
#include "tesselUsability/redirectCommand.h"
#include "tesselUsabilityPlugin.h"
#include "win32StandIn/standIn.h"

#ifdef TESSEL_BENCH_HAVE_CALLGRIND
#  include <valgrind/callgrind.h>
#else
#  define CALLGRIND_START_INSTRUMENTATION
#  define CALLGRIND_STOP_INSTRUMENTATION
#endif

#include <glib.h>
#include <glib/gstdio.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace {

const char UserShellFolders[] =
   "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";
const char SharesRoot[] = "\\\\tessel-host\\Shared Folders\\";

/* The six folders, by the command's tags, in the order entries walk them. */
const char *const Tags[] = {"desktop", "pictures", "documents", "music", "downloads", "movies"};

/* Share names the redirect entries cycle through; most hold spaces. */
const char *const Shares[] = {"My Media", "Media", "Holiday Pictures 2024", "Work Documents"};

int rpcChannelStandIn;

void RemoveTree(const std::string &path)
{
   GDir *dir = g_dir_open(path.c_str(), 0, nullptr);
   if (dir != nullptr) {
      const gchar *name;
      while ((name = g_dir_read_name(dir)) != nullptr) {
         std::string child = path + "/" + name;
         if (g_file_test(child.c_str(), G_FILE_TEST_IS_DIR) &&
             !g_file_test(child.c_str(), G_FILE_TEST_IS_SYMLINK)) {
            RemoveTree(child);
         } else {
            g_unlink(child.c_str());
         }
      }
      g_dir_close(dir);
   }
   g_rmdir(path.c_str());
}

[[noreturn]] void Fail(const std::string &what)
{
   fprintf(stderr, "tessel-bench: %s\n", what.c_str());
   exit(1);
}

/* The plug-in loaded in the user container on a fresh default machine. */
class LoadedPlugin {
public:
   LoadedPlugin()
   {
      gchar *tmp = g_dir_make_tmp("tessel-bench-XXXXXX", nullptr);
      if (tmp == nullptr) {
         Fail("cannot make a temporary directory");
      }
      dir_ = tmp;
      g_free(tmp);
      standin::MachineError error;
      if (!standin::loadMachine(dir_, &error)) {
         Fail(error.file + ":" + std::to_string(error.line) + ": " + error.message);
      }
      /* The box answers at once with Cancel: prompts are silenced afterwards. */
      standin::setFact("prompt", "answer", "cancel");

      ctx_.containerName = OT_CONTAINER_USER;
      ctx_.rpcChannel = &rpcChannelStandIn;
      ctx_.comInitialized = 0;
      ctx_.mainLoop = g_main_loop_new(nullptr, FALSE);
      registration_ = ToolsOnLoad(&ctx_);
      if (registration_ == nullptr) {
         Fail("the plug-in did not load");
      }
      /* Looked up once, so what is counted per command is the plug-in's work. */
      const RpcHandler *handler =
         hostdispatch::FindRpcHandler(registration_, TU_REDIRECT_SHELL_COMMAND);
      callback_ = handler != nullptr ? handler->callback : nullptr;
      if (callback_ == nullptr) {
         Fail("no handler registered for " TU_REDIRECT_SHELL_COMMAND);
      }
      /* The idle initialisation the plug-in queued at high priority. */
      while (g_main_context_iteration(nullptr, FALSE)) {
      }
   }

   ~LoadedPlugin()
   {
      standin::holdMessageBoxes(false);
      standin::releaseMessageBoxes();
      standin::joinThreads();
      hostdispatch::ReleaseRegistrations(registration_);
      g_main_loop_unref(ctx_.mainLoop);
      RemoveTree(dir_);
   }

   /* Sends the command with these argument bytes; answers whether it succeeded
    * and the reply text. */
   bool Send(const std::string &args, std::string *reply = nullptr) const
   {
      RpcRequest request = {};
      request.name = TU_REDIRECT_SHELL_COMMAND;
      request.args = args.c_str();
      request.argsSize = args.size();
      gboolean ok = callback_(&request);
      if (reply != nullptr) {
         *reply = request.result != nullptr ? request.result : "";
      }
      free(request.result);
      return ok != FALSE;
   }

   /* The same, as the host does it: the request waits on the main loop, and
    * the time runs from queueing it to its reply. */
   double SendThroughMainLoop(const std::string &args) const
   {
      struct Pending {
         const LoadedPlugin *plugin;
         const std::string *args;
         bool done;
         bool ok;
         std::chrono::steady_clock::time_point replied;
      } pending = {this, &args, false, false, {}};

      auto start = std::chrono::steady_clock::now();
      g_idle_add_full(
         G_PRIORITY_DEFAULT,
         [](gpointer data) -> gboolean {
            Pending *p = static_cast<Pending *>(data);
            p->ok = p->plugin->Send(*p->args);
            p->replied = std::chrono::steady_clock::now();
            p->done = true;
            return G_SOURCE_REMOVE;
         },
         &pending, nullptr);
      while (!pending.done) {
         g_main_context_iteration(nullptr, TRUE);
      }
      if (!pending.ok) {
         Fail("a timed command failed");
      }
      return std::chrono::duration<double, std::micro>(pending.replied - start).count();
   }

private:
   std::string dir_;
   PluginContext ctx_ = {};
   PluginRegistration *registration_ = nullptr;
   RpcCallback callback_ = nullptr;
};

std::string RedirectEntry(const char *tag, const char *share)
{
   return std::string(tag) + " 1 " + std::to_string(strlen(share)) + " " + share;
}

std::string RestoreEntry(const char *tag)
{
   return std::string(tag) + " 0";
}

/* N entries alternating redirect and restore: entry 2k redirects folder k mod 6
 * into a share, entry 2k + 1 restores it. Every entry changes a folder. */
std::string EntryList(long count)
{
   std::string args;
   for (long i = 0; i < count; i++) {
      const char *tag = Tags[(i / 2) % 6];
      if (!args.empty()) {
         args += ' ';
      }
      if (i % 2 == 0) {
         args += RedirectEntry(tag, Shares[(i / 2) % 4]);
      } else {
         args += RestoreEntry(tag);
      }
   }
   return args;
}

std::string Registered(const char *valueName)
{
   return standin::regGetString(HKEY_CURRENT_USER, UserShellFolders, valueName)
      .value_or("<missing>");
}

/* One changing command with an immediate Cancel, so the prompt is silenced for
 * the rest of the run and no prompt thread runs inside a measured window. The
 * folder is put back, so the machine is as loaded apart from that. */
void SilencePrompt(const LoadedPlugin &plugin)
{
   std::string before = Registered("Desktop");
   if (!plugin.Send(RedirectEntry("desktop", "My Media") + " " + RestoreEntry("desktop"))) {
      Fail("the warm-up command failed");
   }
   standin::joinThreads();
   if (standin::fact("prompt", "shown") != "1" || Registered("Desktop") != before) {
      Fail("the warm-up command did not prompt once and put Desktop back");
   }
}

int RunEntries(long count)
{
   LoadedPlugin plugin;
   SilencePrompt(plugin);
   std::string args = EntryList(count);
   standin::resetCalls();

   CALLGRIND_START_INSTRUMENTATION;
   std::string reply;
   bool ok = plugin.Send(args, &reply);
   standin::joinThreads();
   CALLGRIND_STOP_INSTRUMENTATION;

   if (!ok || !reply.empty()) {
      Fail("the command failed: \"" + reply + "\"");
   }
   /* The last entry decides where its folder ended: into its share after a
    * redirect, back home after a restore. */
   long last = count - 1;
   const char *lastTag = Tags[(last / 2) % 6];
   static const char *const ValueNames[] = {"Desktop",  "My Pictures", "Personal",
                                            "My Music", "{374DE290-123F-4565-9164-39C4925E467B}",
                                            "My Video"};
   std::string where = Registered(ValueNames[(last / 2) % 6]);
   bool intoShare = where.rfind(SharesRoot, 0) == 0;
   if (intoShare != (last % 2 == 0)) {
      Fail(std::string("folder ") + lastTag + " ended at " + where);
   }
   printf("entries %ld: %zu argument bytes, %d stand-in calls, prompts shown %s\n", count,
          args.size(), standin::callCount(), standin::fact("prompt", "shown").c_str());
   return 0;
}

/*
 * The parser's input: entries that the parser reads whole and that name no
 * folder, so no registry or folder call runs, then one malformed entry at the
 * very end, so the command is refused without a prompt. Each entry has the
 * shape of a real redirect entry, "Desktop 1 8 My Media": a tag, a flag, a
 * length and a share name with a space. Folder tags compare case-sensitively,
 * so "Desktop" finds no folder; the entry costs the tokenizer, the number
 * parsing, the share name copy and the table lookup, and nothing else. The
 * last entry's length points one byte past the end.
 */
std::string ParserInput(size_t bytes)
{
   const std::string entry = "Desktop 1 8 My Media ";
   const std::string tail = "Desktop 1 9 My Media";
   std::string args;
   args.reserve(bytes);
   while (args.size() + entry.size() + tail.size() <= bytes) {
      args += entry;
   }
   /* The few bytes left over are delimiters before the last entry. */
   args.append(bytes - args.size() - tail.size(), ' ');
   args += tail;
   return args;
}

int RunParse(size_t bytes)
{
   LoadedPlugin plugin;
   SilencePrompt(plugin);
   std::string args = ParserInput(bytes);
   standin::resetCalls();

   CALLGRIND_START_INSTRUMENTATION;
   std::string reply;
   bool ok = plugin.Send(args, &reply);
   CALLGRIND_STOP_INSTRUMENTATION;

   if (ok || reply != "Invalid arguments. Expected bytes for tesselShare.") {
      Fail("the malformed list was not refused at its end: \"" + reply + "\"");
   }
   /* Only the check whether redirection is allowed may reach the stand-in. */
   std::vector<std::string> calls = standin::callLog();
   for (const std::string &call : calls) {
      if (call.rfind("Reg", 0) == 0 && call != "RegOpenKeyExW" && call != "RegQueryValueExW" &&
          call != "RegCloseKey") {
         Fail("the parser input reached the registry: " + call);
      }
   }
   if (calls.size() > 16) {
      Fail("the parser input did folder work: " + std::to_string(calls.size()) + " calls");
   }
   printf("parse: %zu argument bytes, %zu stand-in calls\n", args.size(), calls.size());
   return 0;
}

double Median(std::vector<double> values)
{
   std::sort(values.begin(), values.end());
   size_t n = values.size();
   return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

/* Polls without sleeping, so the processor stays as busy as it was. */
bool WaitForShowingBoxes(int count)
{
   auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
   while (std::chrono::steady_clock::now() < deadline) {
      if (standin::messageBoxesShowing() == count) {
         return true;
      }
      std::this_thread::yield();
   }
   return false;
}

/*
 * Requests with and without a prompt showing, in short alternating blocks so
 * that whatever else the machine does falls on both alike; the first requests
 * of each block are not timed, so neither side pays for the switch. Each
 * request redirects Desktop into a share and restores it, so each one changes
 * folders and asks for the prompt. Without a prompt the asking is silenced by
 * an earlier Cancel; with one, the held box is up and the asking finds it
 * showing.
 */
void NoReply(int)
{
   static const char Text[] =
      "tessel-bench: no reply within 60 s: the prompt holds up the main loop\n";
   ssize_t written = write(STDERR_FILENO, Text, sizeof Text - 1);
   (void)written;
   _exit(1);
}

int RunPrompt(long requests)
{
   /* A prompt shown on the main loop's thread would hold every request up
    * until the box is released, which here is never: end the run instead. */
   signal(SIGALRM, NoReply);
   alarm(60);

   const long Block = 10;
   const int Untimed = 2;
   LoadedPlugin plugin;
   const std::string args = RedirectEntry("desktop", "My Media") + " " + RestoreEntry("desktop");

   /* Warm up the heap and the machine's caches; the first prompt is
    * cancelled at once, which silences the rest. */
   for (int i = 0; i < 50; i++) {
      plugin.SendThroughMainLoop(args);
   }
   standin::joinThreads();

   std::vector<double> withPrompt;
   std::vector<double> withoutPrompt;
   while ((long)withoutPrompt.size() < requests || (long)withPrompt.size() < requests) {
      for (int i = 0; i < Untimed; i++) {
         plugin.SendThroughMainLoop(args);
      }
      for (long i = 0; i < Block && (long)withoutPrompt.size() < requests; i++) {
         withoutPrompt.push_back(plugin.SendThroughMainLoop(args));
      }
      if (standin::messageBoxesShowing() != 0) {
         Fail("a prompt showed while prompts were silenced");
      }

      /* A prompt held open: allow prompts again, start one, keep it up. */
      TUTestResetLogOffPromptState();
      standin::holdMessageBoxes(true);
      plugin.SendThroughMainLoop(args);
      if (!WaitForShowingBoxes(1)) {
         Fail("the log-off prompt did not show");
      }
      for (int i = 0; i < Untimed; i++) {
         plugin.SendThroughMainLoop(args);
      }
      for (long i = 0; i < Block && (long)withPrompt.size() < requests; i++) {
         withPrompt.push_back(plugin.SendThroughMainLoop(args));
      }
      if (standin::messageBoxesShowing() != 1) {
         Fail("a second prompt showed");
      }
      /* Cancel: the next block runs silenced again. */
      standin::holdMessageBoxes(false);
      standin::releaseMessageBoxes();
      standin::joinThreads();
   }

   alarm(0);
   double with = Median(withPrompt);
   double without = Median(withoutPrompt);
   printf("prompt-median-us: %.3f\n", with);
   printf("no-prompt-median-us: %.3f\n", without);
   printf("prompt-ratio: %.3f\n", with / without);
   return 0;
}

long PositiveNumber(const char *text)
{
   char *end = nullptr;
   long value = strtol(text, &end, 10);
   if (end == text || *end != '\0' || value <= 0) {
      Fail(std::string("not a positive number: ") + text);
   }
   return value;
}

}  // namespace

int main(int argc, char **argv)
{
   if (argc != 3) {
      fprintf(stderr, "usage: tessel-bench entries N | parse BYTES | prompt REQUESTS\n");
      return 2;
   }
   std::string mode = argv[1];
   long number = PositiveNumber(argv[2]);
   if (mode == "entries") {
      return RunEntries(number);
   }
   if (mode == "parse") {
      return RunParse((size_t)number);
   }
   if (mode == "prompt") {
      return RunPrompt(number);
   }
   fprintf(stderr, "tessel-bench: unknown mode %s\n", mode.c_str());
   return 2;
}
