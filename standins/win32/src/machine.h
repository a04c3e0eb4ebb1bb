/*
 * The loaded machine: its directory, its registry and its machine.ini facts.
 * Callers hold machineMutex() while they use what these return.
 */
#ifndef WIN32STANDIN_MACHINE_H
#define WIN32STANDIN_MACHINE_H

#include "registryTree.h"

#include <string>

namespace standin::detail {

/* The registry of the loaded machine (an empty one before any load). */
Registry &machineRegistry();

}  // namespace standin::detail

#endif
