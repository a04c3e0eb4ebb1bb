/*
 * The runner's report. The lines are what people and the CTest wrappers
 * read; the JUnit file is what CI and an integrator's tools read.
 */
#include "kitReport.h"

#include <glib.h>

namespace kit {

namespace {

// Turns markup characters into entities, so a<b becomes a&lt;b, and quotes too, which lets the
// result stand inside an attribute. The text should be valid UTF-8. GLib allocates the result, so
// it is copied and freed here.
std::string Escaped(const std::string &text)
{
   gchar *escaped = g_markup_escape_text(text.c_str(), (gssize)text.size());
   std::string out = escaped;
   g_free(escaped);
   return out;
}

// The separator goes in front of an item once out holds something, so there is none at the start
// or the end: "a" and "b" give "a, b", and an empty list gives an empty string.
std::string Joined(const std::vector<std::string> &items, const char *separator)
{
   std::string out;
   for (const std::string &item : items) {
      out += (out.empty() ? "" : separator) + item;
   }
   return out;
}

}  // namespace

// Each outcome has its own first word, and a departure lists its departures instead of the
// message. The return after the switch serves a value outside the four outcomes.
std::string ResultLine(const ScenarioResult &result)
{
   switch (result.outcome) {
   case ScenarioResult::pass:
      return "PASS " + result.name;
   case ScenarioResult::fail:
      return "FAIL " + result.name + ": " + result.message;
   case ScenarioResult::departs:
      return "DEPARTS " + result.name + ": departure " + Joined(result.departures, ", ");
   case ScenarioResult::skip:
      return "SKIP " + result.name + ": " + result.message;
   }
   return std::string();
}

std::string ClosingLine(const std::vector<ScenarioResult> &results)
{
   int passed = 0;
   int failed = 0;
   for (const ScenarioResult &result : results) {
      // A departure counts as passed, and a skip counts in neither number: one each of pass,
      // departs, fail and skip gives "2 passed, 1 failed".
      passed += result.outcome == ScenarioResult::pass || result.outcome == ScenarioResult::departs;
      failed += result.outcome == ScenarioResult::fail;
   }
   return std::to_string(passed) + " passed, " + std::to_string(failed) + " failed";
}

std::string JUnitXml(const std::vector<ScenarioResult> &results, PlatformBit platform)
{
   int failed = 0;
   int skipped = 0;
   double seconds = 0;
   // The totals are attributes of the opening testsuite tag, so they must be known before the
   // first testcase is written; hence the separate loop.
   for (const ScenarioResult &result : results) {
      failed += result.outcome == ScenarioResult::fail;
      skipped += result.outcome == ScenarioResult::skip;
      seconds += result.seconds;
   }
   std::string suite = std::string("conformance.") + PlatformName(platform);
   std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites>\n";
   xml += "  <testsuite name=\"" + suite + "\" tests=\"" + std::to_string(results.size()) +
          "\" failures=\"" + std::to_string(failed) + "\" skipped=\"" + std::to_string(skipped) +
          "\" time=\"" + std::to_string(seconds) + "\">\n";
   for (const ScenarioResult &result : results) {
      xml += "    <testcase classname=\"" + suite + "\" name=\"" + Escaped(result.name) +
             "\" time=\"" + std::to_string(result.seconds) + "\"";
      std::string body;
      if (result.outcome == ScenarioResult::fail) {
         body += "      <failure message=\"" + Escaped(result.message) + "\"/>\n";
      } else if (result.outcome == ScenarioResult::skip) {
         body += "      <skipped message=\"" + Escaped(result.message) + "\"/>\n";
      }
      std::vector<std::string> out;
      // A departure gets no failure element, so a reader of the XML counts it as passed; this text
      // is what still shows it there.
      if (result.outcome == ScenarioResult::departs) {
         out.push_back("departure " + Joined(result.departures, ", "));
      }
      out.insert(out.end(), result.probes.begin(), result.probes.end());
      out.insert(out.end(), result.problems.begin(), result.problems.end());
      // Probes and problems are written for any outcome, also beside a failure. The lines are
      // joined first and escaped once, as a whole.
      if (!out.empty()) {
         body += "      <system-out>" + Escaped(Joined(out, "\n")) + "</system-out>\n";
      }
      // Without a body the testcase tag closes itself; otherwise the body goes between an opening
      // and a closing tag.
      xml += body.empty() ? "/>\n" : ">\n" + body + "    </testcase>\n";
   }
   return xml + "  </testsuite>\n</testsuites>\n";
}

}  // namespace kit
