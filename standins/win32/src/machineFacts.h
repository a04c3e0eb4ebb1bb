/*
 * machine.ini: the facts a machine has beyond its registry, what each key may
 * hold and what an unset key answers. A file that breaks the table is refused
 * whole, as a damaged registry.reg is, so a typing slip never runs as some
 * other machine.
 */
#ifndef WIN32STANDIN_MACHINEFACTS_H
#define WIN32STANDIN_MACHINEFACTS_H

#include "win32StandIn/standIn.h"

#include <glib.h>

#include <string>

namespace standin::detail {

/* What an unset key answers; null for a key the table does not have. */
const char *factDefault(const std::string &group, const std::string &key);

/* Sets every key of the table to its default. */
void fillDefaultFacts(GKeyFile *ini);

/* Loads machine.ini's bytes into ini and checks every key against the table.
 * On damage false, with path, the 1-based line (1 when no line is to blame)
 * and what is wrong in *error. */
bool parseMachineIni(const std::string &bytes, const std::string &path, GKeyFile *ini,
                     MachineError *error);

/* The next value of a counter fact: one more, stopping at the largest count a
 * machine.ini may hold. A value that is not a count starts again at 1. */
std::string nextCount(const std::string &value);

}  // namespace standin::detail

#endif
