/*
 * Options are parsed by GLib and stop at the first step word, so step
 * arguments such as "0", "-x" or "--container" reach the plug-in untouched.
 */
#include "hostCommandLine.h"

#include <glib.h>
#include <string.h>

namespace {

const char kSteps[] =
   "Steps, run in order on the main loop after the plug-in's idle initialisation:\n"
   "  capabilities          send the capabilities signal; prints\n"
   "                        \"capabilities: INDEX...\"\n"
   "  option NAME VALUE     send the set-option signal; prints\n"
   "                        \"option NAME=VALUE: handled\" or \"... not handled\"\n"
   "  rpc COMMAND ARGS      send an RPC with the bytes of ARGS (one word, may be\n"
   "                        empty); prints \"rpc COMMAND: ok \\\"TEXT\\\"\" or \"failed ...\"\n"
   "A steps file holds one step a line, in the same words; after \"rpc COMMAND \"\n"
   "and \"option NAME \" the rest of the line is ARGS or VALUE as it is. Blank lines\n"
   "and lines starting with # are skipped.";

const char kExitCodes[] =
   "Exit status: 0 done; 2 usage error, or the log file cannot be written;\n"
   "3 the plug-in did not load (\"plugin: not loaded\"), or its library or entry\n"
   "point cannot be found; 4 the machine cannot be read or written back.";

/* Where GLib writes what it parses. */
struct ParsedOptions {
   gchar *plugin = NULL;
   gchar *machine = NULL;
   gchar *log = NULL;
   gchar *container = NULL;
   gboolean comInitialized = FALSE;
   gboolean noRpcChannel = FALSE;
   gchar *stepsFile = NULL;
   gchar *repeat = NULL;
   gchar *rssReport = NULL;
   gchar *failCall = NULL;

   ~ParsedOptions()
   {
      g_free(plugin);
      g_free(machine);
      g_free(log);
      g_free(container);
      g_free(stepsFile);
      g_free(repeat);
      g_free(rssReport);
      g_free(failCall);
   }
};

std::string Take(const gchar *text)
{
   return text != NULL ? text : "";
}

GOptionContext *NewContext(ParsedOptions *parsed)
{
   const GOptionEntry entries[] = {
      {"plugin", 0, 0, G_OPTION_ARG_FILENAME, &parsed->plugin,
       "The plug-in library to load (default: the plug-in next to this program)", "FILE"},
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
   g_option_context_set_strict_posix(context, TRUE);
   g_option_context_add_main_entries(context, entries, NULL);
   return context;
}

std::string Usage(GOptionContext *context, const std::string &message)
{
   gchar *help = g_option_context_get_help(context, TRUE, NULL);
   std::string text = "agent-host: " + message + "\n\n" + help;
   g_free(help);
   return text;
}

/* Reads the steps from words[first] on; false with a message on a bad one. */
bool ParseSteps(const std::vector<std::string> &words, size_t first, std::vector<Step> *steps,
                std::string *message)
{
   for (size_t i = first; i < words.size(); i++) {
      const std::string &word = words[i];
      Step step;
      if (word == "capabilities") {
         step.kind = StepKind::Capabilities;
      } else if (word == "option" || word == "rpc") {
         if (i + 2 >= words.size()) {
            *message = "the step \"" + word + "\" needs two arguments";
            return false;
         }
         step.kind = word == "option" ? StepKind::Option : StepKind::Rpc;
         step.first = words[i + 1];
         step.second = words[i + 2];
         i += 2;
      } else {
         *message = "unknown step \"" + word + "\"";
         return false;
      }
      steps->push_back(step);
   }
   return true;
}

/* A count from 1 to max, in at most 10 digits; false otherwise. */
bool ParseCount(const gchar *text, guint64 max, unsigned long *count)
{
   if (text == NULL || *text == '\0' || strlen(text) > 10) {
      return false;
   }
   guint64 value = 0;
   for (const gchar *c = text; *c != '\0'; c++) {
      if (!g_ascii_isdigit(*c)) {
         return false;
      }
      value = value * 10 + guint64(*c - '0');
   }
   if (value == 0 || value > max) {
      return false;
   }
   *count = (unsigned long)value;
   return true;
}

/* The word at the start of rest, and rest after it and one space. */
std::string NextWord(std::string *rest)
{
   size_t space = rest->find(' ');
   std::string word = rest->substr(0, space);
   *rest = space == std::string::npos ? std::string() : rest->substr(space + 1);
   return word;
}

/* Reads a steps file; false with "FILE:LINE: message", or GLib's message
 * when the file cannot be read. */
bool ParseStepsFile(const std::string &path, std::vector<Step> *steps, std::string *message)
{
   gchar *contents = NULL;
   gsize length = 0;
   GError *readError = NULL;
   if (!g_file_get_contents(path.c_str(), &contents, &length, &readError)) {
      *message = readError->message;   /* names the file */
      g_error_free(readError);
      return false;
   }
   std::string text(contents, length);
   g_free(contents);

   size_t start = 0;
   for (int line = 1; start < text.size(); line++) {
      size_t end = text.find('\n', start);
      if (end == std::string::npos) {
         end = text.size();
      }
      std::string rest = text.substr(start, end - start);
      start = end + 1;
      if (!rest.empty() && rest.back() == '\r') {
         rest.pop_back();
      }
      if (rest.empty() || rest[0] == '#') {
         continue;
      }
      std::string where = path + ":" + std::to_string(line) + ": ";
      std::string whole = rest;
      std::string word = NextWord(&rest);
      Step step;
      if (word == "capabilities" && rest.empty()) {
         step.kind = StepKind::Capabilities;
      } else if ((word == "option" || word == "rpc") && !rest.empty()) {
         step.kind = word == "option" ? StepKind::Option : StepKind::Rpc;
         step.first = NextWord(&rest);
         step.second = rest;
      } else {
         *message = where + "not a step: \"" + whole + "\"";
         return false;
      }
      steps->push_back(step);
   }
   return true;
}

}  // namespace

bool ParseCommandLine(const std::vector<std::string> &words, HostOptions *options,
                      std::string *error)
{
   ParsedOptions parsed;
   GOptionContext *context = NewContext(&parsed);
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
   for (gchar **word = argv; ok && *word != NULL; word++) {
      rest.push_back(*word);
   }
   g_strfreev(argv);

   /* rest[0] is the program name; a "--" before the steps is only a marker. */
   size_t first = rest.size() > 1 && rest[1] == "--" ? 2 : 1;
   if (ok) {
      ok = ParseSteps(rest, first, &options->steps, &message);
   }
   if (ok && parsed.stepsFile != NULL) {
      ok = ParseStepsFile(parsed.stepsFile, &options->steps, &message);
   }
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
   if (ok && parsed.container == NULL) {
      message = "--container NAME is required";
      ok = false;
   }
   if (!ok) {
      *error = Usage(context, message);
      g_option_context_free(context);
      return false;
   }
   g_option_context_free(context);
   options->plugin = Take(parsed.plugin);
   options->machine = Take(parsed.machine);
   options->log = Take(parsed.log);
   options->container = Take(parsed.container);
   options->comInitialized = parsed.comInitialized != FALSE;
   options->noRpcChannel = parsed.noRpcChannel != FALSE;
   return true;
}
