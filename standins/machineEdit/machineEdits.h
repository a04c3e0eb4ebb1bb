/*
 * The changes machine-edit makes to a simulated machine, as words of its
 * command line. The program and the sequence test share them, so a step the
 * test makes in memory is exactly the line it prints for a replay.
 */
#ifndef TESSEL_MACHINEEDIT_MACHINEEDITS_H
#define TESSEL_MACHINEEDIT_MACHINEEDITS_H

#include <string>
#include <vector>

namespace machineedit {

struct Edit {
   std::string command; /* fact, reg-set, reg-delete, reg-get, deny-key, allow-key, show */
   std::vector<std::string> args;
};

/* The commands and their arguments, for a usage text. */
extern const char kCommandsHelp[];

/* Whether the words make an edit; message says what is wrong when not. */
bool Check(const Edit &edit, std::string *message);

/* Whether the edit changes the machine (reg-get and show only read it). */
bool Writes(const Edit &edit);

/* Makes a checked edit on the loaded machine; answers what it prints
 * (reg-get's value and a newline, show's lines), else nothing. */
std::string Apply(const Edit &edit);

}  // namespace machineedit

#endif
