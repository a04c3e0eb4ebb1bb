/*
 * What the plug-in keeps for a redirected folder (its backup, the location it
 * set, the location it is setting) against the ways a user's location could
 * be lost: a folder already where the plug-in would put it, the same place
 * spelled differently, a shares root that holds an environment reference,
 * and a process that dies between the steps of a redirect.
 */
#include "windowsFacts.h"
#include "shellFolderFixture.h"
#include "tesselUsability/location.h"
#include "tesselUsability/tesselUsability.h"
#include "win32StandIn/standIn.h"

#include <optional>
#include <string>
#include <vector>

namespace {

const char kHome[] = "%USERPROFILE%\\Desktop";
const char kMedia[] = "\\\\tessel-host\\Shared Folders\\Media";
const char kFilms[] = "\\\\tessel-host\\Shared Folders\\Films";
const char kPendingKey[] = "Software\\Ostrel, Inc.\\Ostrel Tools\\Tessel Usability\\Shell Folder "
                           "Pending";

std::optional<std::string> Value(const char *subkey, const char *name = "Desktop")
{
   return standin::regGetString(HKEY_CURRENT_USER, subkey, name);
}

void Set(const char *subkey, const std::string &text, DWORD type = REG_SZ)
{
   standin::regSetString(HKEY_CURRENT_USER, subkey, "Desktop", text, type);
}

class FolderRecordTest : public ShellFolderMachineTest {
protected:
   bool Redirect(const char *share, bool *changed = nullptr)
   {
      bool flag = false;
      bool done = TUPlatformRedirectShellToTessel("desktop", share, &flag);
      if (changed != nullptr) {
         *changed = flag;
      }
      return done;
   }
   bool Restore(bool *changed = nullptr)
   {
      bool flag = false;
      bool done = TUPlatformRestoreShell("desktop", &flag);
      if (changed != nullptr) {
         *changed = flag;
      }
      return done;
   }
   std::optional<std::string> Registered() { return Value(winfacts::kUserShellFolders); }
};

/* ---- The same place ----------------------------------------------------------------- */

struct Spelling {
   std::string a;
   std::string b;
   SamePlace expected;
};

TEST(CompareLocationsTest, ReadsLocationsAsWindowsDoes)
{
   standin::MachineError error;
   ASSERT_TRUE(standin::loadMemoryMachine(&error));
   const std::string profile = standin::userProfile();
   const Spelling spellings[] = {
      {"\\\\tessel-host\\Shared Folders\\Media", "\\\\TESSEL-HOST\\shared folders\\MEDIA",
       SamePlace::Yes},
      {"\\\\tessel-host\\Shared Folders\\Media", "\\\\tessel-host\\Shared Folders\\Media\\",
       SamePlace::Yes},
      {"\\\\tessel-host\\Shared Folders\\Media", "//tessel-host/Shared Folders/Media",
       SamePlace::Yes},
      {"%USERPROFILE%\\Desktop", profile + "\\Desktop", SamePlace::Yes},
      {"%userprofile%\\desktop\\\\", profile + "/Desktop", SamePlace::Yes},
      {"\\\\server\\Shared %USERNAME%\\Media",
       "\\\\server\\Shared " + standin::fact("machine", "user") + "\\Media",
       SamePlace::Yes},
      {"\\\\tessel-host\\Shared Folders\\Media", "\\\\tessel-host\\Shared Folders\\Medias",
       SamePlace::No},
      {"\\\\tessel-host\\Shared Folders\\Media", "\\\\tessel-host\\Shared Folders", SamePlace::No},
      /* A drive's root keeps its separator: "D:" is the drive's current folder. */
      {"D:\\", "D:", SamePlace::No},
      {"D:\\", "d:/", SamePlace::Yes},
      /* Case folds beyond ASCII, as the file system's upcase table does. */
      {"C:\\Users\\Jos\xc3\xa9\\Desktop", "c:\\users\\JOS\xc3\x89\\desktop", SamePlace::Yes},
   };
   for (const Spelling &s : spellings) {
      SCOPED_TRACE(s.a + " | " + s.b);
      EXPECT_EQ(CompareLocations(s.a.c_str(), s.b.c_str()), s.expected);
   }
   /* An expansion that cannot be had now gives no answer, never "different". */
   standin::resetCalls();
   standin::failCall("ExpandEnvironmentStringsW", 1);
   EXPECT_EQ(CompareLocations(kMedia, kMedia), SamePlace::Unknown);
   standin::resetCalls();
}

/* The same place, spelled otherwise by the shell or the user, is still where
 * the plug-in put the folder: a restore brings the user's location back. */
TEST_F(FolderRecordTest, AFolderAtItsRecordSpelledOtherwiseComesBack)
{
   const char *spellings[] = {
      "\\\\TESSEL-HOST\\shared folders\\media",
      "\\\\tessel-host\\Shared Folders\\Media\\",
      "//tessel-host/Shared Folders/Media",
   };
   for (const char *spelling : spellings) {
      SCOPED_TRACE(spelling);
      ASSERT_TRUE(Redirect("Media"));
      Set(winfacts::kUserShellFolders, spelling, REG_EXPAND_SZ);
      bool changed = false;
      EXPECT_TRUE(Redirect("Media", &changed));
      EXPECT_FALSE(changed) << "already there: no change, no prompt";
      EXPECT_TRUE(Restore(&changed));
      EXPECT_TRUE(changed);
      EXPECT_EQ(Registered(), kHome);
      EXPECT_EQ(Value(winfacts::kBackupKey), std::nullopt);
      EXPECT_EQ(Value(winfacts::kTargetKey), std::nullopt);
   }
}

/* A shares root may hold an environment reference; the folder's value reads
 * back expanded, and is still found at its record. */
TEST_F(FolderRecordTest, ARootWithAnEnvironmentReferenceKeepsTheBackup)
{
   const std::string root = "\\\\tessel-host\\Shared %USERNAME%";
   standin::setFact("shares", "default-root", root);
   standin::setFact("network", "reachable", root);
   bool changed = false;
   ASSERT_TRUE(Redirect("Media", &changed));
   ASSERT_TRUE(changed);
   EXPECT_EQ(Value(winfacts::kTargetKey), root + "\\Media");

   EXPECT_TRUE(Redirect("Media", &changed));
   EXPECT_FALSE(changed) << "a second redirect into the same share changes nothing";
   ASSERT_TRUE(Redirect("Films", &changed));
   EXPECT_EQ(Value(winfacts::kBackupKey), kHome) << "the second redirect keeps the first backup";

   EXPECT_TRUE(Restore(&changed));
   EXPECT_TRUE(changed);
   EXPECT_EQ(Registered(), kHome);
   EXPECT_EQ(Value(winfacts::kBackupKey), std::nullopt);
}

/* The set calls document no expansion of their input: a restore hands them
 * the backup in full, and the system stores it with the profile's own
 * references put back, as it stores any path. */
TEST_F(FolderRecordTest, ARestoreSetsTheBackupInFull)
{
   const std::string user = standin::fact("machine", "user");
   const struct {
      std::string backup;
      std::string stored;
   } cases[] = {
      {"%USERPROFILE%\\Desktop", "%USERPROFILE%\\Desktop"},
      {"\\\\nas\\home\\%USERNAME%\\Desktop", "\\\\nas\\home\\" + user + "\\Desktop"},
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.backup);
      ASSERT_TRUE(Redirect("Media"));
      Set(winfacts::kBackupKey, c.backup, REG_EXPAND_SZ);
      bool changed = false;
      ASSERT_TRUE(Restore(&changed));
      EXPECT_TRUE(changed);
      EXPECT_EQ(Registered(), c.stored);
   }
}

/* ---- A folder already where the plug-in would put it --------------------------------- */

/* The user's own folder is in the share the host asks for: nothing is
 * written for it, whichever call fails, and a later redirect elsewhere backs
 * that location up. */
TEST_F(FolderRecordTest, AUsersFolderAtTheTargetIsNeverForgotten)
{
   for (int failing = 0; failing <= 12; failing++) {
      SCOPED_TRACE("call " + std::to_string(failing) + " fails");
      standin::regDeleteKey(HKEY_CURRENT_USER, winfacts::kPluginKey);
      Set(winfacts::kUserShellFolders, kMedia, REG_EXPAND_SZ);
      standin::resetCalls();
      if (failing != 0) {
         standin::failNthCall(failing);
      }
      Redirect("Media");
      standin::resetCalls();
      EXPECT_EQ(Registered(), kMedia);
      EXPECT_EQ(Value(winfacts::kBackupKey), std::nullopt);
      EXPECT_EQ(Value(winfacts::kTargetKey), std::nullopt);
      EXPECT_EQ(Value(kPendingKey), std::nullopt);

      ASSERT_TRUE(Redirect("Films"));
      EXPECT_EQ(Value(winfacts::kBackupKey), kMedia);
      bool changed = false;
      EXPECT_TRUE(Restore(&changed));
      EXPECT_EQ(Registered(), kMedia);
   }
}

/* A record left without its backup (a step that failed, and its undoing too)
 * says nothing of the user's location: a folder the user puts there is theirs. */
TEST_F(FolderRecordTest, ARecordWithoutABackupMakesNoFolderThePluginsOwn)
{
   Set(winfacts::kTargetKey, kMedia);
   Set(winfacts::kUserShellFolders, kMedia, REG_EXPAND_SZ);
   ASSERT_TRUE(Redirect("Films"));
   EXPECT_EQ(Value(winfacts::kBackupKey), kMedia);
   ASSERT_TRUE(Restore());
   EXPECT_EQ(Registered(), kMedia);

   /* And a restore drops such a record, though there is no backup to drop. */
   Set(winfacts::kTargetKey, kMedia);
   bool changed = true;
   EXPECT_TRUE(Restore(&changed));
   EXPECT_FALSE(changed);
   EXPECT_EQ(Registered(), kMedia);
   EXPECT_EQ(Value(winfacts::kTargetKey), std::nullopt);
}

/* ---- A process that dies between the steps of a redirect ------------------------------ */

/* What a second redirect (Media to Films) leaves after each of its steps, as
 * a process that died right after it would: every one of them restores. */
struct CutCase {
   const char *name;
   const char *folder;                 /* Desktop's value */
   std::optional<std::string> target;  /* the location set */
   std::optional<std::string> pending; /* the location being set */
};

void PrintTo(const CutCase &c, std::ostream *out) { *out << c.name; }

const CutCase kCuts[] = {
   {"PendingWritten", kMedia, std::string(kMedia), std::string(kFilms)},
   {"FolderMoved", kFilms, std::string(kMedia), std::string(kFilms)},
   {"TargetWritten", kFilms, std::string(kFilms), std::string(kFilms)},
   {"FirstRedirectMovedOnly", kFilms, std::nullopt, std::string(kFilms)},
};

class CutRedirectTest : public FolderRecordTest, public ::testing::WithParamInterface<CutCase> {
protected:
   void Cut(const CutCase &c)
   {
      Set(winfacts::kBackupKey, kHome, REG_EXPAND_SZ);
      Set(winfacts::kUserShellFolders, c.folder, REG_EXPAND_SZ);
      if (c.target) {
         Set(winfacts::kTargetKey, *c.target);
      }
      if (c.pending) {
         Set(kPendingKey, *c.pending);
      }
   }
};

TEST_P(CutRedirectTest, RestoreBringsTheUsersLocationBack)
{
   Cut(GetParam());
   ASSERT_TRUE(Restore());
   EXPECT_EQ(Registered(), kHome);
   EXPECT_EQ(Value(winfacts::kBackupKey), std::nullopt);
   EXPECT_EQ(Value(winfacts::kTargetKey), std::nullopt);
   EXPECT_EQ(Value(kPendingKey), std::nullopt);
}

TEST_P(CutRedirectTest, ANextRedirectKeepsTheBackup)
{
   Cut(GetParam());
   ASSERT_TRUE(Redirect("Photos"));
   EXPECT_EQ(Value(winfacts::kBackupKey), kHome);
   EXPECT_EQ(Value(winfacts::kTargetKey), "\\\\tessel-host\\Shared Folders\\Photos");
   EXPECT_EQ(Value(kPendingKey), std::nullopt);
   ASSERT_TRUE(Restore());
   EXPECT_EQ(Registered(), kHome);
}

INSTANTIATE_TEST_SUITE_P(
   FolderRecord, CutRedirectTest, ::testing::ValuesIn(kCuts),
   [](const ::testing::TestParamInfo<CutCase> &info) { return std::string(info.param.name); });

}  // namespace
