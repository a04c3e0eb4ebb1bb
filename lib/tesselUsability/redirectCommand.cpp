/*
 * The redirect command and the log-off prompt.
 */
#include "tesselUsability/redirectCommand.h"

#include "otHost/supportLib.h"
#include "scoped/scopedResource.h"
#include "tesselLog/operationLog.h"
#include "tesselUsability/shellFolders.h"
#include "tesselUsability/tesselUsability.h"

#include <glib.h>
#include <stdlib.h>
#include <string.h>

namespace {

const char kDelimiters[] = " ";

LogOffPromptState logOffPrompt;

bool IsControlByte(unsigned char byte)
{
   return byte < 0x20 || byte == 0x7f;
}

/* The host's bytes as they may go into one log line: a control byte shows as
 * \xHH, so a newline in the arguments cannot start a forged line of its own;
 * every other byte is kept as sent. Bytes that need nothing (the usual case)
 * and are terminated right after are logged as they lie, without a copy. */
class LogSafeText {
public:
   LogSafeText(const char *bytes, size_t size)
   {
      if (bytes == NULL) {
         return;
      }
      size_t clean = 0;
      while (clean < size && !IsControlByte((unsigned char)bytes[clean])) {
         clean++;
      }
      if (clean == size && bytes[size] == '\0') {
         text_ = bytes;
         return;
      }
      escaped_ = g_string_sized_new(size + 8);
      g_string_append_len(escaped_, bytes, (gssize)clean);
      for (size_t i = clean; i < size; i++) {
         unsigned char byte = (unsigned char)bytes[i];
         if (IsControlByte(byte)) {
            g_string_append_printf(escaped_, "\\x%02x", byte);
         } else {
            g_string_append_c(escaped_, (gchar)byte);
         }
      }
      text_ = escaped_->str;
   }
   explicit LogSafeText(const char *text) : LogSafeText(text, strlen(text)) {}
   ~LogSafeText()
   {
      if (escaped_ != NULL) {
         g_string_free(escaped_, TRUE);
      }
   }
   LogSafeText(const LogSafeText &) = delete;
   LogSafeText &operator=(const LogSafeText &) = delete;

   const char *get() const { return text_; }

private:
   const char *text_ = "";
   GString *escaped_ = NULL;
};

/* Reads an entry's share name: its length, one separator byte, then that many
 * bytes, which may hold spaces. Answers the reply text of a malformed entry,
 * or null with the name in share, its byte count in length and index just
 * past its last byte. */
const char *ReadShareName(const RpcRequest *request, unsigned int *index, ScopedBuffer<char> &share,
                          uint32_t *length)
{
   /* The end is computed in 64 bits, so a length near 2^32 cannot wrap back
    * inside the arguments. */
   if (!StrUtil_GetNextUintToken(length, index, request->args, kDelimiters) ||
       (uint64_t)*index + 1 + (uint64_t)*length > (uint64_t)request->argsSize) {
      return "Invalid arguments. Expected bytes for tesselShare.";
   }

   char *name = static_cast<char *>(malloc((size_t)*length + 1));
   if (name == NULL) {
      return "Failed to allocate space for tesselShare.";
   }
   memcpy(name, request->args + *index + 1, *length);
   name[*length] = '\0';
   share.reset(name);
   *index += *length + 1;
   return NULL;
}

/* The tokens stop at the first zero byte, so whatever lies between it and the
 * end of the arguments was never read. Only zero bytes may trail the last
 * entry (some channels count the terminator in the size, and more than one
 * does no harm); anything else there is an entry the command would skip. */
bool ReadToTheEnd(const RpcRequest *request, unsigned int index)
{
   if (request->args == NULL) {
      return true;
   }
   size_t at = index;
   while (at < request->argsSize && request->args[at] == ' ') {
      at++;
   }
   for (; at < request->argsSize; at++) {
      if (request->args[at] != '\0') {
         return false;
      }
   }
   return true;
}

/* The command's debug lines that show the host's bytes. The escaping is the
 * log line's own work, done here with it; kept out of line so the
 * benchmark can tell the parser's cost from its log lines'. */
[[gnu::noinline]] void LogCommandCall(const RpcRequest *request)
{
   g_log(G_LOG_DOMAIN, G_LOG_LEVEL_DEBUG, "rpc call: %s, args = %s", request->name,
         LogSafeText(request->args, request->argsSize).get());
}

[[gnu::noinline]] void LogCommandRedirectFailure(const char *tag, const char *share,
                                                 uint32_t length)
{
   g_log(G_LOG_DOMAIN, G_LOG_LEVEL_DEBUG,
         "Could not redirect windows shell folder for tag %s to tessel share: %s\n",
         LogSafeText(tag).get(), LogSafeText(share, length).get());
}

[[gnu::noinline]] void LogCommandRestoreFailure(const char *tag)
{
   g_log(G_LOG_DOMAIN, G_LOG_LEVEL_DEBUG,
         "Could not redirect windows shell folder for tag %s to backed up value.\n",
         LogSafeText(tag).get());
}

/* Whether the entry moved its folder; a failed entry is logged. */
bool RedirectFolder(const char *tag, const char *share, uint32_t length)
{
   /* A name holding a zero byte would be cut there, and reach the folder of
    * another name: such an entry fails before anything is looked at. */
   bool changed = false;
   if (memchr(share, '\0', length) != NULL ||
       !TUPlatformRedirectShellToTessel(tag, share, &changed)) {
      LogCommandRedirectFailure(tag, share, length);
      return false;
   }
   return changed;
}

bool RestoreFolder(const char *tag)
{
   bool changed = false;
   if (!TUPlatformRestoreShell(tag, &changed)) {
      LogCommandRestoreFailure(tag);
      return false;
   }
   return changed;
}

}  // namespace

gboolean RedirectShellRpcCb(RpcRequest *request)
{
   LogCommandCall(request);

   if (!TUPlatformCanRedirectShell()) {
      g_log(G_LOG_DOMAIN, G_LOG_LEVEL_DEBUG,
            "Not redirecting shell folders because folder redirection is disabled for this "
            "user account.\n");
      return RpcChannel_SetRetVals(request, "", TRUE);
   }

   unsigned int index = 0;
   bool redirected = false;
   bool restored = false;
   for (;;) {
      ScopedBuffer<char> tag(StrUtil_GetNextToken(&index, request->args, kDelimiters));
      /* A malformed entry ends the command; earlier entries stay done and no
       * prompt is shown. Bytes past a zero byte that the tokens never reached
       * count as an entry without its flag. */
      if (!tag && ReadToTheEnd(request, index)) {
         break;
      }
      uint32_t flag = 0;
      if (!tag || !StrUtil_GetNextUintToken(&flag, &index, request->args, kDelimiters)) {
         return RpcChannel_SetRetVals(request, "Invalid arguments. Expected enable / disable flag.",
                                      FALSE);
      }

      if (flag != 0) {
         ScopedBuffer<char> share;
         uint32_t length = 0;
         const char *malformed = ReadShareName(request, &index, share, &length);
         if (malformed != NULL) {
            return RpcChannel_SetRetVals(request, malformed, FALSE);
         }
         redirected = RedirectFolder(tag.get(), share.get(), length) || redirected;
      } else {
         restored = RestoreFolder(tag.get()) || restored;
      }
   }

   TUPlatformPostRedirection(redirected, restored);
   return RpcChannel_SetRetVals(request, "", TRUE);
}

bool TUPlatformPostRedirection(bool redirected, bool restored)
{
   DisplayMessageAndLogUserOff(redirected, restored);
   return true;
}

void DisplayMessageAndLogUserOff(bool redirected, bool restored)
{
   TU_LOG_OPERATION();
   if (!redirected && !restored) {
      return;
   }
   if (logOffPrompt.PromptCount.load() >= 1) {
      return;
   }
   if (logOffPrompt.UserCanceled.load()) {
      TU_DEBUG("user already canceled log off dialog once in this session.\n");
      return;
   }

   /* Counted before the thread exists, so the thread's own decrement can
    * never run first. */
   logOffPrompt.PromptCount.fetch_add(1);
   HMODULE self = HoldOwnModule();
   if (self == NULL) {
      logOffPrompt.PromptCount.fetch_sub(1);
      return;
   }
   uintptr_t thread = _beginthreadex(NULL, 0, DisplayMessageAndLogUserOffThread, self, 0, NULL);
   if (thread == 0) {
      TU_DEBUG("Failed to spawn log off thread\n");
      FreeLibrary(self);
      logOffPrompt.PromptCount.fetch_sub(1);
      return;
   }
   CloseHandle(reinterpret_cast<HANDLE>(thread));
}

/* A reference to the module this code is in, or null. The prompt thread holds
 * it: a host that unloads the plug-in while the prompt shows leaves the code
 * the thread returns into mapped until the thread has ended. */
HMODULE HoldOwnModule(void)
{
   TU_LOG_OPERATION();
   HMODULE self = NULL;
   if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                           reinterpret_cast<LPCWSTR>(&logOffPrompt), &self)) {
      TU_DEBUG("Failed to hold the plug-in for the log off thread: %u\n",
               (unsigned int)GetLastError());
      return NULL;
   }
   return self;
}

unsigned WINAPI DisplayMessageAndLogUserOffThread(void *argument)
{
   TU_LOG_OPERATION();
   HMODULE self = static_cast<HMODULE>(argument);
   int answer = MessageBoxW(NULL, TUGetLogOffMessage(), TUGetLogOffTitle(),
                            MB_OKCANCEL | MB_ICONINFORMATION | MB_SYSTEMMODAL);
   if (answer == IDOK) {
      if (!ExitWindowsEx(EWX_LOGOFF, 0)) {
         TU_DEBUG("Could not log the user off.\n");
      }
   } else if (answer == IDCANCEL) {
      TU_DEBUG("User canceled log off.\n");
      logOffPrompt.UserCanceled.store(true);
   }
   logOffPrompt.PromptCount.fetch_sub(1);
   /* Nothing of the plug-in runs after the release: it may unload it. */
   FreeLibraryAndExitThread(self, 0);
}

#ifdef TESSEL_TEST_HOOKS
void TUTestResetLogOffPromptState(void)
{
   logOffPrompt.PromptCount.store(0);
   logOffPrompt.UserCanceled.store(false);
}
#endif
