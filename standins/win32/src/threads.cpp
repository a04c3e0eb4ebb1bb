/*
 * Threads of the runtime library. Every thread started is kept track of until
 * joined, so a host or test can wait for all of them before it looks at or
 * writes back the machine; closing a thread's handle only drops the handle.
 */
#include "callGate.h"
#include "kernelObjects.h"
#include "moduleSnapshot.h"
#include "win32StandIn/standIn.h"

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>

namespace standin {
namespace {

struct ThreadRecord {
   std::thread thread;
   unsigned id = 0;
   bool done = false;
};

struct ThreadTable {
   std::mutex mutex;
   std::condition_variable finished;
   std::vector<std::shared_ptr<ThreadRecord>> unjoined;
   std::map<HANDLE, std::shared_ptr<ThreadRecord>> handles;
   uintptr_t nextHandle = 0x10000;
   unsigned nextId = 1000;
   int running = 0;
};

ThreadTable &threads()
{
   static ThreadTable *t = new ThreadTable; /* threads may outlive main */
   return *t;
}

thread_local unsigned currentId = 0;

/* Where a thread of ours goes when it ends from inside a call; null on any
 * other thread. Nothing between the jump and this frame has destructors left
 * to run: a thread ends so only from a call that does not return. */
thread_local std::jmp_buf *exitJump = nullptr;

void runThread(std::shared_ptr<ThreadRecord> record, unsigned (*start)(void *), void *arg)
{
   currentId = record->id;
   std::jmp_buf exit;
   exitJump = &exit;
   if (setjmp(exit) == 0) {
      start(arg);
   }
   exitJump = nullptr;
   ThreadTable &t = threads();
   std::lock_guard<std::mutex> lock(t.mutex);
   record->done = true;
   t.running--;
   t.finished.notify_all();
}

}  // namespace

namespace detail {

void exitCurrentThread()
{
   if (exitJump == nullptr) {
      std::fputs("stand-in: a thread not started by _beginthreadex cannot exit from a call\n",
                 stderr);
      std::abort();
   }
   std::longjmp(*exitJump, 1);
}

}  // namespace detail

int runningThreads()
{
   ThreadTable &t = threads();
   std::lock_guard<std::mutex> lock(t.mutex);
   return t.running;
}

void joinThreads()
{
   ThreadTable &t = threads();
   /* Threads may start threads; join until none is left. */
   for (;;) {
      std::vector<std::shared_ptr<ThreadRecord>> batch;
      {
         std::lock_guard<std::mutex> lock(t.mutex);
         batch.swap(t.unjoined);
      }
      if (batch.empty()) {
         return;
      }
      for (const std::shared_ptr<ThreadRecord> &record : batch) {
         if (record->thread.get_id() == std::this_thread::get_id()) {
            continue;
         }
         record->thread.join();
      }
   }
}

}  // namespace standin

using namespace standin;

namespace {

/* How the C runtime fails to start a thread: errno, and the system's reason in
 * the last error. */
uintptr_t threadNotStarted(const detail::Fault &fault)
{
   errno = EAGAIN;
   return fault.zeroWithLastError(ERROR_NOT_ENOUGH_MEMORY);
}

}  // namespace

extern "C" {

uintptr_t _beginthreadex(void *, unsigned, unsigned (*start_address)(void *), void *arglist,
                         unsigned, unsigned *thrdaddr)
{
   STANDIN_FAULT_GATE("_beginthreadex", threadNotStarted(fault));
   if (start_address == nullptr) {
      errno = EINVAL;
      return 0;
   }
   ThreadTable &t = threads();
   std::lock_guard<std::mutex> lock(t.mutex);
   auto record = std::make_shared<ThreadRecord>();
   record->id = t.nextId++;
   try {
      record->thread = std::thread(runThread, record, start_address, arglist);
   } catch (const std::system_error &) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      errno = EAGAIN;
      return 0;
   }
   t.running++;
   t.unjoined.push_back(record);
   HANDLE handle = reinterpret_cast<HANDLE>(t.nextHandle);
   t.nextHandle += 4;
   t.handles[handle] = record;
   if (thrdaddr != nullptr) {
      *thrdaddr = record->id;
   }
   return reinterpret_cast<uintptr_t>(handle);
}

BOOL WINAPI CloseHandle(HANDLE hObject)
{
   detail::Fault fault = detail::countCall("CloseHandle");
   /* Even a failing close gives a module snapshot or a token up, as the
    * registry's and the network's closes give theirs: the caller cannot retry it. */
   bool given = detail::closeSnapshotHandle(hObject) || detail::closeTokenHandle(hObject);
   if (fault) {
      return fault.zeroWithLastError(ERROR_INVALID_HANDLE);
   }
   if (given) {
      return TRUE;
   }
   ThreadTable &t = threads();
   std::lock_guard<std::mutex> lock(t.mutex);
   if (t.handles.erase(hObject) == 0) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
   }
   return TRUE;
}

DWORD WINAPI WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds)
{
   ThreadTable &t = threads();
   std::unique_lock<std::mutex> lock(t.mutex);
   auto it = t.handles.find(hHandle);
   if (it == t.handles.end()) {
      SetLastError(ERROR_INVALID_HANDLE);
      return WAIT_FAILED;
   }
   std::shared_ptr<ThreadRecord> record = it->second;
   auto done = [&record] { return record->done; };
   if (dwMilliseconds == INFINITE) {
      t.finished.wait(lock, done);
      return WAIT_OBJECT_0;
   }
   return t.finished.wait_for(lock, std::chrono::milliseconds(dwMilliseconds), done) ? WAIT_OBJECT_0
                                                                                     : WAIT_TIMEOUT;
}

DWORD WINAPI GetCurrentThreadId(void)
{
   if (currentId == 0) {
      ThreadTable &t = threads();
      std::lock_guard<std::mutex> lock(t.mutex);
      currentId = t.nextId++;
   }
   return currentId;
}

}  // extern "C"
