/*
 * The user container's redirect command: parses the list of folders to move
 * into shares or to restore, performs each entry, replies to the host and,
 * when a folder moved, asks the user to log off from a detached thread that
 * holds the plug-in's module until it ends.
 * TUPlatformPostRedirection is declared in tesselUsability.h.
 */
#ifndef TESSELUSABILITY_REDIRECTCOMMAND_H
#define TESSELUSABILITY_REDIRECTCOMMAND_H

#include "platform/tesselPlatform.h"
#include "otHost/pluginApi.h"

#include <atomic>
#include <stdint.h>

/* The RPC command this handler is registered for. */
#define TU_REDIRECT_SHELL_COMMAND "tesselusability.redirectshell"

/* Shared by the main-loop thread and the prompt thread, and nothing else is. */
struct LogOffPromptState {
   std::atomic<int32_t> PromptCount{0};   /* prompts showing or being started */
   std::atomic<bool> UserCanceled{false}; /* set by Cancel, for the life of the process */
};

/* Arguments: entries "tag flag" (flag 0: restore) or "tag flag length" followed
 * by one separator byte and length bytes of share name. */
gboolean RedirectShellRpcCb(RpcRequest *request);

void DisplayMessageAndLogUserOff(bool redirected, bool restored);
HMODULE HoldOwnModule(void);
/* argument: the reference HoldOwnModule took, which the thread ends by freeing. */
unsigned WINAPI DisplayMessageAndLogUserOffThread(void *argument);

#ifdef TESSEL_TEST_HOOKS
/* Back to no prompt showing and never canceled. Test builds only. */
void TUTestResetLogOffPromptState(void);
#endif

#endif
