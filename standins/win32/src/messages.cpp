/*
 * Each thread's message queue, for thread messages only (the stand-in has no
 * windows). A thread gets its queue when it first looks at it, as a Windows
 * thread does when it first calls user32, and only then can messages be
 * posted to it. An eventfd per queue is readable while the queue holds a
 * message, so a GLib main loop can wait for one.
 */
#include "callGate.h"
#include "win32StandIn/standIn.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>

namespace standin {
namespace {

struct Queue {
   std::deque<MSG> messages;
   bool arrived = false; /* posted since the thread last looked */
   int fd = -1;
};

struct Queues {
   std::mutex mutex;
   std::map<DWORD, Queue> byThread;
};

Queues &queues()
{
   static Queues *q = new Queues;
   return *q;
}

/* Drops the thread's queue when the thread ends. */
struct QueueOwner {
   DWORD thread = 0;
   ~QueueOwner()
   {
      if (thread == 0) {
         return;
      }
      Queues &q = queues();
      std::lock_guard<std::mutex> lock(q.mutex);
      auto it = q.byThread.find(thread);
      if (it != q.byThread.end()) {
         close(it->second.fd);
         q.byThread.erase(it);
      }
   }
};

thread_local QueueOwner owner;

/* The calling thread's queue, made on first use; q's lock must be held. */
Queue &ownQueue(Queues &q)
{
   DWORD self = GetCurrentThreadId();
   Queue &queue = q.byThread[self];
   if (queue.fd < 0) {
      queue.fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
      owner.thread = self;
   }
   return queue;
}

void signal(const Queue &queue)
{
   uint64_t one = 1;
   (void)!write(queue.fd, &one, sizeof one);
}

void drain(const Queue &queue)
{
   uint64_t count = 0;
   (void)!read(queue.fd, &count, sizeof count);
}

bool inRange(UINT message, UINT low, UINT high)
{
   return (low == 0 && high == 0) || (message >= low && message <= high);
}

}  // namespace
}  // namespace standin

using namespace standin;

extern "C" {

int StandInMessageQueueFd(void)
{
   Queues &q = queues();
   std::lock_guard<std::mutex> lock(q.mutex);
   return ownQueue(q).fd;
}

DWORD WINAPI GetQueueStatus(UINT flags)
{
   Queues &q = queues();
   std::lock_guard<std::mutex> lock(q.mutex);
   Queue &queue = ownQueue(q);
   DWORD now = queue.messages.empty() ? 0 : QS_POSTMESSAGE;
   DWORD arrived = queue.arrived ? QS_POSTMESSAGE : 0;
   queue.arrived = false;
   return ((arrived & flags) << 16) | (now & flags);
}

BOOL WINAPI PeekMessageW(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax,
                         UINT wRemoveMsg)
{
   Queues &q = queues();
   std::lock_guard<std::mutex> lock(q.mutex);
   Queue &queue = ownQueue(q);
   queue.arrived = false;
   /* Thread messages match a null window and the "thread messages only" one. */
   if (lpMsg == nullptr || (hWnd != nullptr && hWnd != reinterpret_cast<HWND>(-1))) {
      return FALSE;
   }
   for (auto it = queue.messages.begin(); it != queue.messages.end(); ++it) {
      if (!inRange(it->message, wMsgFilterMin, wMsgFilterMax)) {
         continue;
      }
      *lpMsg = *it;
      if ((wRemoveMsg & PM_REMOVE) != 0) {
         queue.messages.erase(it);
         if (queue.messages.empty()) {
            drain(queue);
         }
      }
      return TRUE;
   }
   return FALSE;
}

BOOL WINAPI TranslateMessage(const MSG *)
{
   return FALSE; /* only key messages are translated */
}

LRESULT WINAPI DispatchMessageW(const MSG *)
{
   return 0; /* a thread message has no window to go to */
}

BOOL WINAPI PostThreadMessageW(DWORD idThread, UINT Msg, WPARAM wParam, LPARAM lParam)
{
   Queues &q = queues();
   std::lock_guard<std::mutex> lock(q.mutex);
   auto it = q.byThread.find(idThread);
   if (it == q.byThread.end()) {
      SetLastError(ERROR_INVALID_THREAD_ID);
      return FALSE;
   }
   MSG msg = {};
   msg.message = Msg;
   msg.wParam = wParam;
   msg.lParam = lParam;
   it->second.messages.push_back(msg);
   it->second.arrived = true;
   signal(it->second);
   return TRUE;
}

}  // extern "C"
