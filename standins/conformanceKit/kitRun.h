/*
 * One scenario run on the machine: its changes made (each saved first), the
 * agent host run, its facts checked where they stand, and the machine put
 * back after it.
 */
#ifndef CONFORMANCEKIT_KITRUN_H
#define CONFORMANCEKIT_KITRUN_H

#include "kitScenario.h"

#include <string>
#include <vector>

namespace kit {

struct RunOptions {
   PlatformBit platform = kStandIn;
   std::string host;   /* the agent host program */
   std::string plugin; /* passed to the host as --plugin, when set */
   std::string work;   /* the journal, logs and catalogues */
};

struct ScenarioResult {
   enum Outcome { pass, fail, departs, skip } outcome = pass;
   std::string name;
   std::string message;                 /* the failing fact, or why it was skipped */
   std::vector<std::string> departures; /* the IDs that excused facts */
   std::vector<std::string> probes;     /* what the probes found: "NAME: found" */
   std::vector<std::string> notes;      /* what else the run says (a host run again) */
   std::vector<std::string> problems;   /* what could not be put back */
   double seconds = 0;
};

/* Why the scenario does not run here, or empty when it does. On Windows a
 * scenario that would write a place the kit does not change there is
 * skipped. */
std::string SkipReason(const Scenario &scenario, PlatformBit platform, bool hasDisplay);

/* Runs the scenario on the open machine, the journal at journalPath. */
ScenarioResult RunScenario(const Scenario &scenario, const RunOptions &options,
                           const std::string &journalPath, const std::string &machine);

/* The places the scenarios that run here may write, for the runner to say
 * so first. */
std::vector<std::string> TouchedPlaces(const std::vector<Scenario> &scenarios, PlatformBit platform,
                                       bool hasDisplay);

/* The test-only hook: the runner ends at once after the named point of the
 * first scenario ("setup": its changes made; "run": its first host run) or
 * the first put-back ("put-back": at the start or after a scenario, before
 * what was put back is kept), as a run cut short does. */
void ExitHereForTest(const char *point);

}  // namespace kit

#endif
