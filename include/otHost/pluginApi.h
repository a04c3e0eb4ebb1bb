/*
 * What a plug-in sees of the agent host: the records exchanged at load time and
 * the framework calls of the host's support library. The host owns the context;
 * the plug-in owns its static registration record, whose arrays pass to the host
 * once ToolsOnLoad returns it.
 */
#ifndef OTHOST_PLUGINAPI_H
#define OTHOST_PLUGINAPI_H

#include <glib.h>
#include <stddef.h>
#include <stdint.h>

#ifdef _WIN32
#  define OT_PLUGIN_EXPORT extern "C" __declspec(dllexport)
#else
#  define OT_PLUGIN_EXPORT extern "C" __attribute__((visibility("default")))
#endif

/* Containers the host loads a plug-in in. */
#define OT_CONTAINER_SERVICE "otsvc"
#define OT_CONTAINER_USER "otusr"

/* Signals the host delivers. */
#define OT_SIG_CAPABILITIES "tcs_capabilities"
#define OT_SIG_SET_OPTION "tcs_set_option"
/* Once, on the main-loop thread, before the host stops its main loop and
 * unloads the plug-in; nothing of the plug-in may run after it returns but
 * threads that hold its module. */
#define OT_SIG_SHUTDOWN "tcs_shutdown"

struct PluginContext {
   const char *containerName; /* UTF-8, "otsvc" or "otusr" */
   void *rpcChannel;          /* null when the host has no channel to the hypervisor */
   int32_t comInitialized;    /* non-zero once COM is initialised on the host thread */
   GMainLoop *mainLoop;       /* the host's main loop */
};

enum AppRegistrationType : uint32_t {
   APP_REGISTRATION_RPC = 1,
   APP_REGISTRATION_SIGNALS = 2,
};

struct AppRegistration {
   uint32_t type; /* AppRegistrationType */
   GArray *data;  /* made by OTTools_WrapArray */
};

struct SignalHandler {
   const char *signame;
   void *callback; /* one of the signal callback types below */
   void *clientData;
};

struct RpcRequest {
   const char *name; /* command name */
   const char *args; /* argument bytes, followed by a terminator */
   size_t argsSize;  /* argument size in bytes, without the terminator */
   char *result;     /* reply text as set by RpcChannel_SetRetVals */
   size_t resultLen;
   gboolean success;
};

typedef gboolean (*RpcCallback)(RpcRequest *request);

struct RpcHandler {
   const char *name;
   RpcCallback callback;
   void *clientData;
   void *xdrIn;
   void *xdrOut;
   void *xdrInSize;
};

enum CapabilityKind : uint32_t {
   CAP_OLD = 1,
   CAP_NEW = 2,
};

struct Capability {
   uint32_t kind;    /* always CAP_NEW here */
   const char *name; /* always null here */
   uint32_t index;
   uint32_t value;
};

struct PluginRegistration {
   const char *name;
   GArray *regs; /* of AppRegistration */
   void *reserved1;
   void *reserved2;
};

/* The host reads these records by field order and width: on a 64-bit build
 * 16, 24, 48 and 24 bytes, on a 32-bit build their pointer-sized halves
 * (the capability keeps its three 32-bit fields). */
static_assert(sizeof(AppRegistration) == 2 * sizeof(void *), "AppRegistration size");
static_assert(sizeof(SignalHandler) == 3 * sizeof(void *), "SignalHandler size");
static_assert(sizeof(RpcHandler) == 6 * sizeof(void *), "RpcHandler size");
static_assert(sizeof(Capability) == (sizeof(void *) == 8 ? 24 : 16), "Capability size");

/* Signal callback shapes. "source" is the host's signal source; the capabilities
 * callback also gets whether the capabilities are being set or cleared. */
typedef GArray *(*CapabilitiesSignalCb)(void *source, PluginContext *ctx, gboolean set,
                                        void *clientData);
typedef gboolean (*SetOptionSignalCb)(void *source, PluginContext *ctx, const char *option,
                                      const char *value, void *clientData);
typedef void (*ShutdownSignalCb)(void *source, PluginContext *ctx, void *clientData);

typedef PluginRegistration *(*ToolsOnLoadFn)(PluginContext *ctx);

#define OT_PLUGIN_ENTRY "ToolsOnLoad"

extern "C" {

/* A new GArray holding copies of count elements of size bytes each. */
GArray *OTTools_WrapArray(const void *data, unsigned int size, unsigned int count);

/* Text for a message id "@&!*@*@(key)default": the translation of key in domain,
 * else the default text. Never freed by the caller. */
const char *OTTools_GetString(const char *domain, const char *msgId);

/* Sets the reply of an RPC; returns what the handler must return. */
gboolean RpcChannel_SetRetVals(RpcRequest *request, const char *text, gboolean success);

/* TRUE when the hypervisor check answered; then type 2 means the guest does not
 * run under a hosted product. */
gboolean OtCheck_GetVersion(uint32_t *version, int *type);
}

#define OTCHECK_TYPE_HOSTED 1
#define OTCHECK_TYPE_OTHER 2

#endif
