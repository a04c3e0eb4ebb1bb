/*
 * The host's side of a loaded plug-in's registrations: finding the handlers
 * it registered for a signal or an RPC, delivering the capabilities signal,
 * an option and an RPC, and giving the arrays back. The agent host, the test
 * host, the frame tests and the benchmark driver all deliver through this.
 */
#ifndef HOSTDISPATCH_HOSTDISPATCH_H
#define HOSTDISPATCH_HOSTDISPATCH_H

#include "otHost/pluginApi.h"

#include <string>
#include <vector>

namespace hostdispatch {

/* The handlers registered for signal, in registration order. */
std::vector<const SignalHandler *> SignalHandlers(const PluginRegistration *plugin,
                                                  const char *signal);

/* The handler registered for the RPC command, or null. */
const RpcHandler *FindRpcHandler(const PluginRegistration *plugin, const char *command);

/* Every capabilities handler in turn; each returned array's indices in order.
 * The arrays are the host's and are freed here. */
std::vector<unsigned> SendCapabilities(PluginContext *ctx, const PluginRegistration *plugin);

/* Every option handler hears the option; true when one answered TRUE. */
bool SendOption(PluginContext *ctx, const PluginRegistration *plugin, const char *name,
                const char *value);

struct RpcResult {
   bool found = false;   /* a handler is registered for the command */
   bool ok = false;      /* the reply's result, or what the handler returned without one */
   bool replied = false; /* the handler set a reply */
   std::string text;     /* the reply text as set */
};

/* Delivers the command with args as its argument bytes, kept in a block of
 * exactly their size plus the terminator the host keeps after them, so a
 * handler that reads past what it was given is caught by the memory checkers. */
RpcResult SendRpc(const PluginRegistration *plugin, const char *command, const std::string &args);

/* Every shutdown handler hears that the host is stopping; before unloading. */
void SendShutdown(PluginContext *ctx, const PluginRegistration *plugin);

/* Frees the registration arrays the host took over at load time. */
void ReleaseRegistrations(PluginRegistration *plugin);

}  // namespace hostdispatch

#endif
