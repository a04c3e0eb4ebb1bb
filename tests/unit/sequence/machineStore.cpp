/*
 * Wraps the standin calls that load, capture, restore and reload the simulated machine. The store
 * has no data of its own, so it acts on whichever machine standin has loaded.
 */
#include "machineStore.h"

#include "win32StandIn/standIn.h"

#include <cstdio>
#include <cstdlib>

namespace sequence {

struct MachineStore::Saved {
   standin::MachineImage image;
};

namespace {

[[noreturn]] void Fail(const std::string &what, const standin::MachineError &error)
{
   std::fprintf(stderr, "sequence machine: %s: %s:%d: %s\n", what.c_str(), error.file.c_str(),
                error.line, error.message.c_str());
   std::abort();
}

}  // namespace

MachineStore::MachineStore() = default;
MachineStore::~MachineStore() = default;

bool MachineStore::fresh(std::string *error)
{
   /* Held in memory: thousands of machines are captured and restored, and
    * none needs a disk. */
   standin::MachineError machineError;
   if (!standin::loadMemoryMachine(&machineError)) {
      *error = machineError.file + ":" + std::to_string(machineError.line) + ": " +
               machineError.message;
      return false;
   }
   return true;
}

MachineStore::Snapshot MachineStore::capture()
{
   // Filled while still mutable, then returned as a pointer to const, so holders of a snapshot
   // share one image.
   auto saved = std::make_shared<Saved>();
   saved->image = standin::captureMachine();
   return saved;
}

void MachineStore::restore(const Snapshot &snapshot)
{
   standin::restoreMachine(snapshot->image);
}

void MachineStore::reload()
{
   standin::MachineError error;
   // Unlike fresh, reload has no way to report failure to its caller, so a failure ends the
   // process.
   if (!standin::reloadMachine(&error)) {
      Fail("reload", error);
   }
}

}  // namespace sequence
