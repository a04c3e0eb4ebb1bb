/*
 * The plug-in frame: decides whether the plug-in loads and in which container,
 * initialises COM for the host thread (and pumps its messages when it made the
 * apartment), registers the container's handlers, answers the capabilities
 * signal, turns option changes into operations, and at shutdown leaves nothing
 * of its own on the host's main loop.
 */
#include "tesselUsabilityPlugin.h"

#include "otHost/supportLib.h"
#include "platform/tesselPlatform.h"
#include "secondGlib.h"
#include "tesselLog/operationLog.h"
#include "tesselUsability/desktopLink.h"
#include "tesselUsability/redirectCommand.h"
#include "tesselUsability/rootDriveLetter.h"
#include "tesselUsability/tesselUsability.h"
#include "windowMessages.h"

#include <string.h>

#define LINK_OPTION "linkRootTesselShare"
#define MAP_OPTION "mapRootTesselShare"

#define LOGOFF_MESSAGE_ID                                                                          \
  "@&!*@*@(redirect.logout.message)Ostrel Tools has modified settings to enable sharing data "     \
  "with the host. You must log off to apply these settings. Press OK to log off now. Press "       \
  "Cancel to log off later."
#define LOGOFF_TITLE_ID "@&!*@*@(redirect.logout.title)Ostrel Tools"
#define SHARED_FOLDERS_NAME_ID "@&!*@*@(sharedfolders.name)Ostrel Shared Folders"

static const Capability ServiceCapabilities[] = {
   {CAP_NEW, NULL, 12, 1},
};
static const Capability UserBaseCapabilities[] = {
   {CAP_NEW, NULL, 13, 1},
};
/* Offered only while folder redirection is possible for this user. */
static const Capability UserFolderCapabilities[] = {
   {CAP_NEW, NULL, 8, 1},  {CAP_NEW, NULL, 9, 1},  {CAP_NEW, NULL, 10, 1},
   {CAP_NEW, NULL, 11, 1}, {CAP_NEW, NULL, 29, 1},
};
/* Offered with the folder capabilities from Windows Vista on. */
static const Capability UserVistaCapabilities[] = {
   {CAP_NEW, NULL, 28, 1},
};

enum Container { CONTAINER_NONE, CONTAINER_SERVICE, CONTAINER_USER };

/* Exact names only: the comparison includes the terminator, so "otsvc2" is refused. */
static Container ContainerFromName(const char *name)
{
   if (name == NULL) {
      return CONTAINER_NONE;
   }
   if (strncmp(name, OT_CONTAINER_SERVICE, sizeof OT_CONTAINER_SERVICE) == 0) {
      return CONTAINER_SERVICE;
   }
   if (strncmp(name, OT_CONTAINER_USER, sizeof OT_CONTAINER_USER) == 0) {
      return CONTAINER_USER;
   }
   return CONTAINER_NONE;
}

static bool EnsureComInitialized(PluginContext *ctx)
{
   if (ctx->comInitialized != 0) {
      return true;
   }
   HRESULT hr = CoInitializeEx(NULL, COINIT_APARTMENTTHREADED);
   ctx->comInitialized = SUCCEEDED(hr) ? 1 : 0;
   /* S_FALSE: the thread was an apartment already, someone else's to pump. */
   if (hr == S_OK) {
      AttachWindowMessageSource();
   }
   if (ctx->comInitialized == 0) {
      g_log(ctx->containerName, G_LOG_LEVEL_WARNING, "COM initialization failed(0x%x)\n",
            (unsigned int)hr);
      g_log(G_LOG_DOMAIN, G_LOG_LEVEL_WARNING,
            "Cannot initialize COM, TESSEL remapping won't be available.\n");
      return false;
   }
   return true;
}

/* The frame's state for the process, written only by a load that succeeds:
 * the registration the host is handed (the host owns its arrays from then
 * on, so a later load that fails leaves them alone), and whether the user
 * container runs with the elevated half of a split token, whose logon
 * session has drive letters of its own. */
struct FrameState {
   PluginRegistration registration = {TU_PLUGIN_NAME, NULL, NULL, NULL};
   bool userTokenElevated = false;
};

static FrameState frame;

static bool TokenIsElevatedHalf(void)
{
   HANDLE token = NULL;
   if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
      return false;
   }
   TOKEN_ELEVATION_TYPE type = TokenElevationTypeDefault;
   DWORD size = 0;
   /* Windows before Vista has no elevation and refuses the query. */
   BOOL known = GetTokenInformation(token, TokenElevationType, &type, sizeof type, &size);
   CloseHandle(token);
   return known && type == TokenElevationTypeFull;
}

static void AppendRegistration(GArray *regs, AppRegistrationType type, GArray *list)
{
   AppRegistration entry = {type, list};
   g_array_insert_vals(regs, regs->len, &entry, 1);
}

static void RegisterServiceHandlers(GArray *regs)
{
   SignalHandler signals[] = {
      {OT_SIG_CAPABILITIES, reinterpret_cast<void *>(ServiceCapabilitiesCb), NULL},
      {OT_SIG_SET_OPTION, reinterpret_cast<void *>(ServiceSetOptionCb), NULL},
      {OT_SIG_SHUTDOWN, reinterpret_cast<void *>(ShutdownCb), NULL},
   };
   AppendRegistration(regs, APP_REGISTRATION_SIGNALS,
                      OTTools_WrapArray(signals, sizeof signals[0], G_N_ELEMENTS(signals)));
}

static void RegisterUserHandlers(GArray *regs)
{
   RpcHandler rpcs[] = {
      {"tesselusability.redirectshell", RedirectShellRpcCb, NULL, NULL, NULL, NULL},
   };
   SignalHandler signals[] = {
      {OT_SIG_CAPABILITIES, reinterpret_cast<void *>(UserCapabilitiesCb), NULL},
      {OT_SIG_SET_OPTION, reinterpret_cast<void *>(UserSetOptionCb), NULL},
      {OT_SIG_SHUTDOWN, reinterpret_cast<void *>(ShutdownCb), NULL},
   };
   AppendRegistration(regs, APP_REGISTRATION_RPC,
                      OTTools_WrapArray(rpcs, sizeof rpcs[0], G_N_ELEMENTS(rpcs)));
   AppendRegistration(regs, APP_REGISTRATION_SIGNALS,
                      OTTools_WrapArray(signals, sizeof signals[0], G_N_ELEMENTS(signals)));
}

/* The container's handlers in a new registrations array, nothing of which
 * exists before every check has passed. */
static GArray *SetUpContainer(PluginContext *ctx)
{
   Container container = ContainerFromName(ctx->containerName);
   if (container == CONTAINER_NONE) {
      return NULL;
   }
   if (!EnsureComInitialized(ctx)) {
      return NULL;
   }
   GArray *regs = g_array_new(FALSE, TRUE, sizeof(AppRegistration));
   if (container == CONTAINER_SERVICE) {
      RegisterServiceHandlers(regs);
   } else {
      RegisterUserHandlers(regs);
      frame.userTokenElevated = TokenIsElevatedHalf();
   }
   return regs;
}

/* A load that does not go ahead makes nothing, and frees nothing an earlier
 * load handed the host. */
PluginRegistration *ToolsOnLoad(PluginContext *ctx)
{
   TU_LOG_OPERATION();
   uint32_t version = 0;
   int type = 0;
   /* A check that cannot answer does not stop the load. */
   if (OtCheck_GetVersion(&version, &type) && type == OTCHECK_TYPE_OTHER) {
      TU_G_LOG(G_LOG_LEVEL_DEBUG, "Not loading the tesselUsability plugin because the VM is not "
                                  "running in a hosted product.\n");
      return NULL;
   }
   if (ctx->rpcChannel == NULL) {
      return NULL;
   }
   if (TUFrameSecondGlibLoaded()) {
      return NULL;
   }

   GArray *regs = SetUpContainer(ctx);
   if (regs == NULL) {
      return NULL;
   }
   frame.registration.regs = regs;
   g_idle_add_full(G_PRIORITY_HIGH, InitLibraryIdleCb, NULL, NULL);
   return &frame.registration;
}

gboolean InitLibraryIdleCb(gpointer data)
{
   (void)data;
   const char *message = OTTools_GetString(TU_PLUGIN_NAME, LOGOFF_MESSAGE_ID);
   const char *title = OTTools_GetString(TU_PLUGIN_NAME, LOGOFF_TITLE_ID);
   if (!TUPlatformInit(message, title)) {
      g_log(G_LOG_DOMAIN, G_LOG_LEVEL_WARNING, "Failed to initialize TesselUsability library.");
   }
   return FALSE;
}

void ShutdownCb(void *source, PluginContext *ctx, void *clientData)
{
   (void)source, (void)ctx, (void)clientData;
   DestroyWindowMessageSource();
}

GArray *ServiceCapabilitiesCb(void *source, PluginContext *ctx, gboolean set, void *clientData)
{
   (void)source, (void)ctx, (void)set, (void)clientData;
   return OTTools_WrapArray(ServiceCapabilities, sizeof(Capability),
                            G_N_ELEMENTS(ServiceCapabilities));
}

GArray *UserCapabilitiesCb(void *source, PluginContext *ctx, gboolean set, void *clientData)
{
   (void)source, (void)ctx, (void)set, (void)clientData;
   GArray *caps = OTTools_WrapArray(UserBaseCapabilities, sizeof(Capability),
                                    G_N_ELEMENTS(UserBaseCapabilities));
   if (!TUPlatformCanRedirectShell()) {
      return caps;
   }
   g_array_insert_vals(caps, caps->len, UserFolderCapabilities,
                       G_N_ELEMENTS(UserFolderCapabilities));
   if (Hostinfo_GetOSType() < HOSTINFO_OS_VISTA) {
      return caps;
   }
   g_array_insert_vals(caps, caps->len, UserVistaCapabilities, G_N_ELEMENTS(UserVistaCapabilities));
   return caps;
}

static const char *SharedFoldersName(void)
{
   return OTTools_GetString(TU_PLUGIN_NAME, SHARED_FOLDERS_NAME_ID);
}

gboolean ServiceSetOptionCb(void *source, PluginContext *ctx, const char *option, const char *value,
                            void *clientData)
{
   (void)source, (void)ctx, (void)clientData;
   if (option == NULL || value == NULL || strcmp(option, LINK_OPTION) != 0) {
      return FALSE;
   }
   if (strcmp(value, "1") == 0) {
      return TUPlatformLinkRootShare(SharedFoldersName());
   }
   if (strcmp(value, "0") == 0) {
      return TUPlatformUnlinkRootShare(SharedFoldersName());
   }
   return FALSE;
}

gboolean UserSetOptionCb(void *source, PluginContext *ctx, const char *option, const char *value,
                         void *clientData)
{
   TU_LOG_OPERATION();
   (void)source, (void)ctx, (void)clientData;
   if (option == NULL || value == NULL || strcmp(option, MAP_OPTION) != 0) {
      return FALSE;
   }
   if (strcmp(value, "1") == 0) {
      if (frame.userTokenElevated) {
         TU_G_LOG(G_LOG_LEVEL_WARNING,
                  "The user container's token is elevated: the drive letter will not be visible "
                  "to Explorer unless linked connections are enabled.\n");
      }
      return TUPlatformMapRootShare();
   }
   if (strcmp(value, "0") == 0) {
      return TUPlatformUnmapRootShare();
   }
   /* The option is ours; a value we do not know asks for nothing. */
   return TRUE;
}
