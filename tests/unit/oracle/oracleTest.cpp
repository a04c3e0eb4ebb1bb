/*
 * The oracle's idea of one place and of what the user sees: locations
 * compared as Windows compares them, and the stored values read with their
 * types, so that a check never takes a DWORD for a location or two spellings
 * of one folder for two folders.
 */
#include "machineFixture.h"
#include "oracle.h"

#include "win32StandIn/standIn.h"

#include <gtest/gtest.h>

namespace {

struct Places {
   const char *a;
   const char *b;
   bool same;
};

// GoogleTest finds this by argument-dependent lookup and names a failing row by its two locations
// instead of dumping the struct's bytes.
void PrintTo(const Places &row, std::ostream *out)
{
   *out << row.a << " / " << row.b;
}

// Trailing separators don't count, except at a drive's root: "C:\" is a folder, while "C:" alone
// is not the same place. The "Media Old" and parent-folder rows rule out a match on a mere prefix.
// The sharp s literal is split before "e" because a hex escape takes in every hex digit after it.
const Places kPlaces[] = {
   {"\\\\tessel-host\\Shared Folders\\Media", "\\\\tessel-host\\Shared Folders\\Media", true},
   {"\\\\tessel-host\\Shared Folders\\Media", "\\\\TESSEL-HOST\\shared folders\\media", true},
   {"\\\\tessel-host\\Shared Folders\\Media", "\\\\tessel-host\\Shared Folders\\Media\\", true},
   {"\\\\tessel-host\\Shared Folders\\Media", "\\\\tessel-host\\Shared Folders\\Media\\\\", true},
   {"\\\\tessel-host\\Shared Folders\\Media", "//tessel-host/Shared Folders/Media", true},
   {"%USERPROFILE%\\Desktop", "C:\\Users\\user\\Desktop", true},
   {"%userprofile%\\Desktop", "c:\\users\\USER\\desktop\\", true},
   {"\\\\tessel-host\\Shared %USERNAME%\\Media", "\\\\tessel-host\\Shared user\\Media", true},
   {"\\\\tessel-host\\Shared %username%\\Media", "\\\\TESSEL-HOST\\SHARED USER\\MEDIA", true},
   /* Folded one character at a time: the sharp s has no one-character capital. */
   {"C:\\Users\\user\\\xc3\xa9t\xc3\xa9", "C:\\Users\\user\\\xc3\x89T\xc3\x89", true},
   {"C:\\Users\\user\\Stra\xc3\x9f" "e", "C:\\Users\\user\\STRASSE", false},
   {"C:\\", "c:\\", true},
   {"C:\\", "C:", false},
   {"\\\\tessel-host\\Shared Folders\\Media", "\\\\tessel-host\\Shared Folders\\Media Old", false},
   {"\\\\tessel-host\\Shared Folders\\Media", "\\\\tessel-host\\Shared Folders", false},
   {"%USERPROFILE%\\Desktop", "C:\\Users\\other\\Desktop", false},
   {"%SystemDrive%\\Users\\user/Desktop", "%USERPROFILE%\\Desktop", true},
   {"%HOMEDRIVE%%HOMEPATH%\\Desktop", "C:\\Users\\user\\Desktop", true},
   /* A reference the machine does not define stays as written. */
   {"%NOSUCH%\\Desktop", "%nosuch%\\desktop", true},
   {"%NOSUCH%\\Desktop", "\\Desktop", false},
};

class SamePlaceTest : public MachineTest, public ::testing::WithParamInterface<Places> {};

TEST_P(SamePlaceTest, LocationsCompareAsWindowsComparesThem)
{
   const Places &row = GetParam();
   EXPECT_EQ(oracle::SamePlace(row.a, row.b), row.same);
   // The table lists a pair in one order only, so the swapped call checks that the answer is
   // symmetric.
   EXPECT_EQ(oracle::SamePlace(row.b, row.a), row.same);
}

INSTANTIATE_TEST_SUITE_P(Oracle, SamePlaceTest, ::testing::ValuesIn(kPlaces));

class OracleTest : public MachineTest {};

TEST_F(OracleTest, ADefaultMachineIsSeenAsTheUserKeepsIt)
{
   oracle::Seen seen = oracle::Observe();
   EXPECT_EQ(seen.folder[0].location, "C:\\Users\\user\\Desktop");
   // The location is expanded, while the stored value keeps its type and its unexpanded text.
   EXPECT_EQ(oracle::Show(seen.folder[0].stored), "expand_sz \"%USERPROFILE%\\Desktop\"");
   EXPECT_FALSE(seen.folder[0].backup.present);
   EXPECT_FALSE(seen.mappedRoot.present);
   EXPECT_FALSE(seen.link);
   oracle::UserLocations user;
   for (int i = 0; i < oracle::kFolderCount; i++) {
      // Expecting exactly what was observed means that any problem reported below is a false
      // alarm.
      user.at[i] = seen.folder[i].location;
   }
   oracle::Problems problems;
   oracle::CheckKept(user, seen, problems);
   EXPECT_TRUE(problems.empty());
}

/* A backup holds the user's location only as the plug-in writes it. */
TEST_F(OracleTest, ABackupOfAnotherTypeOrEmptyHoldsNoLocation)
{
   struct Row {
      const char *name;
      // A plain function pointer accepts only lambdas without captures, so each row names the
      // registry key constant itself instead of using the local key.
      void (*write)();
      bool holds;
   };
   const char *key = winfacts::kBackupKey;
   const Row rows[] = {
      {"expand_sz", [] { standin::regSetString(HKEY_CURRENT_USER, winfacts::kBackupKey, "Desktop",
                                               "%USERPROFILE%\\Desktop", REG_EXPAND_SZ); },
       true},
      {"expand_sz, another spelling",
       [] { standin::regSetString(HKEY_CURRENT_USER, winfacts::kBackupKey, "Desktop",
                                  "c:/users/user/desktop/", REG_EXPAND_SZ); },
       true},
      {"sz", [] { standin::regSetString(HKEY_CURRENT_USER, winfacts::kBackupKey, "Desktop",
                                        "%USERPROFILE%\\Desktop", REG_SZ); },
       false},
      {"dword", [] { standin::regSetDword(HKEY_CURRENT_USER, winfacts::kBackupKey, "Desktop", 1); },
       false},
      {"empty", [] { standin::regSetString(HKEY_CURRENT_USER, winfacts::kBackupKey, "Desktop", "",
                                           REG_EXPAND_SZ); },
       false},
   };
   for (const Row &row : rows) {
      // Clears the previous row's backup, so that each row is judged on its own write.
      standin::regDeleteValue(HKEY_CURRENT_USER, key, "Desktop");
      row.write();
      // With the Desktop moved to the share, only the backup can still hold the user's location;
      // left at its default, even the rows expected to fail would pass.
      standin::regSetString(HKEY_CURRENT_USER, winfacts::kUserShellFolders, "Desktop",
                            "\\\\tessel-host\\Shared Folders\\Media", REG_EXPAND_SZ);
      oracle::Seen seen = oracle::Observe();
      oracle::UserLocations user;
      for (int i = 0; i < oracle::kFolderCount; i++) {
         user.at[i] = seen.folder[i].location;
      }
      // Replaces the observed share with the place the user chose, which the backup must match.
      // The "c:/users/user/desktop/" row does so despite its case, slashes and trailing separator.
      user.at[0] = "C:\\Users\\user\\Desktop";
      oracle::Problems problems;
      oracle::CheckKept(user, seen, problems);
      EXPECT_EQ(problems.empty(), row.holds) << row.name;
      // EXPECT_EQ does not stop the test, so the emptiness check keeps front() off an empty list.
      if (!row.holds && !problems.empty()) {
         EXPECT_EQ(problems.front().kind, "lost") << row.name;
      }
   }
}

TEST_F(OracleTest, ADwordIsShownAsOne)
{
   standin::regSetDword(HKEY_CURRENT_USER, winfacts::kPluginKey, "mappedDriveRoot", 7);
   EXPECT_EQ(oracle::Show(oracle::Observe().mappedRoot), "dword 7");
}

}  // namespace

namespace {

/* After damage a folder may be where either reading puts it; anywhere else it
 * is lost. */
TEST_F(OracleTest, AFolderAtEitherReadingOfTheUsersLocationIsKept)
{
   const char *places[] = {"C:\\Users\\user\\Desktop", "\\\\tessel-host\\Shared Folders\\Media",
                           "C:\\Users\\user\\Elsewhere"};
   // Paired with places by index: row 0 matches user.at, row 1 matches user.also, and row 2
   // matches neither.
   const bool kept[] = {true, true, false};
   for (int row = 0; row < 3; row++) {
      standin::regSetString(HKEY_CURRENT_USER, winfacts::kUserShellFolders, "Desktop",
                            places[row], REG_EXPAND_SZ);
      oracle::Seen seen = oracle::Observe();
      oracle::UserLocations user;
      for (int i = 0; i < oracle::kFolderCount; i++) {
         user.at[i] = seen.folder[i].location;
      }
      user.at[0] = "%USERPROFILE%\\Desktop";
      // Both readings are spelled differently from the stored text, so a plain string comparison
      // would fail rows 0 and 1.
      user.also[0] = "\\\\TESSEL-HOST\\shared folders\\Media\\";
      oracle::Problems problems;
      oracle::CheckKept(user, seen, problems);
      EXPECT_EQ(problems.empty(), kept[row]) << places[row];
   }
}

}  // namespace
