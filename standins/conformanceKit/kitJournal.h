/*
 * What a scenario changes, saved before it changes it, and put back after.
 * The journal is a file written and flushed before each change, so a run cut
 * short is put back at the runner's next start. Putting back writes only
 * what differs from what was saved.
 */
#ifndef CONFORMANCEKIT_KITJOURNAL_H
#define CONFORMANCEKIT_KITJOURNAL_H

#include "kitText.h"

#include <cstdio>
#include <set>
#include <string>
#include <vector>

namespace kit {

/* A text as a journal's line holds it: "=" and its bytes in hex. */
std::string JournalHex(const std::string &bytes);

/* A journal a run left behind, as found at the runner's next start. */
struct LeftoverJournal {
   bool found = false;
   /* Why nothing of it may be put back (empty, not this runner's, another
    * version, not a file, too big, unreadable); empty when it may. */
   std::string refusal;
   std::string machine;  /* the identity it was written for */
   std::string scenario; /* the scenario whose changes it holds */
   std::string path;
   std::string text;     /* the journal as read */
   bool damaged = false; /* what follows a damaged line no start can put back */
};

class Journal {
public:
   Journal() = default;
   ~Journal();
   Journal(const Journal &) = delete;
   Journal &operator=(const Journal &) = delete;

   /* Starts a journal at path for one scenario on the machine of that
    * identity (MachineIdentity()). The first lines are written to path.new
    * and renamed to path, so a journal is never empty; a journal already at
    * path is refused, never replaced. */
   bool begin(const std::string &path, const std::string &machine, const std::string &scenario,
              std::string *error);

   /* Each saves what is there now, once per scenario (the first state is the
    * one put back), and is on disk before it answers true. */
   bool saveValue(const RegKey &key, const std::string &name, std::string *error);
   /* The key and everything below it; under a key of network connections a
    * letter found at the restore that was not saved is cancelled too. */
   bool saveTree(const RegKey &key, bool connections, std::string *error);
   bool saveFile(const std::string &path, std::string *error);
   bool saveFact(const std::string &group, const std::string &key, std::string *error);

   /* From batch() to commit() what is saved is written at once, at commit:
    * for many saves before a change, one flush to the disk. */
   void batch() { batching_ = true; }
   bool commit(std::string *error);

   /* Puts back everything saved, newest first; the journal stays until
    * discard(), once what was put back is kept (SaveMachine). */
   bool restore(std::vector<std::string> *problems);
   bool discard(std::string *error);

   /* The journal a run left at path, read but not put back; a journal.new
    * beside it (a run cut short inside begin, before anything changed) is
    * removed. Read only when it is a regular file of a sane size. */
   static LeftoverJournal FindLeftover(const std::string &path);
   /* Puts back what a leftover holds; false with the problems when not all
    * of it was put back, or when it was not read whole (then only what comes
    * before the damage is). The journal stays. */
   static bool RestoreLeftover(const LeftoverJournal &leftover, std::vector<std::string> *problems);
   static bool Remove(const std::string &path, std::string *error);

private:
   bool append(const std::string &line, std::string *error);
   /* Each key above key that is missing, topmost first, as one to remove
    * at the restore when it is empty. */
   bool saveMissingAbove(const RegKey &key, std::string *error);
   void close();

   FILE *file_ = nullptr;
   std::string path_;
   std::set<std::string> saved_;
   bool batching_ = false;
   std::string pending_;
};

}  // namespace kit

#endif
