/*
 * The plug-in frame: the entry point and the host callbacks it registers.
 */
#ifndef TESSELUSABILITY_PLUGIN_H
#define TESSELUSABILITY_PLUGIN_H

#include "otHost/pluginApi.h"

/* The plug-in's name: what it registers as, and the domain its texts are
 * translated in. Its log lines' domain is the build's G_LOG_DOMAIN. */
#define TU_PLUGIN_NAME "tesselUsability"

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
