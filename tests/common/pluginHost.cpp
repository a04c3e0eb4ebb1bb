#include "windowsFacts.h"
#include "pluginHost.h"

#include "hostDispatch/hostDispatch.h"

#include "tesselUsability/redirectCommand.h"
#include "tesselUsability/shellFolders.h"
#include "tesselUsabilityPlugin.h"
#include "win32StandIn/standIn.h"

#include <glib.h>


namespace {

/* Any non-null pointer: the plug-in only tests that a channel exists. */
int rpcChannelStandIn;

}  // namespace

bool PluginHost::load(const char *container)
{
   unload();
   container_ = container;
   context_ = {};
   context_.containerName = container_.c_str();
   context_.rpcChannel = &rpcChannelStandIn;
   /* A real host loads the plug-in once per process; the library state it
    * sets up at idle time is emptied so each load starts as a new process. */
   TUTestResetShellFolders();
   /* As the agent runs each container: the service one as LocalSystem. */
   standin::setCurrentUserHive(container_ == OT_CONTAINER_SERVICE ? standin::Container::service
                                                                 : standin::Container::user);
   registration_ = ToolsOnLoad(&context_);
   while (g_main_context_iteration(NULL, FALSE)) {
   }
   return registration_ != nullptr;
}

void PluginHost::unload()
{
   if (registration_ == nullptr) {
      return;
   }
   hostdispatch::SendShutdown(&context_, registration_);
   hostdispatch::ReleaseRegistrations(registration_);
   registration_ = nullptr;
}

std::vector<unsigned> PluginHost::capabilities()
{
   return hostdispatch::SendCapabilities(&context_, registration_);
}

bool PluginHost::setOption(const char *name, const char *value)
{
   return hostdispatch::SendOption(&context_, registration_, name, value);
}

RpcReply PluginHost::redirectShell(const std::string &args)
{
   hostdispatch::RpcResult result =
      hostdispatch::SendRpc(registration_, winfacts::kRedirectCommand, args);
   RpcReply reply;
   reply.success = result.found && result.ok;
   reply.text = result.replied ? result.text : "(no reply)";
   return reply;
}
