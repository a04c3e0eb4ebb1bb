/*
 * Delivering the command line's steps to a loaded plug-in, each answered by
 * the one line it prints.
 */
#ifndef AGENTHOST_HOSTSTEPS_H
#define AGENTHOST_HOSTSTEPS_H

#include "hostCommandLine.h"

#include "otHost/pluginApi.h"

#include <string>

/* Runs one step and answers the line it prints (without a newline). */
std::string RunStep(const Step &step, PluginContext *ctx, const PluginRegistration *plugin);

#endif
