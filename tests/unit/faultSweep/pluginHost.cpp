/*
 * Stands in for the host process of a plug-in: loads it through ToolsOnLoad, then drives it by
 * looking up callbacks in the registration it returned and calling them directly. The signal and
 * RPC calls read the registration kept by load, so before a load, or after unload, they give an
 * empty or failed result. The same context is passed to the load and to the signal handlers.
 */
#include "pluginHost.h"

#include "tesselUsability/redirectCommand.h"
#include "tesselUsability/shellFolders.h"
#include "tesselUsabilityPlugin.h"

#include <glib.h>

#include <stdlib.h>
#include <string.h>

namespace {

/* Any non-null pointer: the plug-in only tests that a channel exists. */
int rpcChannelStandIn;

}  // namespace

bool PluginHost::load(const char *container)
{
   unload();
   container_ = container;
   context_ = {};
   // This pointer borrows the buffer of container_, so container_ has to be set first and left
   // unchanged while the plug-in may read the context.
   context_.containerName = container_.c_str();
   context_.rpcChannel = &rpcChannelStandIn;
   /* A real host loads the plug-in once per process; the library state it
    * sets up at idle time is emptied so each load starts as a new process. */
   TUTestResetShellFolders();
   registration_ = ToolsOnLoad(&context_);
   // Runs the sources that are already due, idle ones included, without blocking, so work the
   // plug-in queued during loading is done before the caller goes on.
   while (g_main_context_iteration(NULL, FALSE)) {
   }
   return registration_ != nullptr;
}

void PluginHost::unload()
{
   if (registration_ == nullptr) {
      return;
   }
   // The inner data arrays go first, since they can be reached only through regs. The registration
   // struct itself is not freed, only detached from its arrays.
   GArray *regs = registration_->regs;
   for (guint i = 0; regs != nullptr && i < regs->len; i++) {
      g_array_free(g_array_index(regs, AppRegistration, i).data, TRUE);
   }
   if (regs != nullptr) {
      g_array_free(regs, TRUE);
   }
   registration_->regs = nullptr;
   registration_ = nullptr;
}

void *PluginHost::signalCallback(const char *signal) const
{
   if (registration_ == nullptr) {
      return nullptr;
   }
   GArray *regs = registration_->regs;
   for (guint i = 0; i < regs->len; i++) {
      const AppRegistration &reg = g_array_index(regs, AppRegistration, i);
      if (reg.type != APP_REGISTRATION_SIGNALS) {
         continue;
      }
      for (guint j = 0; j < reg.data->len; j++) {
         const SignalHandler &handler = g_array_index(reg.data, SignalHandler, j);
         if (strcmp(handler.signame, signal) == 0) {
            return handler.callback;
         }
      }
   }
   return nullptr;
}

std::vector<unsigned> PluginHost::capabilities()
{
   std::vector<unsigned> indices;
   auto callback = reinterpret_cast<CapabilitiesSignalCb>(signalCallback(OT_SIG_CAPABILITIES));
   if (callback == nullptr) {
      return indices;
   }
   GArray *caps = callback(nullptr, &context_, TRUE, nullptr);
   if (caps == nullptr) {
      return indices;
   }
   for (guint i = 0; i < caps->len; i++) {
      indices.push_back(g_array_index(caps, Capability, i).index);
   }
   // The handler hands over ownership of the array, so it is freed once the indices are copied
   // out.
   g_array_free(caps, TRUE);
   return indices;
}

bool PluginHost::setOption(const char *name, const char *value)
{
   auto callback = reinterpret_cast<SetOptionSignalCb>(signalCallback(OT_SIG_SET_OPTION));
   return callback != nullptr && callback(nullptr, &context_, name, value, nullptr);
}

RpcReply PluginHost::redirectShell(const std::string &args)
{
   RpcReply reply;
   if (registration_ == nullptr) {
      return reply;
   }
   RpcCallback callback = nullptr;
   GArray *regs = registration_->regs;
   for (guint i = 0; i < regs->len && callback == nullptr; i++) {
      const AppRegistration &reg = g_array_index(regs, AppRegistration, i);
      if (reg.type != APP_REGISTRATION_RPC) {
         continue;
      }
      for (guint j = 0; j < reg.data->len; j++) {
         const RpcHandler &handler = g_array_index(reg.data, RpcHandler, j);
         if (strcmp(handler.name, TU_REDIRECT_SHELL_COMMAND) == 0) {
            callback = handler.callback;
         }
      }
   }
   if (callback == nullptr) {
      return reply;
   }

   /* The host keeps a terminator after the argument bytes. */
   std::string bytes = args;
   RpcRequest request = {};
   request.name = TU_REDIRECT_SHELL_COMMAND;
   request.args = bytes.c_str();
   // The size leaves out the terminator: "abc" is passed as 3, with a zero byte following.
   request.argsSize = bytes.size();
   callback(&request);
   reply.success = request.success != FALSE;
   reply.text = request.result != nullptr ? request.result : "(no reply)";
   // The reply text was copied above, so the malloc-style result can be released; free accepts
   // null when there was no result.
   free(request.result);
   return reply;
}
