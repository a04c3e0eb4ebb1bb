/*
 * The plug-in's registry key under HKEY_CURRENT_USER: the remembered root,
 * the mapped drive letter and the shell folders' records all live below it.
 */
#ifndef TESSELUSABILITY_PLUGINKEY_H
#define TESSELUSABILITY_PLUGINKEY_H

#include "platform/tesselPlatform.h"

#define TU_PLUGIN_KEY "Software\\Ostrel, Inc.\\Ostrel Tools\\Tessel Usability"
#define TU_PLUGIN_KEY_W TU_W("Software\\Ostrel, Inc.\\Ostrel Tools\\Tessel Usability")

#endif
