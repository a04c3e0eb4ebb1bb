/*
 * The shortcut to the shares root on the all-users desktop.
 */
#include "windowsFacts.h"
#include "machineFixture.h"
#include "otHost/supportLib.h"
#include "tesselUsability/tesselUsability.h"
#include "win32StandIn/standIn.h"

#include <errno.h>
#include <glib/gstdio.h>
#include <stdlib.h>

#include <algorithm>
#include <string>

namespace {

// The name with its own treatment in the library: linking under it deletes and remakes an existing
// file, and linking under another name removes the file that bears it.
const char DefaultName[] = "Ostrel Shared Folders";
const char LocalName[] = "Dossiers partagés Ostrel";

struct LinkContents {
   std::string target;
   std::string description;
};

class DesktopLinkTest : public MachineTest {
protected:
   /* The link is the service container's, which runs as LocalSystem. */
   void SetUp() override
   {
      MachineTest::SetUp();
      standin::setCurrentUserHive(standin::Container::service);
   }

   std::string LinkFile(const std::string &name) const
   {
      return dir + "/drive_c/Users/Public/Desktop/" + name + ".lnk";
   }

   bool Exists(const std::string &name) const
   {
      return g_file_test(LinkFile(name).c_str(), G_FILE_TEST_EXISTS);
   }

   // The contents need not be a valid shortcut: a readable marker shows later whether the file was
   // kept or made again. A failed ASSERT leaves just this helper, so the test that called it goes
   // on.
   void PutFile(const std::string &name, const std::string &contents)
   {
      ASSERT_TRUE(g_file_set_contents(LinkFile(name).c_str(), contents.data(), contents.size(), NULL));
   }

   // Raw bytes, for the marker files PutFile wrote; a shortcut made by the library goes through
   // Read instead.
   std::string Contents(const std::string &name) const
   {
      return file("drive_c/Users/Public/Desktop/" + name + ".lnk");
   }

   /* Reads a shortcut back through the shell, as a user's Explorer would. */
   LinkContents Read(const std::string &name)
   {
      // A function that returns a value cannot use the ASSERT macros, so failures here are
      // recorded and the code runs on. The shortcut must therefore exist before Read is called,
      // which is why the first test asserts Exists.
      LinkContents contents;
      IShellLinkW *link = nullptr;
      IPersistFile *persist = nullptr;
      EXPECT_EQ(CoCreateInstance(CLSID_ShellLink, NULL, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                 reinterpret_cast<void **>(&link)),
                S_OK);
      // The second interface of the same object: IPersistFile loads the file, IShellLinkW answers
      // for what was loaded. QueryInterface adds a reference of its own, hence the two releases at
      // the end.
      EXPECT_EQ(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void **>(&persist)), S_OK);
      WCHAR *path = static_cast<WCHAR *>(
         Unicode_GetAllocBytes(("C:\\Users\\Public\\Desktop\\" + name + ".lnk").c_str(),
                               STRING_ENCODING_UTF16_LE));
      EXPECT_EQ(persist->Load(path, 0), S_OK);
      free(path);
      // The results of GetPath and GetDescription are not checked. The zeroed buffers make a call
      // that wrote nothing read as an empty text, which then fails the caller's comparison.
      WCHAR buffer[MAX_PATH] = { 0 };
      link->GetPath(buffer, MAX_PATH, NULL, 0);
      contents.target = Utf8(buffer);
      WCHAR description[MAX_PATH] = { 0 };
      link->GetDescription(description, MAX_PATH);
      contents.description = Utf8(description);
      persist->Release();
      link->Release();
      return contents;
   }

   // The text must be terminated, since no length is passed. A conversion that gives null becomes
   // an empty string, because std::string cannot be built from a null pointer.
   static std::string Utf8(const WCHAR *text)
   {
      char *utf8 = Unicode_AllocWithLength(text, -1, STRING_ENCODING_UTF16_LE);
      std::string result = utf8 != nullptr ? utf8 : "";
      free(utf8);
      return result;
   }

   /* The root remembered in LocalSystem's hive, the service container's own. */
   std::optional<std::string> RememberedRoot() const
   {
      return standin::regGetString(
         HKEY_USERS, std::string(winfacts::kLocalSystemHive) + "\\" + winfacts::kMruKey, "");
   }

   // The counterpart of RememberedRoot for the user's hive, which linking must leave alone.
   std::optional<std::string> UsersRememberedRoot() const
   {
      return standin::regGetString(HKEY_CURRENT_USER, winfacts::kMruKey, "");
   }

};

// The whole path on a machine with no shortcut yet: the target is the default root as the shares
// helper reports it, the description is the name passed in, the root is remembered, and success
// writes no log line.
TEST_F(DesktopLinkTest, LinkMakesAShortcutToTheDefaultRootAndRemembersIt)
{
   EXPECT_TRUE(TUPlatformLinkRootShare(DefaultName));
   ASSERT_TRUE(Exists(DefaultName));
   LinkContents contents = Read(DefaultName);
   EXPECT_EQ(contents.target, "\\\\tessel-host\\Shared Folders");
   EXPECT_EQ(contents.description, DefaultName);
   EXPECT_EQ(RememberedRoot(), std::optional<std::string>("\\\\tessel-host\\Shared Folders"));
   EXPECT_TRUE(logLines().empty());
}

/* On Windows the user container never sees what the service container
 * remembers: the link leaves the user's remembered root as it was. */
TEST_F(DesktopLinkTest, TheRootIsRememberedForLocalSystemNotForTheUser)
{
   // A value is stored first, so that an untouched user hive can be told from one that was
   // overwritten with the new root.
   standin::regSetString(HKEY_CURRENT_USER, winfacts::kMruKey, "", "\\\\old-host\\Shares");
   EXPECT_TRUE(TUPlatformLinkRootShare(DefaultName));
   EXPECT_EQ(RememberedRoot(), std::optional<std::string>("\\\\tessel-host\\Shared Folders"));
   EXPECT_EQ(UsersRememberedRoot(), std::optional<std::string>("\\\\old-host\\Shares"));
}

TEST_F(DesktopLinkTest, DefaultNamedShortcutIsMadeAgainSoItsTargetIsRefreshed)
{
   // This text is no shortcut, so the Read below can only find the new target if the file was
   // replaced, not kept.
   PutFile(DefaultName, "an old shortcut");
   standin::setFact("shares", "default-root", "\\\\new-host\\Shares");
   EXPECT_TRUE(TUPlatformLinkRootShare(DefaultName));
   EXPECT_EQ(Read(DefaultName).target, "\\\\new-host\\Shares");
   EXPECT_EQ(RememberedRoot(), std::optional<std::string>("\\\\new-host\\Shares"));
}

TEST_F(DesktopLinkTest, ExistingLocalisedShortcutStaysAndTheDefaultOneGoes)
{
   // Both files exist beforehand. Under a name other than the default one an existing file is kept
   // as it is, so its target is not refreshed, while the default-named file is deleted. The
   // differing contents show which file survived.
   PutFile(DefaultName, "made under the default name");
   PutFile(LocalName, "made earlier under the localised name");
   EXPECT_TRUE(TUPlatformLinkRootShare(LocalName));
   EXPECT_FALSE(Exists(DefaultName));
   EXPECT_EQ(Contents(LocalName), "made earlier under the localised name");
   EXPECT_EQ(RememberedRoot(), std::nullopt) << "an existing shortcut does not touch the remembered root";
   EXPECT_FALSE(Called("CoCreateInstance"));
}

TEST_F(DesktopLinkTest, LocalisedShortcutIsMadeUnderItsOwnName)
{
   EXPECT_TRUE(TUPlatformLinkRootShare(LocalName));
   EXPECT_TRUE(Exists(LocalName));
   EXPECT_EQ(Read(LocalName).description, LocalName);
}

/* A translation becomes the shortcut's file name: whatever it holds, the file
 * is one component inside the all-users desktop, where link makes it and
 * unlink removes it; the description keeps the name as written. */
struct OddName {
   // Becomes the last part of the test's name, so it must be unique among the cases and hold only
   // letters, digits and underscores.
   const char *label;
   std::string displayName;
   std::string fileName;   /* on the all-users desktop, without ".lnk" */
};

// Without this, a failure message would show the struct as raw bytes. The test framework finds it
// by argument type, so it has to stay in the namespace of OddName.
void PrintTo(const OddName &c, std::ostream *out) { *out << c.label; }

class OddNameTest : public DesktopLinkTest, public ::testing::WithParamInterface<OddName> {};

TEST_P(OddNameTest, StaysOneFileOnTheAllUsersDesktop)
{
   const OddName &c = GetParam();
   /* A file the climbing name would reach from the desktop. */
   std::string report = dir + "/drive_c/Users/user/Documents/report.lnk";
   // From C:\Users\Public\Desktop the two ".." lead to C:\Users, and "user\Documents\report" with
   // ".lnk" added then names exactly this file. A display name used unchanged as a path would
   // overwrite it on link and delete it on unlink.
   ASSERT_TRUE(g_file_set_contents(report.c_str(), "the user's", -1, NULL));

   EXPECT_TRUE(TUPlatformLinkRootShare(c.displayName.c_str()));
   ASSERT_TRUE(Exists(c.fileName)) << "no " << c.fileName << ".lnk";
   EXPECT_EQ(Read(c.fileName).description, c.displayName);
   EXPECT_EQ(Read(c.fileName).target, winfacts::kDefaultRoot);

   // Unlink gets the display name, not the file name, so it must turn it into the same file name
   // as link did, or the shortcut would stay behind.
   EXPECT_TRUE(TUPlatformUnlinkRootShare(c.displayName.c_str()));
   EXPECT_FALSE(Exists(c.fileName));
   EXPECT_TRUE(g_file_test(report.c_str(), G_FILE_TEST_EXISTS)) << "a file elsewhere was touched";
}

INSTANTIATE_TEST_SUITE_P(
   DesktopLink, OddNameTest,
   ::testing::Values(
      OddName{"ColonOfAFrenchTranslation", "Dossiers partag\xc3\xa9s : Ostrel",
              "Dossiers partag\xc3\xa9s _ Ostrel"},
      OddName{"ClimbingOutOfTheDesktop", "..\\..\\user\\Documents\\report",
              ".._.._user_Documents_report"},
      OddName{"ForwardSlashes", "../../user/Documents/report", ".._.._user_Documents_report"},
      OddName{"ReservedPunctuation", "a*b?c\"d<e>f|g", "a_b_c_d_e_f_g"},
      OddName{"ControlCharacters", "tab\there\nline", "tab_here_line"}),
   [](const ::testing::TestParamInfo<OddName> &info) { return std::string(info.param.label); });

TEST_F(DesktopLinkTest, TheDefaultFileNameItselfIsRefused)
{
   EXPECT_FALSE(TUPlatformLinkRootShare("Ostrel Shared Folders.lnk"));
   // Exists adds the extension, so this looks for "Ostrel Shared Folders.lnk.lnk", the file that
   // linking under such a name would have made.
   EXPECT_FALSE(Exists("Ostrel Shared Folders.lnk"));
   EXPECT_TRUE(standin::callLog().empty()) << "nothing is asked of the system";
}

TEST_F(DesktopLinkTest, ShortcutThatCannotBeSavedIsFalseButTheRootIsRemembered)
{
   // The number picks the call that fails, here the first. Remembering the root does not depend on
   // the save, so a false answer does not mean that nothing was changed.
   standin::failCall("IPersistFile::Save", 1);
   EXPECT_FALSE(TUPlatformLinkRootShare(DefaultName));
   EXPECT_FALSE(Exists(DefaultName));
   EXPECT_EQ(RememberedRoot(), std::optional<std::string>("\\\\tessel-host\\Shared Folders"));
}

TEST_F(DesktopLinkTest, DefaultShortcutThatCannotBeDeletedStopsBeforeAnyComObject)
{
   PutFile(DefaultName, "locked");
   // The default-named file is removed before the shortcut of another name is made. When that
   // deletion fails, the link stops there, and neither shortcut is created or replaced.
   standin::failCall("DeleteFileW", 1, ERROR_ACCESS_DENIED);
   EXPECT_FALSE(TUPlatformLinkRootShare(LocalName));
   EXPECT_FALSE(Called("CoCreateInstance"));
   EXPECT_FALSE(Exists(LocalName));
   EXPECT_EQ(GetLastError(), (DWORD)ERROR_ACCESS_DENIED)
      << "the failure's last-error survives the release of the converted name";
}

TEST_F(DesktopLinkTest, LastErrorOfTheLastCallSurvivesTheReleaseOfTheName)
{
   // An arbitrary value put there beforehand, so that the ERROR_FILE_NOT_FOUND below must come
   // from the call. The answer is still true: a caller cannot take the last-error as a sign of
   // failure.
   SetLastError(4321);
   EXPECT_TRUE(TUPlatformUnlinkRootShare("no such shortcut"));
   EXPECT_EQ(GetLastError(), (DWORD)ERROR_FILE_NOT_FOUND)
      << "what the existence check of the missing shortcut left";
}

TEST_F(DesktopLinkTest, MissingRootStopsTheLinkWithItsLogLine)
{
   standin::setFact("shares", "default-root", "");
   EXPECT_FALSE(TUPlatformLinkRootShare(DefaultName));
   // Two lines, the inner one first: the function that fetches the root reports its failure, then
   // the link reports that it cannot go on. Nothing is remembered because there was no root to
   // store.
   EXPECT_EQ(logLines(), (std::vector<std::string>{
                            "GetSharesDefaultRootPathW: Unable to get TESSEL Default Root Path.",
                            "TUPlatformLinkRootShare: Could not get the TESSEL Default Root Path." }));
   EXPECT_EQ(RememberedRoot(), std::nullopt);
}

TEST_F(DesktopLinkTest, FailingShellStepsAnswerFalse)
{
   for (const char *api : { "SHGetFolderPathW", "PathAppendW", "CoCreateInstance",
                            "IShellLinkW::QueryInterface" }) {
      // Starts the count of calls afresh for each round, so that 1 again means the first call.
      // LocalName has no file at any point, so the link cannot end early by finding an existing
      // shortcut and each of these steps is reached.
      standin::resetCalls();
      standin::failCall(api, 1);
      EXPECT_FALSE(TUPlatformLinkRootShare(LocalName)) << api;
      EXPECT_FALSE(Exists(LocalName)) << api;
   }
}

TEST_F(DesktopLinkTest, UnlinkRemovesTheShortcutButNotTheRememberedRoot)
{
   // Must succeed, or the removal below would pass with nothing to remove.
   ASSERT_TRUE(TUPlatformLinkRootShare(DefaultName));
   EXPECT_TRUE(TUPlatformUnlinkRootShare(DefaultName));
   EXPECT_FALSE(Exists(DefaultName));
   EXPECT_EQ(RememberedRoot(), std::optional<std::string>("\\\\tessel-host\\Shared Folders"));
}

TEST_F(DesktopLinkTest, UnlinkOfAMissingShortcutIsTrue)
{
   EXPECT_TRUE(TUPlatformUnlinkRootShare(LocalName));
   // The file's existence is checked first, so a missing shortcut is a success without a delete
   // being tried.
   EXPECT_FALSE(Called("DeleteFileW"));
}

TEST_F(DesktopLinkTest, UnlinkLeavesTheDefaultShortcutOfAnotherName)
{
   PutFile(DefaultName, "default");
   PutFile(LocalName, "local");
   // Unlike linking under a localised name, unlinking touches just the file of the name it is
   // given.
   EXPECT_TRUE(TUPlatformUnlinkRootShare(LocalName));
   EXPECT_TRUE(Exists(DefaultName));
   EXPECT_FALSE(Exists(LocalName));
}

TEST_F(DesktopLinkTest, UnlinkThatCannotDeleteIsFalse)
{
   PutFile(LocalName, "local");
   standin::failCall("DeleteFileW", 1, ERROR_ACCESS_DENIED);
   // False is kept for a shortcut that is there and stays there; one that is missing answers true.
   EXPECT_FALSE(TUPlatformUnlinkRootShare(LocalName));
   EXPECT_TRUE(Exists(LocalName));
}

}  // namespace
