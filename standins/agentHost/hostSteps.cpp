/*
 * The lines the host prints for its steps; delivery itself is the shared
 * host dispatcher's.
 */
#include "hostSteps.h"

#include "hostPrintable.h"

#include "hostDispatch/hostDispatch.h"

namespace {

// Sends the capabilities step and lists the indexes that come back, parted by spaces: 3 and 7 give
// "capabilities: 3 7", none gives "capabilities:" alone.
std::string CapabilitiesLine(PluginContext *ctx, const PluginRegistration *plugin)
{
   std::string line = "capabilities:";
   for (unsigned index : hostdispatch::SendCapabilities(ctx, plugin)) {
      line += " " + std::to_string(index);
   }
   return line;
}

// The raw bytes go to the plug-in; Printable is applied just to what is shown, so a line break in
// a value cannot split the line.
std::string OptionLine(const Step &step, PluginContext *ctx, const PluginRegistration *plugin)
{
   bool handled = hostdispatch::SendOption(ctx, plugin, step.first.c_str(), step.second.c_str());
   return "option " + Printable(step.first) + "=" + Printable(step.second) +
          (handled ? ": handled" : ": not handled");
}

std::string RpcLine(const Step &step, const PluginRegistration *plugin)
{
   hostdispatch::RpcResult result = hostdispatch::SendRpc(plugin, step.first.c_str(), step.second);
   if (!result.found) {
      // Replaces the text when no command was found, so that the quotes in the line still hold a
      // reason.
      result.text = "Unknown command";
   }
   return "rpc " + Printable(step.first) + (result.ok ? ": ok \"" : ": failed \"") +
          Printable(result.text) + "\"";
}

}  // namespace

std::string RunStep(const Step &step, PluginContext *ctx, const PluginRegistration *plugin)
{
   switch (step.kind) {
   case StepKind::Capabilities:
      return CapabilitiesLine(ctx, plugin);
   case StepKind::Option:
      return OptionLine(step, ctx, plugin);
   case StepKind::Rpc:
      return RpcLine(step, plugin);
   }
   // Reached by a kind that no case takes; the answer is then empty.
   return std::string();
}
