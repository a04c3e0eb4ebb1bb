/*
 * agent-host: loads the plug-in in one container the way the guest agent
 * does, runs the steps of its command line on the GLib main loop and prints
 * one line for each. See hostCommandLine.cpp for the usage text.
 */
#include "platform/tesselPlatform.h"

#include "hostCommandLine.h"
#include "hostDispatch.h"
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
   size_t next;
};

void PrintLine(const std::string &line)
{
   fwrite(line.data(), 1, line.size(), stdout);
   fputc('\n', stdout);
   fflush(stdout);
}

/* One step per dispatch, at default priority, so whatever the plug-in queued
 * at a higher priority (its idle initialisation) runs first, and whatever a
 * step queues runs before the next step. */
gboolean RunNextStep(gpointer data)
{
   StepRun *run = static_cast<StepRun *>(data);
   if (run->next >= run->options->steps.size()) {
      g_main_loop_quit(run->ctx->mainLoop);
      return G_SOURCE_REMOVE;
   }
   PrintLine(RunStep(run->options->steps[run->next], run->ctx, run->plugin));
   run->next++;
   return G_SOURCE_CONTINUE;
}

void RunSteps(const HostOptions &options, PluginContext *ctx, const PluginRegistration *plugin)
{
   StepRun run = {&options, ctx, plugin, 0};
   g_idle_add_full(G_PRIORITY_DEFAULT, RunNextStep, &run, NULL);
   g_main_loop_run(ctx->mainLoop);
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

   /* Called on this thread, the one that runs the main loop. */
   PluginRegistration *plugin = toolsOnLoad(&ctx);
   int code = EXIT_DONE;
   if (plugin == NULL) {
      PrintLine("plugin: not loaded");
      code = EXIT_NOT_LOADED;
   } else {
      RunSteps(options, &ctx, plugin);
   }

   WaitForPluginThreads();
   if (!CloseMachine(&error)) {
      fprintf(stderr, "%s\n", error.c_str());
      code = EXIT_MACHINE;
   }
   if (plugin != NULL) {
      ReleaseRegistrations(plugin);
   }
   g_main_loop_unref(ctx.mainLoop);
   if (hostCom) {
      CoUninitialize();
   }
   return code;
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
   if (!InstallLogSink(options.log)) {
      fprintf(stderr, "agent-host: cannot write the log file %s\n", options.log.c_str());
      return EXIT_USAGE;
   }
   if (!OpenMachine(options.machine, &error)) {
      fprintf(stderr, "%s\n", error.c_str());
      CloseLogSink();
      return EXIT_MACHINE;
   }
   int code = RunPlugin(options);
   CloseLogSink();
   return code;
}
