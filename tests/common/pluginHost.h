/*
 * The plug-in as the agent host holds it: loaded in one container through
 * ToolsOnLoad, its idle initialisation run, and its operations reached only
 * through the callbacks it registered.
 */
#ifndef TESSEL_TESTS_PLUGINHOST_H
#define TESSEL_TESTS_PLUGINHOST_H

#include "otHost/pluginApi.h"

#include <string>
#include <vector>

/* What the host received for an RPC. */
struct RpcReply {
   bool success = false;
   std::string text;
};

class PluginHost {
public:
   PluginHost() = default;
   ~PluginHost() { unload(); }
   PluginHost(const PluginHost &) = delete;
   PluginHost &operator=(const PluginHost &) = delete;

   /* ToolsOnLoad in the container, then the main loop until the idle
    * initialisation has run; false when the plug-in refused to load. */
   bool load(const char *container);
   /* Releases what the host took over at load time. */
   void unload();
   bool loaded() const { return registration_ != nullptr; }

   /* The capability indices in the order the plug-in returned them. */
   std::vector<unsigned> capabilities();
   /* true when the plug-in handled the option. */
   bool setOption(const char *name, const char *value);
   /* The redirect command with args as its argument bytes. */
   RpcReply redirectShell(const std::string &args);

private:
   std::string container_;
   PluginContext context_ = {};
   PluginRegistration *registration_ = nullptr;
};

#endif
