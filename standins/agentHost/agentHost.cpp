/*
 * agent-host: loads the plug-in in one container the way the guest agent
 * does, runs the steps of its command line on the GLib main loop and prints
 * one line for each. See hostCommandLine.cpp for the usage text.
 */
#include "platform/tesselPlatform.h"

#include "hostCommandLine.h"
#include "hostSteps.h"

#include "commandLine/commandLineWords.h"
#include "hostDispatch/hostDispatch.h"
#include "hostLogSink.h"
#include "hostPlatform.h"

#include <glib.h>
#include <stdio.h>

namespace {

enum ExitCode {
   EXIT_DONE = 0,
   EXIT_USAGE = 2,
   EXIT_NOT_LOADED = 3,
   EXIT_MACHINE = 4,
};

/* Stands in for the channel to the hypervisor; the plug-in only tests it. */
int rpcChannelStandIn;

struct StepRun {
   const HostOptions *options;
   PluginContext *ctx;
   const PluginRegistration *plugin;
   unsigned long long next;  /* steps run so far, over all repeats */
   unsigned long long total; /* the steps times the repeat count */
};

void PrintLine(const std::string &line)
{
   fwrite(line.data(), 1, line.size(), stdout);
   fputc('\n', stdout);
   fflush(stdout);
}

/* For long runs: on standard error, so the steps' lines stay as they are. */
void ReportResidentMemory(unsigned long long steps)
{
   long kib = ResidentKiB();
   if (kib < 0) {
      fprintf(stderr, "rss: after %llu steps: unknown\n", steps);
   } else {
      fprintf(stderr, "rss: after %llu steps: %ld KiB\n", steps, kib);
   }
}

void ReportOpenResources()
{
   int keys = 0;
   int com = 0;
   int enums = 0;
   if (OpenResources(&keys, &com, &enums)) {
      fprintf(stderr, "counts: keys %d com %d enum %d\n", keys, com, enums);
   }
}

/* One step per dispatch, at default priority, so whatever the plug-in queued
 * at a higher priority (its idle initialisation) runs first, and whatever a
 * step queues runs before the next step. */
gboolean RunNextStep(gpointer data)
{
   StepRun *run = static_cast<StepRun *>(data);
   /* The first dispatch comes after the idle initialisation: its calls are
    * not counted towards the one that fails. */
   if (run->next == 0 && run->options->failCall != 0) {
      FailCallFromNow(run->options->failCall);
   }
   if (run->next >= run->total) {
      g_main_loop_quit(run->ctx->mainLoop);
      return G_SOURCE_REMOVE;
   }
   const std::vector<Step> &steps = run->options->steps;
   PrintLine(RunStep(steps[run->next % steps.size()], run->ctx, run->plugin));
   AfterStep();
   run->next++;
   if (run->next == run->options->rssReportAfter && run->next < run->total) {
      ReportResidentMemory(run->next);
   }
   return G_SOURCE_CONTINUE;
}

/* Answers how many steps ran. */
unsigned long long RunSteps(const HostOptions &options, PluginContext *ctx,
                            const PluginRegistration *plugin)
{
   StepRun run = {&options, ctx, plugin, 0,
                  (unsigned long long)options.steps.size() * options.repeat};
   g_idle_add_full(G_PRIORITY_DEFAULT, RunNextStep, &run, NULL);
   g_main_loop_run(ctx->mainLoop);
   return run.next;
}

/* "WHEN: the plug-in's module is still loaded" or "... is unloaded". */
std::string ModuleLine(const char *when)
{
   return std::string(when) + (PluginModuleLoaded() ? ": the plug-in's module is still loaded"
                                                    : ": the plug-in's module is unloaded");
}

/* COM as a host that initialised it itself leaves it for the plug-in. */
bool InitializeHostCom()
{
   HRESULT hr = CoInitializeEx(NULL, COINIT_APARTMENTTHREADED);
   if (FAILED(hr)) {
      fprintf(stderr, "agent-host: CoInitializeEx failed (0x%x)\n", (unsigned int)hr);
      return false;
   }
   return true;
}

/* Loads the plug-in, runs the steps, waits for its threads and writes the
 * machine back; answers the exit code. */
int RunPlugin(const HostOptions &options)
{
   std::string path = options.plugin.empty() ? DefaultPluginPath() : options.plugin;
   std::string error;
   if (!options.preload.empty() && !PreloadLibrary(options.preload, &error)) {
      fprintf(stderr, "agent-host: %s\n", error.c_str());
      CloseMachine(&error);
      return EXIT_NOT_LOADED;
   }
   NoteThreadsBeforeLoad();
   ToolsOnLoadFn toolsOnLoad = NULL;
   if (!LoadPlugin(path, &toolsOnLoad, &error)) {
      fprintf(stderr, "agent-host: %s\n", error.c_str());
      CloseMachine(&error);
      return EXIT_NOT_LOADED;
   }

   bool hostCom = options.comInitialized && InitializeHostCom();
   PluginContext ctx = {};
   ctx.containerName = options.container.c_str();
   ctx.rpcChannel = options.noRpcChannel ? NULL : &rpcChannelStandIn;
   ctx.comInitialized = options.comInitialized ? 1 : 0;
   ctx.mainLoop = g_main_loop_new(NULL, FALSE);
   if (!options.noMessagePump) {
      AttachMessagePump();
   }
   if (options.unload) {
      HoldPrompts();
   }
   RunAsContainer(options.container);

   /* Called on this thread, the one that runs the main loop. */
   PluginRegistration *plugin = toolsOnLoad(&ctx);
   int code = EXIT_DONE;
   unsigned long long ran = 0;
   if (plugin == NULL) {
      PrintLine("plugin: not loaded");
      code = EXIT_NOT_LOADED;
   } else {
      ran = RunSteps(options, &ctx, plugin);
      if (options.checkMessagePump) {
         PrintLine(CheckMessagePump(ctx.mainLoop));
      }
      hostdispatch::SendShutdown(&ctx, plugin);
   }
   bool unloaded = options.unload && plugin != NULL;
   if (unloaded) {
      hostdispatch::ReleaseRegistrations(plugin);
      plugin = NULL;
      UnloadPlugin();
      PrintLine(ModuleLine("unload"));
      CancelPrompts();
   }

   WaitForPluginThreads();
   if (unloaded) {
      PrintLine(ModuleLine("threads done"));
   }
   if (options.rssReportAfter != 0) {
      ReportResidentMemory(ran);
      ReportOpenResources();
   }
   if (!CloseMachine(&error)) {
      fprintf(stderr, "%s\n", error.c_str());
      code = EXIT_MACHINE;
   }
   if (plugin != NULL) {
      hostdispatch::ReleaseRegistrations(plugin);
   }
   g_main_loop_unref(ctx.mainLoop);
   if (hostCom) {
      CoUninitialize();
   }
   return code;
}

void PrintLogError(const std::string &path, const std::string &reason)
{
   fprintf(stderr, "agent-host: cannot write the log file %s: %s\n", path.c_str(), reason.c_str());
}

}  // namespace

int main(int argc, char **argv)
{
   g_set_prgname("agent-host");
   UseBinaryStdout();
   HostOptions options;
   std::string error;
   if (!ParseCommandLine(CommandLineWords(argc, argv), &options, &error)) {
      fputs(error.c_str(), stderr);
      return EXIT_USAGE;
   }
   if (!InstallLogSink(options.log, &error)) {
      PrintLogError(options.log, error);
      return EXIT_USAGE;
   }
   int code = EXIT_MACHINE;
   if (OpenMachine(options.machine, &error)) {
      code = RunPlugin(options);
   } else {
      fprintf(stderr, "%s\n", error.c_str());
   }
   /* A log that lost lines fails the run; a failure found before it keeps
    * its own status. */
   if (!CloseLogSink(&error)) {
      PrintLogError(options.log, error);
      code = code == EXIT_DONE ? EXIT_USAGE : code;
   }
   return code;
}
