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

class Journal {
public:
   Journal() = default;
   ~Journal();
   Journal(const Journal &) = delete;
   Journal &operator=(const Journal &) = delete;

   /* Starts a journal at path for one scenario on the machine named by
    * machine (the stand-in's directory; empty on Windows). */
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

   /* Puts back everything saved, newest first, then removes the journal. */
   bool restore(std::vector<std::string> *problems);

   bool active() const { return file_ != nullptr; }

   /* The journal a run cut short left at path, put back; false when there is
    * none. machine is the machine it names (for the stand-in to open). */
   static bool ReadLeftover(const std::string &path, std::string *machine, std::string *scenario);
   static bool RestoreLeftover(const std::string &path, std::vector<std::string> *problems);

private:
   bool append(const std::string &line, std::string *error);
   /* The topmost key above key (or key itself) that is missing, as missing. */
   bool saveMissingKeys(const RegKey &key, std::string *error);
   void close();

   FILE *file_ = nullptr;
   std::string path_;
   std::set<std::string> saved_;
   bool batching_ = false;
   std::string pending_;
};

}  // namespace kit

#endif
