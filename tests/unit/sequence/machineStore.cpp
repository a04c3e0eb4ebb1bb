#include "machineStore.h"

#include "win32StandIn/standIn.h"

#include <glib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include <unistd.h>

namespace sequence {

namespace fs = std::filesystem;

/* A machine directory kept aside; removed when the last holder lets go. */
struct MachineStore::Saved {
   std::string dir;
   ~Saved()
   {
      std::error_code ignored;
      fs::remove_all(dir, ignored);
   }
};

namespace {

[[noreturn]] void Fail(const std::string &what, const standin::MachineError &error)
{
   std::fprintf(stderr, "sequence machine: %s: %s:%d: %s\n", what.c_str(), error.file.c_str(),
                error.line, error.message.c_str());
   std::abort();
}

void Copy(const std::string &from, const std::string &to)
{
   std::error_code error;
   fs::copy(from, to, fs::copy_options::recursive, error);
   if (error) {
      std::fprintf(stderr, "sequence machine: cannot copy %s: %s\n", from.c_str(),
                   error.message().c_str());
      std::abort();
   }
}

}  // namespace

MachineStore::MachineStore()
{
   /* Thousands of machines are written and read back: in memory where the
    * system offers a file system there. */
   std::string pattern = "tessel-sequence-XXXXXX";
   if (g_file_test("/dev/shm", G_FILE_TEST_IS_DIR) && access("/dev/shm", W_OK) == 0) {
      pattern = "/dev/shm/" + pattern;
   } else {
      pattern = std::string(g_get_tmp_dir()) + "/" + pattern;
   }
   gchar *top = g_mkdtemp(&pattern[0]) != nullptr ? g_strdup(pattern.c_str()) : nullptr;
   if (top == nullptr) {
      std::fprintf(stderr, "sequence machine: no temporary directory\n");
      std::abort();
   }
   top_ = top;
   g_free(top);
}

MachineStore::~MachineStore()
{
   std::error_code ignored;
   fs::remove_all(top_, ignored);
}

bool MachineStore::fresh(std::string *error)
{
   std::string dir = top_ + "/m" + std::to_string(next_++);
   standin::MachineError machineError;
   if (!standin::loadMachine(dir, &machineError)) {
      *error = machineError.file + ":" + std::to_string(machineError.line) + ": " +
               machineError.message;
      return false;
   }
   if (!current_.empty()) {
      std::error_code ignored;
      fs::remove_all(current_, ignored);
   }
   current_ = dir;
   return true;
}

MachineStore::Snapshot MachineStore::capture()
{
   standin::MachineError error;
   if (!standin::saveMachine(&error)) {
      Fail("save", error);
   }
   auto saved = std::make_shared<Saved>();
   saved->dir = top_ + "/s" + std::to_string(next_++);
   Copy(current_, saved->dir);
   return saved;
}

void MachineStore::restore(const Snapshot &snapshot)
{
   /* A directory of its own each time: the stand-in takes a new directory
    * for a new run and forgets what the last one held in memory. */
   std::string dir = top_ + "/m" + std::to_string(next_++);
   Copy(snapshot->dir, dir);
   standin::MachineError error;
   if (!standin::loadMachine(dir, &error)) {
      Fail("load", error);
   }
   std::error_code ignored;
   fs::remove_all(current_, ignored);
   current_ = dir;
}

void MachineStore::reload()
{
   restore(capture());
}

}  // namespace sequence
