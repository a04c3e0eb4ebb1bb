/*
 * Delivering steps to a loaded plug-in through the handlers it registered.
 */
#ifndef AGENTHOST_HOSTDISPATCH_H
#define AGENTHOST_HOSTDISPATCH_H

#include "hostCommandLine.h"

#include "otHost/pluginApi.h"

#include <string>

/* Runs one step and answers the line it prints (without a newline). */
std::string RunStep(const Step &step, PluginContext *ctx, const PluginRegistration *plugin);

/* Frees the registration arrays the host took from the plug-in. */
void ReleaseRegistrations(PluginRegistration *plugin);

#endif
