/*
 * Plays the host towards a plug-in by walking its registration arrays and calling the handlers
 * found there. Signals go to each matching handler in registration order, while an RPC goes to the
 * first match only. Lookups return pointers into the plug-in's own arrays, so nothing found may be
 * used once ReleaseRegistrations has freed them. That makes release the last step, after
 * SendShutdown, which itself still needs the arrays.
 */
#include "hostDispatch.h"

#include <glib.h>

#include <stdlib.h>
#include <string.h>

namespace hostdispatch {
namespace {

// GArray does not know its element type: T must be the type the array was built with, or the index
// lands at the wrong offset.
template <typename T>
const T &Element(const GArray *array, guint i)
{
   return g_array_index(array, T, i);
}

/* Calls visit(handler) for every handler of the registration lists of type. */
template <typename Handler, typename Visit>
void ForEachHandler(const PluginRegistration *plugin, unsigned type, Visit visit)
{
   // A plug-in without registrations simply has no handlers, so callers need no check of their
   // own.
   if (plugin == NULL || plugin->regs == NULL) {
      return;
   }
   for (guint i = 0; i < plugin->regs->len; i++) {
      const AppRegistration &reg = Element<AppRegistration>(plugin->regs, i);
      // Several entries may share a type; each is walked, not just the first.
      if (reg.type != type || reg.data == NULL) {
         continue;
      }
      for (guint j = 0; j < reg.data->len; j++) {
         visit(Element<Handler>(reg.data, j));
      }
   }
}

}  // namespace

std::vector<const SignalHandler *> SignalHandlers(const PluginRegistration *plugin,
                                                  const char *signal)
{
   std::vector<const SignalHandler *> found;
   ForEachHandler<SignalHandler>(plugin, APP_REGISTRATION_SIGNALS,
                                 [&](const SignalHandler &handler) {
                                    if (handler.signame != NULL && handler.callback != NULL &&
                                        strcmp(handler.signame, signal) == 0) {
                                       // The address stays good after the loop because handler
                                       // refers to the array element, not to a copy.
                                       found.push_back(&handler);
                                    }
                                 });
   return found;
}

const RpcHandler *FindRpcHandler(const PluginRegistration *plugin, const char *command)
{
   const RpcHandler *found = NULL;
   ForEachHandler<RpcHandler>(plugin, APP_REGISTRATION_RPC, [&](const RpcHandler &handler) {
      // ForEachHandler cannot be stopped early, so the NULL test is what keeps the first match
      // when a command is registered twice.
      if (found == NULL && handler.name != NULL && handler.callback != NULL &&
          strcmp(handler.name, command) == 0) {
         found = &handler;
      }
   });
   return found;
}

std::vector<unsigned> SendCapabilities(PluginContext *ctx, const PluginRegistration *plugin)
{
   std::vector<unsigned> indices;
   for (const SignalHandler *handler : SignalHandlers(plugin, OT_SIG_CAPABILITIES)) {
      auto callback = reinterpret_cast<CapabilitiesSignalCb>(handler->callback);
      GArray *caps = callback(NULL, ctx, TRUE, handler->clientData);
      // A handler may answer NULL for no capabilities; the others are still asked.
      if (caps == NULL) {
         continue;
      }
      for (guint i = 0; i < caps->len; i++) {
         // Copies the index out before the array is freed; an index reported by two handlers
         // appears twice.
         indices.push_back(Element<Capability>(caps, i).index);
      }
      g_array_free(caps, TRUE);
   }
   return indices;
}

bool SendOption(PluginContext *ctx, const PluginRegistration *plugin, const char *name,
                const char *value)
{
   bool handled = false;
   for (const SignalHandler *handler : SignalHandlers(plugin, OT_SIG_SET_OPTION)) {
      auto callback = reinterpret_cast<SetOptionSignalCb>(handler->callback);
      // No early exit here: a handler that accepts the option does not hide it from those after
      // it.
      if (callback(NULL, ctx, name, value, handler->clientData)) {
         handled = true;
      }
   }
   return handled;
}

RpcResult SendRpc(const PluginRegistration *plugin, const char *command, const std::string &args)
{
   RpcResult result;
   const RpcHandler *handler = FindRpcHandler(plugin, command);
   if (handler == NULL) {
      return result;
   }
   // Set before the allocation, so running out of memory still reports the command as found, with
   // ok and replied false.
   result.found = true;

   size_t size = args.size();
   char *bytes = static_cast<char *>(malloc(size + 1));
   if (bytes == NULL) {
      return result;
   }
   memcpy(bytes, args.data(), size);
   bytes[size] = '\0';

   RpcRequest request = {};
   request.name = command;
   request.args = bytes;
   request.argsSize = size;
   gboolean returned = handler->callback(&request);

   result.replied = request.result != NULL;
   // A reply's success flag outranks the return value: a handler that sets a result with success
   // FALSE and returns TRUE gives ok false.
   result.ok = result.replied ? request.success != FALSE : returned != FALSE;
   if (result.replied) {
      // Copied by length, so a reply may contain zero bytes and needs no terminator.
      result.text.assign(request.result, request.resultLen);
   }
   // The reply belongs to the host and is released with free, so a handler must allocate it with
   // malloc.
   free(request.result);
   free(bytes);
   return result;
}

void SendShutdown(PluginContext *ctx, const PluginRegistration *plugin)
{
   for (const SignalHandler *handler : SignalHandlers(plugin, OT_SIG_SHUTDOWN)) {
      reinterpret_cast<ShutdownSignalCb>(handler->callback)(NULL, ctx, handler->clientData);
   }
}

void ReleaseRegistrations(PluginRegistration *plugin)
{
   if (plugin == NULL || plugin->regs == NULL) {
      return;
   }
   // The inner handler arrays go first, since they are reachable only through the entries of regs.
   for (guint i = 0; i < plugin->regs->len; i++) {
      AppRegistration &reg = g_array_index(plugin->regs, AppRegistration, i);
      if (reg.data != NULL) {
         g_array_free(reg.data, TRUE);
         reg.data = NULL;
      }
   }
   g_array_free(plugin->regs, TRUE);
   // Clearing the pointer makes a second call return at once and lets later lookups find no
   // handlers.
   plugin->regs = NULL;
}

}  // namespace hostdispatch
