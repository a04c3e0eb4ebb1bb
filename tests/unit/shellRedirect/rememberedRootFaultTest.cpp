/*
 * A remembered shares root that exists but cannot be read for a moment must
 * not decide where a folder's shares are. The fallback root would answer for
 * it, and a folder under the real root would look moved away from the shares:
 * restore then deleted its backup, and a second redirect overwrote the backup
 * with the share path. Either way the user's own location was gone for good.
 */
#include "windowsFacts.h"
#include "machineFixture.h"

#include "tesselUsability/sharesRoot.h"
#include "tesselUsability/shellRedirect.h"
#include "tesselUsability/tesselUsability.h"
#include "win32StandIn/standIn.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace {

const std::string kOtherRoot = "\\\\other-host\\Shares";
const std::string kDefaultRoot = winfacts::kDefaultRoot;
const std::string kInShare = kOtherRoot + "\\Media";
const std::string kDesktop = "%USERPROFILE%\\Desktop";

enum class Step { Restore, Backup };

enum class Remembered {
   OtherRoot,   /* the remembered root is \\other-host\Shares */
   Missing,     /* nothing remembered: the fallback root is the default server's */
   NotText,     /* a number where the root should be */
};

struct Case {
   const char *name;
   std::string defaultRoot;           /* what the shares helper reports */
   Remembered remembered;
   std::optional<std::string> folder; /* "User Shell Folders" value of Desktop before */
   std::optional<std::string> backup; /* its backup before */
   Step step;
   const char *failingCall;           /* null: nothing fails */
   int occurrence;
   bool result;
   std::optional<std::string> folderAfter;
   std::optional<std::string> backupAfter;
   const char *logLine;               /* null: none required */
};

const char kRestoreCannotTell[] =
   "TUWin32RestoreShellRedirKey: Could not read the remembered shares root.";
const char kBackupCannotTell[] =
   "TUWin32BackupShellRedirKey: Could not read the remembered shares root.";

/* None of these folders has a record of where the plug-in set it, so the
 * roots decide. In the restore step the fourth registry key opened is the
 * remembered root's, after the backup's and the (missing) records' (the
 * folder's location comes from the shell), and its value is the second one
 * queried after the backup's two queries; in the backup step it is the
 * fifth, after those three and the folder's "User Shell Folders" value. The
 * log line proves the failure hit the remembered root. */
const Case kCases[] = {
   {"RestoreKeepsTheBackupWhenTheRootKeyCannotBeOpened", kOtherRoot, Remembered::OtherRoot,
    kInShare, kDesktop, Step::Restore, "RegOpenKeyExW", 4, false, kInShare, kDesktop,
    kRestoreCannotTell},
   {"RestoreKeepsTheBackupWhenTheRootValueCannotBeRead", kOtherRoot, Remembered::OtherRoot,
    kInShare, kDesktop, Step::Restore, "RegQueryValueExW", 3, false, kInShare, kDesktop,
    kRestoreCannotTell},
   {"RestoreKeepsTheBackupWhenTheRootValueCannotBeReadInFull", kOtherRoot, Remembered::OtherRoot,
    kInShare, kDesktop, Step::Restore, "RegQueryValueExW", 4, false, kInShare, kDesktop,
    kRestoreCannotTell},
   {"RestoreBringsTheFolderBackOnceTheRootCanBeRead", kOtherRoot, Remembered::OtherRoot,
    kInShare, kDesktop, Step::Restore, nullptr, 0, true, kDesktop, std::nullopt, nullptr},
   /* Nothing remembered: the fallback root decides, and a folder outside it
    * and outside the default root has left the shares, so its backup is stale. */
   {"RestoreDropsAStaleBackupWhenNoRootIsRemembered", kDefaultRoot, Remembered::Missing,
    kInShare, kDesktop, Step::Restore, nullptr, 0, true, kInShare, std::nullopt, nullptr},
   {"RestoreDropsAStaleBackupWhenTheRememberedRootIsNoText", kDefaultRoot, Remembered::NotText,
    kInShare, kDesktop, Step::Restore, nullptr, 0, true, kInShare, std::nullopt, nullptr},
   /* A folder under the host's current default root is in the shares, whatever
    * root is remembered: it comes back from its backup. */
   {"RestoreBringsBackAFolderUnderTheDefaultRootWhenNoRootIsRemembered", kOtherRoot,
    Remembered::Missing, kInShare, kDesktop, Step::Restore, nullptr, 0, true, kDesktop,
    std::nullopt, nullptr},
   {"RestoreBringsBackAFolderUnderTheDefaultRootWhenTheRememberedRootIsNoText", kOtherRoot,
    Remembered::NotText, kInShare, kDesktop, Step::Restore, nullptr, 0, true, kDesktop,
    std::nullopt, nullptr},
   /* The host's root moved away from the remembered one since Desktop was
    * redirected under it. */
   {"BackupKeepsTheOriginalWhenTheRootKeyCannotBeOpened", kDefaultRoot, Remembered::OtherRoot,
    kInShare, kDesktop, Step::Backup, "RegOpenKeyExW", 5, false, kInShare, kDesktop,
    kBackupCannotTell},
   {"BackupKeepsTheOriginalWhenTheRootValueCannotBeRead", kDefaultRoot, Remembered::OtherRoot,
    kInShare, kDesktop, Step::Backup, "RegQueryValueExW", 5, false, kInShare, kDesktop,
    kBackupCannotTell},
   {"BackupLeavesTheOriginalWhenTheFolderIsUnderTheRememberedRoot", kDefaultRoot,
    Remembered::OtherRoot, kInShare, kDesktop, Step::Backup, nullptr, 0, true, kInShare, kDesktop,
    nullptr},
   {"BackupSavesAFolderOutsideTheSharesWhenNoRootIsRemembered", kDefaultRoot, Remembered::Missing,
    kDesktop, std::nullopt, Step::Backup, nullptr, 0, true, kDesktop, kDesktop, nullptr},
};

class RememberedRootFault : public MachineTest, public ::testing::WithParamInterface<Case> {
protected:
   void SetUp() override
   {
      MachineTest::SetUp();
      ASSERT_TRUE(TUPlatformInit("message", "title"));
   }
   void TearDown() override
   {
      TUTestResetShellFolders();
      MachineTest::TearDown();
   }
};

void setOrDelete(const char *subkey, const std::optional<std::string> &value)
{
   if (value) {
      standin::regSetString(HKEY_CURRENT_USER, subkey, "Desktop", *value, REG_EXPAND_SZ);
   } else {
      standin::regDeleteValue(HKEY_CURRENT_USER, subkey, "Desktop");
   }
}

TEST_P(RememberedRootFault, LeavesTheUsersLocationRecoverable)
{
   const Case &c = GetParam();
   standin::setFact("shares", "default-root", c.defaultRoot);
   standin::setFact("network", "reachable", kDefaultRoot + ";" + kOtherRoot);
   switch (c.remembered) {
   case Remembered::OtherRoot:
      standin::regSetString(HKEY_CURRENT_USER, winfacts::kMruKey, "", kOtherRoot);
      break;
   case Remembered::Missing:
      standin::regDeleteKey(HKEY_CURRENT_USER, winfacts::kMruKey);
      break;
   case Remembered::NotText:
      standin::regSetDword(HKEY_CURRENT_USER, winfacts::kMruKey, "", 7);
      break;
   }
   setOrDelete(winfacts::kUserShellFolders, c.folder);
   setOrDelete(winfacts::kBackupKey, c.backup);

   const ShellFolderEntry *desktop = FindShellFolder("desktop");
   ASSERT_NE(desktop, nullptr);
   standin::resetCalls();
   clearLog();
   if (c.failingCall != nullptr) {
      standin::failCall(c.failingCall, c.occurrence);
   }
   bool changed = true;
   bool result = c.step == Step::Restore ? TUWin32RestoreShellRedirKey(desktop, &changed)
                                         : TUWin32BackupShellRedirKey(desktop);
   standin::resetCalls();

   EXPECT_EQ(result, c.result);
   if (c.step == Step::Restore) {
      EXPECT_EQ(changed, c.result && c.folderAfter != c.folder);
   }
   EXPECT_EQ(standin::regGetString(HKEY_CURRENT_USER, winfacts::kUserShellFolders, "Desktop"),
             c.folderAfter);
   EXPECT_EQ(standin::regGetString(HKEY_CURRENT_USER, winfacts::kBackupKey, "Desktop"),
             c.backupAfter);
   std::vector<std::string> lines = logLines();
   if (c.logLine != nullptr) {
      EXPECT_NE(std::find(lines.begin(), lines.end(), c.logLine), lines.end())
         << "no line \"" << c.logLine << "\"";
   } else {
      for (const char *line : {kRestoreCannotTell, kBackupCannotTell}) {
         EXPECT_EQ(std::find(lines.begin(), lines.end(), line), lines.end());
      }
   }
}

std::string caseName(const ::testing::TestParamInfo<Case> &info)
{
   return info.param.name;
}

void PrintTo(const Case &c, std::ostream *os)
{
   *os << c.name;
}

INSTANTIATE_TEST_SUITE_P(Cases, RememberedRootFault, ::testing::ValuesIn(kCases), caseName);

}  // namespace
