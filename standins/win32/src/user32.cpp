/*
 * The user-interface calls. A message box is answered from the machine's
 * "prompt/answer" fact and leaves its title, text and a count in machine.ini;
 * logging off is recorded as a fact too.
 */
#include "callGate.h"
#include "machineFacts.h"
#include "win32StandIn/standIn.h"

#include <glib.h>

#include <condition_variable>

namespace standin {
namespace {

struct Boxes {
   std::mutex mutex;
   std::condition_variable changed;
   bool hold = false;
   unsigned releases = 0; /* bumped by each release, so held boxes know to close */
   int showing = 0;
};

Boxes &boxes()
{
   static Boxes *b = new Boxes;
   return *b;
}

/* The button the answer presses in a box of the given buttons; 0 when it has
 * no such button. A box with only OK closes with OK whatever the user does. */
int buttonFor(const std::string &answer, UINT type)
{
   UINT buttons = type & 0xF;
   if (buttons == MB_OK) {
      return answer == "ok" || answer == "cancel" ? IDOK : 0;
   }
   if (buttons == MB_YESNO) {
      return answer == "yes" || answer == "ok"      ? IDYES
             : answer == "no" || answer == "cancel" ? IDNO
                                                    : 0;
   }
   return answer == "ok" ? IDOK : answer == "cancel" ? IDCANCEL : 0;
}

std::string recordBox(LPCWSTR text, LPCWSTR caption)
{
   std::lock_guard<std::recursive_mutex> lock(detail::machineMutex());
   setFact("prompt", "shown", detail::nextCount(fact("prompt", "shown")));
   /* Windows titles a box without a caption "Error". */
   setFact("prompt", "title", caption != nullptr ? detail::toUtf8(caption) : "Error");
   setFact("prompt", "text", detail::toUtf8(text));
   return fact("prompt", "answer");
}

void waitWhileHeld()
{
   Boxes &b = boxes();
   std::unique_lock<std::mutex> lock(b.mutex);
   b.showing++;
   b.changed.notify_all();
   unsigned releases = b.releases;
   b.changed.wait(lock, [&b, releases] { return !b.hold || b.releases != releases; });
   b.showing--;
   b.changed.notify_all();
}

}  // namespace

void holdMessageBoxes(bool hold)
{
   Boxes &b = boxes();
   std::lock_guard<std::mutex> lock(b.mutex);
   b.hold = hold;
   b.changed.notify_all();
}

void releaseMessageBoxes()
{
   Boxes &b = boxes();
   std::lock_guard<std::mutex> lock(b.mutex);
   b.releases++;
   b.changed.notify_all();
}

int messageBoxesShowing()
{
   Boxes &b = boxes();
   std::lock_guard<std::mutex> lock(b.mutex);
   return b.showing;
}

}  // namespace standin

using namespace standin;

extern "C" {

int WINAPI MessageBoxW(HWND, LPCWSTR lpText, LPCWSTR lpCaption, UINT uType)
{
   STANDIN_FAULT_GATE("MessageBoxW", fault.zeroWithLastError(ERROR_NOT_ENOUGH_MEMORY));
   std::string answer = recordBox(lpText, lpCaption);
   waitWhileHeld();
   int button = buttonFor(answer, uType);
   if (button == 0) {
      SetLastError(ERROR_INVALID_PARAMETER);
   }
   return button;
}

BOOL WINAPI ExitWindowsEx(UINT, DWORD)
{
   STANDIN_FAULT_GATE("ExitWindowsEx", fault.zeroWithLastError(ERROR_ACCESS_DENIED));
   /* Logging off, shutting down and restarting all end the user's session. */
   setFact("session", "logged-off", "true");
   return TRUE;
}

DWORD WINAPI CharUpperBuffW(LPWSTR lpsz, DWORD cchLength)
{
   if (lpsz == nullptr) {
      return 0;
   }
   for (DWORD i = 0; i < cchLength; i++) {
      WCHAR unit = lpsz[i];
      if (unit >= 0xD800 && unit <= 0xDFFF) {
         continue; /* halves of a pair are left as they are */
      }
      gunichar upper = g_unichar_toupper(unit);
      if (upper <= 0xFFFF) {
         lpsz[i] = static_cast<WCHAR>(upper);
      }
   }
   return cchLength;
}

}  // extern "C"
