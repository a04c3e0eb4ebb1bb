/*
 * The host's side of signals and RPCs: it walks the plug-in's registrations
 * (lists of RPC handlers and of signal handlers) and calls what matches.
 */
#include "hostDispatch.h"

#include "hostPrintable.h"

#include <stdlib.h>
#include <string.h>

namespace {

template <typename T>
T &Element(GArray *array, guint i)
{
   return g_array_index(array, T, i);
}

/* Calls visit(handler) for every registered handler of the given signal. */
template <typename Visit>
void ForEachSignalHandler(const PluginRegistration *plugin, const char *signal, Visit visit)
{
   if (plugin->regs == NULL) {
      return;
   }
   for (guint i = 0; i < plugin->regs->len; i++) {
      const AppRegistration &reg = Element<AppRegistration>(plugin->regs, i);
      if (reg.type != APP_REGISTRATION_SIGNALS || reg.data == NULL) {
         continue;
      }
      for (guint j = 0; j < reg.data->len; j++) {
         const SignalHandler &handler = Element<SignalHandler>(reg.data, j);
         if (handler.signame != NULL && strcmp(handler.signame, signal) == 0 &&
             handler.callback != NULL) {
            visit(handler);
         }
      }
   }
}

const RpcHandler *FindRpcHandler(const PluginRegistration *plugin, const std::string &name)
{
   if (plugin->regs == NULL) {
      return NULL;
   }
   for (guint i = 0; i < plugin->regs->len; i++) {
      const AppRegistration &reg = Element<AppRegistration>(plugin->regs, i);
      if (reg.type != APP_REGISTRATION_RPC || reg.data == NULL) {
         continue;
      }
      for (guint j = 0; j < reg.data->len; j++) {
         const RpcHandler &handler = Element<RpcHandler>(reg.data, j);
         if (handler.name != NULL && name == handler.name && handler.callback != NULL) {
            return &handler;
         }
      }
   }
   return NULL;
}

/* The host owns each returned array: its indices are printed, then it is freed. */
std::string SendCapabilities(PluginContext *ctx, const PluginRegistration *plugin)
{
   std::string line = "capabilities:";
   ForEachSignalHandler(plugin, OT_SIG_CAPABILITIES, [&](const SignalHandler &handler) {
      CapabilitiesSignalCb callback = reinterpret_cast<CapabilitiesSignalCb>(handler.callback);
      GArray *caps = callback(NULL, ctx, TRUE, handler.clientData);
      if (caps == NULL) {
         return;
      }
      for (guint i = 0; i < caps->len; i++) {
         line += " " + std::to_string(Element<Capability>(caps, i).index);
      }
      g_array_free(caps, TRUE);
   });
   return line;
}

/* Every handler hears the option; one that answers TRUE has handled it. */
std::string SendOption(const Step &step, PluginContext *ctx, const PluginRegistration *plugin)
{
   bool handled = false;
   ForEachSignalHandler(plugin, OT_SIG_SET_OPTION, [&](const SignalHandler &handler) {
      SetOptionSignalCb callback = reinterpret_cast<SetOptionSignalCb>(handler.callback);
      if (callback(NULL, ctx, step.first.c_str(), step.second.c_str(), handler.clientData)) {
         handled = true;
      }
   });
   return "option " + Printable(step.first) + "=" + Printable(step.second) +
          (handled ? ": handled" : ": not handled");
}

std::string RpcLine(const std::string &command, bool ok, const char *text, size_t length)
{
   return "rpc " + Printable(command) + (ok ? ": ok \"" : ": failed \"") +
          Printable(std::string(text, length)) + "\"";
}

/* The argument bytes live in a block of exactly their size plus the
 * terminator, so a handler that reads past what it was given is caught by
 * the memory checkers rather than finding stray bytes. */
std::string SendRpc(const Step &step, const PluginRegistration *plugin)
{
   const RpcHandler *handler = FindRpcHandler(plugin, step.first);
   if (handler == NULL) {
      const char unknown[] = "Unknown command";
      return RpcLine(step.first, false, unknown, sizeof(unknown) - 1);
   }
   size_t size = step.second.size();
   char *args = static_cast<char *>(malloc(size + 1));
   memcpy(args, step.second.data(), size);
   args[size] = '\0';

   RpcRequest request = {};
   request.name = step.first.c_str();
   request.args = args;
   request.argsSize = size;
   gboolean returned = handler->callback(&request);

   /* A handler that set no reply is judged by what it returned. */
   bool ok = request.result != NULL ? request.success != FALSE : returned != FALSE;
   std::string line = RpcLine(step.first, ok,
                              request.result != NULL ? request.result : "",
                              request.result != NULL ? request.resultLen : 0);
   free(request.result);
   free(args);
   return line;
}

}  // namespace

std::string RunStep(const Step &step, PluginContext *ctx, const PluginRegistration *plugin)
{
   switch (step.kind) {
   case StepKind::Capabilities:
      return SendCapabilities(ctx, plugin);
   case StepKind::Option:
      return SendOption(step, ctx, plugin);
   case StepKind::Rpc:
      return SendRpc(step, plugin);
   }
   return std::string();
}

void ReleaseRegistrations(PluginRegistration *plugin)
{
   if (plugin->regs == NULL) {
      return;
   }
   for (guint i = 0; i < plugin->regs->len; i++) {
      AppRegistration &reg = Element<AppRegistration>(plugin->regs, i);
      if (reg.data != NULL) {
         g_array_free(reg.data, TRUE);
         reg.data = NULL;
      }
   }
   g_array_free(plugin->regs, TRUE);
   plugin->regs = NULL;
}
