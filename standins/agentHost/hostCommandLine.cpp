/*
 * Options are parsed by GLib and stop at the first step word, so step
 * arguments such as "0", "-x" or "--container" reach the plug-in untouched.
 */
#include "hostCommandLine.h"

#include "hostPrintable.h"

#include <glib.h>
#include <string.h>

#include <utility>

namespace {

// GLib prints this text as the summary, above the list of options in the help. The step words and
// argument counts it names must stay in line with ArgumentCount and MakeStep, which decide what is
// really accepted.
const char kSteps[] =
   "Steps, run in order on the main loop after the plug-in's idle initialisation:\n"
   "  capabilities          send the capabilities signal; prints\n"
   "                        \"capabilities: INDEX...\"\n"
   "  option NAME VALUE     send the set-option signal; prints\n"
   "                        \"option NAME=VALUE: handled\" or \"... not handled\"\n"
   "  rpc COMMAND ARGS      send an RPC with the bytes of ARGS (one word, may be\n"
   "                        empty); prints \"rpc COMMAND: ok \\\"TEXT\\\"\" or \"failed ...\"\n"
   "A steps file holds one step a line, in the same words; after \"rpc COMMAND \"\n"
   "and \"option NAME \" the rest of the line is ARGS or VALUE as it is (so a\n"
   "space must end \"option NAME \" for an empty VALUE). Blank lines and lines\n"
   "starting with # are skipped, and so is a byte-order mark at the start.\n"
   "Printed words, values and replies show bytes below 0x20, 0x7f and a\n"
   "backslash before \"x\" as \\xHH.";

// Shown below the option list in the help. Like kSteps it goes to the context as a plain string
// and is only read when Usage asks for the help text.
const char kExitCodes[] =
   "Exit status: 0 done; 2 usage error, or the log file cannot be written;\n"
   "3 the plug-in did not load (\"plugin: not loaded\"), or its library or entry\n"
   "point cannot be found; 4 the machine cannot be read or written back, or\n"
   "another agent-host kept its directory locked for 5 seconds.";

/* Where GLib writes what it parses. */
struct ParsedOptions {
   // GLib writes a field only when its option was given, so each string starts as NULL and NULL
   // later means "not given". That differs from an empty string, which stands for an option given
   // with an empty value.
   gchar *plugin = NULL;
   gchar *preload = NULL;
   gchar *machine = NULL;
   gchar *log = NULL;
   gchar *container = NULL;
   // The flags are gboolean, not bool, because GLib stores through a gboolean pointer, which is
   // the size of an int. ParseCommandLine turns them into bool afterwards.
   gboolean comInitialized = FALSE;
   gboolean noRpcChannel = FALSE;
   gchar *stepsFile = NULL;
   // The counts are kept as text rather than parsed by GLib as integers, so that ParseCount can
   // apply its own rules on digits and range.
   gchar *repeat = NULL;
   gchar *rssReport = NULL;
   gchar *failCall = NULL;
   gboolean checkMessagePump = FALSE;
   gboolean noMessagePump = FALSE;
   gboolean unload = FALSE;

   // Frees the strings GLib allocated, on every way out of ParseCommandLine. g_free ignores NULL,
   // so options that were not given need no check. The struct owns its pointers, so a copy of it
   // would free them twice.
   ~ParsedOptions()
   {
      g_free(plugin);
      g_free(preload);
      g_free(machine);
      g_free(log);
      g_free(container);
      g_free(stepsFile);
      g_free(repeat);
      g_free(rssReport);
      g_free(failCall);
   }
};

// Copies the text, so the result outlives the ParsedOptions it came from. NULL becomes the empty
// string that HostOptions uses for "not given".
std::string Take(const gchar *text)
{
   return text != NULL ? text : "";
}

// Builds a context whose entries point straight into parsed, so parsed must stay at its address
// until parsing is over. The caller owns the context and frees it with g_option_context_free.
GOptionContext *NewContext(ParsedOptions *parsed)
{
   // A local array is enough because GLib copies the entries when they are added; the texts are
   // literals and last anyway. Options left out on Windows are refused there as unknown, and their
   // fields simply stay NULL.
   const GOptionEntry entries[] = {
      {"plugin", 0, 0, G_OPTION_ARG_FILENAME, &parsed->plugin,
       "The plug-in library to load (default: the plug-in next to this program)", "FILE"},
      {"preload", 0, 0, G_OPTION_ARG_FILENAME, &parsed->preload,
       "Load the library FILE first and keep it loaded, as an agent's own libraries are "
       "(a copy of GLib under another name, for tests)",
       "FILE"},
#ifndef _WIN32
      {"machine", 0, 0, G_OPTION_ARG_FILENAME, &parsed->machine,
       "The simulated machine's directory, created when missing and written back at the end "
       "(default: a fresh machine, discarded after)",
       "DIR"},
#endif
      {"log", 0, 0, G_OPTION_ARG_FILENAME, &parsed->log,
       "Write every log line to FILE (default: discard them)", "FILE"},
      {"container", 0, 0, G_OPTION_ARG_STRING, &parsed->container,
       "The container to load the plug-in in, such as otsvc or otusr (required)", "NAME"},
      {"com-initialized", 0, 0, G_OPTION_ARG_NONE, &parsed->comInitialized,
       "Initialise COM on the main thread before loading, and say so in the context", NULL},
      {"no-rpc-channel", 0, 0, G_OPTION_ARG_NONE, &parsed->noRpcChannel,
       "Give the plug-in no RPC channel", NULL},
      {"steps-file", 0, 0, G_OPTION_ARG_FILENAME, &parsed->stepsFile,
       "Run the steps in FILE, one a line, after those on the command line", "FILE"},
      {"repeat", 0, 0, G_OPTION_ARG_STRING, &parsed->repeat,
       "Run the whole list of steps N times (default 1)", "N"},
      {"rss-report", 0, 0, G_OPTION_ARG_STRING, &parsed->rssReport,
       "Print resident memory to standard error after AFTER steps and at the end, "
       "with the open registry keys, COM objects and enumeration handles at the end",
       "AFTER"},
      {"check-message-pump", 0, 0, G_OPTION_ARG_NONE, &parsed->checkMessagePump,
       "After the steps, have another thread send the main thread a window message and "
       "print whether the main loop answered it (for tests)",
       NULL},
      {"no-message-pump", 0, 0, G_OPTION_ARG_NONE, &parsed->noMessagePump,
       "Dispatch no window messages on the main loop, as an agent that leaves that to whoever "
       "made its thread an apartment",
       NULL},
      {"unload", 0, 0, G_OPTION_ARG_NONE, &parsed->unload,
       "After the steps, unload the plug-in and print whether its module is still loaded; then "
       "cancel any log-off prompt it still shows (Linux: its message boxes are held open until "
       "then), wait for its threads and print it again (for tests)",
       NULL},
#ifndef _WIN32
      {"fail-call", 0, 0, G_OPTION_ARG_STRING, &parsed->failCall,
       "Fail the N-th Windows call made after the plug-in's idle initialisation, the way "
       "Windows fails it (for tests)",
       "N"},
#endif
      {NULL, 0, 0, G_OPTION_ARG_NONE, NULL, NULL, NULL},
   };
   GOptionContext *context = g_option_context_new("STEP...");
   g_option_context_set_summary(context, kSteps);
   g_option_context_set_description(context, kExitCodes);
   // Without this GLib would go on looking for options among the steps: in "option NAME --unload"
   // the value would be taken as the unload switch.
   g_option_context_set_strict_posix(context, TRUE);
   g_option_context_add_main_entries(context, entries, NULL);
   return context;
}

// Needs the context still alive, since the help is generated from its entries. GLib hands over an
// allocated string, which is copied into text before it is freed.
std::string Usage(GOptionContext *context, const std::string &message)
{
   gchar *help = g_option_context_get_help(context, TRUE, NULL);
   std::string text = "agent-host: " + message + "\n\n" + help;
   g_free(help);
   return text;
}

/* How many words follow a step's own word: 0 or 2; -1 for no such step. */
int ArgumentCount(const std::string &word)
{
   if (word == "capabilities") {
      return 0;
   }
   return word == "option" || word == "rpc" ? 2 : -1;
}

// Any word other than the first two becomes an Rpc step, so callers must have had the word
// accepted by ArgumentCount first.
Step MakeStep(const std::string &word, const std::string &first, const std::string &second)
{
   Step step;
   step.kind = word == "capabilities" ? StepKind::Capabilities
               : word == "option"     ? StepKind::Option
                                      : StepKind::Rpc;
   step.first = first;
   step.second = second;
   return step;
}

// The word can hold any bytes the user typed, so it goes through Printable before it reaches the
// message.
std::string UnknownStep(const std::string &word)
{
   return "unknown step \"" + Printable(word) + "\"";
}

// Called only with a word ArgumentCount knows, so it is quoted without Printable.
std::string MissingArguments(const std::string &word)
{
   return "the step \"" + word + "\" needs two arguments";
}

/* Reads the steps from words[first] on; false with a message on a bad one. */
bool ParseSteps(const std::vector<std::string> &words, size_t first, std::vector<Step> *steps,
                std::string *message)
{
   for (size_t i = first; i < words.size(); i++) {
      const std::string &word = words[i];
      int count = ArgumentCount(word);
      if (count < 0) {
         *message = UnknownStep(word);
         return false;
      }
      // The last argument sits at i + count and must lie inside the list. With "rpc" at 1 and four
      // words, 1 + 2 = 3 is the last index and passes; with three words, 3 >= 3 is refused.
      if (i + count >= words.size()) {
         *message = MissingArguments(word);
         return false;
      }
      steps->push_back(count == 0 ? MakeStep(word, "", "")
                                  : MakeStep(word, words[i + 1], words[i + 2]));
      // Steps over the arguments, and the loop's own i++ over the step word. Arguments are
      // therefore never looked up as steps: "rpc rpc rpc" is a single step.
      i += count;
   }
   return true;
}

/* A count from 1 to max, in at most 10 digits; false otherwise. */
bool ParseCount(const gchar *text, guint64 max, unsigned long *count)
{
   // Ten digits are enough for G_MAXUINT32 (4294967295) and keep the sum below far from
   // overflowing 64 bits. Leading zeros count towards the ten.
   if (text == NULL || *text == '\0' || strlen(text) > 10) {
      return false;
   }
   guint64 value = 0;
   for (const gchar *c = text; *c != '\0'; c++) {
      // Signs and spaces are refused here too, so "+5" and " 5" are no counts.
      if (!g_ascii_isdigit(*c)) {
         return false;
      }
      value = value * 10 + guint64(*c - '0');
   }
   // The range is checked on the 64-bit value, before the cast: unsigned long has only 32 bits on
   // Windows, and the callers' limits all fit in it.
   if (value == 0 || value > max) {
      return false;
   }
   *count = (unsigned long)value;
   return true;
}

/* Splits line at its first space into the word before it and rest after it;
 * false when it holds no space. */
bool SplitAtSpace(const std::string &line, std::string *word, std::string *rest)
{
   size_t space = line.find(' ');
   if (space == std::string::npos) {
      return false;
   }
   *word = line.substr(0, space);
   *rest = line.substr(space + 1);
   return true;
}

/* One line of a steps file: the command line's words, where after
 * "option NAME " or "rpc COMMAND " the rest of the line is the last word as
 * it is (so "option NAME " gives an empty value and "option NAME" none). */
bool ParseStepLine(const std::string &line, std::vector<Step> *steps, std::string *message)
{
   /* The plug-in gets C strings: a NUL would cut the word where the printed
    * line goes on. */
   if (line.find('\0') != std::string::npos) {
      *message = "a step cannot hold a NUL byte";
      return false;
   }
   // When the line has no space SplitAtSpace leaves its outputs alone, so word stays the whole
   // line, as "capabilities" needs.
   std::string word = line;
   std::string rest;
   bool spaced = SplitAtSpace(line, &word, &rest);
   int count = ArgumentCount(word);
   if (count < 0) {
      *message = UnknownStep(word);
      return false;
   }
   // A trailing space alone is enough to be refused here, since spaced is then true although rest
   // is empty.
   if (count == 0) {
      if (spaced) {
         *message = "the step \"" + word + "\" takes no arguments";
         return false;
      }
      steps->push_back(MakeStep(word, "", ""));
      return true;
   }
   std::string first;
   std::string second;
   // The second split is at the first space of rest, so later spaces stay in the last argument:
   // "rpc CMD a b" gives "CMD" and "a b". "rpc CMD" has nothing left to split and is refused.
   if (!spaced || !SplitAtSpace(rest, &first, &second)) {
      *message = MissingArguments(word);
      return false;
   }
   steps->push_back(MakeStep(word, first, second));
   return true;
}

/* Reads a steps file; false with "FILE:LINE: message", or GLib's message
 * when the file cannot be read. */
bool ParseStepsFile(const std::string &path, std::vector<Step> *steps, std::string *message)
{
   gchar *contents = NULL;
   gsize length = 0;
   GError *readError = NULL;
   if (!g_file_get_contents(path.c_str(), &contents, &length, &readError)) {
      *message = readError->message; /* names the file */
      g_error_free(readError);
      return false;
   }
   // Built with the length, not as a C string, so a NUL in the file survives to be refused by
   // ParseStepLine instead of ending the text early.
   std::string text(contents, length);
   g_free(contents);

   /* Editors on Windows like to start a UTF-8 file with a byte-order mark. */
   const char bom[] = "\xEF\xBB\xBF";
   // A file shorter than three bytes just compares unequal, so it needs no check of its own.
   size_t start = text.compare(0, 3, bom) == 0 ? 3 : 0;
   // The line number advances on skipped lines as well, so messages match what an editor shows.
   for (int line = 1; start < text.size(); line++) {
      size_t end = text.find('\n', start);
      if (end == std::string::npos) {
         // A last line without a newline ends at the end of the text. start then becomes size + 1,
         // which ends the loop.
         end = text.size();
      }
      std::string rest = text.substr(start, end - start);
      start = end + 1;
      // Takes off the one carriage return of a Windows line end, which would otherwise become part
      // of the last argument.
      if (!rest.empty() && rest.back() == '\r') {
         rest.pop_back();
      }
      // Only a # in the first column makes a comment. A line of spaces is not blank: it reaches
      // ParseStepLine and fails as an unknown step.
      if (rest.empty() || rest[0] == '#') {
         continue;
      }
      if (!ParseStepLine(rest, steps, message)) {
         *message = path + ":" + std::to_string(line) + ": " + *message;
         return false;
      }
   }
   return true;
}

}  // namespace

// Runs GLib's parser, then the steps, then the checks on single options; each stage runs only
// while ok holds, so the first error is the one reported. On failure options may already hold some
// steps or counts, so the caller should not use it.
bool ParseCommandLine(const std::vector<std::string> &words, HostOptions *options,
                      std::string *error)
{
   ParsedOptions parsed;
   GOptionContext *context = NewContext(&parsed);
   // GLib takes the words it consumes out of this array, so it gets copies of its own. The extra
   // zeroed slot is the closing NULL that a string vector needs.
   gchar **argv = g_new0(gchar *, words.size() + 1);
   for (size_t i = 0; i < words.size(); i++) {
      argv[i] = g_strdup(words[i].c_str());
   }
   GError *parseError = NULL;
   bool ok = g_option_context_parse_strv(context, &argv, &parseError) != FALSE;
   std::string message;
   if (!ok) {
      message = parseError->message;
      g_clear_error(&parseError);
   }
   std::vector<std::string> rest;
   // After a successful parse argv holds only what GLib did not consume: the program name and the
   // step words.
   for (gchar **word = argv; ok && *word != NULL; word++) {
      rest.push_back(*word);
   }
   g_strfreev(argv);

   /* rest[0] is the program name; a "--" before the steps is only a marker. */
   size_t first = rest.size() > 1 && rest[1] == "--" ? 2 : 1;
   if (ok) {
      ok = ParseSteps(rest, first, &options->steps, &message);
   }
   // Appends to the same list, so the file's steps follow those of the command line.
   if (ok && parsed.stepsFile != NULL) {
      ok = ParseStepsFile(parsed.stepsFile, &options->steps, &message);
   }
   // When the option is absent the default in HostOptions stays. A given count is never 0, so for
   // the report and the failing call 0 can mean "none".
   if (ok && parsed.repeat != NULL && !ParseCount(parsed.repeat, G_MAXUINT32, &options->repeat)) {
      message = "--repeat needs a count from 1 on";
      ok = false;
   }
   if (ok && parsed.rssReport != NULL &&
       !ParseCount(parsed.rssReport, G_MAXUINT32, &options->rssReportAfter)) {
      message = "--rss-report needs a count of steps from 1 on";
      ok = false;
   }
   /* The stand-in numbers its calls with an int. */
   if (ok && parsed.failCall != NULL &&
       !ParseCount(parsed.failCall, G_MAXINT32, &options->failCall)) {
      message = "--fail-call needs a call number from 1 on";
      ok = false;
   }
   /* An empty name would silently mean "the default" or "none". */
   const std::pair<const char *, const gchar *> named[] = {{"--plugin", parsed.plugin},
                                                           {"--preload", parsed.preload},
                                                           {"--machine", parsed.machine},
                                                           {"--log", parsed.log}};
   for (const auto &option : named) {
      if (ok && option.second != NULL && *option.second == '\0') {
         message = std::string(option.first) + " needs a name, not an empty one";
         ok = false;
      }
   }
   if (ok && parsed.container == NULL) {
      message = "--container NAME is required";
      ok = false;
   }
   // The usage text has to be built before the context is freed.
   if (!ok) {
      *error = Usage(context, message);
      g_option_context_free(context);
      return false;
   }
   // The parsed strings belong to parsed, not to the context, so they can still be copied after
   // this.
   g_option_context_free(context);
   options->plugin = Take(parsed.plugin);
   options->preload = Take(parsed.preload);
   options->machine = Take(parsed.machine);
   options->log = Take(parsed.log);
   options->container = Take(parsed.container);
   options->comInitialized = parsed.comInitialized != FALSE;
   options->noRpcChannel = parsed.noRpcChannel != FALSE;
   options->checkMessagePump = parsed.checkMessagePump != FALSE;
   options->noMessagePump = parsed.noMessagePump != FALSE;
   options->unload = parsed.unload != FALSE;
   return true;
}
