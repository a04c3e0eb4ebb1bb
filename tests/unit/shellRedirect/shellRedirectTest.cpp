/*
 * Redirecting single shell folders into shares with a backup, restoring them,
 * whether redirection is offered, and the Windows XP redirect counter.
 */
#include "windowsFacts.h"
#include "otHost/supportLib.h"
#include "shellFolderFixture.h"
#include "tesselUsability/shellFolders.h"
#include "tesselUsability/shellRedirect.h"
#include "tesselUsability/tesselUsability.h"
#include "win32StandIn/standIn.h"

#include <stdlib.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace {

// Drives redirects and restores of single shell folders on a simulated Windows machine and checks
// what they leave behind: the folder's registered value, the backup of the user's own location,
// the record of the location the plug-in set, the Windows XP counter and the log. A test first
// arranges registry values and machine facts, may arrange for one system call to fail, then calls
// the operation and reads the registry back through small helpers. The helpers that write go
// straight to the registry, so they can build states no redirect would leave. Many tests preset
// the changed flag to the value they do not expect, so a flag that was never written shows up.
const char Media[] = "\\\\tessel-host\\Shared Folders\\Media";
const char Photos[] = "\\\\tessel-host\\Shared Folders\\Photos";

// Reads the text as stored, with references such as %USERPROFILE% unexpanded; compare it with
// LocationOf, which answers with the expanded path. An absent value comes back as nullopt, and a
// null type means the caller does not care how the text is stored.
std::optional<std::string> Registered(const char *valueName, DWORD *type = nullptr)
{
   return standin::regGetString(HKEY_CURRENT_USER, winfacts::kUserShellFolders, valueName, type);
}

// Backups sit under the same value names as the folders themselves, so Documents is "Personal"
// here too and Downloads is its GUID in braces. The tag passed to the redirect ("documents") would
// find nothing.
std::optional<std::string> Backup(const char *valueName, DWORD *type = nullptr)
{
   return standin::regGetString(HKEY_CURRENT_USER, winfacts::kBackupKey, valueName, type);
}

// The record of where the plug-in last put the folder. A restore compares it with the folder's
// present location to tell a folder it moved from one the user moved afterwards.
std::optional<std::string> Target(const char *valueName, DWORD *type = nullptr)
{
   return standin::regGetString(HKEY_CURRENT_USER, winfacts::kTargetKey, valueName, type);
}

// An absent counter is nullopt and not 0, because the tests tell the two apart: a first restore on
// Windows XP writes a real 0, while Vista writes no value at all.
std::optional<DWORD> RedirectCount()
{
   return standin::regGetDword(HKEY_CURRENT_USER, winfacts::kPluginKey, "RdrCount");
}

// Changes the folder's value behind the plug-in's back: no backup is made, no record is written
// and no count is kept. That is how a test plays the user moving a folder. The type is
// REG_EXPAND_SZ so that a location holding %USERPROFILE% can be expanded when the shell reads it.
void Register(const char *valueName, const std::string &location)
{
   standin::regSetString(HKEY_CURRENT_USER, winfacts::kUserShellFolders, valueName, location, REG_EXPAND_SZ);
}

// Writes a backup without the record that a redirect would leave beside it. On its own this gives
// the state from before records were kept, in which the shares roots have to decide whether the
// folder is in a share.
void SetBackup(const char *valueName, const std::string &location)
{
   standin::regSetString(HKEY_CURRENT_USER, winfacts::kBackupKey, valueName, location, REG_EXPAND_SZ);
}

/* Where the folder is now, expanded, as the shell reports it. */
std::string LocationOf(const char *tag)
{
   // Starts as null so that the free below is harmless if the call fails without setting it.
   char *path = nullptr;
   HRESULT hr = GetShellFolderPath(FindShellFolder(tag), &path);
   // The text is copied before the buffer is freed. A failure becomes "<failed>", which matches no
   // expected path, because building a std::string from a null pointer is undefined.
   std::string result = SUCCEEDED(hr) && path != nullptr ? path : "<failed>";
   free(path);
   return result;
}

// Profile gives the expanded form of a folder in the user's profile, for comparison with
// LocationOf. Comparisons with Registered or Backup need the %USERPROFILE% spelling instead.
class ShellRedirectTest : public ShellFolderMachineTest {
protected:
   std::string Profile(const char *dirName) { return standin::userProfile() + "\\" + dirName; }
};

/* ---- Whether redirection is offered ------------------------------------------------ */

struct OfferCase {
   // Becomes the last part of the test's name, so it has to be unique in the list and made of
   // letters and digits.
   const char *name;
   const char *profile;               /* machine/profile fact */
   // Null and "" are different cases: null leaves the value absent, while "" stores an empty text.
   const char *components;            /* NeedReboot Components, null: no value */
   bool offered;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of its
// type. Without it a failing case would be printed as raw bytes.
void PrintTo(const OfferCase &c, std::ostream *out) { *out << c.name; }

// WithParamInterface adds just the parameter. TestWithParam would bring in a second copy of the
// test base class that the fixture already has.
class CanRedirectTest : public ShellRedirectTest,
                        public ::testing::WithParamInterface<OfferCase> {};

// Both facts are put in place before the single question is asked, as the answer is worked out
// from the machine's state at the time of the call.
TEST_P(CanRedirectTest, DependsOnProfileAndPendingReboot)
{
   const OfferCase &c = GetParam();
   standin::setFact("machine", "profile", c.profile);
   if (c.components != nullptr) {
      standin::regSetString(HKEY_LOCAL_MACHINE, winfacts::kNeedRebootKey, "Components", c.components);
   }
   EXPECT_EQ(TUPlatformCanRedirectShell(), c.offered);
}

// Either condition is enough to withhold the offer: a roaming profile, or "ottessel" among the
// components waiting for a reboot. The list is split at semicolons, so "otvideo;ottessel;otmouse"
// blocks and "otvideo;otmouse" does not. The name is matched with its case, so "OTTESSEL" counts
// as some other component.
INSTANTIATE_TEST_SUITE_P(
   ShellRedirect, CanRedirectTest,
   ::testing::Values(OfferCase{"LocalProfile", "local", nullptr, true},
                     OfferCase{"RoamingProfile", "roaming", nullptr, false},
                     OfferCase{"RebootPending", "local", "ottessel", false},
                     OfferCase{"RebootPendingAmongOthers", "local", "otvideo;ottessel;otmouse", false},
                     OfferCase{"OtherComponentsPending", "local", "otvideo;otmouse", true},
                     OfferCase{"ComponentNameIsCaseSensitive", "local", "OTTESSEL", true},
                     OfferCase{"EmptyComponents", "local", "", true},
                     OfferCase{"RoamingWithoutReboot", "roaming", "otvideo", false}),
   [](const ::testing::TestParamInfo<OfferCase> &info) { return std::string(info.param.name); });

// A profile type that cannot be found out counts against the offer, as a roaming profile does, but
// leaves a log line so that the two can be told apart.
TEST_F(ShellRedirectTest, UnknownProfileTypeOffersNothing)
{
   standin::setFact("machine", "profile", "fail");
   EXPECT_FALSE(TUPlatformCanRedirectShell());
   EXPECT_EQ(logLines(), std::vector<std::string>{
                            "TUPlatformCanRedirectShell: Could not get the current profile type."});
}

/* ---- Redirect ---------------------------------------------------------------------- */

TEST_F(ShellRedirectTest, DocumentsIntoAShareWithTheRegisteredLocationBackedUp)
{
   // Starts as false, so the check for true proves that the redirect wrote it.
   bool changed = false;
   EXPECT_TRUE(TUPlatformRedirectShellToTessel("documents", "Media", &changed));
   EXPECT_TRUE(changed);

   EXPECT_EQ(Registered("Personal"), Media);
   EXPECT_EQ(LocationOf("documents"), Media);
   // The backup has to be stored as REG_EXPAND_SZ with its reference intact. Saved as an expanded
   // path it would no longer follow the profile.
   DWORD type = 0;
   EXPECT_EQ(Backup("Personal", &type), "%USERPROFILE%\\Documents");
   EXPECT_EQ(type, (DWORD)REG_EXPAND_SZ);
   /* My Music has a location of its own registered: it is left as it is. */
   EXPECT_EQ(Registered("My Music"), "%USERPROFILE%\\Music");
   EXPECT_EQ(RedirectCount(), std::nullopt) << "the counter is kept on Windows XP only";
   // The whole log is compared, so an additional line fails the test as surely as a missing one.
   EXPECT_EQ(logLines(),
             (std::vector<std::string>{
                "TUPlatformRedirectShellToTessel: About to redirect My Documents. Check for My "
                "Music key first.",
                "TUWin32SetMyMusicKeyIfEnablingDocuments: My Music key exists."}));
}

// Without a registered value of its own, My Music could move along with Documents. The redirect
// therefore registers the place where it is now before it moves Documents. The log shows the
// expanded path, while the registry gets the profile's part put back as %USERPROFILE%.
TEST_F(ShellRedirectTest, DocumentsRegistersMyMusicWhereItIsWhenMissing)
{
   standin::regDeleteValue(HKEY_CURRENT_USER, winfacts::kUserShellFolders, "My Music");

   bool changed = false;
   EXPECT_TRUE(TUPlatformRedirectShellToTessel("documents", "Media", &changed));
   EXPECT_TRUE(changed);

   DWORD type = 0;
   EXPECT_EQ(Registered("My Music", &type), "%USERPROFILE%\\Music");
   EXPECT_EQ(type, (DWORD)REG_EXPAND_SZ);
   EXPECT_EQ(LocationOf("music"), Profile("Music")) << "My Music must not follow Documents";
   EXPECT_EQ(Registered("Personal"), Media);
   EXPECT_EQ(logLines(),
             (std::vector<std::string>{
                "TUPlatformRedirectShellToTessel: About to redirect My Documents. Check for My "
                "Music key first.",
                "TUWin32SetMyMusicKeyIfEnablingDocuments: My Music shell folder path of " +
                   Profile("Music")}));
}

TEST_F(ShellRedirectTest, DocumentsStopsWhenMyMusicCannotBeRegistered)
{
   standin::regDeleteValue(HKEY_CURRENT_USER, winfacts::kUserShellFolders, "My Music");
   // My Music's value is the first one written in a redirect of Documents, so the first failing
   // write hits that step, before anything is recorded or backed up for Documents itself.
   standin::failCall("RegSetValueExW", 1);

   // Preset to true to show that an early failure does not touch the flag. A failure inside the
   // set step clears it instead, as the denied Downloads test shows.
   bool changed = true;
   EXPECT_FALSE(TUPlatformRedirectShellToTessel("documents", "Media", &changed));
   EXPECT_TRUE(changed) << "the flag is left alone when no folder step ran";

   EXPECT_EQ(Registered("Personal"), "%USERPROFILE%\\Documents");
   EXPECT_EQ(Backup("Personal"), std::nullopt);
   EXPECT_EQ(logLines(),
             (std::vector<std::string>{
                "TUPlatformRedirectShellToTessel: About to redirect My Documents. Check for My "
                "Music key first.",
                "TUWin32SetMyMusicKeyIfEnablingDocuments: My Music shell folder path of " +
                   Profile("Music"),
                "TUWin32SetMyMusicKeyIfEnablingDocuments: Could not set the My Music key to "
                "%USERPROFILE%\\Music",
                "TUPlatformRedirectShellToTessel: Couldn't handle special case My Music backup"}));
}

// My Music is missing here as well, so if Pictures ran the same preparation the value would be
// back after the redirect.
TEST_F(ShellRedirectTest, OnlyDocumentsTouchesMyMusic)
{
   standin::regDeleteValue(HKEY_CURRENT_USER, winfacts::kUserShellFolders, "My Music");
   bool changed = false;
   EXPECT_TRUE(TUPlatformRedirectShellToTessel("pictures", "Photos", &changed));
   EXPECT_EQ(Registered("My Pictures"), Photos);
   EXPECT_EQ(Registered("My Music"), std::nullopt);
}

TEST_F(ShellRedirectTest, UnknownTagChangesNothing)
{
   // Tags are matched exactly: "Documents" differs from "documents" by its case, "photos" is not
   // the tag of the pictures folder, and the empty text matches no entry. Each must be refused by
   // both operations, with the flag untouched.
   const char *const tags[] = {"Documents", "photos", ""};
   for (const char *tag : tags) {
      bool changed = true;
      EXPECT_FALSE(TUPlatformRedirectShellToTessel(tag, "Media", &changed)) << tag;
      EXPECT_TRUE(changed) << tag;
      EXPECT_FALSE(TUPlatformRestoreShell(tag, &changed)) << tag;
      EXPECT_TRUE(changed) << tag;
   }
   // Looks at the names of all stored backups, since a wrongly accepted tag might have saved one
   // under any folder's name.
   EXPECT_EQ(standin::regValueNames(HKEY_CURRENT_USER, winfacts::kBackupKey), std::vector<std::string>{});
}

// With no registered text to copy, the backup is made from the location the shell reports. The
// profile's path at its start is turned back into the reference, so the profile's Videos folder is
// saved as %USERPROFILE%\Videos.
TEST_F(ShellRedirectTest, BackupWithoutARegisteredValueTakesTheCurrentLocationUnexpanded)
{
   standin::regDeleteValue(HKEY_CURRENT_USER, winfacts::kUserShellFolders, "My Video");

   bool changed = false;
   EXPECT_TRUE(TUPlatformRedirectShellToTessel("movies", "Media", &changed));
   EXPECT_TRUE(changed);
   EXPECT_EQ(Backup("My Video"), "%USERPROFILE%\\Videos");
   EXPECT_EQ(Registered("My Video"), Media);
}

// Downloads is addressed by its known folder GUID, and that GUID in braces is also the name its
// backup is stored under. The result is read through the shell, the same way the plug-in finds the
// folder.
TEST_F(ShellRedirectTest, DownloadsGoesThroughTheKnownFolder)
{
   bool changed = false;
   EXPECT_TRUE(TUPlatformRedirectShellToTessel("downloads", "Media", &changed));
   EXPECT_TRUE(changed);
   EXPECT_EQ(LocationOf("downloads"), Media);
   EXPECT_EQ(Backup("{374DE290-123F-4565-9164-39C4925E467B}"), "%USERPROFILE%\\Downloads");
}

TEST_F(ShellRedirectTest, DeniedDownloadsKeepsItsLocation)
{
   // The refusal is tied to this one folder's GUID, and it is reported twice: by the call that
   // sets a known folder, then by the set step, which names the folder.
   standin::denyRedirection("{374DE290-123F-4565-9164-39C4925E467B}");
   bool changed = true;
   EXPECT_FALSE(TUPlatformRedirectShellToTessel("downloads", "Media", &changed));
   EXPECT_FALSE(changed);
   EXPECT_EQ(LocationOf("downloads"), Profile("Downloads"));
   EXPECT_EQ(logLines(),
             (std::vector<std::string>{
                "TUWin32SetPathForFolderId: Redirection denied/not allowed",
                "TUWin32SetShellRedir: Could not set special windows folder "
                "{374DE290-123F-4565-9164-39C4925E467B}."}));
}

TEST_F(ShellRedirectTest, RedirectToTheCurrentLocationChangesNothing)
{
   // Windows XP with a count of 2 makes an unwanted change visible: a redirect that took itself
   // for a move would leave 3.
   standin::setFact("machine", "windows", "5.1");
   standin::regSetDword(HKEY_CURRENT_USER, winfacts::kPluginKey, "RdrCount", 2);
   Register("Desktop", Media);
   // Differs from both the folder's present location and its default one, so any rewriting of the
   // backup would show.
   SetBackup("Desktop", "D:\\Original Desktop");

   bool changed = true;
   EXPECT_TRUE(TUPlatformRedirectShellToTessel("desktop", "Media", &changed));
   EXPECT_FALSE(changed);
   EXPECT_EQ(Registered("Desktop"), Media);
   EXPECT_EQ(Backup("Desktop"), "D:\\Original Desktop");
   EXPECT_EQ(RedirectCount(), 2u);
}

/* The backup is the user's own location; a folder already in the shares
 * (under either root) must not overwrite it, even without a record. */
TEST_F(ShellRedirectTest, MovingBetweenSharesKeepsTheOriginalBackup)
{
   const std::pair<const char *, std::string> cases[] = {
      {"default root", Photos},
      {"remembered root", "\\\\other-host\\Roots\\Photos"},
   };
   // Both passes end with Desktop in Media and a record saying so, which is why the state is built
   // anew each time. With the first pass's record left in place, the second would no longer test
   // what the roots decide by themselves.
   for (const auto &c : cases) {
      /* State from before the record was kept: a backup and no record. */
      standin::regDeleteKey(HKEY_CURRENT_USER, winfacts::kTargetKey);
      standin::regSetString(HKEY_CURRENT_USER, winfacts::kMruKey, "", "\\\\other-host\\Roots");
      Register("Desktop", c.second);
      SetBackup("Desktop", "D:\\Original Desktop");

      bool changed = false;
      EXPECT_TRUE(TUPlatformRedirectShellToTessel("desktop", "Media", &changed)) << c.first;
      EXPECT_TRUE(changed) << c.first;
      EXPECT_EQ(Registered("Desktop"), Media) << c.first;
      EXPECT_EQ(Backup("Desktop"), "D:\\Original Desktop") << c.first;
   }
}

// At the second redirect Desktop is exactly where the record says the plug-in put it. Its location
// is therefore the plug-in's doing and not the user's, and the first backup stays. Saving Media
// over it would lose the profile's Desktop.
TEST_F(ShellRedirectTest, ASecondRedirectKeepsTheFirstBackup)
{
   bool changed = false;
   ASSERT_TRUE(TUPlatformRedirectShellToTessel("desktop", "Media", &changed));
   ASSERT_TRUE(TUPlatformRedirectShellToTessel("desktop", "Photos", &changed));
   EXPECT_TRUE(changed);
   EXPECT_EQ(Registered("Desktop"), Photos);
   EXPECT_EQ(Backup("Desktop"), "%USERPROFILE%\\Desktop");
}

// Each backslash in the share name becomes %5C while the dots stay, so "..\..\evil" ends as the
// single component "..%5C..%5Cevil" below the root. Left as separators, the backslashes would let
// a share name climb out of the shares root.
TEST_F(ShellRedirectTest, ShareNameIsEscapedIntoOnePathComponent)
{
   bool changed = false;
   EXPECT_TRUE(TUPlatformRedirectShellToTessel("desktop", "..\\..\\evil", &changed));
   EXPECT_EQ(Registered("Desktop"), "\\\\tessel-host\\Shared Folders\\..%5C..%5Cevil");
}

/* ---- The per-folder set step --------------------------------------------------------- */

struct SetFault {
   const char *name;
   const char *api;             /* failing call, or null */
   // Null leaves the machine's root as it is, whereas "" makes the root impossible to read.
   const char *defaultRoot;     /* shares/default-root fact, or null */
   std::vector<std::string> lines;
};

void PrintTo(const SetFault &c, std::ostream *out) { *out << c.name; }

class SetShellRedirFaultTest : public ShellRedirectTest,
                               public ::testing::WithParamInterface<SetFault> {};

// Calls the set step directly, without the backup and the My Music handling that surround it in a
// full redirect, so the log holds just the one line of the failing part. The flag is preset to
// true because this step, once entered, has to clear it on failure.
TEST_P(SetShellRedirFaultTest, FailsWithTheFlagCleared)
{
   const SetFault &c = GetParam();
   if (c.api != nullptr) {
      standin::failCall(c.api, 1, E_ACCESSDENIED);
   }
   if (c.defaultRoot != nullptr) {
      standin::setFact("shares", "default-root", c.defaultRoot);
   }

   bool changed = true;
   EXPECT_FALSE(TUWin32SetShellRedir(FindShellFolder("desktop"), "Media", &changed));
   EXPECT_FALSE(changed);
   EXPECT_EQ(Registered("Desktop"), "%USERPROFILE%\\Desktop");
   EXPECT_EQ(logLines(), c.lines);
}

// The three cases fail at different points: reading where the folder is, building the target path
// from the root, and setting the folder. The middle one needs no failing call, since an empty root
// already stops the path from being built.
INSTANTIATE_TEST_SUITE_P(
   ShellRedirect, SetShellRedirFaultTest,
   ::testing::Values(
      SetFault{"CurrentLocationUnreadable", "SHGetFolderPathW", nullptr,
               {"TUWin32SetShellRedir: Could not get special windows folder Desktop."}},
      SetFault{"NoSharesRoot", nullptr, "",
               {"TesselShareToUncPath: Cannot get TESSEL Default Root Path."}},
      SetFault{"SetRefused", "SHSetFolderPathW", nullptr,
               {"TUWin32SetShellRedir: Could not set special windows folder Desktop."}}),
   [](const ::testing::TestParamInfo<SetFault> &info) { return std::string(info.param.name); });

/* A target that has no UTF-16 form cannot be set; that is no length problem. */
TEST_F(ShellRedirectTest, ATargetThatDoesNotConvertCannotBeSet)
{
   // The byte 0xFF occurs in no valid UTF-8 text, so the target has no UTF-16 form. The space
   // after the escape matters: a hex escape takes in every hex digit that follows, and the F of
   // "Folders" would become part of it.
   standin::setFact("shares", "default-root", "\\\\tessel-host\\Shared \xff Folders");
   bool changed = true;
   EXPECT_FALSE(TUPlatformRedirectShellToTessel("desktop", "Media", &changed));
   EXPECT_TRUE(changed) << "left as it was: the set step was not reached";
   EXPECT_EQ(Backup("Desktop"), std::nullopt);
   EXPECT_EQ(Registered("Desktop"), "%USERPROFILE%\\Desktop");
   EXPECT_EQ(logLines(), std::vector<std::string>{
                            "TUWin32SetShellRedir: Could not set special windows folder Desktop."});
}

// A null flag has to be accepted on every path taken here: a set that moves, a set that finds the
// folder in place, a restore that drops a record, one that moves the folder back, one with nothing
// left to do, and a failure in each step.
TEST_F(ShellRedirectTest, SetStepAcceptsNoFlag)
{
   const ShellFolderEntry *desktop = FindShellFolder("desktop");
   EXPECT_TRUE(TUWin32SetShellRedir(desktop, "Media", nullptr));
   EXPECT_TRUE(TUWin32SetShellRedir(desktop, "Media", nullptr));
   /* The set step alone makes no backup; a record without one says nothing
    * of the user's location, so the restore drops it and moves nothing. */
   EXPECT_TRUE(TUWin32RestoreShellRedirKey(desktop, nullptr));
   EXPECT_EQ(Registered("Desktop"), Media);
   EXPECT_EQ(Target("Desktop"), std::nullopt);
   // With the record gone and a backup in place, the default root decides: Desktop is in Media
   // below it, so the next restore brings it home. The one after that finds nothing to do and
   // still succeeds.
   SetBackup("Desktop", "%USERPROFILE%\\Desktop");
   EXPECT_TRUE(TUWin32RestoreShellRedirKey(desktop, nullptr));
   EXPECT_TRUE(TUWin32RestoreShellRedirKey(desktop, nullptr));

   // Starts the count of calls afresh, so that the occurrence numbers below do not include the
   // steps above.
   standin::resetCalls();
   standin::failCall("SHGetFolderPathW", 1);
   EXPECT_FALSE(TUWin32SetShellRedir(desktop, "Media", nullptr));
   // The count goes on from the failed set, whose read of the location was number 1. The restore's
   // own read is therefore number 2.
   standin::failCall("SHGetFolderPathW", 2);
   EXPECT_FALSE(TUWin32RestoreShellRedirKey(desktop, nullptr));
}

/* ---- Restore ------------------------------------------------------------------------ */

TEST_F(ShellRedirectTest, RestorePutsTheBackupBackAndDropsIt)
{
   // No record is written, so the restore has to recognise Desktop as redirected by its place
   // under the default root.
   Register("Desktop", Media);
   SetBackup("Desktop", "%USERPROFILE%\\Desktop");

   bool changed = false;
   EXPECT_TRUE(TUPlatformRestoreShell("desktop", &changed));
   EXPECT_TRUE(changed);
   EXPECT_EQ(LocationOf("desktop"), Profile("Desktop"));
   EXPECT_EQ(Backup("Desktop"), std::nullopt);
   EXPECT_EQ(logLines(), std::vector<std::string>{});
}

// Compares expanded locations before and after for each folder, which covers the classic folders
// as well as Downloads with its GUID. Documents comes before music, so a side effect on My Music
// would have to survive a round trip of its own.
TEST_F(ShellRedirectTest, RedirectThenRestoreReturnsToTheStart)
{
   const char *const tags[] = {"desktop", "pictures", "documents", "music", "downloads", "movies"};
   for (const char *tag : tags) {
      std::string before = LocationOf(tag);
      bool changed = false;
      ASSERT_TRUE(TUPlatformRedirectShellToTessel(tag, "Media", &changed)) << tag;
      EXPECT_EQ(LocationOf(tag), Media) << tag;
      ASSERT_TRUE(TUPlatformRestoreShell(tag, &changed)) << tag;
      EXPECT_TRUE(changed) << tag;
      EXPECT_EQ(LocationOf(tag), before) << tag;
   }
   // One check over all folders: a backup left behind under any name would mislead a later restore
   // of that folder.
   EXPECT_EQ(standin::regValueNames(HKEY_CURRENT_USER, winfacts::kBackupKey), std::vector<std::string>{});
}

// With no record, a folder outside the shares is taken as moved there by the user. The restore
// succeeds without moving it, but drops the backup, which could otherwise pull the folder away
// from the user's choice later.
TEST_F(ShellRedirectTest, RestoreOutsideTheRememberedRootDropsTheStaleBackup)
{
   Register("Desktop", "D:\\Elsewhere");
   SetBackup("Desktop", "%USERPROFILE%\\Desktop");

   bool changed = true;
   EXPECT_TRUE(TUPlatformRestoreShell("desktop", &changed));
   EXPECT_FALSE(changed);
   EXPECT_EQ(Registered("Desktop"), "D:\\Elsewhere");
   EXPECT_EQ(Backup("Desktop"), std::nullopt);
}

// Desktop is below the remembered root while the default root is still on another server. Testing
// the default root alone would take the folder for one that had left the shares and would throw
// its backup away.
TEST_F(ShellRedirectTest, RestoreTestsTheRememberedRootNotTheDefault)
{
   standin::regSetString(HKEY_CURRENT_USER, winfacts::kMruKey, "", "\\\\other-host\\Roots");
   Register("Desktop", "\\\\other-host\\Roots\\Media");
   SetBackup("Desktop", "%USERPROFILE%\\Desktop");

   bool changed = false;
   EXPECT_TRUE(TUPlatformRestoreShell("desktop", &changed));
   EXPECT_TRUE(changed);
   EXPECT_EQ(LocationOf("desktop"), Profile("Desktop"));
}

/* A folder redirected under the default root while another root is
 * remembered must come back: its backup is the user's only location. */
TEST_F(ShellRedirectTest, RestoreUnderTheDefaultRootKeepsWorkingWhenAnotherRootIsRemembered)
{
   standin::regSetString(HKEY_CURRENT_USER, winfacts::kMruKey, "", "\\\\other-host\\Roots");
   // Taken before the redirect, as it is the one independent note of where the folder has to
   // return.
   std::string before = LocationOf("desktop");
   bool changed = false;
   ASSERT_TRUE(TUPlatformRedirectShellToTessel("desktop", "Media", &changed));
   ASSERT_EQ(LocationOf("desktop"), Media);

   changed = false;
   EXPECT_TRUE(TUPlatformRestoreShell("desktop", &changed));
   EXPECT_TRUE(changed);
   EXPECT_EQ(LocationOf("desktop"), before);
   EXPECT_EQ(Backup("Desktop"), std::nullopt);
}

// The folder is in a share, but nothing says where it came from. The restore reports failure and
// leaves it there instead of choosing a location, and the Windows XP count stays at 1 because
// nothing moved.
TEST_F(ShellRedirectTest, RestoreInTheSharesWithoutABackupFails)
{
   standin::setFact("machine", "windows", "5.1");
   standin::regSetDword(HKEY_CURRENT_USER, winfacts::kPluginKey, "RdrCount", 1);
   Register("Desktop", Media);

   bool changed = true;
   EXPECT_FALSE(TUPlatformRestoreShell("desktop", &changed));
   EXPECT_FALSE(changed);
   EXPECT_EQ(Registered("Desktop"), Media);
   EXPECT_EQ(RedirectCount(), 1u);
}

/* A folder in a share with its backup, and one call of the restore failing. */
struct RestoreFault {
   const char *name;
   const char *api;
   long code;                    /* 0: the call's usual failure */
   bool result;
   // The text "home" stands for the profile's Desktop. The test replaces it, because the profile's
   // path comes from the running fixture and is not at hand when the list of cases is built.
   std::string locationAfter;    /* where Desktop is, expanded */
   bool backupKept;
   std::vector<std::string> lines;
};

void PrintTo(const RestoreFault &c, std::ostream *out) { *out << c.name; }

class RestoreFaultTest : public ShellRedirectTest,
                         public ::testing::WithParamInterface<RestoreFault> {};

// The order this protects is folder first, backup second. If the backup were dropped before the
// folder was set, a refused set would leave Desktop in the share with no way back.
TEST_P(RestoreFaultTest, KeepsTheBackupUntilTheFolderIsHome)
{
   const RestoreFault &c = GetParam();
   Register("Desktop", Media);
   SetBackup("Desktop", "%USERPROFILE%\\Desktop");
   // Just the first occurrence fails, so LocationOf can use the same call afterwards to see where
   // the folder ended up.
   standin::failCall(c.api, 1, c.code);

   // Preset to the opposite of the expected answer, so both a true and a false have to be written
   // by the restore.
   bool changed = !c.result;
   EXPECT_EQ(TUPlatformRestoreShell("desktop", &changed), c.result);
   EXPECT_EQ(changed, c.result);
   std::string location = c.locationAfter == "home" ? Profile("Desktop") : c.locationAfter;
   EXPECT_EQ(LocationOf("desktop"), location);
   EXPECT_EQ(Backup("Desktop").has_value(), c.backupKept);
   EXPECT_EQ(logLines(), c.lines);
}

// The first two cases leave everything in place for another try. In the third the folder is
// already home, so the restore counts as done although the backup could not be removed; the log
// line is the sign of what remains.
INSTANTIATE_TEST_SUITE_P(
   ShellRedirect, RestoreFaultTest,
   ::testing::Values(
      RestoreFault{"LocationUnreadable", "SHGetFolderPathW", E_ACCESSDENIED, false, Media, true,
                   {"TUWin32RestoreShellRedirKey: Could not get special windows folder Desktop."}},
      RestoreFault{"SetRefused", "SHSetFolderPathW", E_ACCESSDENIED, false, Media, true,
                   {"TUWin32RestoreShellRedirKey: Could not set special windows folder Desktop."}},
      RestoreFault{"BackupCannotBeDropped", "RegDeleteValueW", 0, true, "home", true,
                   {"TUWin32RestoreShellRedirKey: Failed to remove backup key after restoring "
                    "the shell folder path"}}),
   [](const ::testing::TestParamInfo<RestoreFault> &info) { return std::string(info.param.name); });

/* ---- The record of the location the plug-in set ------------------------------------ */

const char kOtherServer[] = "\\\\other-host\\Shares";
// Where a redirect into Photos lands once the default root has moved to the other server. It has
// to match that root plus a separator and the share name.
const char kOtherPhotos[] = "\\\\other-host\\Shares\\Photos";
const char kHome[] = "%USERPROFILE%\\Desktop";

// Redirect and Restore call the plug-in. The other three change the machine around it and have no
// result to check.
enum class Act {
   Redirect,        /* into the share named by text */
   Restore,
   MoveRoot,        /* the host's default root becomes text ("" : it cannot be read) */
   Remember,        /* the remembered root becomes text */
   UserMoves,       /* the user points Desktop at text themselves */
};

// Leaving out the last member means success is expected, so the lists spell out a result just
// where an operation has to fail.
struct Action {
   Act act;
   std::string text;
   bool result = true;   /* what the operation answers; unused for the machine's own changes */
};

struct Story {
   const char *name;
   // Written before the first action and without a record beside it. Left empty, the story starts
   // with no backup.
   std::optional<std::string> backupBefore;   /* state an earlier version left */
   std::vector<Action> actions;
   std::string registeredAfter;               /* Desktop's "User Shell Folders" value */
   std::optional<std::string> backupAfter;
   std::optional<std::string> targetAfter;
};

void PrintTo(const Story &story, std::ostream *out) { *out << story.name; }

// In RootMovesBetweenTwoRedirects the first redirect saves the profile's Desktop and records Media
// on tessel-host. When the root moves, Media is under neither root, but the folder still equals
// its record, so the second redirect keeps the backup and records Photos on other-host. In the
// text prefix stories "Shared Folders Old" begins with the root's characters, yet a space follows
// where a separator would have to be, so it is a place of the user's own.
const Story kStories[] = {
   {"RedirectRecordsTheExactLocationItSet", std::nullopt,
    {{Act::Redirect, "Media"}}, Media, kHome, Media},
   {"RestoreBringsBackAndDropsBackupAndRecord", std::nullopt,
    {{Act::Redirect, "Media"}, {Act::Restore, ""}}, kHome, std::nullopt, std::nullopt},
   /* The root moves between a redirect and its restore, remembered or not. */
   {"RootMovesBeforeRestore", std::nullopt,
    {{Act::Redirect, "Media"}, {Act::MoveRoot, kOtherServer}, {Act::Restore, ""}},
    kHome, std::nullopt, std::nullopt},
   {"RootMovesAndIsRememberedBeforeRestore", std::nullopt,
    {{Act::Redirect, "Media"}, {Act::MoveRoot, kOtherServer}, {Act::Remember, kOtherServer},
     {Act::Restore, ""}},
    kHome, std::nullopt, std::nullopt},
   /* The root moves between two redirects: the second must not back up the old share. */
   {"RootMovesBetweenTwoRedirects", std::nullopt,
    {{Act::Redirect, "Media"}, {Act::MoveRoot, kOtherServer}, {Act::Remember, kOtherServer},
     {Act::Redirect, "Photos"}},
    kOtherPhotos, kHome, kOtherPhotos},
   {"RootMovesBetweenTwoRedirectsThenRestore", std::nullopt,
    {{Act::Redirect, "Media"}, {Act::MoveRoot, kOtherServer}, {Act::Redirect, "Photos"},
     {Act::Restore, ""}},
    kHome, std::nullopt, std::nullopt},
   /* Odd remembered roots and a user location that merely starts with the root's text. */
   {"EmptyRememberedRootHidesNothing", std::nullopt,
    {{Act::Remember, ""}, {Act::Redirect, "Media"}, {Act::Restore, ""}},
    kHome, std::nullopt, std::nullopt},
   {"RememberedRootThatPrefixesTheUsersLocation", std::nullopt,
    {{Act::Remember, "%USERPROFILE%"}, {Act::Redirect, "Media"}, {Act::Restore, ""}},
    kHome, std::nullopt, std::nullopt},
   {"UserLocationThatStartsWithTheRootsText", std::nullopt,
    {{Act::UserMoves, "\\\\tessel-host\\Shared Folders Old\\Docs"}, {Act::Redirect, "Media"},
     {Act::Restore, ""}},
    "\\\\tessel-host\\Shared Folders Old\\Docs", std::nullopt, std::nullopt},
   /* The default root cannot be read while another root is remembered: the
    * record decides without it. */
   {"RestoreWithTheDefaultRootUnreadable", std::nullopt,
    {{Act::Redirect, "Media"}, {Act::Remember, kOtherServer}, {Act::MoveRoot, ""},
     {Act::Restore, ""}},
    kHome, std::nullopt, std::nullopt},
   /* The user moves the folder after the plug-in did: it stays where they put it. */
   {"UserMovesTheFolderAfterARedirect", std::nullopt,
    {{Act::Redirect, "Media"}, {Act::UserMoves, "D:\\Mine"}, {Act::Restore, ""}},
    "D:\\Mine", std::nullopt, std::nullopt},
   {"UserMovesIntoAShareThemselves", std::nullopt,
    {{Act::Redirect, "Media"}, {Act::UserMoves, Photos}, {Act::Restore, ""}},
    Photos, std::nullopt, std::nullopt},
   {"RedirectAfterTheUserMovedBacksUpTheirNewLocation", std::nullopt,
    {{Act::Redirect, "Media"}, {Act::UserMoves, "D:\\Mine"}, {Act::Redirect, "Photos"},
     {Act::Restore, ""}},
    "D:\\Mine", std::nullopt, std::nullopt},
   /* A redirect that moved nothing leaves no first backup behind, which would
    * read later as one from an earlier version. */
   {"AFailedFirstRedirectLeavesNoBackup", std::nullopt,
    {{Act::MoveRoot, ""}, {Act::Redirect, "Media", false}, {Act::MoveRoot, winfacts::kDefaultRoot},
     {Act::UserMoves, Photos}, {Act::Restore, "", false}},
    Photos, std::nullopt, std::nullopt},
   {"AFailedFirstRedirectThenARootTextPrefix", std::nullopt,
    {{Act::MoveRoot, ""}, {Act::Redirect, "Media", false},
     {Act::UserMoves, "\\\\tessel-host\\Shared Folders Old\\Docs"}, {Act::Restore, "", false}},
    "\\\\tessel-host\\Shared Folders Old\\Docs", std::nullopt, std::nullopt},
   /* State written before the record was kept: a backup, no record. */
   {"OldStateRestoresAsBefore", kHome,
    {{Act::UserMoves, Media}, {Act::Restore, ""}}, kHome, std::nullopt, std::nullopt},
   {"OldStateKeepsItsBackupOnTheNextRedirect", kHome,
    {{Act::UserMoves, Media}, {Act::Redirect, "Photos"}}, Photos, kHome, Photos},
   {"OldStateOutsideTheSharesDropsItsStaleBackup", kHome,
    {{Act::UserMoves, "D:\\Mine"}, {Act::Restore, ""}}, "D:\\Mine", std::nullopt, std::nullopt},
   /* Without a record a decision needs the roots; unreadable, nothing changes. */
   {"OldStateWithTheDefaultRootUnreadable", kHome,
    {{Act::UserMoves, Media}, {Act::Remember, kOtherServer}, {Act::MoveRoot, ""},
     {Act::Restore, "", false}},
    Media, kHome, std::nullopt},
};

class RecordStoryTest : public ShellRedirectTest, public ::testing::WithParamInterface<Story> {};

// Plays the actions in order on one machine and looks at the three stored values at the end.
// Between actions just the answers are checked, with the step number in the message, since one
// story may call the same operation twice.
TEST_P(RecordStoryTest, KeepsTheUsersLocation)
{
   const Story &story = GetParam();
   // Entries are separated by semicolons. The other server has to be listed because some stories
   // redirect into it after the root has moved.
   standin::setFact("network", "reachable", std::string(kOtherServer) + ";" + Media);
   if (story.backupBefore) {
      SetBackup("Desktop", *story.backupBefore);
   }
   int step = 0;
   for (const Action &action : story.actions) {
      step++;
      // Needed as an argument and not checked here: the stories are about the stored values, and
      // the flag has tests of its own.
      bool changed = false;
      switch (action.act) {
      case Act::Redirect:
         EXPECT_EQ(TUPlatformRedirectShellToTessel("desktop", action.text.c_str(), &changed),
                   action.result)
            << "step " << step;
         break;
      case Act::Restore:
         EXPECT_EQ(TUPlatformRestoreShell("desktop", &changed), action.result) << "step " << step;
         break;
      case Act::MoveRoot:
         standin::setFact("shares", "default-root", action.text);
         break;
      case Act::Remember:
         standin::regSetString(HKEY_CURRENT_USER, winfacts::kMruKey, "", action.text);
         break;
      case Act::UserMoves:
         // Changes the folder's value alone, so an existing record now disagrees with it. That
         // disagreement is what tells the plug-in that the user moved the folder.
         Register("Desktop", action.text);
         break;
      }
   }
   EXPECT_EQ(Registered("Desktop"), story.registeredAfter);
   EXPECT_EQ(Backup("Desktop"), story.backupAfter);
   // REG_NONE is a type no text is stored with, so finding REG_SZ afterwards shows that it was
   // read from the value. The record is plain text, unlike the backup, which is REG_EXPAND_SZ.
   DWORD type = REG_NONE;
   EXPECT_EQ(Target("Desktop", &type), story.targetAfter);
   if (story.targetAfter) {
      EXPECT_EQ(type, DWORD(REG_SZ));
   }
}

INSTANTIATE_TEST_SUITE_P(
   ShellRedirect, RecordStoryTest, ::testing::ValuesIn(kStories),
   [](const ::testing::TestParamInfo<Story> &info) { return std::string(info.param.name); });

/* A stale backup that cannot be dropped keeps its record, so the next restore
 * still knows the user moved the folder, and drops both. */
TEST_F(ShellRedirectTest, AStaleBackupThatCannotBeDroppedKeepsItsRecord)
{
   bool changed = false;
   ASSERT_TRUE(TUPlatformRedirectShellToTessel("desktop", "Media", &changed));
   // This place starts with the root's text. Should the record be dropped while the backup stayed,
   // the next restore would have to judge the folder by its location alone.
   Register("Desktop", "\\\\tessel-host\\Shared Folders Old\\Docs");
   // A redirect may delete values too, so the count is restarted to make the first deletion the
   // restore's own, which is that of the backup.
   standin::resetCalls();
   standin::failCall("RegDeleteValueW", 1);
   // Failing to clean up is no failure of the restore, because the folder is already where the
   // user wants it.
   EXPECT_TRUE(TUPlatformRestoreShell("desktop", &changed));
   EXPECT_EQ(Backup("Desktop"), kHome);
   EXPECT_EQ(Target("Desktop"), Media);

   // Ends the arranged failure, so this second restore can finish what the first could not.
   standin::resetCalls();
   EXPECT_TRUE(TUPlatformRestoreShell("desktop", &changed));
   EXPECT_FALSE(changed);
   EXPECT_EQ(Registered("Desktop"), "\\\\tessel-host\\Shared Folders Old\\Docs");
   EXPECT_EQ(Backup("Desktop"), std::nullopt);
   EXPECT_EQ(Target("Desktop"), std::nullopt);
}

/* A record that is stored but cannot be read right now says nothing: neither
 * step may guess, so nothing changes. */
TEST_F(ShellRedirectTest, AnUnreadableRecordChangesNothing)
{
   bool changed = false;
   ASSERT_TRUE(TUPlatformRedirectShellToTessel("desktop", "Media", &changed));
   // The key and its value still exist, but opening it is refused. That differs from a missing
   // record, for which the roots would decide.
   standin::denyKeyAccess(HKEY_CURRENT_USER, winfacts::kTargetKey);
   clearLog();

   changed = true;
   EXPECT_FALSE(TUPlatformRestoreShell("desktop", &changed));
   EXPECT_FALSE(changed);
   EXPECT_FALSE(TUPlatformRedirectShellToTessel("desktop", "Photos", &changed));
   // Access is given back before the checks, as they read the record themselves.
   standin::allowKeyAccess(HKEY_CURRENT_USER, winfacts::kTargetKey);
   EXPECT_EQ(Registered("Desktop"), Media);
   EXPECT_EQ(Backup("Desktop"), kHome);
   EXPECT_EQ(Target("Desktop"), Media);
   EXPECT_EQ(logLines(),
             (std::vector<std::string>{
                "TUWin32RestoreShellRedirKey: Could not read the location set for special "
                "windows folder Desktop.",
                "TUPlatformRedirectShellToTessel: Could not read the location set for special "
                "windows folder Desktop."}));
}

/* A value of the wrong type never becomes readable: it is no value of the
 * plug-in's, logged and taken as missing, so the folder is never blocked. */
struct WrongTypeCase {
   const char *name;
   // Either the record's key or the backup's, so one test body covers both kinds of damage.
   const char *subkey;                 /* whose Desktop value is a DWORD */
   bool restore;                       /* else a redirect into Photos */
   std::string registeredAfter;
   std::optional<std::string> backupAfter;
   std::optional<std::string> targetAfter;
   const char *logLine;
};

void PrintTo(const WrongTypeCase &c, std::ostream *out) { *out << c.name; }

// In BackupThenRedirect the folder is in Media and its record agrees, but the backup is a number.
// With no usable backup the record is not trusted, so Media is taken as the user's own location
// and saved, and Desktop moves on to Photos. In RecordThenRedirect the backup is sound and Media
// is under the default root, so the profile's Desktop stays saved.
const WrongTypeCase kWrongTypes[] = {
   /* Without the record the roots decide: Media is under the default root. */
   {"RecordThenRestore", winfacts::kTargetKey, true, kHome, std::nullopt, std::nullopt,
    "TUWin32RestoreShellRedirKey: Ignoring the location set for special windows folder Desktop: "
    "it is not a text."},
   {"RecordThenRedirect", winfacts::kTargetKey, false, Photos, kHome, Photos,
    "TUPlatformRedirectShellToTessel: Ignoring the location set for special windows folder "
    "Desktop: it is not a text."},
   /* Without a backup the record says nothing of the user's location: the
    * folder is the user's where it is. */
   {"BackupThenRestore", winfacts::kBackupKey, true, Media, std::nullopt, std::nullopt,
    "TUWin32RestoreShellRedirKey: Ignoring the backup for special windows folder Desktop: it is "
    "not a text."},
   {"BackupThenRedirect", winfacts::kBackupKey, false, Photos, Media, Photos,
    "TUPlatformRedirectShellToTessel: Ignoring the backup for special windows folder Desktop: it "
    "is not a text."},
};

class WrongTypeTest : public ShellRedirectTest,
                      public ::testing::WithParamInterface<WrongTypeCase> {};

TEST_P(WrongTypeTest, CountsAsMissing)
{
   const WrongTypeCase &c = GetParam();
   bool changed = false;
   ASSERT_TRUE(TUPlatformRedirectShellToTessel("desktop", "Media", &changed));
   // A real redirect has just written both values as text; this replaces one of them with a number
   // and leaves the other intact.
   standin::regSetDword(HKEY_CURRENT_USER, c.subkey, "Desktop", 7);
   clearLog();

   EXPECT_TRUE(c.restore ? TUPlatformRestoreShell("desktop", &changed)
                         : TUPlatformRedirectShellToTessel("desktop", "Photos", &changed));
   EXPECT_EQ(Registered("Desktop"), c.registeredAfter);
   EXPECT_EQ(Backup("Desktop"), c.backupAfter);
   EXPECT_EQ(Target("Desktop"), c.targetAfter);
   std::vector<std::string> lines = logLines();
   // Searches for the line instead of comparing the whole log, so other lines written by the
   // operation do not matter here.
   EXPECT_NE(std::find(lines.begin(), lines.end(), c.logLine), lines.end())
      << "no line \"" << c.logLine << "\"";
}

INSTANTIATE_TEST_SUITE_P(
   ShellRedirect, WrongTypeTest, ::testing::ValuesIn(kWrongTypes),
   [](const ::testing::TestParamInfo<WrongTypeCase> &info) { return std::string(info.param.name); });

/* A move that fails leaves the record as it was: the folder is still where
 * the record says, and a restore still brings the user's location back. */
TEST_F(ShellRedirectTest, AFailedMovePutsThePreviousRecordBack)
{
   bool changed = false;
   ASSERT_TRUE(TUPlatformRedirectShellToTessel("desktop", "Media", &changed));
   // Restarts the count after the successful redirect, whose own set call would otherwise have
   // been the first.
   standin::resetCalls();
   standin::failCall("SHSetFolderPathW", 1, E_ACCESSDENIED);
   EXPECT_FALSE(TUPlatformRedirectShellToTessel("desktop", "Photos", &changed));
   EXPECT_EQ(Registered("Desktop"), Media);
   EXPECT_EQ(Target("Desktop"), Media);

   standin::resetCalls();
   // Clears what the first half left and puts Desktop back home below, so that the failing move is
   // now a first redirect. There is no earlier record to return to, and the right outcome is to
   // have none.
   standin::regDeleteKey(HKEY_CURRENT_USER, winfacts::kTargetKey);
   standin::regDeleteKey(HKEY_CURRENT_USER, winfacts::kBackupKey);
   standin::failCall("SHSetFolderPathW", 1, E_ACCESSDENIED);
   Register("Desktop", kHome);
   EXPECT_FALSE(TUPlatformRedirectShellToTessel("desktop", "Photos", &changed));
   EXPECT_EQ(Registered("Desktop"), kHome);
   EXPECT_EQ(Target("Desktop"), std::nullopt) << "a first move that failed leaves no record";
}

TEST_F(ShellRedirectTest, ARecordThatCannotBeWrittenMovesNothing)
{
   standin::failCall("RegSetValueExW", 1);   /* the record is written before anything else */
   bool changed = true;
   EXPECT_FALSE(TUPlatformRedirectShellToTessel("desktop", "Media", &changed));
   EXPECT_TRUE(changed) << "left as it was: the set step was not reached";
   EXPECT_EQ(Registered("Desktop"), kHome);
   EXPECT_EQ(Target("Desktop"), std::nullopt);
   // For Desktop there is no My Music step, so the first write is the note of the location about
   // to be set. Stopping there keeps a folder from being moved with nothing to say that the
   // plug-in did it.
   EXPECT_EQ(logLines(), std::vector<std::string>{
                            "TUPlatformRedirectShellToTessel: Could not record the location being "
                            "set for special windows folder Desktop."});
   EXPECT_EQ(Backup("Desktop"), std::nullopt) << "nothing is backed up for a move that cannot be recorded";
}

/* ---- The Windows XP counter -------------------------------------------------------- */

const std::string CountKeyText = std::string(winfacts::kPluginKey) + " value RdrCount";

struct CounterCase {
   const char *name;
   const char *windows;
   // Without a value the counter does not exist, which leads to other log lines than a stored 0.
   std::optional<DWORD> before;
   bool redirect;                 /* else restore */
   std::optional<DWORD> after;
   std::vector<std::string> lines;
};

void PrintTo(const CounterCase &c, std::ostream *out) { *out << c.name; }

class RedirectCounterTest : public ShellRedirectTest,
                            public ::testing::WithParamInterface<CounterCase> {};

// The flag is true in every case, so whether the count changes depends on the Windows version and
// not on whether a folder moved.
TEST_P(RedirectCounterTest, CountsChangesOnWindowsXpOnly)
{
   const CounterCase &c = GetParam();
   standin::setFact("machine", "windows", c.windows);
   if (c.before) {
      standin::regSetDword(HKEY_CURRENT_USER, winfacts::kPluginKey, "RdrCount", *c.before);
   }
   if (!c.redirect) {
      // The redirected state is written by hand. A real redirect would itself be counted on
      // Windows XP and would add its own lines to the log.
      Register("Desktop", Media);
      SetBackup("Desktop", "%USERPROFILE%\\Desktop");
   }

   bool changed = false;
   if (c.redirect) {
      EXPECT_TRUE(TUPlatformRedirectShellToTessel("desktop", "Media", &changed));
   } else {
      EXPECT_TRUE(TUPlatformRestoreShell("desktop", &changed));
   }
   EXPECT_TRUE(changed);
   EXPECT_EQ(RedirectCount(), c.after);
   EXPECT_EQ(logLines(), c.lines);
}

// A missing count is started and not calculated: a first redirect writes 1 and a first restore
// writes 0. A stored 0 is lowered by one, which in 32 unsigned bits gives 4294967295. The (1) or
// (0) in the lines tells a redirect from a restore. If the version of Windows cannot be found out,
// the count stays as it is and the restore still succeeds.
INSTANTIATE_TEST_SUITE_P(
   ShellRedirect, RedirectCounterTest,
   ::testing::Values(
      CounterCase{"XpRedirectCountsUp", "5.1", 3u, true, 4u,
                  {"TUWin32UpdateShellRedirCount:(1) Set WinXP key " + CountKeyText + " to 4"}},
      CounterCase{"XpRestoreCountsDown", "5.1", 3u, false, 2u,
                  {"TUWin32UpdateShellRedirCount:(0) Set WinXP key " + CountKeyText + " to 2"}},
      /* Unsigned: the count wraps, and the line shows it as a signed number. */
      CounterCase{"XpRestoreFromZeroWraps", "5.1", 0u, false, 4294967295u,
                  {"TUWin32UpdateShellRedirCount:(0) Set WinXP key " + CountKeyText + " to -1"}},
      CounterCase{"XpFirstRedirectStartsAtOne", "5.1", std::nullopt, true, 1u,
                  {"TUWin32QueryShellRedirCount: No WinXP key " + CountKeyText,
                   "TUWin32UpdateShellRedirCount:(1) No WinXP key " + CountKeyText,
                   "TUWin32UpdateShellRedirCount:(1) Set WinXP key " + CountKeyText + " to 1"}},
      CounterCase{"XpFirstRestoreStartsAtZero", "5.1", std::nullopt, false, 0u,
                  {"TUWin32QueryShellRedirCount: No WinXP key " + CountKeyText,
                   "TUWin32UpdateShellRedirCount:(0) No WinXP key " + CountKeyText,
                   "TUWin32UpdateShellRedirCount:(0) Set WinXP key " + CountKeyText + " to 0"}},
      CounterCase{"VistaKeepsNoCount", "6.0", std::nullopt, true, std::nullopt, {}},
      CounterCase{"Windows10LeavesACountAlone", "10.0", 3u, true, 3u, {}},
      CounterCase{"UnknownWindowsLeavesACountAlone", "unknown", 3u, false, 3u,
                  {"TUWin32CheckOsIsWinXp: Could not get the OS type"}}),
   [](const ::testing::TestParamInfo<CounterCase> &info) { return std::string(info.param.name); });

// The line announcing 8 is written before the attempt, so it does not prove that the count was
// stored. The failure line after it and the unchanged 7 show what really happened.
TEST_F(ShellRedirectTest, CounterThatCannotBeWrittenFails)
{
   standin::setFact("machine", "windows", "5.1");
   standin::regSetDword(HKEY_CURRENT_USER, winfacts::kPluginKey, "RdrCount", 7);
   standin::failCall("RegSetValueExW", 1);

   EXPECT_FALSE(TUWin32UpdateShellRedirCount(true));
   EXPECT_EQ(RedirectCount(), 7u);
   EXPECT_EQ(logLines(),
             (std::vector<std::string>{
                "TUWin32UpdateShellRedirCount:(1) Set WinXP key " + CountKeyText + " to 8",
                "TUWin32UpdateShellRedirCount: Could not update WinXP key " + CountKeyText +
                   " to 8"}));
}

TEST_F(ShellRedirectTest, CounterQueryTellsWindowsXp)
{
   const std::pair<const char *, bool> cases[] = {
      {"5.1", true}, {"6.0", false}, {"6.1", false}, {"10.0", false}};
   for (const auto &c : cases) {
      standin::setFact("machine", "windows", c.first);
      // Preset to the wrong answer for each version, so the check passes just when the call has
      // written the flag.
      bool isXp = !c.second;
      EXPECT_TRUE(TUWin32CheckOsIsWinXp(&isXp)) << c.first;
      EXPECT_EQ(isXp, c.second) << c.first;
   }
   // A version that cannot be found out is reported through the return value, and the flag is not
   // looked at.
   standin::setFact("machine", "windows", "unknown");
   bool isXp = false;
   EXPECT_FALSE(TUWin32CheckOsIsWinXp(&isXp));
}

// The stored 5 is ignored while the machine is not Windows XP: the query succeeds and answers 0,
// overwriting the 99. Once the machine is Windows XP the same value is read as 5, so the first
// call did not alter it.
TEST_F(ShellRedirectTest, CounterQueryAnswersZeroOffWindowsXp)
{
   standin::regSetDword(HKEY_CURRENT_USER, winfacts::kPluginKey, "RdrCount", 5);
   DWORD count = 99;
   EXPECT_TRUE(TUWin32QueryShellRedirCount(&count));
   EXPECT_EQ(count, 0u);

   standin::setFact("machine", "windows", "5.1");
   EXPECT_TRUE(TUWin32QueryShellRedirCount(&count));
   EXPECT_EQ(count, 5u);
}

}  // namespace
