/*
 * The plug-in frame: the entry point and the host callbacks it registers.
 */
#ifndef TESSELUSABILITY_PLUGIN_H
#define TESSELUSABILITY_PLUGIN_H

#include "otHost/pluginApi.h"

#define TU_LOG_DOMAIN "tesselUsability"

OT_PLUGIN_EXPORT PluginRegistration *ToolsOnLoad(PluginContext *ctx);

GArray *ServiceCapabilitiesCb(void *source, PluginContext *ctx, gboolean set, void *clientData);
GArray *UserCapabilitiesCb(void *source, PluginContext *ctx, gboolean set, void *clientData);
gboolean ServiceSetOptionCb(void *source, PluginContext *ctx, const char *option, const char *value,
                            void *clientData);
gboolean UserSetOptionCb(void *source, PluginContext *ctx, const char *option, const char *value,
                         void *clientData);
gboolean InitLibraryIdleCb(gpointer data);
void ShutdownCb(void *source, PluginContext *ctx, void *clientData);

#endif
