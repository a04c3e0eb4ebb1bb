/*
 * A small plug-in for the agent host's tests. It records, in order, what the
 * host made it do, so a test can see when the idle callback ran against the
 * steps, and it answers RPCs with exactly what it was given.
 *
 * Registrations: two lists of signal handlers (so the host must walk every
 * list and call every handler) and one list of RPC handlers:
 *   tcs_capabilities   13 8 29 from the first list, 28 from the second
 *   tcs_set_option     "known" handled by the first, "other" by the second
 *   test.echo          "SIZE:BYTES" of the arguments; fails when the host
 *                      left no terminator after them
 *   test.fail          fails with "nope"
 *   test.journal       the events so far
 *   test.context       what the context said at load time
 *   test.log           logs the arguments in a few ways
 *   test.setreg        writes them to HKCU\Software\AgentHostTest, "value"
 *   test.thread        starts a thread that writes "thread"="done" there after
 *                      as many milliseconds as the arguments say (empty: 300)
 *   test.open          opens and closes HKCU\Software as many times as the
 *                      arguments say; the open calls' results, in order
 * Its idle callback makes Windows calls of its own, as the real plug-in's does.
 * It refuses to load in the container "refuse" and without an RPC channel.
 */
#include "platform/tesselPlatform.h"

#include "otHost/pluginApi.h"
#include "otHost/supportLib.h"

#include <stdlib.h>
#include <string.h>

#include <string>

namespace {

const WCHAR kTestKey[] = TU_W("Software\\AgentHostTest");

PluginRegistration registration = {"agentHostTestPlugin", NULL, NULL, NULL};
std::string journal;
std::string contextAtLoad;
GThread *loadThread = NULL;

void Note(const std::string &event)
{
   journal += journal.empty() ? event : " " + event;
}

/* One RegOpenKeyExW and, when it opened, one RegCloseKey; its result. */
LONG OpenAndCloseSoftware()
{
   HKEY key = NULL;
   LONG error = RegOpenKeyExW(HKEY_CURRENT_USER, TU_W("Software"), 0, KEY_READ, &key);
   if (error == ERROR_SUCCESS) {
      RegCloseKey(key);
   }
   return error;
}

gboolean InitIdleCb(gpointer)
{
   Note(g_thread_self() == loadThread ? "idle" : "idle(other thread)");
   OpenAndCloseSoftware();
   return FALSE;
}

GArray *Capabilities(std::initializer_list<uint32_t> indices)
{
   GArray *caps = OTTools_WrapArray(NULL, sizeof(Capability), 0);
   for (uint32_t index : indices) {
      Capability cap = {CAP_NEW, NULL, index, 1};
      g_array_append_val(caps, cap);
   }
   return caps;
}

GArray *FirstCapabilitiesCb(void *, PluginContext *, gboolean, void *)
{
   Note(g_thread_self() == loadThread ? "capabilities" : "capabilities(other thread)");
   return Capabilities({13, 8, 29});
}

GArray *SecondCapabilitiesCb(void *, PluginContext *, gboolean, void *)
{
   return Capabilities({28});
}

gboolean FirstSetOptionCb(void *, PluginContext *, const char *option, const char *value, void *)
{
   Note(std::string("option:") + option + "=" + value);
   return strcmp(option, "known") == 0;
}

gboolean SecondSetOptionCb(void *, PluginContext *, const char *option, const char *, void *)
{
   return strcmp(option, "other") == 0;
}

gboolean EchoRpcCb(RpcRequest *request)
{
   if (request->args == NULL || request->args[request->argsSize] != '\0') {
      return RpcChannel_SetRetVals(request, "no terminator after the arguments", FALSE);
   }
   std::string reply = std::to_string(request->argsSize) + ":" +
                       std::string(request->args, request->argsSize);
   return RpcChannel_SetRetVals(request, reply.c_str(), TRUE);
}

gboolean FailRpcCb(RpcRequest *request)
{
   return RpcChannel_SetRetVals(request, "nope", FALSE);
}

gboolean JournalRpcCb(RpcRequest *request)
{
   return RpcChannel_SetRetVals(request, journal.c_str(), TRUE);
}

gboolean ContextRpcCb(RpcRequest *request)
{
   return RpcChannel_SetRetVals(request, contextAtLoad.c_str(), TRUE);
}

gboolean LogRpcCb(RpcRequest *request)
{
   g_log("agentHostTestPlugin", G_LOG_LEVEL_DEBUG, "%s\n", request->args);
   g_log("agentHostTestPlugin", G_LOG_LEVEL_WARNING, "%s", request->args);
   WCHAR *wide = static_cast<WCHAR *>(Unicode_GetAllocBytes(request->args,
                                                            STRING_ENCODING_UTF16_LE));
   Debug("%s: %S\n", "LogRpcCb", wide);
   free(wide);
   return RpcChannel_SetRetVals(request, "", TRUE);
}

bool WriteTestValue(const WCHAR *name, const char *text)
{
   WCHAR *wide = static_cast<WCHAR *>(Unicode_GetAllocBytes(text, STRING_ENCODING_UTF16_LE));
   if (wide == NULL) {
      return false;
   }
   HKEY key = NULL;
   LONG error = RegCreateKeyExW(HKEY_CURRENT_USER, kTestKey, 0, NULL, REG_OPTION_NON_VOLATILE,
                                KEY_SET_VALUE, NULL, &key, NULL);
   if (error == ERROR_SUCCESS) {
      DWORD bytes = (DWORD)((strlen(text) + 1) * sizeof(WCHAR));
      error = RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE *>(wide),
                             bytes);
      RegCloseKey(key);
   }
   free(wide);
   return error == ERROR_SUCCESS;
}

gboolean SetRegRpcCb(RpcRequest *request)
{
   bool ok = WriteTestValue(TU_W("value"), request->args);
   return RpcChannel_SetRetVals(request, ok ? "" : "write failed", ok);
}

gboolean OpenRpcCb(RpcRequest *request)
{
   std::string reply;
   for (long n = strtol(request->args, NULL, 10); n > 0; n--) {
      reply += (reply.empty() ? "" : " ") + std::to_string(OpenAndCloseSoftware());
   }
   return RpcChannel_SetRetVals(request, reply.c_str(), TRUE);
}

/* Finishes well after the step that started it, so only a host that waits
 * for the plug-in's threads writes its value back. */
unsigned LateWriterThread(void *data)
{
   g_usleep((gulong)reinterpret_cast<uintptr_t>(data) * 1000);
   WriteTestValue(TU_W("thread"), "done");
   g_log("agentHostTestPlugin", G_LOG_LEVEL_DEBUG, "thread done");
   return 0;
}

gboolean ThreadRpcCb(RpcRequest *request)
{
   uintptr_t delayMs = request->argsSize == 0 ? 300 : strtoul(request->args, NULL, 10);
   uintptr_t thread = _beginthreadex(NULL, 0, LateWriterThread,
                                     reinterpret_cast<void *>(delayMs), 0, NULL);
   if (thread == 0) {
      return RpcChannel_SetRetVals(request, "no thread", FALSE);
   }
   CloseHandle(reinterpret_cast<HANDLE>(thread));
   return RpcChannel_SetRetVals(request, "", TRUE);
}

void Register(uint32_t type, GArray *list)
{
   AppRegistration reg = {type, list};
   g_array_append_val(registration.regs, reg);
}

}  // namespace

OT_PLUGIN_EXPORT PluginRegistration *ToolsOnLoad(PluginContext *ctx)
{
   if (strcmp(ctx->containerName, "refuse") == 0 || ctx->rpcChannel == NULL) {
      return NULL;
   }
   loadThread = g_thread_self();
   contextAtLoad = std::string("container=") + ctx->containerName +
                   " com=" + std::to_string(ctx->comInitialized) +
                   " loop=" + (ctx->mainLoop != NULL ? "yes" : "no");
   Note("load");
   g_log("agentHostTestPlugin", G_LOG_LEVEL_DEBUG, "loaded in %s\n", ctx->containerName);

   SignalHandler first[] = {
      {OT_SIG_CAPABILITIES, reinterpret_cast<void *>(FirstCapabilitiesCb), NULL},
      {OT_SIG_SET_OPTION, reinterpret_cast<void *>(FirstSetOptionCb), NULL},
   };
   SignalHandler second[] = {
      {OT_SIG_SET_OPTION, reinterpret_cast<void *>(SecondSetOptionCb), NULL},
      {OT_SIG_CAPABILITIES, reinterpret_cast<void *>(SecondCapabilitiesCb), NULL},
   };
   RpcHandler rpcs[] = {
      {"test.echo", EchoRpcCb, NULL, NULL, NULL, NULL},
      {"test.fail", FailRpcCb, NULL, NULL, NULL, NULL},
      {"test.journal", JournalRpcCb, NULL, NULL, NULL, NULL},
      {"test.context", ContextRpcCb, NULL, NULL, NULL, NULL},
      {"test.log", LogRpcCb, NULL, NULL, NULL, NULL},
      {"test.setreg", SetRegRpcCb, NULL, NULL, NULL, NULL},
      {"test.thread", ThreadRpcCb, NULL, NULL, NULL, NULL},
      {"test.open", OpenRpcCb, NULL, NULL, NULL, NULL},
   };
   registration.regs = g_array_new(FALSE, TRUE, sizeof(AppRegistration));
   Register(APP_REGISTRATION_SIGNALS, OTTools_WrapArray(first, sizeof(SignalHandler), 2));
   Register(APP_REGISTRATION_RPC, OTTools_WrapArray(rpcs, sizeof(RpcHandler), G_N_ELEMENTS(rpcs)));
   Register(APP_REGISTRATION_SIGNALS, OTTools_WrapArray(second, sizeof(SignalHandler), 2));

   /* Queued before the host runs its loop: the host must let it run first. */
   g_idle_add_full(G_PRIORITY_HIGH, InitIdleCb, NULL, NULL);
   return &registration;
}
