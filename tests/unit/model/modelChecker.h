/*
 * Every state of the plug-in's folders and drive letter reachable from the
 * default machine, explored breadth first to closure.
 *
 * A state is what the user and the plug-in keep (each modelled folder's
 * stored location, its backup, record and pending value, the remembered
 * connections, the drive letter's values, both remembered roots, the shares
 * root, the desktop shortcut) and the model's own facts (the user's location
 * of each folder, the drive letters the plug-in made). From each state the
 * steps are derived from the state itself:
 * - every command and option of the part in its container (redirect each
 *   folder into each share, restore, map, unmap, link, unlink), each also
 *   with every single Windows call failing, and with the process dying before
 *   each of its writing calls after the first (what was written stays; then a
 *   new process);
 * - the shares root moving to each root of the part;
 * - the user moving a folder home, elsewhere on the disk, and onto every
 *   location the plug-in set or could set (its backup, record and pending
 *   value, each share under each root), each in several spellings;
 * - damage to each plug-in value present: missing, empty, a DWORD, another
 *   folder's value;
 * - a new process.
 * After every step the oracle's rules must hold, and from every new state a
 * restore of every folder must bring each back to the user's location. A
 * break is reported with the shortest path to it as replay lines.
 */
#ifndef TESSEL_TESTS_MODEL_MODELCHECKER_H
#define TESSEL_TESTS_MODEL_MODELCHECKER_H

#include "oracle.h"

#include <string>
#include <vector>

namespace model {

/* A part of the model: the folders it moves and what its steps range over. */
struct Part {
   std::string name;
   std::vector<int> folders;          /* indices into winfacts::kFolders */
   std::vector<int> quiet;            /* folders only the commands move, never the user */
   bool links = false;                /* link and unlink, damage to the letter's root */
   std::vector<std::string> roots;    /* the shares root moves between them */
   std::vector<std::string> shares;
   int spellings = 1;                 /* how many spellings of each place the user uses */
   bool faults = true;                /* failing calls and dying processes */
   bool damage = true;                /* damage to the plug-in's values */
   int remembered = 0;                /* the remembered root moves between the first roots */
};

/* The parts the test runs: full, the whole alphabet; else the part of it
 * that closes within the continuous integration's time. */
std::vector<Part> Parts(bool full);

struct Figures {
   long states = 0;
   long transitions = 0;
   int depth = 0;
   bool closed = true;
};

struct Break {
   std::string text;     /* what the user sees */
   std::string replay;   /* agent-host and machine-edit lines from a new machine */
};

/* Explores the part to closure, or until maxStates states or the deadline
 * (seconds from now) stop it. */
Figures Explore(const Part &part, long maxStates, double seconds, std::vector<Break> *breaks);

/* "model: N states, T transitions, closed at depth D in S s" */
std::string FiguresLine(const Figures &figures, double seconds);

}  // namespace model

#endif
