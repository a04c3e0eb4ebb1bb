#include "oracle.h"

#include "win32StandIn/standIn.h"

#include <glib.h>

namespace oracle {

using winfacts::kFolders;

const char kPendingKey[] =
   "Software\\Ostrel, Inc.\\Ostrel Tools\\Tessel Usability\\Shell Folder Pending";
const char kMappedDriveRoot[] = "mappedDriveRoot";
const char kLinkPath[] = "C:\\Users\\Public\\Desktop\\Ostrel Shared Folders.lnk";

// The type is part of the text: "Z" as REG_SZ and as REG_EXPAND_SZ read differently, and an empty
// string shows as "" while a missing value shows as (none). CheckHives compares these texts, so a
// change of wording here also changes what it can tell apart.
std::string Show(const Value &value)
{
   if (!value.present) {
      return "(none)";
   }
   switch (value.type) {
   case REG_SZ: return "\"" + value.text + "\"";
   case REG_EXPAND_SZ: return "expand_sz \"" + value.text + "\"";
   case REG_DWORD: return "dword " + value.text;
   default: return "a value of type " + std::to_string(value.type);
   }
}

std::string Show(const std::optional<std::string> &value)
{
   return value ? "\"" + *value + "\"" : std::string("(none)");
}

Value ReadValue(HKEY root, const std::string &subkey, const std::string &name)
{
   Value value;
   DWORD type = REG_NONE;
   // The first call asks for the type alone, which then decides how the data is read. Values that
   // are neither strings nor a DWORD keep their type but get no text.
   if (!standin::regGetRaw(root, subkey, name, &type, nullptr)) {
      return value;
   }
   value.present = true;
   value.type = type;
   if (type == REG_SZ || type == REG_EXPAND_SZ) {
      value.text = standin::regGetString(root, subkey, name).value_or("");
   } else if (type == REG_DWORD) {
      std::optional<DWORD> number = standin::regGetDword(root, subkey, name);
      value.text = number ? std::to_string(*number) : "?";
   }
   return value;
}

Seen Observe()
{
   Seen seen;
   for (int i = 0; i < kFolderCount; i++) {
      const char *name = kFolders[i].valueName;
      FolderSeen &folder = seen.folder[i];
      folder.stored = ReadValue(HKEY_CURRENT_USER, winfacts::kUserShellFolders, name);
      // A value that is not a string yields a text in brackets, such as "(dword 5)", and a missing
      // one "(unregistered)", so that neither passes for a path in the later comparisons.
      folder.location = folder.stored.isString() ? Expand(folder.stored.text)
                        : folder.stored.present  ? "(" + Show(folder.stored) + ")"
                                                 : "(unregistered)";
      folder.backup = ReadValue(HKEY_CURRENT_USER, winfacts::kBackupKey, name);
      folder.record = ReadValue(HKEY_CURRENT_USER, winfacts::kTargetKey, name);
      folder.pending = ReadValue(HKEY_CURRENT_USER, kPendingKey, name);
   }
   for (char letter = 'A'; letter <= 'Z'; letter++) {
      // A letter without a RemotePath stays out of the map, so being in the map means being
      // connected. The letters are upper case, which CheckLetters relies on.
      std::optional<std::string> remote = standin::regGetString(
         HKEY_CURRENT_USER, std::string("Network\\") + letter, "RemotePath");
      if (remote) {
         seen.connections[letter] = *remote;
      }
   }
   seen.mappedLetter =
      ReadValue(HKEY_CURRENT_USER, winfacts::kPluginKey, winfacts::kMappedDriveLetter);
   seen.mappedRoot = ReadValue(HKEY_CURRENT_USER, winfacts::kPluginKey, kMappedDriveRoot);
   seen.rememberedRoot = standin::regGetString(HKEY_CURRENT_USER, winfacts::kMruKey, "");
   // Read through HKEY_USERS, so that one snapshot holds the service's remembered root beside the
   // current user's.
   seen.serviceRememberedRoot = standin::regGetString(
      HKEY_USERS, std::string(winfacts::kLocalSystemHive) + "\\" + winfacts::kMruKey, "");
   seen.link = standin::driveExists(kLinkPath);
   seen.keys = standin::openKeys();
   seen.com = standin::liveComObjects();
   seen.enums = standin::openEnumHandles();
   return seen;
}

/* ---- Locations ----------------------------------------------------------- */

namespace {

/* The variables every Windows session defines, with the values the machine
 * gives them: the profile and the user name from the machine, the rest as
 * a default installation on drive C has them. */
std::optional<std::string> Variable(const std::string &name)
{
   // Built anew on each call, so the profile and user name follow the machine that is loaded now.
   const std::string profile = standin::userProfile();
   const std::string user = standin::fact("machine", "user");
   const std::pair<const char *, std::string> variables[] = {
      {"USERPROFILE", profile},
      {"USERNAME", user},
      {"HOMEDRIVE", "C:"},
      {"HOMEPATH", "\\Users\\" + user},
      {"SystemDrive", "C:"},
      {"SystemRoot", "C:\\Windows"},
      {"windir", "C:\\Windows"},
      {"ALLUSERSPROFILE", "C:\\ProgramData"},
      {"ProgramData", "C:\\ProgramData"},
      {"PUBLIC", "C:\\Users\\Public"},
      {"ProgramFiles", "C:\\Program Files"},
      {"APPDATA", profile + "\\AppData\\Roaming"},
      {"LOCALAPPDATA", profile + "\\AppData\\Local"},
      {"TEMP", profile + "\\AppData\\Local\\Temp"},
      {"TMP", profile + "\\AppData\\Local\\Temp"},
   };
   for (const auto &variable : variables) {
      // Windows ignores case in variable names, so %userprofile% has to match as well.
      if (g_ascii_strcasecmp(name.c_str(), variable.first) == 0) {
         return variable.second;
      }
   }
   return std::nullopt;
}

}  // namespace

// Works from left to right in one pass; text that came from a variable is not searched for further
// variables.
std::string Expand(const std::string &stored)
{
   std::string out;
   size_t pos = 0;
   while (pos < stored.size()) {
      size_t open = stored.find('%', pos);
      size_t close = open == std::string::npos ? std::string::npos : stored.find('%', open + 1);
      // A percent sign without a partner is plain text, and so is all that follows it.
      if (close == std::string::npos) {
         out.append(stored, pos, std::string::npos);
         break;
      }
      out.append(stored, pos, open - pos);
      std::optional<std::string> value = Variable(stored.substr(open + 1, close - open - 1));
      if (!value) {
         /* An unknown name stays as written, its closing sign free to open the next. */
         out.append(stored, open, close - open);
         // With "%foo%TEMP%", the unknown foo copies "%foo" and goes on at index 4, where the same
         // sign now opens %TEMP%. Skipping past it would leave TEMP unexpanded. The position still
         // moves forward each time, so the loop ends.
         pos = close;
         continue;
      }
      out += *value;
      pos = close + 1;
   }
   return out;
}

// Makes the form in which two spellings of a place are equal: "c:/Data/" becomes "c:\Data\", loses
// its last separator and ends as "C:\DATA". It is meant for comparing; messages show the location
// as it was seen.
std::string Folded(const std::string &location)
{
   std::string text = Expand(location);
   for (char &c : text) {
      if (c == '/') {
         c = '\\';
      }
   }
   /* "C:\" is the drive's root: its separator is the name. */
   while (text.size() > 1 && text.back() == '\\' &&
          !(text.size() == 3 && text[1] == ':')) {
      // Takes off repeated separators too, but "C:\\" with two of them stops at the three
      // characters of the root, and a lone separator stays.
      text.pop_back();
   }
   // The character functions below need valid UTF-8. Other text is returned with its case as it
   // was, so it matches only in the same case.
   if (!g_utf8_validate(text.c_str(), gssize(text.size()), nullptr)) {
      return text;
   }
   /* One character at a time, as CharUpperBuffW folds: no character becomes two. */
   std::string folded;
   for (const char *p = text.c_str(); *p != '\0'; p = g_utf8_next_char(p)) {
      // Six bytes is the most g_unichar_to_utf8 writes, and it adds no terminator, so the length
      // has to go to append.
      char buffer[6];
      gint length = g_unichar_to_utf8(g_unichar_toupper(g_utf8_get_char(p)), buffer);
      folded.append(buffer, size_t(length));
   }
   return folded;
}

bool SamePlace(const std::string &a, const std::string &b)
{
   // Equal texts need no folding; the rest are expanded and folded on both sides.
   return a == b || Folded(a) == Folded(b);
}

bool BackupHolds(const FolderSeen &folder, const std::string &location)
{
   // A backup counts only as a REG_EXPAND_SZ with some text: the same path stored as REG_SZ is
   // refused. The test for empty text keeps an empty backup from matching an empty location.
   return folder.backup.present && folder.backup.type == REG_EXPAND_SZ &&
          !folder.backup.text.empty() && SamePlace(folder.backup.text, location);
}

/* ---- Rules --------------------------------------------------------------- */

bool UserLocations::has(int i, const std::string &location) const
{
   // The second location is optional. Without the test for empty, an unset one would accept an
   // empty location.
   return SamePlace(at[i], location) || (!also[i].empty() && SamePlace(also[i], location));
}

std::string UserLocations::show(int i) const
{
   return "\"" + at[i] + "\"" + (also[i].empty() ? "" : " or \"" + also[i] + "\"");
}

UserLocations Only(const std::string (&user)[kFolderCount])
{
   // The second locations stay unset, so the checks accept just the one place given for each
   // folder.
   UserLocations users;
   for (int i = 0; i < kFolderCount; i++) {
      users.at[i] = user[i];
   }
   return users;
}

void CheckKept(const std::string (&user)[kFolderCount], const Seen &seen, Problems &problems)
{
   CheckKept(Only(user), seen, problems);
}

void CheckRestoredAll(const std::string (&user)[kFolderCount], const Seen &before,
                      const Seen &after, bool rootUnreadable, Problems &problems)
{
   CheckRestoredAll(Only(user), before, after, rootUnreadable, problems);
}

void Add(Problems &problems, const char *kind, const std::string &text)
{
   problems.push_back(Problem{kind, text});
}

void CheckResources(const std::string &what, const Seen &before, const Seen &after,
                    Problems &problems)
{
   // Only growth counts, so what was open before the step is not held against it. One grown count
   // is enough, and the message then gives all three differences.
   if (after.keys > before.keys || after.com > before.com || after.enums > before.enums) {
      Add(problems, "resources",
          what + " left open: " + std::to_string(after.keys - before.keys) + " registry keys, " +
             std::to_string(after.com - before.com) + " COM objects, " +
             std::to_string(after.enums - before.enums) + " enumeration handles");
   }
}

void CheckKept(const UserLocations &user, const Seen &seen, Problems &problems)
{
   for (int i = 0; i < kFolderCount; i++) {
      const FolderSeen &folder = seen.folder[i];
      // A folder that was moved away is not lost as long as its backup still names one of the
      // user's locations, since it can be brought back from there.
      bool backup = BackupHolds(folder, user.at[i]) ||
                    (!user.also[i].empty() && BackupHolds(folder, user.also[i]));
      if (user.has(i, folder.location) || backup) {
         continue;
      }
      Add(problems, "lost",
          std::string(kFolders[i].valueName) + " is at \"" + folder.location +
             "\", away from the user's location " + user.show(i) + ", and its backup is " +
             Show(folder.backup));
   }
}

void CheckRestoredAll(const UserLocations &user, const Seen &before,
                      const Seen &after, bool rootUnreadable, Problems &problems)
{
   for (int i = 0; i < kFolderCount; i++) {
      const FolderSeen &then = before.folder[i];
      const FolderSeen &now = after.folder[i];
      if (user.has(i, now.location)) {
         continue;
      }
      // With the root unreadable, a folder may stay away if it had neither a record nor a pending
      // value before the restore, and only if its location and backup are untouched. Any change to
      // either makes it a failure again.
      bool waits = rootUnreadable && !then.record.present && !then.pending.present &&
                   now.location == then.location && now.backup == then.backup;
      if (waits) {
         continue;
      }
      /* Moving a folder the user has where they want it is worse than not
       * bringing one back, and has causes of its own. */
      bool movedBack = user.has(i, then.location);
      // The kind depends on where the folder was before: from the user's D:\Docs to elsewhere is
      // "moved back", while away both before and after is "restore".
      Add(problems, movedBack ? "moved back" : "restore",
          std::string("a restore of every folder ") + (movedBack ? "moves " : "leaves ") +
             kFolders[i].valueName + (movedBack ? " to \"" : " at \"") + now.location +
             "\", not " + (movedBack ? "leaving it at" : "at") + " the user's location " +
             user.show(i) + " (its backup was " + Show(then.backup) + ", its record " +
             Show(then.record) + ", its pending value " + Show(then.pending) + ")");
      // Marks the entry that Add has just appended, so nothing may be added in between.
      problems.back().seenByRestoreCheck = true;
   }
}

// Each side must leave the other's values alone: a service step may not change the user's, and any
// other step may not change the service's remembered root.
void CheckHives(const std::string &what, bool serviceStep, const Seen &before, const Seen &after,
                Problems &problems)
{
   // Compares the texts from Show, so a value that keeps its text but changes its type is reported
   // too.
   auto changed = [&](const std::string &thing, const std::string &then, const std::string &now) {
      if (then != now) {
         Add(problems, "hive", what + " changed the user's " + thing + " from " + then + " to " + now);
      }
   };
   if (!serviceStep) {
      if (before.serviceRememberedRoot != after.serviceRememberedRoot) {
         Add(problems, "hive",
             what + " changed the service container's remembered root from " +
                Show(before.serviceRememberedRoot) + " to " + Show(after.serviceRememberedRoot));
      }
      // A step of the user's own may change the user's values, so the comparisons below are for
      // service steps.
      return;
   }
   changed("remembered root", Show(before.rememberedRoot), Show(after.rememberedRoot));
   changed("mappedDriveLetter", Show(before.mappedLetter), Show(after.mappedLetter));
   changed("mappedDriveRoot", Show(before.mappedRoot), Show(after.mappedRoot));
   for (int i = 0; i < kFolderCount; i++) {
      std::string folder = kFolders[i].valueName;
      changed(folder + " backup", Show(before.folder[i].backup), Show(after.folder[i].backup));
      changed(folder + " record", Show(before.folder[i].record), Show(after.folder[i].record));
      changed(folder + " pending value", Show(before.folder[i].pending),
              Show(after.folder[i].pending));
   }
}

// The set ours holds the letters the plug-in made and is carried from step to step. Each call's
// before should be the state the last call ended with: a letter in ours that is in neither
// snapshot would make the at() calls below throw.
void CheckLetters(const LetterStep &step, std::set<char> &ours, const Seen &before,
                  const Seen &after, Problems &problems)
{
   for (const auto &connection : before.connections) {
      auto now = after.connections.find(connection.first);
      bool kept = now != after.connections.end() && now->second == connection.second;
      // A letter that now leads elsewhere counts as cancelled, like one that is gone. The erase
      // both asks whether the letter was the plug-in's and drops it; a kept letter never reaches
      // it.
      if (!kept && ours.erase(connection.first) == 0) {
         Add(problems, "cancelled",
             step.what + " cancelled the connection " + connection.first + ": to " +
                connection.second + ", which the plug-in did not make");
      }
   }
   // Has to come after the loop above. When a map step moves the plug-in's Z: to another share,
   // the first loop drops Z and this one adds it again; the other way round, Z would end up
   // missing from the set.
   for (const auto &connection : after.connections) {
      auto then = before.connections.find(connection.first);
      if (then != before.connections.end() && then->second == connection.second) {
         continue;
      }
      if (step.map) {
         ours.insert(connection.first);
      } else {
         Add(problems, "connection",
             step.what + " made the connection " + connection.first + ": to " +
                connection.second);
      }
   }

   // At most one letter may be the plug-in's, and the registry must then name it. With none, the
   // value is not checked.
   if (ours.size() > 1) {
      std::string letters;
      for (char letter : ours) {
         letters += std::string(letters.empty() ? "" : ", ") + letter + ": to " +
                    after.connections.at(letter);
      }
      Add(problems, "letters", "more than one drive letter is the plug-in's: " + letters);
   } else if (ours.size() == 1) {
      char letter = *ours.begin();
      const Value &value = after.mappedLetter;
      // The value has to be the bare upper-case letter: for Z: that is "Z", not "Z:" or "z".
      if (!value.isString() || value.text != std::string(1, letter)) {
         Add(problems, "letter value",
             std::string(1, letter) + ": to " + after.connections.at(letter) +
                " is the plug-in's, but mappedDriveLetter is " + Show(value));
      }
   }

   // Only a map step that claims success is tested. Any letter that leads to the root will do,
   // including one the user connected, and SamePlace lets case and trailing separators differ.
   if (step.map && step.handled) {
      bool mapped = false;
      for (const auto &connection : after.connections) {
         mapped = mapped || SamePlace(connection.second, step.root);
      }
      if (!mapped) {
         Add(problems, "map handled", "map answered handled, but no drive letter maps " + step.root);
      }
   }
}

}  // namespace oracle
