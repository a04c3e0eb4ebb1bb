/*
 * What the runner prints and the JUnit file it writes: one line per scenario
 * (PASS, FAIL, DEPARTS; SKIP for one that does not run here) and the closing
 * count, every departure counted as passed.
 */
#ifndef CONFORMANCEKIT_KITREPORT_H
#define CONFORMANCEKIT_KITREPORT_H

#include "kitRun.h"

#include <string>
#include <vector>

namespace kit {

/* The scenario's line: "PASS name", "FAIL name: fact", "DEPARTS name:
 * departure ID, ID", "SKIP name: why". */
std::string ResultLine(const ScenarioResult &result);

/* "N passed, M failed". */
std::string ClosingLine(const std::vector<ScenarioResult> &results);

/* The JUnit XML of the run, the suite named for the platform. */
std::string JUnitXml(const std::vector<ScenarioResult> &results, PlatformBit platform);

}  // namespace kit

#endif
