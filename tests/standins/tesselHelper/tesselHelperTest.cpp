/*
 * The shares helper stand-in: the default root as the machine reports it,
 * and share names escaped into one safe path component.
 */
#include "machineFixture.h"

#include "otHost/tesselHelper.h"

#include "win32StandIn/standIn.h"

#include <ctype.h>
#include <stdlib.h>
#include <string.h>

#include <optional>
#include <string>

namespace {

/* The joined path "root\name" must stay one component below the root. */
const char kUnsafeInComponent[] = "\\/:*?\"<>|";

// Returns the root as an owned string, or nullopt when the query fails, and checks on the way that
// a failure sets the output to null.
std::optional<std::string> QueryRoot()
{
   // A marker that is never dereferenced. Had root started as null, the check after a failure
   // could not tell a cleared output from an untouched one.
   char *root = reinterpret_cast<char *>(1);
   bool ok = TesselHlpr_QuerySharesDefaultRootPath(&root);
   std::optional<std::string> result;
   if (ok) {
      result = root;
   } else {
      EXPECT_EQ(root, nullptr);
   }
   // The root goes back through the library's own release call, after it was copied. After a
   // failure the call is made with null, which it has to accept.
   TesselHlpr_FreeSharesRootPath(ok ? root : NULL);
   return result;
}

// The same question put to the registry reader, whose result is released with plain free instead
// of the helper's release call.
std::optional<std::string> ReadRoot()
{
   char *root = NULL;
   if (!TesselHlpr_ReadRegistryDefaultRootPath(&root)) {
      return std::nullopt;
   }
   std::string copy = root;
   free(root);   /* a plain heap string */
   return copy;
}

using TesselHelperRoot = MachineTest;

TEST_F(TesselHelperRoot, DefaultMachineReportsTheBuiltInRoot)
{
   EXPECT_EQ(QueryRoot(), std::optional<std::string>(TESSEL_DEFAULT_ROOT));
   EXPECT_EQ(ReadRoot(), std::optional<std::string>(TESSEL_DEFAULT_ROOT));
}

/* Read again on every call: a root changed between two calls is seen. */
TEST_F(TesselHelperRoot, EveryCallReadsTheMachineAgain)
{
   standin::setFact("shares", "default-root", "\\\\other-host\\Root");
   EXPECT_EQ(QueryRoot(), std::optional<std::string>("\\\\other-host\\Root"));
   standin::setFact("shares", "default-root", "\\\\third\\Share Root");
   EXPECT_EQ(QueryRoot(), std::optional<std::string>("\\\\third\\Share Root"));
   EXPECT_EQ(ReadRoot(), std::optional<std::string>("\\\\third\\Share Root"));
}

// An empty setting must come back as a failure from both calls, not as a successful empty path.
TEST_F(TesselHelperRoot, EmptyRootMeansTheQueryFails)
{
   standin::setFact("shares", "default-root", "");
   EXPECT_EQ(QueryRoot(), std::nullopt);
   EXPECT_EQ(ReadRoot(), std::nullopt);
   TesselHlpr_FreeSharesRootPath(NULL);
}

/* ---- Escaping ------------------------------------------------------------ */

std::string Unescape(const std::string &text)
{
   std::string out;
   for (size_t i = 0; i < text.size(); i++) {
      // Both digits must lie inside the text: for "%2E" at i = 0, i + 2 is 2 and the size is 3. A
      // percent sign without two hex digits is copied as it stands.
      if (text[i] == '%' && i + 2 < text.size() && isxdigit((unsigned char)text[i + 1]) &&
          isxdigit((unsigned char)text[i + 2])) {
         out += (char)strtol(text.substr(i + 1, 2).c_str(), NULL, 16);
         // Skips the two digits; the loop's own step skips the percent sign. Decoded output is not
         // scanned again, so "%2541" gives "%41" and not "A".
         i += 2;
      } else {
         out += text[i];
      }
   }
   return out;
}

/* The name as the plug-in would join it: escaped when GetSize says so. */
std::string Escaped(const std::string &name)
{
   // A size of 0 means that the name needs no escaping; otherwise it is the escaped length without
   // the terminator.
   size_t size = TesselEscape_GetSize(name.data(), name.size());
   if (size == 0) {
      return name;
   }
   // The filler leaves room past the terminator and makes a missing one visible, since
   // buffer[size] would still be '#'.
   std::string buffer(size + 4, '#');
   int written = TesselEscape_Do(name.data(), name.size(), buffer.size(), &buffer[0]);
   EXPECT_EQ(written, (int)size) << name;
   EXPECT_EQ(buffer[size], '\0') << name;
   return buffer.substr(0, size);
}

TEST(TesselEscape, ShareNamesBecomeOneSafeComponent)
{
   struct Case {
      std::string name;
      std::string escaped;
   };
   // Dots and blanks are escaped only in the run that ends the name: "a . " becomes "a%20%2E%20",
   // while ".hidden" and "v1.2" stay. In "..\x" the dots are not at the end, so just the backslash
   // changes. The percent sign is escaped too, or a name that already reads "%41" could not be
   // told from an escaped "A".
   const Case cases[] = {
      {"Media", "Media"},
      {"My Media Files", "My Media Files"},                /* spaces inside are fine */
      {"", ""},
      {"M\xC3\xBAsica \xE6\x97\xA5\xE6\x9C\xAC", "M\xC3\xBAsica \xE6\x97\xA5\xE6\x9C\xAC"},
      {".hidden", ".hidden"},
      {"v1.2", "v1.2"},
      {"..", "%2E%2E"},
      {".", "%2E"},
      {"...", "%2E%2E%2E"},
      {"..\\x", "..%5Cx"},
      {"../x", "..%2Fx"},
      {"\\\\evil\\share", "%5C%5Cevil%5Cshare"},
      {"a/b", "a%2Fb"},
      {"C:x", "C%3Ax"},
      {"file:stream", "file%3Astream"},
      {"%41", "%2541"},
      {"a.", "a%2E"},
      {"a ", "a%20"},
      {"a . ", "a%20%2E%20"},
      {"x\x01y", "x%01y"},
      {"tab\there", "tab%09here"},
      {"a*b?c", "a%2Ab%3Fc"},
      {"<\"|>", "%3C%22%7C%3E"},
      {std::string("a\0b", 3), "a%00b"},
      {"bad\xFF", "bad%FF"},                              /* not UTF-8 */
      {"\xC3", "%C3"},                                    /* truncated sequence */
   };
   for (const Case &c : cases) {
      std::string escaped = Escaped(c.name);
      EXPECT_EQ(escaped, c.escaped) << "name \"" << c.name << "\"";
      // GetSize must answer 0 exactly when the name stays as it is, because Escaped relies on that
      // to skip the escaping.
      EXPECT_EQ(TesselEscape_GetSize(c.name.data(), c.name.size()) == 0, c.escaped == c.name)
         << "name \"" << c.name << "\"";
      EXPECT_EQ(Unescape(escaped), c.name) << "escaping must be reversible: " << escaped;
      EXPECT_EQ(escaped.find_first_of(kUnsafeInComponent), std::string::npos) << escaped;
      EXPECT_TRUE(escaped.empty() || (escaped.back() != '.' && escaped.back() != ' '))
         << escaped;
   }
}

TEST(TesselEscape, LengthNotTheTerminatorBoundsTheName)
{
   const char name[] = "a/bc";
   // Only the first byte belongs to the name here, so the slash after it must not count. With
   // three bytes the result is "a%2Fb", five long, and the c is left out.
   EXPECT_EQ(TesselEscape_GetSize(name, 1), 0u);            /* "a" */
   EXPECT_EQ(TesselEscape_GetSize(name, 3), 5u);            /* "a/b" */
}

TEST(TesselEscape, TooSmallBufferIsRefused)
{
   const char *name = "a/b";
   char buffer[8];
   memset(buffer, '#', sizeof(buffer));
   // One byte short: the text fits, but its terminator does not. The refusal must come before
   // anything is written, which the '#' below shows.
   EXPECT_EQ(TesselEscape_Do(name, 3, 5, buffer), -1);      /* needs 5 + terminator */
   EXPECT_EQ(buffer[0], '#');
   EXPECT_EQ(TesselEscape_Do(name, 3, 6, buffer), 5);
   EXPECT_STREQ(buffer, "a%2Fb");
   EXPECT_EQ(TesselEscape_Do("Media", 5, 6, buffer), 5);     /* unchanged names copy */
   EXPECT_STREQ(buffer, "Media");
}

}  // namespace
