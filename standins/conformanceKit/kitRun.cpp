/*
 * The scenario engine. Facts are checked where they stand; the first that
 * fails ends the scenario. A fact that departs on Wine must not hold there
 * (it holding is a stale departure) and must hold everywhere else.
 */
#include "kitRun.h"

#include "kitJournal.h"
#include "kitMachine.h"
#include "kitPlatform.h"
#include "kitProbes.h"
#include "kitText.h"

#include <glib.h>
#include <glib/gstdio.h>

#include <algorithm>
#include <cstdlib>
#include <set>

namespace kit {

namespace {

// The key trees, folder values and desktop link named here are what ScenarioRun::start saves in
// the journal before anything runs, and TouchedPlaces lists the same names. A place the plug-in or
// host starts to write must be added here, or it is neither put back nor shown.
const char kPluginKey[] =
   "HKEY_CURRENT_USER\\Software\\Ostrel, Inc.\\Ostrel Tools\\Tessel Usability";
const char kServicePluginKey[] =
   "HKEY_USERS\\.DEFAULT\\Software\\Ostrel, Inc.\\Ostrel Tools\\Tessel Usability";
const char kNetworkKey[] = "HKEY_CURRENT_USER\\Network";
/* Where our network provider (Wine's shares, the stand-in's none) keeps the
 * connections it made, which a map leaves behind. */
const char kProviderConnectionsKey[] =
   "HKEY_CURRENT_USER\\Software\\Ostrel, Inc.\\Tessel Helper\\Connections";
// Each row has room for its text and the terminating zero, so a longer key than 95 characters does
// not compile. The values below are looked up under both keys.
const char kFolderKeys[][96] = {
   "HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders",
   "HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders",
};
/* The six folders' values, the known-folder ids Windows also stores their
 * locations under, and the "local" folders of Windows 10 beside them. */
const char *const kFolderValues[] = {
   "Desktop",
   "Personal",
   "My Music",
   "My Pictures",
   "My Video",
   "My Videos",
   "{374DE290-123F-4565-9164-39C4925E467B}",
   "{B4BFCC3A-DB2C-424C-B029-7FE99A87C641}",
   "{FDD39AD0-238F-46AF-ADB4-6C85480369C7}",
   "{4BD8D571-6D19-48D3-BE97-422220080E43}",
   "{33E28130-4E1E-4676-835A-98395C3BC3BB}",
   "{18989B1D-99B5-455B-841C-AB7C74E4DDFC}",
   "{F42EE2D3-909F-4907-8871-4C22FC0BF756}",
   "{7D83EE9B-2244-4E70-B1F5-5393042AF1E4}",
   "{A0C69A99-21C8-4671-8703-7934162FCF1D}",
   "{0DDD015D-B06C-45D5-8C4C-F59713854639}",
   "{35286A68-3C57-41A1-BBB1-0EAE73D76C95}",
};
// Always in the list LinkNames returns, so this shortcut is saved even for a scenario that names
// no link.
const char kDefaultLinkName[] = "Ostrel Shared Folders.lnk";
/* The product's own machine settings a scenario may state or set, and the
 * registration of the kit's test network provider: on a real Windows they
 * are written only for a scenario that names them. */
const char kProductValues[][2][80] = {
   {"HKEY_LOCAL_MACHINE\\SOFTWARE\\Ostrel, Inc.\\Tessel Helper", "DefaultRoot"},
   {"HKEY_LOCAL_MACHINE\\SOFTWARE\\Ostrel, Inc.\\Ostrel Tools\\Platform Check", "Product"},
   {"HKEY_LOCAL_MACHINE\\SOFTWARE\\Ostrel, Inc.\\NeedReboot", "Components"},
};
// These are written as the list of places shows them, "key : value" or a bare key. They are
// display text and are not parsed back.
const char *const kProviderPlaces[] = {
   "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\NetworkProvider\\Order : "
   "ProviderOrder",
   "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\TesselShares",
   kProviderConnectionsKey,
};

// True for the key itself and not for anything below it. A "delete key" step uses it to pass
// saveTree the same flag that start passes for this key.
bool IsNetworkKey(const RegKey &key)
{
   return key.root == HKEY_CURRENT_USER && SameName(key.subkey, "Network");
}

/* The shortcut files a scenario may make or remove on the all-users desktop. */
std::vector<std::string> LinkNames(const Scenario &scenario)
{
   // Steps are taken whatever platform they are limited to, so the list can hold more names than
   // this run touches; saving a link too many costs nothing, missing one would leave it changed.
   // Names found twice are listed once.
   std::vector<std::string> names = {kDefaultLinkName};
   for (const Line &line : scenario.steps) {
      std::string name;
      if (line.verb == "link" || line.verb == "no link") {
         name = line.fields[0];
      } else if (line.verb == "with" && line.fields[0] == "message" &&
                 line.fields[1] == "sharedfolders.name") {
         /* The shortcut a translated name makes, as the plug-in names it
          * (blanks trimmed), though no line of the scenario looks at it. */
         gchar *trimmed = g_strstrip(g_strdup(line.fields[2].c_str()));
         name = std::string(trimmed) + ".lnk";
         g_free(trimmed);
      }
      /* The reader refuses any other link name, so that nothing outside the
       * desktop is saved or put back for one. */
      if (!name.empty() && PlainFileName(name) &&
          std::find(names.begin(), names.end(), name) == names.end()) {
         names.push_back(name);
      }
   }
   return names;
}

/* A shortcut's file name as Explorer knows one: ".lnk" in any case. */
bool IsShortcutName(const std::string &name)
{
   // The name must be longer than the suffix: "a.LNK" is a shortcut, while ".lnk" alone is not.
   const size_t suffix = 4;
   return PlainFileName(name) && name.size() > suffix &&
          g_ascii_strcasecmp(name.c_str() + name.size() - suffix, ".lnk") == 0;
}

// The search goes on after the inserted text, so a replacement that contains the pattern is not
// replaced again. The pattern must not be empty: an empty one is found at every position and the
// loop would never end.
void ReplaceAll(std::string *text, const std::string &from, const std::string &to)
{
   for (size_t at = text->find(from); at != std::string::npos; at = text->find(from, at)) {
      text->replace(at, from.size(), to);
      at += to.size();
   }
}

/* Whether key is below (or is) the key named by top, by name as Windows
 * compares them. */
bool Within(const RegKey &key, const char *top)
{
   // The last test asks for a backslash right after the common part, so that "Software\AB" does
   // not count as below "Software\A". The size is tested first, which keeps both the substring and
   // the index inside the key.
   RegKey above = KnownKey(top);
   return key.root == above.root && key.subkey.size() >= above.subkey.size() &&
          SameName(key.subkey.substr(0, above.subkey.size()), above.subkey) &&
          (key.subkey.size() == above.subkey.size() || key.subkey[above.subkey.size()] == '\\');
}

/* HKCU\Network\<a free letter> or below it: a letter no drive and no
 * remembered connection had when the scenario started. */
bool WithinFreeLetter(const RegKey &key)
{
   // This works on the scenario's steps before FillRunPlaces, when the letter is still a mark; a
   // real letter such as "Network\Z" therefore does not match and is not promised.
   RegKey network = KnownKey(kNetworkKey);
   size_t at = network.subkey.size() + 1;
   if (key.root != network.root || key.subkey.size() <= at ||
       !SameName(key.subkey.substr(0, at), network.subkey + "\\")) {
      return false;
   }
   // With "Network" the letter starts at 8, after the backslash, and runs to the next one. When
   // there is none, npos less 8 is still longer than the rest, so the substring ends with the key.
   std::string letter = key.subkey.substr(at, key.subkey.find('\\', at) - at);
   return std::any_of(std::begin(kRunPlaces), std::end(kRunPlaces),
                      [&](const char *name) { return letter == RunPlaceMark(name); });
}

bool WithinPluginKeys(const RegKey &key)
{
   return Within(key, kPluginKey) || Within(key, kServicePluginKey);
}

/* Whether a set or delete of the value is one the kit makes on a real Windows. */
bool PromisedValue(const RegKey &key, const std::string &name)
{
   // Below the plug-in's keys and a free letter every value is promised. For the folder and
   // product keys the key must match exactly and the value must be one of those listed, because
   // the user's other values live beside them.
   if (WithinPluginKeys(key) || WithinFreeLetter(key)) {
      return true;
   }
   auto is = [&](const char *text) {
      RegKey other = KnownKey(text);
      return key.root == other.root && SameName(key.subkey, other.subkey);
   };
   for (const char *folderKey : kFolderKeys) {
      if (is(folderKey) && std::any_of(std::begin(kFolderValues), std::end(kFolderValues),
                                       [&](const char *value) { return SameName(value, name); })) {
         return true;
      }
   }
   return std::any_of(std::begin(kProductValues), std::end(kProductValues),
                      [&](const char(&value)[2][80]) {
                         return is(value[0]) && SameName(name, value[1]);
                      });
}

/* A run place is named as written: its letter is found at the start. */
std::string Named(std::string field)
{
   for (const char *name : kRunPlaces) {
      ReplaceAll(&field, RunPlaceMark(name), std::string("${") + name + "}");
   }
   return field;
}

// One place a scenario writes. On a real Windows, a single entry with promised false makes
// SkipReason skip the whole scenario.
struct Written {
   std::string place; /* as the list of touched places shows it */
   bool promised = false;
};

/* Every place the scenario's changes and machine facts write on platform,
 * beyond what every scenario saves; on a real Windows each says whether it
 * is one of the places the kit promises to change alone there. */
std::vector<Written> WrittenPlaces(const Scenario &scenario, PlatformBit platform)
{
   std::vector<Written> written;
   const MachineFacts &facts = scenario.machine;
   // Away from Windows start always sets up the network key, so it is listed even if the scenario
   // says nothing of it. On Windows it is listed only when stated, and then unpromised, which
   // skips the scenario there.
   bool windows = platform == kWindows;
   if (!windows || facts.networkKeyStated) {
      /* Emptied or deleted: the user's own remembered letters with it. */
      written.push_back({kNetworkKey, false});
   }
   if (!windows || facts.providerStated) {
      for (const char *place : kProviderPlaces) {
         written.push_back({place, true});
      }
   }
   if (facts.defaultRoot) {
      written.push_back({std::string(kProductValues[0][0]) + " : " + kProductValues[0][1], true});
   }
   if (facts.product) {
      written.push_back({std::string(kProductValues[1][0]) + " : " + kProductValues[1][1], true});
   }
   std::string desktop;
   // Without a desktop folder no file can be matched to a link, so each "file" or "delete file"
   // step then counts as unpromised.
   bool hasDesktop = PublicDesktop(&desktop);
   std::vector<std::string> links = LinkNames(scenario);
   for (const Line &line : scenario.steps) {
      // A step limited to other platforms writes nothing here and must not get the scenario
      // skipped: a "delete key" marked for Wine alone does not count on Windows.
      if ((line.only & platform) == 0) {
         continue;
      }
      RegKey key;
      std::string error;
      // A key that does not parse leaves isKey false, so its place is still listed but never
      // promised.
      bool isKey = ParseRegKey(line.fields[0], &key, &error);
      if (line.verb == "set" || line.verb == "delete value") {
         written.push_back({Named(line.fields[0]) + " : " + line.fields[1],
                            isKey && PromisedValue(key, ValueName(line.fields[1]))});
      } else if (line.verb == "delete key") {
         written.push_back(
            {Named(line.fields[0]), isKey && (WithinPluginKeys(key) || WithinFreeLetter(key))});
      } else if (line.verb == "file" || line.verb == "delete file") {
         /* Only the plug-in's shortcuts, named as they stand on the desktop:
          * the desktop's own files (desktop.ini) are no link a line names. */
         bool link =
            hasDesktop && std::any_of(links.begin(), links.end(), [&](const std::string &name) {
               return IsShortcutName(name) && SameName(line.fields[0], desktop + "\\" + name);
            });
         written.push_back({Named(line.fields[0]), link});
      }
   }
   return written;
}

// Splits at line feeds and drops a carriage return before each, so output of either line ending
// compares equal. Only the one empty piece after a final line feed is removed: "a\r\n\n" gives "a"
// and an empty line, and empty text gives no lines.
std::vector<std::string> SplitOutput(const std::string &text)
{
   std::vector<std::string> lines;
   gchar **parts = g_strsplit(text.c_str(), "\n", -1);
   for (gchar **part = parts; *part != NULL; part++) {
      std::string line = *part;
      if (!line.empty() && line.back() == '\r') {
         line.pop_back();
      }
      lines.push_back(line);
   }
   g_strfreev(parts);
   if (!lines.empty() && lines.back().empty()) {
      lines.pop_back();
   }
   return lines;
}

std::string Quoted(const std::string &text)
{
   return "\"" + text + "\"";
}

/* A key file's string escapes, for a translation catalogue. */
std::string KeyFileText(const std::string &text)
{
   std::string out;
   for (char c : text) {
      switch (c) {
      case '\\':
         out += "\\\\";
         break;
      case '\n':
         out += "\\n";
         break;
      case '\t':
         out += "\\t";
         break;
      case '\r':
         out += "\\r";
         break;
      default:
         out += c;
      }
   }
   // GLib's key file reader drops blanks after the equals sign, so a leading one is written as \s.
   // The first is enough: two blanks and "a" become "\s a", where the second no longer leads.
   if (!out.empty() && out[0] == ' ') {
      out = "\\s" + out.substr(1);
   }
   return out;
}

/* What a fact found: whether it holds, and what was there. */
struct Found {
   bool holds = false;
   std::string what;
};

// Runs one scenario. RunScenario calls start, then steps if start succeeded, then finish in either
// case, so that whatever was saved is put back. Changes go through the journal before they are
// made. A "run" step fills the fields of the run just above, the facts after it use them up, and
// endRun checks what they left over. The first failure sets failed_, which stops the steps and
// keeps later failures from replacing its message.
class ScenarioRun {
public:
   ScenarioRun(const Scenario &scenario, const RunOptions &options, ScenarioResult *result)
      : scenario_(scenario), options_(options), result_(result)
   {
   }

   bool start(const std::string &journalPath, const std::string &machine);
   void steps();
   void finish();

private:
   bool change(const Line &line);
   bool NetworkKeyFact();
   void FillRunPlaces();
   bool runHost(const Line &run, const std::vector<const Line *> &with);
   Found runFact(const Line &line);
   Found stateFact(const Line &line);
   bool fact(const Line &line, Found found, bool *consume);
   bool endRun();
   bool fail(const Line &line, const std::string &message);
   bool failHere(const std::string &message);
   std::string ownPath(const std::string &name) const;
   bool applies(const Line &line) const { return (line.only & options_.platform) != 0; }

   // Held by reference together with the options and the result, so all three must outlive the
   // run.
   const Scenario &scenario_;
   const RunOptions &options_;
   ScenarioResult *result_;
   Journal journal_;
   bool failed_ = false;
   // Counts host runs from 1 and is part of the log and catalogue file names, so that a scenario's
   // second run does not overwrite the files of its first.
   int runs_ = 0;
   std::vector<Line> lines_; /* the scenario's, the run places filled in */

   /* The run just above. */
   bool inRun_ = false;
   // Points into lines_, which must not be changed once steps has begun.
   const Line *runLine_ = nullptr;
   ProcessResult host_;
   std::vector<std::string> printed_;
   // Index of the first printed line no "prints" fact has taken. The facts take lines in order,
   // and anything from here on when the run ends is a failure.
   size_t nextPrinted_ = 0;
   std::vector<std::string> logLines_;
   // Set by any "exit" line that applies, even one that departs. Without one, endRun demands
   // status 0.
   bool exitStated_ = false;
};

std::string ScenarioRun::ownPath(const std::string &name) const
{
   return options_.work + PathSeparator() + name;
}

// Always returns false, so callers can end with it or put it after ||. Only the first message is
// kept, since later failures are often its consequence.
bool ScenarioRun::failHere(const std::string &message)
{
   if (!failed_) {
      failed_ = true;
      result_->outcome = ScenarioResult::fail;
      result_->message = message;
   }
   return false;
}

bool ScenarioRun::fail(const Line &line, const std::string &message)
{
   // Quotes the line as it stands in the scenario: FillRunPlaces replaces the marks in the fields
   // and leaves the text alone.
   return failHere("line " + std::to_string(line.number) + ": " + line.text + ": " + message);
}

bool ScenarioRun::start(const std::string &journalPath, const std::string &machine)
{
   std::string error;
   if (!journal_.begin(journalPath, machine, scenario_.name, &error)) {
      return failHere(error);
   }
   /* What the plug-in and the host may write, saved before anything runs. */
   journal_.batch();
   // After the first failure the && chain skips the remaining saves, so error still tells of that
   // one. Nothing on the machine has been changed up to here.
   bool saved = journal_.saveTree(KnownKey(kPluginKey), false, &error) &&
                journal_.saveTree(KnownKey(kServicePluginKey), false, &error) &&
                journal_.saveTree(KnownKey(kNetworkKey), true, &error) &&
                journal_.saveTree(KnownKey(kProviderConnectionsKey), false, &error);
   for (const char *folderKey : kFolderKeys) {
      for (const char *value : kFolderValues) {
         saved = saved && journal_.saveValue(KnownKey(folderKey), value, &error);
      }
   }
   std::string desktop;
   if (saved && !PublicDesktop(&desktop)) {
      return failHere("the all-users desktop folder cannot be found");
   }
   for (const std::string &name : LinkNames(scenario_)) {
      saved = saved && journal_.saveFile(desktop + "\\" + name, &error);
   }
   for (const auto &watched : WatchedFacts()) {
      saved = saved && journal_.saveFact(watched.first, watched.second, &error);
   }
   // The batch must be committed before NetworkKeyFact and ApplyPlatformFacts make the first
   // changes, or a run cut short between them would leave changes that no journal can put back.
   saved = saved && journal_.commit(&error);
   if (!saved || !NetworkKeyFact() ||
       !ApplyPlatformFacts(scenario_.machine, options_.platform, &journal_, &error)) {
      // If NetworkKeyFact failed it has already recorded its own message, which this call does not
      // replace.
      return failHere(error.empty() ? "the machine facts cannot be set" : error);
   }
   // Comes after NetworkKeyFact: away from Windows the remembered connections are gone by then and
   // take no letters, while on Windows they remain and their letters are avoided.
   FillRunPlaces();
   return true;
}

/* The drive letters free now, highest first: no drive and no remembered
 * connection of HKCU\Network has them. */
void ScenarioRun::FillRunPlaces()
{
   DWORD drives = GetLogicalDrives();
   std::vector<std::string> remembered;
   SubkeyNames(KnownKey(kNetworkKey), &remembered);
   std::vector<std::string> free;
   // Bit 0 of the mask is drive A and bit 25 is Z. With drives C and Z in use and Y remembered as
   // "y", the two letters are X and W.
   for (char letter = 'Z'; letter >= 'A' && free.size() < 2; letter--) {
      bool taken = (drives & (1u << (letter - 'A'))) != 0 ||
                   std::any_of(remembered.begin(), remembered.end(), [&](const std::string &r) {
                      return SameName(r, std::string(1, letter));
                   });
      if (!taken) {
         free.push_back(std::string(1, letter));
      }
   }
   lines_ = scenario_.steps;
   for (size_t i = 0; i < 2; i++) {
      std::string mark = RunPlaceMark(kRunPlaces[i]);
      // When fewer than two letters are free the mark becomes "?", which is no drive letter, so a
      // step that needs one cannot hit a drive in use.
      std::string letter = i < free.size() ? free[i] : "?";
      for (Line &line : lines_) {
         for (std::string &field : line.fields) {
            ReplaceAll(&field, mark, letter);
         }
      }
   }
}

/* HKCU\Network there and empty, or not there at all (as in a fresh profile),
 * but on Windows. */
bool ScenarioRun::NetworkKeyFact()
{
   /* On Windows the user's remembered letters stay as they are: the free
    * letters avoid them. */
   if (options_.platform == kWindows) {
      return true;
   }
   RegKey network = KnownKey(kNetworkKey);
   std::string error;
   if (!scenario_.machine.networkKey) {
      // The delete returns true on success; otherwise failHere records the error and supplies the
      // false.
      return DeleteKeyTree(network, &error) || failHere(error);
   }
   LSTATUS status = CreateKey(network);
   std::vector<std::string> letters;
   if (status == ERROR_SUCCESS) {
      // The names are all collected before the first subkey is deleted, so deleting does not
      // disturb the listing.
      status = SubkeyNames(network, &letters);
   }
   if (status != ERROR_SUCCESS) {
      return failHere(network.text() + " cannot be made (" + std::to_string(status) + ")");
   }
   for (const std::string &letter : letters) {
      RegKey below = network;
      below.subkey += "\\" + letter;
      if (!DeleteKeyTree(below, &error)) {
         return failHere(error);
      }
   }
   return true;
}

// Makes one change of a step. Each branch saves the old state first and writes only if that
// worked; the other order could leave a change that finish cannot undo. The steps loop ignores the
// result because a failure has already set failed_.
bool ScenarioRun::change(const Line &line)
{
   std::string error;
   RegKey key;
   if (line.verb == "set" || line.verb == "delete value" || line.verb == "delete key") {
      ParseRegKey(line.fields[0], &key, &error);
   }
   if (line.verb == "set") {
      RegData data;
      // Field 2 is the type and the fields from 3 on are the data, so one value can have several
      // items. stateFact reads its wanted data the same way.
      ParseRegData(line.fields[2],
                   std::vector<std::string>(line.fields.begin() + 3, line.fields.end()), &data,
                   &error);
      std::string name = ValueName(line.fields[1]);
      // A value that stands for a machine fact is handled there, journal included, and the plain
      // registry write below is skipped. "delete value" asks the same with a null pointer for the
      // data.
      if (SetAsFact(key, name, &data, &journal_)) {
         return true;
      }
      if (!journal_.saveValue(key, name, &error)) {
         return fail(line, error);
      }
      LSTATUS status = WriteValue(key, name, data);
      return status == ERROR_SUCCESS ||
             fail(line, "could not be written (" + std::to_string(status) + ")");
   }
   if (line.verb == "delete value") {
      std::string name = ValueName(line.fields[1]);
      if (SetAsFact(key, name, nullptr, &journal_)) {
         return true;
      }
      if (!journal_.saveValue(key, name, &error)) {
         return fail(line, error);
      }
      LSTATUS status = RemoveValue(key, name);
      return status == ERROR_SUCCESS ||
             fail(line, "could not be deleted (" + std::to_string(status) + ")");
   }
   if (line.verb == "delete key") {
      if (!journal_.saveTree(key, IsNetworkKey(key), &error) || !DeleteKeyTree(key, &error)) {
         return fail(line, error);
      }
      return true;
   }
   if (line.verb == "file") {
      if (!journal_.saveFile(line.fields[0], &error) ||
          !WriteMachineFile(line.fields[0], line.fields[1], &error)) {
         return fail(line, error);
      }
      return true;
   }
   /* delete file */
   if (!journal_.saveFile(line.fields[0], &error) || !DeleteMachineFile(line.fields[0], &error)) {
      return fail(line, error);
   }
   return true;
}

// Builds the host's command line and environment, runs it and keeps its status, output and log for
// the facts that follow. Returns false once a failure is recorded, and inRun_ is then left false.
bool ScenarioRun::runHost(const Line &run, const std::vector<const Line *> &with)
{
   std::string error;
   runs_++;
   std::string log = ownPath(scenario_.name + "-" + std::to_string(runs_) + ".log");
   std::vector<std::string> argv = {options_.host};
   for (const std::string &option : MachineOptions()) {
      argv.push_back(option);
   }
   argv.push_back("--log");
   argv.push_back(log);
   if (!options_.plugin.empty()) {
      argv.push_back("--plugin");
      argv.push_back(options_.plugin);
   }
   std::vector<std::pair<std::string, std::string>> env;
   std::string catalogue;
   for (const Line *line : with) {
      if (line->fields[0] == "preload") {
         std::string copy = ownPath(line->fields[2]);
         // The library is taken from beside the runner and copied into the work directory under
         // the name the scenario gives; the host is told to preload the copy.
         if (!CopyOwnFile(ProgramDirectory() + PathSeparator() + line->fields[1], copy, &error)) {
            return fail(*line, error);
         }
         argv.push_back("--preload");
         argv.push_back(copy);
      } else {
         catalogue += line->fields[1] + "=" + KeyFileText(line->fields[2]) + "\n";
      }
   }
   if (!catalogue.empty()) {
      std::string path = ownPath(scenario_.name + "-" + std::to_string(runs_) + ".messages");
      if (!g_file_set_contents(path.c_str(), ("[tesselUsability]\n" + catalogue).c_str(), -1,
                               NULL)) {
         return fail(run, path + ": the catalogue cannot be written");
      }
      env.emplace_back("TESSEL_MESSAGES", path);
   }
   argv.push_back("--container");
   // The scenario's words go last, after "--container", so the kit's own options stand before
   // them.
   for (const std::string &word : run.fields) {
      argv.push_back(word);
   }
   // The host is a process of its own: the state is saved before it starts and reloaded after it
   // ends, so that later facts and changes work on what it left.
   if (!SaveMachine(&error)) {
      return fail(run, error);
   }
   if (runs_ == 1) {
      ExitHereForTest("setup");
   }
   for (int attempt = 0;; attempt++) {
      host_ = ProcessResult();
      // A log left by an earlier attempt or an earlier runner must go, since the retry test below
      // takes an existing log as proof that the host got going.
      g_remove(log.c_str());
      if (!RunProcess(argv, env, &host_, &error)) {
         return fail(run, error);
      }
      /* Under load Wine's own start can fail before the host printed a line
       * or wrote its log, with a status the host never gives: once more. */
      bool hostStatus = host_.status >= 0 && host_.status <= 4;
      // A retry needs all of this: Wine, a status outside 0 to 4, no output, no log, and a first
      // attempt. Status 53 with nothing printed or logged is run again once, and if the second
      // attempt ends the same way its result stands.
      if (options_.platform != kWine || hostStatus || !host_.output.empty() ||
          g_file_test(log.c_str(), G_FILE_TEST_EXISTS) || attempt > 0) {
         break;
      }
      result_->notes.push_back("the host ended with " + std::to_string(host_.status) +
                               " before it printed anything; run again");
   }
   if (!ReloadMachine(&error)) {
      return fail(run, error);
   }
   printed_ = SplitOutput(host_.output);
   nextPrinted_ = 0;
   gchar *contents = NULL;
   gsize length = 0;
   logLines_.clear();
   // A missing log is no error here: logLines_ stays empty, so "logs" fails and "never logs"
   // holds.
   if (g_file_get_contents(log.c_str(), &contents, &length, NULL)) {
      logLines_ = SplitOutput(std::string(contents, length));
      g_free(contents);
   }
   inRun_ = true;
   runLine_ = &run;
   exitStated_ = false;
   return true;
}

// Only looks and changes nothing: steps moves nextPrinted_ on after fact() has accepted the line.
// A "prints" line must match in full, while the log facts look for their text anywhere in a log
// line.
Found ScenarioRun::runFact(const Line &line)
{
   Found found;
   if (line.verb == "prints") {
      if (nextPrinted_ >= printed_.size()) {
         found.what = "nothing more was printed";
      } else {
         found.holds = printed_[nextPrinted_] == line.fields[0];
         found.what = "printed " + Quoted(printed_[nextPrinted_]);
      }
      return found;
   }
   if (line.verb == "exit") {
      long status = 0;
      ParseNumber(line.fields[0], &status);
      found.holds = host_.status == status;
      found.what = "exit status " + std::to_string(host_.status);
      return found;
   }
   std::vector<std::string> hits;
   for (const std::string &log : logLines_) {
      if (log.find(line.fields[0]) != std::string::npos) {
         hits.push_back(log);
      }
   }
   if (line.verb == "logs") {
      found.holds = !hits.empty();
      std::string all;
      for (const std::string &log : logLines_) {
         all += (all.empty() ? "" : " | ") + log;
      }
      found.what = logLines_.empty() ? "nothing was logged" : "the log was " + Quoted(all);
      return found;
   }
   found.holds = hits.empty();
   found.what = hits.empty() ? "" : "logged " + Quoted(hits[0]);
   return found;
}

Found ScenarioRun::stateFact(const Line &line)
{
   Found found;
   const std::string &verb = line.verb;
   std::string error;
   if (verb == "link" || verb == "no link") {
      std::string desktop;
      PublicDesktop(&desktop);
      std::string path = desktop + "\\" + line.fields[0];
      bool there = MachineFileExists(path);
      if (verb == "no link") {
         found.holds = !there;
         found.what = there ? path + " is there" : "";
         return found;
      }
      if (!there) {
         found.what = "no " + path;
         return found;
      }
      Shortcut shortcut;
      if (!ReadShortcut(path, &shortcut, &error)) {
         found.what = path + ": " + error;
         return found;
      }
      // The target must match to the letter. A "*" in place of the description accepts any.
      found.holds = shortcut.target == line.fields[1] &&
                    (line.fields[2] == "*" || shortcut.description == line.fields[2]);
      found.what = "the shortcut points at " + Quoted(shortcut.target) + ", described " +
                   Quoted(shortcut.description);
      return found;
   }
   if (verb == "has file" || verb == "no file") {
      bool there = MachineFileExists(line.fields[0]);
      found.holds = there == (verb == "has file");
      found.what = there ? "the file is there" : "no such file";
      return found;
   }
   RegKey key;
   ParseRegKey(line.fields[0], &key, &error);
   if (verb == "key" || verb == "no key") {
      LSTATUS status = OpenKeyStatus(key);
      // Both verbs need a definite answer: if opening fails with ERROR_ACCESS_DENIED, neither
      // "key" nor "no key" holds, and the message gives status 5. "no value" below treats other
      // errors the same way.
      found.holds = verb == "key" ? status == ERROR_SUCCESS : status == ERROR_FILE_NOT_FOUND;
      found.what = status == ERROR_SUCCESS          ? "the key is there"
                   : status == ERROR_FILE_NOT_FOUND ? "no such key"
                                                    : "open failed with " + std::to_string(status);
      return found;
   }
   if (verb == "only values") {
      std::vector<std::string> names;
      LSTATUS status = ValueNames(key, &names);
      if (status != ERROR_SUCCESS) {
         found.what = status == ERROR_FILE_NOT_FOUND
                         ? "no such key"
                         : "listing failed with " + std::to_string(status);
         return found;
      }
      std::vector<std::string> wanted;
      for (size_t i = 1; i < line.fields.size(); i++) {
         wanted.push_back(ValueName(line.fields[i]));
      }
      // Equal counts and every found name among the wanted ones are enough, because a key holds no
      // name twice: found A and B against wanted A and A fails on B, although both counts are 2.
      bool same = names.size() == wanted.size();
      for (const std::string &name : names) {
         same = same && std::any_of(wanted.begin(), wanted.end(),
                                    [&](const std::string &w) { return SameName(w, name); });
      }
      found.holds = same;
      found.what = "the values are";
      for (const std::string &name : names) {
         // The default value has an empty name in the registry and is shown as "(Default)".
         found.what += " " + Quoted(name.empty() ? "(Default)" : name);
      }
      if (names.empty()) {
         found.what = "the key holds no values";
      }
      return found;
   }
   RegData data;
   LSTATUS status = ReadValue(key, ValueName(line.fields[1]), &data);
   std::string shown = status == ERROR_SUCCESS ? ShowData(data)
                       : status == ERROR_FILE_NOT_FOUND
                          ? "no such value"
                          : "read failed with " + std::to_string(status);
   if (verb == "no value") {
      found.holds = status == ERROR_FILE_NOT_FOUND;
      found.what = "found " + shown;
      return found;
   }
   RegData wanted;
   ParseRegData(line.fields[2],
                std::vector<std::string>(line.fields.begin() + 3, line.fields.end()), &wanted,
                &error);
   found.holds = status == ERROR_SUCCESS && SameData(data, wanted);
   found.what = "found " + shown;
   return found;
}

/* Weighs a fact by where it runs; consume says whether a printed line was
 * taken by it. */
bool ScenarioRun::fact(const Line &line, Found found, bool *consume)
{
   *consume = false;
   // A departing fact that fails here is what was expected, and its ID is noted once however many
   // lines share it. consume stays false, so a printed line that did not match is left for the
   // next "prints" line.
   if (!line.departs.empty() && options_.platform == kWine) {
      if (found.holds) {
         return fail(line, "stale departure " + line.departs + ": it holds on wine");
      }
      if (std::find(result_->departures.begin(), result_->departures.end(), line.departs) ==
          result_->departures.end()) {
         result_->departures.push_back(line.departs);
      }
      return true;
   }
   if (!found.holds) {
      return fail(line, found.what.empty() ? "does not hold" : found.what);
   }
   *consume = true;
   return true;
}

bool ScenarioRun::endRun()
{
   if (!inRun_) {
      return true;
   }
   // Cleared before the checks, so that one run is weighed once even though steps calls this for
   // each later step and again at the end.
   inRun_ = false;
   if (!exitStated_ && host_.status != 0) {
      // At most 300 characters of the error output are quoted, to keep the message readable.
      std::string errors = host_.errors.substr(0, 300);
      return fail(*runLine_, "exit status " + std::to_string(host_.status) +
                                (errors.empty() ? "" : " (" + errors + ")"));
   }
   if (nextPrinted_ < printed_.size()) {
      return fail(*runLine_,
                  "printed " + Quoted(printed_[nextPrinted_]) + ", which no prints line matches");
   }
   return true;
}

void ScenarioRun::steps()
{
   const std::vector<Line> &lines = lines_;
   // Goes through the steps in order until one fails. Facts about a run must follow it directly;
   // any other step that applies closes the run through endRun first, so leftovers are reported
   // before the machine changes further.
   for (size_t i = 0; i < lines.size() && !failed_; i++) {
      const Line &line = lines[i];
      // "with" lines do nothing by themselves: the "run" above them collects them by looking
      // ahead.
      if (!applies(line) || line.verb == "with") {
         continue;
      }
      bool isRunFact = line.verb == "prints" || line.verb == "exit" || line.verb == "logs" ||
                       line.verb == "never logs";
      if (isRunFact) {
         if (!inRun_) {
            fail(line, "the run above it did not apply here");
            break;
         }
         bool consume = false;
         // Noted before the fact is weighed, so that a departing "exit" on Wine does not fail a
         // second time in endRun over the same status.
         if (line.verb == "exit") {
            exitStated_ = true;
         }
         if (fact(line, runFact(line), &consume) && consume && line.verb == "prints") {
            nextPrinted_++;
         }
         continue;
      }
      if (!endRun()) {
         break;
      }
      if (line.verb == "run") {
         std::vector<const Line *> with;
         // Stops at the first line that is not a "with". Those for other platforms are passed over
         // without ending the group.
         for (size_t j = i + 1; j < lines.size() && lines[j].verb == "with"; j++) {
            if (applies(lines[j])) {
               with.push_back(&lines[j]);
            }
         }
         if (runHost(line, with) && runs_ == 1) {
            ExitHereForTest("run");
         }
      } else if (line.verb == "probe") {
         result_->probes.push_back(RunProbe(line.fields[0]));
      } else if (line.verb == "set" || line.verb == "delete value" || line.verb == "delete key" ||
                 line.verb == "file" || line.verb == "delete file") {
         change(line);
      } else {
         bool consume = false;
         fact(line, stateFact(line), &consume);
      }
   }
   // No step follows the last run to close it, so its status and unmatched output are checked
   // here.
   if (!failed_) {
      endRun();
   }
}

// Must run even when start failed, as part of the setup may have been done. The order is restore,
// save, discard: the journal goes only when there is no problem at all, so a put-back that failed
// can be tried again.
void ScenarioRun::finish()
{
   std::vector<std::string> &problems = result_->problems;
   journal_.restore(&problems);
   ExitHereForTest("put-back");
   /* What was put back is kept before the journal that holds it goes; a
    * journal kept is put back at the next start. */
   std::string error;
   if (!SaveMachine(&error)) {
      problems.push_back(error);
   }
   if (problems.empty() && !journal_.discard(&error)) {
      problems.push_back(error);
   }
   // A scenario that had passed fails if the machine is not as it was. One that had failed keeps
   // its own message, and the problems stay listed in the result.
   if (!result_->problems.empty() && !failed_) {
      failHere("the machine could not be put back: " + result_->problems[0]);
   }
   if (!failed_ && !result_->departures.empty()) {
      result_->outcome = ScenarioResult::departs;
   }
}

}  // namespace

std::string SkipReason(const Scenario &scenario, PlatformBit platform, bool hasDisplay)
{
   if ((scenario.runsOn & platform) == 0) {
      std::string where;
      for (PlatformBit bit : {kStandIn, kWine, kWindows}) {
         if (scenario.runsOn & bit) {
            where += std::string(where.empty() ? "" : ", ") + PlatformName(bit);
         }
      }
      return "runs on " + where;
   }
   // On Wine an unstated display counts as none, so such a scenario is skipped when there is one.
   // On Windows, below, only a display stated as false skips: an unset optional does not equal
   // false.
   if (platform == kWine && scenario.machine.display.value_or(false) != hasDisplay) {
      return hasDisplay ? "runs without a display" : "needs a display";
   }
   if (platform == kWindows && scenario.machine.display == false) {
      return "needs a machine without a display";
   }
   if (platform == kWindows) {
      for (const Written &written : WrittenPlaces(scenario, platform)) {
         if (!written.promised) {
            return "writes " + written.place + ", which the kit does not change on a real Windows";
         }
      }
   }
   std::string error;
   // Compared only when the scenario states an elevation.
   if (platform != kStandIn && scenario.machine.elevation &&
       *scenario.machine.elevation != TokenElevationName(&error)) {
      /* The token is what the runner was started with. */
      return "needs a token of elevation " + *scenario.machine.elevation;
   }
   return std::string();
}

ScenarioResult RunScenario(const Scenario &scenario, const RunOptions &options,
                           const std::string &journalPath, const std::string &machine)
{
   ScenarioResult result;
   result.name = scenario.name;
   gint64 begin = g_get_monotonic_time();
   ScenarioRun run(scenario, options, &result);
   if (run.start(journalPath, machine)) {
      run.steps();
   }
   run.finish();
   // The clock counts microseconds, so 2500000 becomes 2.5 seconds. Setup and put-back are
   // included.
   result.seconds = (double)(g_get_monotonic_time() - begin) / 1e6;
   return result;
}

std::vector<std::string> TouchedPlaces(const std::vector<Scenario> &scenarios, PlatformBit platform,
                                       bool hasDisplay)
{
   // A set, so a place several scenarios write appears once and the list comes out sorted.
   std::set<std::string> places = {kPluginKey, kServicePluginKey};
   /* On Windows the network key is left as it is: only the letters free
    * when a scenario starts are mapped, or set by a scenario. */
   places.insert(platform == kWindows
                    ? std::string(kNetworkKey) + "\\${FREE_LETTER}, ${FREE_LETTER_2} (letters free "
                                                 "when a scenario starts)"
                    : kNetworkKey);
   for (const char *folderKey : kFolderKeys) {
      places.insert(std::string(folderKey) + " (the folders' values)");
   }
   for (const Scenario &scenario : scenarios) {
      // Skipped scenarios add nothing: the list tells what this run would touch on this platform,
      // not what the scenarios could touch elsewhere.
      if (!SkipReason(scenario, platform, hasDisplay).empty()) {
         continue;
      }
      for (const std::string &name : LinkNames(scenario)) {
         places.insert("the all-users desktop's " + name);
      }
      for (const Written &written : WrittenPlaces(scenario, platform)) {
         places.insert(written.place);
      }
   }
   return std::vector<std::string>(places.begin(), places.end());
}

// Ends the runner abruptly at a named point when the environment variable asks for it, so a test
// can see how an interrupted run is recovered. The points are "setup" before the first host run,
// "run" after it, and "put-back" between restoring and discarding the journal.
void ExitHereForTest(const char *point)
{
   static bool exited = false;
   const char *wanted = g_getenv("TESSEL_KIT_TEST_EXIT_AFTER");
   if (!exited && wanted != NULL && g_strcmp0(wanted, point) == 0) {
      exited = true;
      // _Exit runs no destructors and flushes no streams, so output so far is flushed by hand and
      // the journal is left as an interrupted run would leave it.
      fflush(stdout);
      std::_Exit(70);
   }
}

}  // namespace kit
