/*
 * The simulated machine as the sequence engine needs it: a fresh one, a
 * snapshot of it to come back to, and the state a new process would read
 * (written to the machine's file formats and read back).
 */
#ifndef TESSEL_TESTS_SEQUENCE_MACHINESTORE_H
#define TESSEL_TESTS_SEQUENCE_MACHINESTORE_H

#include <memory>
#include <string>

namespace sequence {

class MachineStore {
public:
   struct Saved;
   using Snapshot = std::shared_ptr<const Saved>;

   MachineStore();
   ~MachineStore();
   MachineStore(const MachineStore &) = delete;
   MachineStore &operator=(const MachineStore &) = delete;

   /* Loads a fresh default machine; false (with the reason) when it cannot. */
   bool fresh(std::string *error);
   /* The loaded machine as it is now. */
   Snapshot capture();
   /* Makes a captured machine the loaded one again, as it was captured. */
   void restore(const Snapshot &snapshot);
   /* The machine as a new process would find it. */
   void reload();

};

}  // namespace sequence

#endif
