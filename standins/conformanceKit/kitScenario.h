/*
 * A conformance scenario as plain records, and the readers of the three kinds
 * of file the kit is written in: scenarios, the shared places and the
 * departures of a platform from Windows. Nothing here touches a machine.
 */
#ifndef CONFORMANCEKIT_KITSCENARIO_H
#define CONFORMANCEKIT_KITSCENARIO_H

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kit {

/* The platforms a line or a scenario may be limited to, as bits. */
enum PlatformBit : unsigned {
   kStandIn = 1u,
   kWine = 2u,
   kWindows = 4u,
   kEveryPlatform = kStandIn | kWine | kWindows,
};

/* "stand-in", "wine", "windows". */
const char *PlatformName(PlatformBit platform);
/* The bit of a platform's name; 0 for a name that is none. */
unsigned PlatformFromName(const std::string &name);

/* One line of a scenario after its head: a change, a run of the host, or a fact. */
struct Line {
   int number = 0;
   std::string text;                /* as written, for messages */
   std::string verb;                /* "set", "run", "no value", ... */
   std::vector<std::string> fields; /* the fields after the verb, places filled in */
   unsigned only = kEveryPlatform;  /* where the line applies */
   std::string departs;             /* a departure ID on Wine, or empty */
};

/* What the head's machine lines say; unset facts leave the machine as it is. */
struct MachineFacts {
   bool provider = true;
   bool networkKey = true;
   /* Whether the scenario states them: on a real Windows an unstated one
    * leaves the machine's provider order and HKCU\Network as they are. */
   bool providerStated = false;
   bool networkKeyStated = false;
   std::optional<bool> display;
   std::optional<std::string> product;     /* hosted, other, none */
   std::optional<std::string> defaultRoot; /* "" makes the helper's query fail */
   std::optional<std::string> elevation;   /* default, limited, full: the host's token */
};

/* The places filled in when a scenario starts (the highest free drive
 * letters then): a field holds their marks until then. */
extern const char *const kRunPlaces[2];
std::string RunPlaceMark(const std::string &name);

struct Scenario {
   std::string name; /* the file name without ".scenario" */
   std::string path;
   std::string about;
   unsigned runsOn = kEveryPlatform;
   MachineFacts machine;
   std::vector<Line> steps;
};

/* Whether name stands for one file in a folder and no other: no "/", "\\"
 * or ":" (a folder, a drive, a stream), and something left once the dots
 * and blanks Windows drops at its end are gone (so not "", "." or ".."). */
bool PlainFileName(const std::string &name);

/* "FILE:LINE: message" for a file that cannot be read as it stands. */
struct FileError {
   std::string file;
   int line = 0;
   std::string message;
   std::string text() const;
};

/* Shared names (NAME -> TEXT), ${USER} and ${USERPROFILE} among them once
 * the runner knows the machine. */
using Places = std::map<std::string, std::string>;
/* Departure ID -> the text explaining it, for one platform. */
using Departures = std::map<std::string, std::string>;

/* Reads "NAME = TEXT" lines into places (added to what it holds). */
bool ParsePlaces(const std::string &path, const std::string &text, Places *places,
                 FileError *error);
/* Reads the departure blocks of platform (the blocks of other platforms are
 * checked and skipped). */
bool ParseDepartures(const std::string &path, const std::string &text, PlatformBit platform,
                     Departures *departures, FileError *error);
/* Reads one scenario for platform (a machine line under a condition counts
 * only where it applies); every departure it names must be in departures. */
bool ParseScenario(const std::string &path, const std::string &text, const Places &places,
                   const Departures &departures, PlatformBit platform, Scenario *scenario,
                   FileError *error);

/* The whole contents of a file (UTF-8 expected); false with a message. */
bool ReadTextFile(const std::string &path, std::string *text, std::string *error);

}  // namespace kit

#endif
