#include "machineFixture.h"

#include "win32StandIn/standIn.h"

#include <glib.h>
#include <glib/gstdio.h>

#include <algorithm>
#include <mutex>

namespace {

/* Log lines may come from the prompt thread while the test's thread reads. */
std::mutex logMutex;
std::vector<std::string> capturedLines;

void captureLine(const gchar *, GLogLevelFlags, const gchar *message, gpointer)
{
   std::string line = message != nullptr ? message : "";
   // One newline goes at most, so "three\n\n" is kept as "three\n". A null message still adds a
   // line, an empty one.
   if (!line.empty() && line.back() == '\n') {
      line.pop_back();
   }
   std::lock_guard<std::mutex> lock(logMutex);
   capturedLines.push_back(line);
}

GLogFunc previousHandler = nullptr;
gpointer previousData = nullptr;

void removeTree(const std::string &path)
{
   GDir *d = g_dir_open(path.c_str(), 0, nullptr);
   if (d != nullptr) {
      const gchar *name;
      while ((name = g_dir_read_name(d)) != nullptr) {
         std::string child = path + "/" + name;
         // The directory test follows symbolic links, so a link to a directory is told apart here
         // and unlinked, not entered: nothing outside the tree is deleted.
         if (g_file_test(child.c_str(), G_FILE_TEST_IS_DIR) &&
             !g_file_test(child.c_str(), G_FILE_TEST_IS_SYMLINK)) {
            removeTree(child);
         } else {
            g_unlink(child.c_str());
         }
      }
      g_dir_close(d);
   }
   // A directory can be removed only once it is empty, hence after the loop.
   g_rmdir(path.c_str());
}

}  // namespace

int CallsTo(const std::string &api)
{
   std::vector<std::string> calls = standin::callLog();
   // Counts whole names with exact case; part of a name does not match.
   return int(std::count(calls.begin(), calls.end(), api));
}

void MachineTest::SetUp()
{
   gchar *tmp = g_dir_make_tmp("tessel-machine-XXXXXX", nullptr);
   ASSERT_NE(tmp, nullptr);
   dir = tmp;
   g_free(tmp);
   standin::MachineError error;
   ASSERT_TRUE(standin::loadMachine(dir, &error))
      << error.file << ":" << error.line << ": " << error.message;
   /* A test that ran the service container leaves the next one in the user's. */
   standin::setCurrentUserHive(standin::Container::user);
   standin::resetCalls();
   clearLog();
   previousHandler = g_log_set_default_handler(captureLine, nullptr);
}

void MachineTest::TearDown()
{
   /* A prompt still held open would keep its thread from ever returning. */
   standin::holdMessageBoxes(false);
   // Joined before the counts, since a running thread may still hold a key or an object, and
   // before the handler changes, so that its last lines are still captured.
   standin::joinThreads();
   EXPECT_EQ(standin::openKeys(), 0) << "registry keys left open";
   EXPECT_EQ(standin::liveComObjects(), 0) << "COM objects left alive";
   EXPECT_EQ(standin::openEnumHandles(), 0) << "network enumerations or module snapshots left open";
   EXPECT_EQ(standin::openTokenHandles(), 0) << "access token handles left open";
   standin::resetCalls();
   g_log_set_default_handler(previousHandler, previousData);
   removeTree(dir);
}

std::vector<std::string> MachineTest::logLines() const
{
   // The copy is made under the lock, so the caller can walk it while other threads go on logging.
   std::lock_guard<std::mutex> lock(logMutex);
   return capturedLines;
}

void MachineTest::clearLog()
{
   std::lock_guard<std::mutex> lock(logMutex);
   capturedLines.clear();
}

void MachineTest::reload()
{
   standin::MachineError error;
   // Saving comes first, or the load would bring back the older files. A failed assertion leaves
   // only this function; the calling test goes on.
   ASSERT_TRUE(standin::saveMachine(&error))
      << error.file << ":" << error.line << ": " << error.message;
   ASSERT_TRUE(standin::loadMachine(dir, &error))
      << error.file << ":" << error.line << ": " << error.message;
}

std::string MachineTest::file(const std::string &relPath) const
{
   gchar *contents = nullptr;
   gsize length = 0;
   std::string path = dir + "/" + relPath;
   if (!g_file_get_contents(path.c_str(), &contents, &length, nullptr)) {
      return std::string();
   }
   // The length is passed on so that a zero byte in the file does not cut the text short.
   std::string result(contents, length);
   g_free(contents);
   return result;
}
