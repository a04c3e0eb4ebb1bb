/*
 * The shell folder table, the log-off texts and reading or changing a
 * folder's location, classic and known-folder.
 */
#include "windowsFacts.h"
#include "otHost/supportLib.h"
#include "shellFolderFixture.h"
#include "tesselUsability/shellFolders.h"
#include "tesselUsability/tesselUsability.h"
#include "win32StandIn/standIn.h"

#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

const char Media[] = "\\\\tessel-host\\Shared Folders\\Media";

// Tells a missing text from one that could not be converted, so a failed comparison shows which of
// the two happened.
std::string Utf8(const WCHAR *text)
{
   if (text == nullptr) {
      return "<null>";
   }
   char *utf8 = Unicode_AllocWithLength(text, -1, STRING_ENCODING_UTF16_LE);
   std::string result = utf8 != nullptr ? utf8 : "<unconvertible>";
   free(utf8);
   return result;
}

/* The folder's location as the library reads it; "<hr 0x...>" on failure. */
std::string PathOf(const ShellFolderEntry *entry)
{
   // Starts as null, so freeing it on the failure path is harmless when nothing was allocated.
   char *path = nullptr;
   HRESULT hr = GetShellFolderPath(entry, &path);
   if (FAILED(hr)) {
      free(path);
      char text[32];
      // An access-denied result, for example, prints as "<hr 0x80070005>". At most 15 characters
      // and the terminator are written, well inside the 32.
      snprintf(text, sizeof(text), "<hr 0x%x>", (unsigned int)hr);
      return text;
   }
   std::string result = path != nullptr ? path : "<null>";
   free(path);
   return result;
}

// Returns the value as stored, with references unexpanded: an untouched desktop reads
// "%USERPROFILE%\Desktop" here, while PathOf gives the full path.
std::string Registered(const char *valueName)
{
   return standin::regGetString(HKEY_CURRENT_USER, winfacts::kUserShellFolders, valueName)
      .value_or("<missing>");
}

class ShellFolderTest : public ShellFolderMachineTest {
protected:
   // The one row of the table that is a known folder, and so the way into the IKnownFolder code
   // for the tests below.
   const ShellFolderEntry *Downloads() { return FindShellFolder("downloads"); }
};

/* ---- The table ---------------------------------------------------------------- */

struct RowCase {
   const char *tag;
   int csidl;             /* -1 for the known folder */
   // The name under which the location is registered. For the known folder this is its id instead
   // of a readable name.
   const char *valueName;
   const char *profileDir; /* the default machine's folder below the profile */
};

void PrintTo(const RowCase &c, std::ostream *out) { *out << c.tag; }

// Tag, registry name and directory are three separate things: "movies" is registered as "My Video"
// and lies in "Videos". A new folder in the library's table needs a row here to be covered by the
// row tests.
const RowCase Rows[] = {
   {"desktop", 16, "Desktop", "Desktop"},
   {"pictures", 39, "My Pictures", "Pictures"},
   {"documents", 5, "Personal", "Documents"},
   {"music", 13, "My Music", "Music"},
   {"downloads", -1, winfacts::kDownloadsId, "Downloads"},
   {"movies", 14, "My Video", "Videos"},
};

class ShellFolderRowTest : public ShellFolderTest,
                           public ::testing::WithParamInterface<RowCase> {};

TEST_P(ShellFolderRowTest, TagFindsItsFolder)
{
   const RowCase &c = GetParam();
   const ShellFolderEntry *entry = FindShellFolder(c.tag);
   ASSERT_NE(entry, nullptr) << c.tag;
   EXPECT_STREQ(entry->tag, c.tag);
   EXPECT_STREQ(entry->regValueName, c.valueName);
   // A negative number marks the known folder, which is identified by its id; the others are
   // identified by number. The ASSERT protects the line after it, which follows the pointer.
   if (c.csidl < 0) {
      ASSERT_TRUE(entry->isKnownFolder());
      EXPECT_TRUE(*entry->knownFolderId == FOLDERID_Downloads);
   } else {
      EXPECT_FALSE(entry->isKnownFolder());
      EXPECT_EQ(entry->csidl, c.csidl);
   }
}

TEST_P(ShellFolderRowTest, ReadsTheProfilesLocationExpanded)
{
   const RowCase &c = GetParam();
   // The registry holds the location relative to %USERPROFILE%, so equality with the full path
   // shows that the reference was expanded.
   EXPECT_EQ(PathOf(FindShellFolder(c.tag)), standin::userProfile() + "\\" + c.profileDir);
}

TEST_P(ShellFolderRowTest, SetLocationIsRegisteredUnderItsValueName)
{
   const RowCase &c = GetParam();
   const ShellFolderEntry *entry = FindShellFolder(c.tag);
   ASSERT_NE(entry, nullptr);

   /* The share does not exist on the machine: reading must not verify it. */
   EXPECT_EQ(SetShellFolderPath(entry, Media), S_OK);
   // Checked both in the registry and through the reader, so the new location is known to be
   // stored under the right value and to be the one used afterwards.
   EXPECT_EQ(Registered(c.valueName), Media);
   EXPECT_EQ(PathOf(entry), Media);
}

INSTANTIATE_TEST_SUITE_P(ShellFolders, ShellFolderRowTest, ::testing::ValuesIn(Rows),
                         [](const ::testing::TestParamInfo<RowCase> &info) {
                            return std::string(info.param.tag);
                         });

class NoSuchTagTest : public ShellFolderTest, public ::testing::WithParamInterface<const char *> {};

TEST_P(NoSuchTagTest, FindsNothing)
{
   EXPECT_EQ(FindShellFolder(GetParam()), nullptr) << "'" << GetParam() << "'";
}

// Tags match as whole strings and in exact case. The list tries other capitals, stray spaces, a
// shorter and a longer form of "desktop", and the registry and directory names, which are easily
// taken for tags.
INSTANTIATE_TEST_SUITE_P(ShellFolders, NoSuchTagTest,
                         ::testing::Values("Desktop", "DOCUMENTS", "Downloads", "desktop ",
                                           " desktop", "desk", "desktops", "", "video",
                                           "videos", "Personal", "My Music"));

using ShellFolderInitTest = MachineTest;

TEST_F(ShellFolderInitTest, NothingIsFoundBeforeInitialisation)
{
   // The table is shared by the whole process, so one set up by an earlier test is cleared first.
   // These tests use MachineTest directly because they decide themselves when the library is
   // initialised.
   TUTestResetShellFolders();
   for (const RowCase &row : Rows) {
      EXPECT_EQ(FindShellFolder(row.tag), nullptr) << row.tag;
   }
}

TEST_F(ShellFolderInitTest, TextsAreKeptAsUtf16)
{
   TUTestResetShellFolders();
   // The non-ASCII letters matter: a conversion that merely widened each byte would pass with
   // plain English text but not with this one.
   ASSERT_TRUE(TUPlatformInit("Abmelden? Änderungen übernehmen.", "Ostrel Tools"));
   EXPECT_EQ(Utf8(TUGetLogOffMessage()), "Abmelden? Änderungen übernehmen.");
   EXPECT_EQ(Utf8(TUGetLogOffTitle()), "Ostrel Tools");
   TUTestResetShellFolders();
}

/* The frame sets the library up once per load; the log-off prompt of an
 * earlier one may still be showing the texts. Under the sanitizers a text
 * freed or leaked by the second call fails here. */
TEST_F(ShellFolderInitTest, ASecondInitialisationKeepsTheTextsThePromptMayBeShowing)
{
   TUTestResetShellFolders();
   ASSERT_TRUE(TUPlatformInit("Log off now?", "Ostrel Tools"));
   // Pointers, not copies, as a prompt on the screen would hold them.
   const WCHAR *shownMessage = TUGetLogOffMessage();
   const WCHAR *shownTitle = TUGetLogOffTitle();
   // The second text holds bytes that are not valid UTF-8. A first initialisation with it fails,
   // yet a repeated one still answers true, because the texts already in place are kept.
   for (const char *again : {"Abmelden?", "Log off \xff\xfe now"}) {
      SCOPED_TRACE(again);
      EXPECT_TRUE(TUPlatformInit(again, again));
      // Reads through the old pointers, so a text that had been freed is touched here. The pointer
      // comparisons below also catch a replacement with equal contents.
      EXPECT_EQ(Utf8(shownMessage), "Log off now?");
      EXPECT_EQ(Utf8(shownTitle), "Ostrel Tools");
      EXPECT_EQ(TUGetLogOffMessage(), shownMessage);
      EXPECT_EQ(TUGetLogOffTitle(), shownTitle);
      for (const RowCase &row : Rows) {
         EXPECT_NE(FindShellFolder(row.tag), nullptr) << row.tag;
      }
   }
   TUTestResetShellFolders();
}

/* An initialisation that failed leaves nothing set up: the next one may
 * succeed. */
TEST_F(ShellFolderInitTest, AFailedInitialisationCanBeFollowedByOneThatSucceeds)
{
   TUTestResetShellFolders();
   // The failure must leave neither texts nor table behind: a half-finished set-up would make the
   // next call look like a repeated one, which keeps what is there.
   EXPECT_FALSE(TUPlatformInit("Log off \xff\xfe now", "Ostrel Tools"));
   EXPECT_EQ(FindShellFolder("desktop"), nullptr);
   ASSERT_TRUE(TUPlatformInit("Log off now?", "Ostrel Tools"));
   EXPECT_EQ(Utf8(TUGetLogOffMessage()), "Log off now?");
   EXPECT_NE(FindShellFolder("desktop"), nullptr);
   TUTestResetShellFolders();
}

TEST_F(ShellFolderInitTest, AnUnconvertibleTextLeavesTheTableEmpty)
{
   const char *const broken = "Log off \xff\xfe now";
   // Each text is broken in turn. In the second case the message converts and the title does not,
   // so the failure comes after part of the work was done.
   const std::pair<const char *, const char *> cases[] = {{broken, "Ostrel Tools"},
                                                          {"Log off now?", broken}};
   for (const auto &c : cases) {
      // Needed for each case, because initialising a library that is already set up answers true
      // whatever the texts are.
      TUTestResetShellFolders();
      EXPECT_FALSE(TUPlatformInit(c.first, c.second));
      for (const RowCase &row : Rows) {
         EXPECT_EQ(FindShellFolder(row.tag), nullptr) << row.tag;
      }
   }
   TUTestResetShellFolders();
}

/* ---- Known folders ---------------------------------------------------------------- */

TEST_F(ShellFolderTest, DeniedKnownFolderIsNotRedirected)
{
   standin::denyRedirection(winfacts::kDownloadsId);

   // The refusal comes from the folder's redirection capabilities, before any attempt to set the
   // path, and the caller sees it as an invalid argument.
   EXPECT_EQ(SetShellFolderPath(Downloads(), Media), E_INVALIDARG);
   EXPECT_FALSE(Called("IKnownFolder::SetPath"));
   EXPECT_EQ(Registered(winfacts::kDownloadsId), "%USERPROFILE%\\Downloads");
   EXPECT_EQ(logLines(),
             std::vector<std::string>{"TUWin32SetPathForFolderId: Redirection denied/not allowed"});
}

TEST_F(ShellFolderTest, UnconvertiblePathIsNotSet)
{
   // The byte 0xff never occurs in UTF-8, so the conversion gives null. That is reported as out of
   // memory, whatever the cause, and the folder keeps its location.
   EXPECT_EQ(SetShellFolderPath(Downloads(), "C:\\Users\\\xff"), E_OUTOFMEMORY);
   EXPECT_FALSE(Called("IKnownFolder::SetPath"));
   EXPECT_EQ(logLines(), std::vector<std::string>{
                            "TUWin32SetPathForFolderId: Out of memory allocating UTF16 string"});
}

struct KnownFolderFault {
   const char *api;
   bool set;        /* the failing operation: SetShellFolderPath, else GetShellFolderPath */
   // The complete log line expected, including the result in hexadecimal.
   const char *line;
};

void PrintTo(const KnownFolderFault &c, std::ostream *out)
{
   *out << (c.set ? "set, " : "get, ") << c.api << " fails";
}

class KnownFolderFaultTest : public ShellFolderTest,
                             public ::testing::WithParamInterface<KnownFolderFault> {};

/* Every failure passes the system's result on after one line that shows it. */
TEST_P(KnownFolderFaultTest, ReportsTheSystemsResult)
{
   const KnownFolderFault &c = GetParam();
   const HRESULT failure = E_ACCESSDENIED;
   // Only the first call of the named function fails, so the steps before it run normally and the
   // case reaches exactly the step it names.
   standin::failCall(c.api, 1, failure);

   if (c.set) {
      EXPECT_EQ(SetShellFolderPath(Downloads(), Media), failure);
      // The old location must remain after a failure at any step, including SetPath itself, so
      // that an error never leaves the folder half moved.
      EXPECT_EQ(Registered(winfacts::kDownloadsId), "%USERPROFILE%\\Downloads");
   } else {
      char *path = nullptr;
      EXPECT_EQ(GetShellFolderPath(Downloads(), &path), failure);
      free(path);
   }
   EXPECT_EQ(logLines(), std::vector<std::string>{c.line});
}

// The cases follow the order of the steps. Both operations create the manager and get the folder;
// reading then asks for the path, while setting checks the redirection capabilities before it sets
// the path. The prefix of each line tells the two operations apart, since they share the first two
// steps.
INSTANTIATE_TEST_SUITE_P(
   ShellFolders, KnownFolderFaultTest,
   ::testing::Values(
      KnownFolderFault{"CoCreateInstance", false,
                       "TUWin32GetPathForFolderId: Failed to create KnownFolderManager instance, "
                       "hr = 0x80070005"},
      KnownFolderFault{"IKnownFolderManager::GetFolder", false,
                       "TUWin32GetPathForFolderId: Failed to get folder, hr = 0x80070005"},
      KnownFolderFault{"IKnownFolder::GetPath", false,
                       "TUWin32GetPathForFolderId: Failed to get path, hr = 0x80070005"},
      KnownFolderFault{"CoCreateInstance", true,
                       "TUWin32SetPathForFolderId: Failed to create KnownFolderManager instance, "
                       "hr = 0x80070005"},
      KnownFolderFault{"IKnownFolderManager::GetFolder", true,
                       "TUWin32SetPathForFolderId: Failed to get folder, hr = 0x80070005"},
      KnownFolderFault{"IKnownFolder::GetRedirectionCapabilities", true,
                       "TUWin32SetPathForFolderId: Failed get redirection capabilities, "
                       "hr = 0x80070005"},
      KnownFolderFault{"IKnownFolder::SetPath", true,
                       "TUWin32SetPathForFolderId: Failed to set folder path, hr = 0x80070005"}));

/* ---- Classic folders ----------------------------------------------------------------- */

TEST_F(ShellFolderTest, ClassicFolderPassesTheSystemsFailureOn)
{
   // Classic folders go through the shell's folder functions instead of IKnownFolder. A failed set
   // leaves the registered location as it was.
   standin::failCall("SHSetFolderPathW", 1, E_ACCESSDENIED);
   EXPECT_EQ(SetShellFolderPath(FindShellFolder("desktop"), Media), E_ACCESSDENIED);
   EXPECT_EQ(Registered("Desktop"), "%USERPROFILE%\\Desktop");

   // Reading uses another function than setting, so its first call is still to come and no reset
   // is needed in between.
   standin::failCall("SHGetFolderPathW", 1, E_ACCESSDENIED);
   EXPECT_EQ(PathOf(FindShellFolder("desktop")), "<hr 0x80070005>");
   EXPECT_EQ(logLines(), std::vector<std::string>{}) << "the classic forms log nothing of their own";
}

}  // namespace
