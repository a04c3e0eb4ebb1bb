/*
 * The scenario reader. A file is refused whole at its first fault, with its
 * line, so that a scenario never runs with a line it misread.
 */
#include "kitScenario.h"

#include "kitProbes.h"
#include "kitText.h"

#include <glib.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <set>

namespace kit {

namespace {

// One row of the scenario grammar. The kind decides where ParseScenario lets a line stand: head
// lines before the first step, with and runFact lines under a run. Only the two fact kinds may
// carry a departure.
struct VerbRule {
   const char *verb;
   enum Kind { head, change, run, with, runFact, stateFact } kind;
   int minFields; /* after the verb */
   int maxFields; /* -1: no limit */
};

// A verb is the whole text before the first " | ", which is why it may hold blanks, as "delete
// value" does. The minimum counts let CheckFields and ReadMachineFact index fields without testing
// the size: "set" has at least 3, so fields[2] exists. A new verb whose fields need more than a
// count also needs a branch in CheckFields.
const VerbRule kVerbs[] = {
   {"about", VerbRule::head, 1, 1},
   {"runs on", VerbRule::head, 1, -1},
   {"machine", VerbRule::head, 2, 2},
   {"set", VerbRule::change, 3, -1},
   {"delete value", VerbRule::change, 2, 2},
   {"delete key", VerbRule::change, 1, 1},
   {"file", VerbRule::change, 2, 2},
   {"delete file", VerbRule::change, 1, 1},
   {"run", VerbRule::run, 1, -1},
   {"with", VerbRule::with, 3, 3},
   {"prints", VerbRule::runFact, 1, 1},
   {"exit", VerbRule::runFact, 1, 1},
   {"logs", VerbRule::runFact, 1, 1},
   {"never logs", VerbRule::runFact, 1, 1},
   {"value", VerbRule::stateFact, 3, -1},
   {"no value", VerbRule::stateFact, 2, 2},
   {"only values", VerbRule::stateFact, 1, -1},
   {"key", VerbRule::stateFact, 1, 1},
   {"no key", VerbRule::stateFact, 1, 1},
   {"link", VerbRule::stateFact, 3, 3},
   {"no link", VerbRule::stateFact, 1, 1},
   {"has file", VerbRule::stateFact, 1, 1},
   {"no file", VerbRule::stateFact, 1, 1},
   {"probe", VerbRule::stateFact, 1, 1},
};

const VerbRule *FindVerb(const std::string &verb)
{
   for (const VerbRule &rule : kVerbs) {
      if (verb == rule.verb) {
         return &rule;
      }
   }
   return nullptr;
}

// Blanks inside the text stay. Text of nothing but blanks comes back empty, which the readers
// treat as a blank line.
std::string Trim(const std::string &text)
{
   size_t begin = text.find_first_not_of(" \t\r");
   if (begin == std::string::npos) {
      return std::string();
   }
   size_t end = text.find_last_not_of(" \t\r");
   return text.substr(begin, end - begin + 1);
}

bool StartsWith(const std::string &text, const char *prefix)
{
   // compare() cuts the length down to what the text holds, so a text shorter than the prefix is
   // simply unequal and needs no size test.
   return text.compare(0, strlen(prefix), prefix) == 0;
}

// Empty lines are kept because callers report index + 1 as the line number. "a\n\nb\n" gives "a",
// "" and "b": the last line break starts no fourth line.
std::vector<std::string> SplitLines(const std::string &text)
{
   std::vector<std::string> lines;
   size_t start = 0;
   while (start <= text.size()) {
      size_t end = text.find('\n', start);
      if (end == std::string::npos) {
         if (start < text.size()) {
            lines.push_back(text.substr(start));
         }
         break;
      }
      lines.push_back(text.substr(start, end - start));
      start = end + 1;
   }
   for (std::string &line : lines) {
      if (!line.empty() && line.back() == '\r') {
         line.pop_back();
      }
   }
   return lines;
}

/* A field as written: blanks around it dropped, "" the empty text, and a
 * field in quotes the text between them exactly. */
std::string FieldText(const std::string &raw)
{
   std::string field = Trim(raw);
   // The size test keeps a lone quote from counting as both the opening and the closing one.
   if (field.size() >= 2 && field.front() == '"' && field.back() == '"') {
      // The quotes are looked up again in raw because field has lost its outer blanks and its
      // offsets no longer match. Blanks between the quotes survive, and so do further quotes
      // there, since the cut runs from the first to the last.
      size_t begin = raw.find('"');
      size_t end = raw.rfind('"');
      return raw.substr(begin + 1, end - begin - 1);
   }
   return field;
}

// The separator is a bar with a blank on each side, so "a|b" stays one field. Quotes do not shield
// it: a quoted text holding " | " is still split there. The last piece is pushed even when there
// is no bar, so the result has at least one element and the caller may read fields[0].
std::vector<std::string> SplitFields(const std::string &text)
{
   std::vector<std::string> fields;
   size_t start = 0;
   for (;;) {
      size_t bar = text.find(" | ", start);
      if (bar == std::string::npos) {
         fields.push_back(FieldText(text.substr(start)));
         return fields;
      }
      fields.push_back(FieldText(text.substr(start, bar - start)));
      start = bar + 3;
   }
}

/* ${NAME} replaced by its place; false naming what is unknown. */
bool FillPlaces(const std::string &field, const Places &places, int depth, std::string *out,
                std::string *error)
{
   // The field is copied piece by piece: the text before each mark, then what the mark stands for,
   // with at moved past the closing brace. On false, out may hold a part of the text and must not
   // be used.
   out->clear();
   size_t at = 0;
   for (;;) {
      size_t open = field.find("${", at);
      if (open == std::string::npos) {
         out->append(field, at, std::string::npos);
         return true;
      }
      size_t close = field.find('}', open + 2);
      if (close == std::string::npos) {
         *error = "an unclosed ${ in \"" + field + "\"";
         return false;
      }
      out->append(field, at, open - at);
      std::string name = field.substr(open + 2, close - open - 2);
      // Run places are tested before the map, so an entry of the same name in places is not
      // consulted. They leave a mark instead of text, because their value is known only when the
      // scenario starts.
      if (std::find(std::begin(kRunPlaces), std::end(kRunPlaces), name) != std::end(kRunPlaces)) {
         out->append(RunPlaceMark(name));
         at = close + 1;
         continue;
      }
      auto place = places.find(name);
      if (place == places.end()) {
         *error = "unknown place ${" + name + "}";
         return false;
      }
      std::string filled;
      // Stops places that lead back to themselves from recursing without end. The field itself is
      // read at depth 0, so a chain of nine places still fills in and the tenth is refused.
      if (depth > 8) {
         *error = "the place ${" + name + "} names itself";
         return false;
      }
      // A place's text may name further places, so it is filled in before it is appended. The
      // outer loop then goes on after the mark and does not scan the filled text again.
      if (!FillPlaces(place->second, places, depth + 1, &filled, error)) {
         return false;
      }
      out->append(filled);
      at = close + 1;
   }
}

// Returns false so that a reader can report a fault and stop in one statement: return Fail(...).
bool Fail(const std::string &path, int line, const std::string &message, FileError *error)
{
   error->file = path;
   error->line = line;
   error->message = message;
   return false;
}

/* Reads "only on P Q:" and "departs on wine ID:" in front of a verb. */
bool ReadCondition(std::string *rest, Line *line, const Departures &departures, std::string *error)
{
   // A line takes one condition at most: once it is cut off, what follows the colon is read as the
   // verb. Without a condition, line keeps its defaults, every platform and no departure.
   bool only = StartsWith(*rest, "only on ");
   bool departs = StartsWith(*rest, "departs on ");
   if (!only && !departs) {
      return true;
   }
   size_t colon = rest->find(':');
   if (colon == std::string::npos) {
      *error = "a platform condition ends in ':' before the verb";
      return false;
   }
   // The first two words, "only on" or "departs on", are stepped over. Empty words from doubled
   // blanks are dropped, so extra blanks between names do no harm. The names are copied into
   // strings before the array is freed.
   gchar **words = g_strsplit(rest->substr(0, colon).c_str(), " ", -1);
   std::vector<std::string> names;
   for (gchar **word = words + 2; *word != NULL; word++) {
      if (**word != '\0') {
         names.push_back(*word);
      }
   }
   g_strfreev(words);
   *rest = Trim(rest->substr(colon + 1));
   if (departs) {
      if (names.size() != 2 || names[0] != "wine") {
         *error = "a departure is written \"departs on wine ID:\"";
         return false;
      }
      // The ID is looked up whatever platform the scenario is read for, so departures must hold
      // Wine's IDs on each of them. ParseDepartures stores IDs only when it is called with kWine.
      if (departures.count(names[1]) == 0) {
         *error = "no departure " + names[1] + " on wine in the departures file";
         return false;
      }
      line->departs = names[1];
      return true;
   }
   if (names.empty()) {
      *error = "\"only on\" names no platform";
      return false;
   }
   line->only = 0;
   for (const std::string &name : names) {
      unsigned bit = PlatformFromName(name);
      if (bit == 0) {
         *error = "unknown platform " + name + " (stand-in, wine, windows)";
         return false;
      }
      line->only |= bit;
   }
   return true;
}

// Writes into the facts it is given even when it then fails, as with providerStated below, so the
// caller passes a copy and keeps it only on success.
bool ReadMachineFact(const Line &line, MachineFacts *facts, std::string *error)
{
   const std::string &fact = line.fields[0];
   const std::string &value = line.fields[1];
   auto yesNo = [&](bool *out) {
      if (value != "yes" && value != "no") {
         *error = "machine " + fact + " is yes or no";
         return false;
      }
      *out = value == "yes";
      return true;
   };
   if (fact == "provider") {
      // Recorded apart from the value because provider is true by default, so the value alone
      // cannot tell "yes" from a fact left unstated.
      facts->providerStated = true;
      return yesNo(&facts->provider);
   }
   if (fact == "network key") {
      facts->networkKeyStated = true;
      return yesNo(&facts->networkKey);
   }
   if (fact == "display") {
      bool display = false;
      if (!yesNo(&display)) {
         return false;
      }
      facts->display = display;
      return true;
   }
   if (fact == "product") {
      if (value != "hosted" && value != "other" && value != "none") {
         *error = "machine product is hosted, other or none";
         return false;
      }
      facts->product = value;
      return true;
   }
   // Any text is accepted, the empty one too: an optional holding "" is a stated fact and differs
   // from an unset one.
   if (fact == "default root") {
      facts->defaultRoot = value;
      return true;
   }
   if (fact == "elevation") {
      if (value != "default" && value != "limited" && value != "full") {
         *error = "machine elevation is default, limited or full";
         return false;
      }
      facts->elevation = value;
      return true;
   }
   *error =
      "unknown machine fact " + fact + " (provider, network key, display, product, default root)";
   return false;
}

/* The name as Windows opens it: without the dots and blanks it drops at the
 * end, and folded, since it finds a file whatever the case of its letters. */
std::string OpenedName(const std::string &name)
{
   // Only the end is cut, so dots inside stay: "Journal.NEW. " becomes "journal.new". A name of
   // dots and blanks alone becomes empty. The result is for comparing, not for opening a file.
   size_t end = name.find_last_not_of(". ");
   std::string kept = end == std::string::npos ? std::string() : name.substr(0, end + 1);
   gchar *folded = g_utf8_casefold(kept.c_str(), (gssize)kept.size());
   std::string opened = folded;
   g_free(folded);
   return opened;
}

bool EndsWith(const std::string &text, const std::string &suffix)
{
   // The size is tested first because the subtraction is unsigned and would wrap around for a text
   // shorter than the suffix.
   return text.size() >= suffix.size() &&
          text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

/* Whether a preload's copy would take the place of a file the runner
 * writes in its work folder: its journal, the hosts' logs and catalogues. */
bool RunnersOwnFile(const std::string &name)
{
   // Compared in the form Windows would open, so "JOURNAL." and "Run.Log " are caught as well as
   // the plain spellings.
   std::string opened = OpenedName(name);
   return opened == "journal" || opened == "journal.new" || EndsWith(opened, ".log") ||
          EndsWith(opened, ".messages");
}

const char kPlainFileName[] = " (no /, \\ or :, not . or ..): ";

/* What a line's fields must be beyond their count: registry data and
 * numbers are read here so that a scenario never fails half-way on them. */
bool CheckFields(const Line &line, std::string *error)
{
   // Runs after the field count was checked and the places were filled in, and relies on both.
   // Verbs without a branch here, such as "prints" or "file", pass with any text.
   const std::string &verb = line.verb;
   if (verb == "set" || verb == "value") {
      RegData data;
      // The key is field 0, the type field 2 and the data whatever follows, possibly nothing. The
      // parsed data is dropped: only the verdict and the message are wanted, and the line keeps
      // its fields as text.
      return ParseRegKey(line.fields[0], nullptr, error) &&
             ParseRegData(line.fields[2],
                          std::vector<std::string>(line.fields.begin() + 3, line.fields.end()),
                          &data, error);
   }
   if (verb == "delete value" || verb == "delete key" || verb == "no value" ||
       verb == "only values" || verb == "key" || verb == "no key") {
      return ParseRegKey(line.fields[0], nullptr, error);
   }
   if (verb == "exit") {
      long status = 0;
      if (!ParseNumber(line.fields[0], &status)) {
         *error = "exit takes a number";
         return false;
      }
      return true;
   }
   if (verb == "with") {
      if (line.fields[0] != "preload" && line.fields[0] != "message") {
         *error = "with takes preload or message";
         return false;
      }
      if (line.fields[0] == "preload") {
         /* The copy is made from beside the runner into its work folder. */
         for (int f : {1, 2}) {
            // Both names are checked, the file copied from and the name it is copied to, so
            // neither can lead out of its folder.
            if (!PlainFileName(line.fields[f])) {
               *error = std::string("preload FILE and NAME are plain file names") + kPlainFileName +
                        line.fields[f];
               return false;
            }
         }
         // Only the target name matters here, since that is the file the copy would replace.
         if (RunnersOwnFile(line.fields[2])) {
            *error = "preload NAME " + line.fields[2] +
                     " is a file the runner writes in its work folder (journal, journal.new, "
                     "*.log, *.messages)";
            return false;
         }
      }
      return true;
   }
   if ((verb == "link" || verb == "no link") && !PlainFileName(line.fields[0])) {
      /* Saved and put back as a file of the all-users desktop. */
      *error = verb + " FILE is a plain file name" + kPlainFileName + line.fields[0];
      return false;
   }
   if (verb == "probe" && !KnownProbe(line.fields[0])) {
      *error = "unknown probe " + line.fields[0] +
               " (set-folder-path, folder-set-paths, folder-values, local-folder-values, "
               "token-elevation)";
      return false;
   }
   if (verb == "run" && line.fields[0].empty()) {
      *error = "run names a container";
      return false;
   }
   return true;
}

}  // namespace

const char *const kRunPlaces[2] = {"FREE_LETTER", "FREE_LETTER_2"};

std::string RunPlaceMark(const std::string &name)
{
   /* Control bytes no scenario text holds (a line ends at a line break). */
   return "\x01" + name + "\x02";
}

bool PlainFileName(const std::string &name)
{
   // The second test finds no character when the name is empty or made of dots and blanks alone,
   // so "", ".." and ". ." are refused while ".profile" passes.
   return name.find_first_of("/\\:") == std::string::npos &&
          name.find_last_not_of(". ") != std::string::npos;
}

std::string FileError::text() const
{
   return file + ":" + std::to_string(line) + ": " + message;
}

const char *PlatformName(PlatformBit platform)
{
   // Expects a single bit. A mask of several platforms, such as kEveryPlatform, falls to the
   // default and gives "?".
   switch (platform) {
   case kStandIn:
      return "stand-in";
   case kWine:
      return "wine";
   case kWindows:
      return "windows";
   default:
      return "?";
   }
}

unsigned PlatformFromName(const std::string &name)
{
   // Goes through PlatformName so that each spelling is written in one place. A new platform must
   // be added to this list as well as to the switch.
   for (PlatformBit bit : {kStandIn, kWine, kWindows}) {
      if (name == PlatformName(bit)) {
         return bit;
      }
   }
   return 0;
}

bool ReadTextFile(const std::string &path, std::string *text, std::string *error)
{
   gchar *contents = NULL;
   gsize length = 0;
   GError *gerror = NULL;
   if (!g_file_get_contents(path.c_str(), &contents, &length, &gerror)) {
      *error = gerror->message;
      g_error_free(gerror);
      return false;
   }
   text->assign(contents, length);
   g_free(contents);
   // The length is passed because the text may hold NUL bytes, which g_utf8_validate refuses when
   // it is given a length. By now text already holds the contents, so a caller must use it only
   // after true.
   if (!g_utf8_validate(text->data(), (gssize)text->size(), NULL)) {
      *error = "not UTF-8 text";
      return false;
   }
   // A byte order mark is valid UTF-8 and passes the check above. Left in place, it would become
   // part of the first line's verb or name.
   if (StartsWith(*text, "\xEF\xBB\xBF")) {
      text->erase(0, 3);
   }
   return true;
}

// Adds to places as it reads, so after a failure the map still holds the entries of the lines
// before the fault. References to other places are stored unfilled and resolved by FillPlaces when
// a scenario uses them.
bool ParsePlaces(const std::string &path, const std::string &text, Places *places, FileError *error)
{
   std::vector<std::string> lines = SplitLines(text);
   for (size_t i = 0; i < lines.size(); i++) {
      std::string line = Trim(lines[i]);
      if (line.empty() || line[0] == '#') {
         continue;
      }
      // The first " = " divides the line, so the text may hold further ones: "A = b = c" gives A
      // the text "b = c". The text is cut from the untrimmed line, which keeps its leading and
      // trailing blanks.
      size_t eq = lines[i].find(" = ");
      if (eq == std::string::npos) {
         return Fail(path, (int)i + 1, "a place is written NAME = TEXT", error);
      }
      std::string name = Trim(lines[i].substr(0, eq));
      std::string value = lines[i].substr(eq + 3);
      if (!value.empty() && value.back() == '\r') {
         value.pop_back();
      }
      // These characters would keep the name from being written as ${NAME} in a field: a brace
      // would end it early, for instance.
      if (name.empty() || name.find_first_of(" ${}|") != std::string::npos) {
         return Fail(path, (int)i + 1, "a place's name is one word", error);
      }
      // Names the map held before the call count too, so a file cannot replace a place the caller
      // has already set.
      if (places->count(name) != 0) {
         return Fail(path, (int)i + 1, "the place " + name + " is named twice", error);
      }
      (*places)[name] = value;
   }
   return true;
}

bool ParseDepartures(const std::string &path, const std::string &text, PlatformBit platform,
                     Departures *departures, FileError *error)
{
   std::vector<std::string> lines = SplitLines(text);
   // Points at the text of the block being read, inside the map; std::map does not move its
   // elements when others are added. It is null in a block of another platform, while inBlock
   // still records that a block was begun.
   std::string *current = nullptr;
   bool inBlock = false;
   for (size_t i = 0; i < lines.size(); i++) {
      const std::string &raw = lines[i];
      std::string line = Trim(raw);
      int number = (int)i + 1;
      // Only a "#" in the first column makes a comment; an indented one belongs to the departure's
      // text. Blank lines are skipped and do not end a block.
      if (line.empty() || raw[0] == '#') {
         continue;
      }
      if (raw[0] == ' ' || raw[0] == '\t') {
         if (!inBlock) {
            return Fail(path, number, "indented text belongs to a departure above it", error);
         }
         // Lines are joined with one blank, so indented "a" and "b" become "a b". Text in a block
         // that is not kept is read past.
         if (current != nullptr) {
            *current += (current->empty() ? "" : " ") + line;
         }
         continue;
      }
      // The words must be parted by single blanks: a doubled one yields an empty word, makes the
      // count 5 and the line is refused.
      gchar **words = g_strsplit(line.c_str(), " ", -1);
      guint count = g_strv_length(words);
      bool ok = count == 4 && strcmp(words[0], "departure") == 0 && strcmp(words[2], "on") == 0;
      std::string id = ok ? words[1] : "";
      unsigned on = ok ? PlatformFromName(words[3]) : 0;
      g_strfreev(words);
      if (!ok) {
         return Fail(path, number, "a departure begins \"departure ID on PLATFORM\"", error);
      }
      if (on != kWine) {
         return Fail(path, number, "departures are Wine's (on wine)", error);
      }
      current = nullptr;
      inBlock = true;
      if (on == platform) {
         if (departures->count(id) != 0) {
            return Fail(path, number, "the departure " + id + " is named twice", error);
         }
         // Creates the entry with an empty text, so a departure without any explaining lines is
         // still known by its ID.
         current = &(*departures)[id];
      }
   }
   return true;
}

bool ParseScenario(const std::string &path, const std::string &text, const Places &places,
                   const Departures &departures, PlatformBit platform, Scenario *scenario,
                   FileError *error)
{
   gchar *base = g_path_get_basename(path.c_str());
   std::string name = base;
   g_free(base);
   const std::string suffix = ".scenario";
   if (name.size() > suffix.size() &&
       name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
      name.erase(name.size() - suffix.size());
   }
   *scenario = Scenario();
   scenario->name = name;
   scenario->path = path;
   if (name.empty() ||
       name.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789-") != std::string::npos) {
      return Fail(path, 1, "a scenario's name is [a-z0-9-]+", error);
   }
   std::vector<std::string> lines = SplitLines(text);
   bool inSteps = false;
   bool sawRunsOn = false;
   // Facts seen so far, whatever their condition: a fact written once for wine and again for
   // windows is refused as written twice.
   std::set<std::string> machineFacts;
   /* The kind of the line before, to place with lines and facts of a run. */
   VerbRule::Kind last = VerbRule::head;
   for (size_t i = 0; i < lines.size(); i++) {
      int number = (int)i + 1;
      std::string rest = Trim(lines[i]);
      if (rest.empty() || rest[0] == '#') {
         continue;
      }
      Line line;
      line.number = number;
      line.text = rest;
      std::string message;
      // Comes before the split because the condition stands in front of the verb in the same
      // field. It shortens rest, while line.text keeps the line with its condition for messages.
      if (!ReadCondition(&rest, &line, departures, &message)) {
         return Fail(path, number, message, error);
      }
      std::vector<std::string> fields = SplitFields(rest);
      line.verb = fields[0];
      const VerbRule *rule = FindVerb(line.verb);
      if (rule == nullptr) {
         return Fail(path, number, "unknown verb \"" + line.verb + "\"", error);
      }
      // Places are filled in after the split, so a " | " or a quote inside a place's text stays
      // plain text and cannot change the number of fields. The verb, at index 0, is not filled in.
      for (size_t f = 1; f < fields.size(); f++) {
         std::string filled;
         if (!FillPlaces(fields[f], places, 0, &filled, &message)) {
            return Fail(path, number, message, error);
         }
         line.fields.push_back(filled);
      }
      int count = (int)line.fields.size();
      if (count < rule->minFields || (rule->maxFields >= 0 && count > rule->maxFields)) {
         // "delete value" with one field reports "takes 2 fields", and "set" with two reports
         // "takes 3 or more fields".
         return Fail(path, number,
                     line.verb + " takes " + std::to_string(rule->minFields) +
                        (rule->maxFields == rule->minFields ? "" : " or more") + " fields",
                     error);
      }
      if (!line.departs.empty() &&
          !(rule->kind == VerbRule::runFact || rule->kind == VerbRule::stateFact)) {
         return Fail(path, number, "only a fact may depart", error);
      }
      if (!line.departs.empty() && line.verb == "probe") {
         return Fail(path, number, "a probe never fails, so it cannot depart", error);
      }
      if (rule->kind == VerbRule::head) {
         if (inSteps) {
            return Fail(path, number, line.verb + " belongs to the head, before the first step",
                        error);
         }
         if (line.only != kEveryPlatform && line.verb != "machine") {
            return Fail(path, number, line.verb + " applies everywhere", error);
         }
         if (line.verb == "about") {
            if (!scenario->about.empty()) {
               return Fail(path, number, "about is written once", error);
            }
            scenario->about = line.fields[0];
         } else if (line.verb == "runs on") {
            if (sawRunsOn) {
               return Fail(path, number, "runs on is written once", error);
            }
            sawRunsOn = true;
            // Cleared for the same reason as a line's mask: the default already has every bit set.
            // The names are separate fields here, "runs on | wine | windows", not words as in
            // "only on".
            scenario->runsOn = 0;
            for (const std::string &platform : line.fields) {
               unsigned bit = PlatformFromName(platform);
               if (bit == 0) {
                  return Fail(path, number,
                              "unknown platform " + platform + " (stand-in, wine, windows)", error);
               }
               scenario->runsOn |= bit;
            }
         } else {
            if (!machineFacts.insert(line.fields[0]).second) {
               return Fail(path, number, "machine " + line.fields[0] + " is written twice", error);
            }
            // The fact is read into a copy so that a line for another platform is still checked in
            // full but leaves the scenario unchanged.
            MachineFacts facts = scenario->machine;
            if (!ReadMachineFact(line, &facts, &message)) {
               return Fail(path, number, message, error);
            }
            if ((line.only & platform) != 0) {
               scenario->machine = facts;
            }
         }
         continue;
      }
      // Head lines are gone by now, so last is the kind of the step just above, or head when there
      // is none. A change or a state fact in between ends the run's group, and an "exit" after it
      // is refused.
      if ((rule->kind == VerbRule::with || rule->kind == VerbRule::runFact) &&
          !(last == VerbRule::run || last == VerbRule::with || last == VerbRule::runFact)) {
         return Fail(path, number, line.verb + " belongs to the run just above it", error);
      }
      if (rule->kind == VerbRule::with && last == VerbRule::runFact) {
         return Fail(path, number, "with lines come before the run's facts", error);
      }
      if (rule->kind == VerbRule::with && line.only != scenario->steps.back().only &&
          line.only != kEveryPlatform) {
         return Fail(path, number, "a with line applies where its run does", error);
      }
      if (!CheckFields(line, &message)) {
         return Fail(path, number, message, error);
      }
      inSteps = true;
      last = rule->kind;
      // Steps for other platforms are stored too, with their mask in only, so whoever walks the
      // steps must test it. The line holds its filled-in fields, with marks where run places
      // stand.
      scenario->steps.push_back(line);
   }
   // Can only be told once the file has been read to its end. An about line with an empty text
   // counts as missing.
   if (scenario->about.empty()) {
      return Fail(path, 1, "the head has no about line", error);
   }
   return true;
}

}  // namespace kit
