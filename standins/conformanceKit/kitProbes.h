/*
 * The probes: facts of the machine the scenarios cannot state in advance
 * (what a real Windows does where our models disagree), printed as found.
 * A probe never fails.
 */
#ifndef CONFORMANCEKIT_KITPROBES_H
#define CONFORMANCEKIT_KITPROBES_H

#include <string>

namespace kit {

/* Whether name is a probe the runner knows. */
bool KnownProbe(const std::string &name);

/* The token's elevation type: "default", "limited", "full"; empty with
 * what failed. */
std::string TokenElevationName(std::string *error);

/* "NAME: what was found". */
std::string RunProbe(const std::string &name);

}  // namespace kit

#endif
