/*
 * The shortcut to the shares root on the all-users desktop.
 */
#include "windowsFacts.h"
#include "machineFixture.h"
#include "otHost/supportLib.h"
#include "tesselUsability/desktopLink.h"
#include "win32StandIn/standIn.h"

#include <errno.h>
#include <glib/gstdio.h>
#include <stdlib.h>

#include <algorithm>
#include <set>
#include <string>

namespace {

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

   void PutFile(const std::string &name, const std::string &contents)
   {
      ASSERT_TRUE(g_file_set_contents(LinkFile(name).c_str(), contents.data(), contents.size(), NULL));
   }

   std::string Contents(const std::string &name) const
   {
      return file("drive_c/Users/Public/Desktop/" + name + ".lnk");
   }

   /* Reads a shortcut back through the shell, as a user's Explorer would. */
   LinkContents Read(const std::string &name)
   {
      LinkContents contents;
      IShellLinkW *link = nullptr;
      IPersistFile *persist = nullptr;
      EXPECT_EQ(CoCreateInstance(CLSID_ShellLink, NULL, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                 reinterpret_cast<void **>(&link)),
                S_OK);
      EXPECT_EQ(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void **>(&persist)), S_OK);
      WCHAR *path = static_cast<WCHAR *>(
         Unicode_GetAllocBytes(("C:\\Users\\Public\\Desktop\\" + name + ".lnk").c_str(),
                               STRING_ENCODING_UTF16_LE));
      EXPECT_EQ(persist->Load(path, 0), S_OK);
      free(path);
      WCHAR buffer[MAX_PATH] = { 0 };
      link->GetPath(buffer, MAX_PATH, NULL, 0);
      contents.target = Utf8(buffer);
      /* A description may be as long as an info tip (INFOTIPSIZE). */
      WCHAR description[1024] = { 0 };
      link->GetDescription(description, 1024);
      contents.description = Utf8(description);
      persist->Release();
      link->Release();
      return contents;
   }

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

   /* Every file on the all-users desktop, by name. */
   std::set<std::string> DesktopFiles() const
   {
      std::set<std::string> names;
      GDir *folder = g_dir_open((dir + "/drive_c/Users/Public/Desktop").c_str(), 0, NULL);
      if (folder == NULL) {
         return names;
      }
      while (const char *name = g_dir_read_name(folder)) {
         names.insert(name);
      }
      g_dir_close(folder);
      return names;
   }

   std::optional<std::string> UsersRememberedRoot() const
   {
      return standin::regGetString(HKEY_CURRENT_USER, winfacts::kMruKey, "");
   }

};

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
   standin::regSetString(HKEY_CURRENT_USER, winfacts::kMruKey, "", "\\\\old-host\\Shares");
   EXPECT_TRUE(TUPlatformLinkRootShare(DefaultName));
   EXPECT_EQ(RememberedRoot(), std::optional<std::string>("\\\\tessel-host\\Shared Folders"));
   EXPECT_EQ(UsersRememberedRoot(), std::optional<std::string>("\\\\old-host\\Shares"));
}

TEST_F(DesktopLinkTest, DefaultNamedShortcutIsMadeAgainSoItsTargetIsRefreshed)
{
   PutFile(DefaultName, "an old shortcut");
   standin::setFact("shares", "default-root", "\\\\new-host\\Shares");
   EXPECT_TRUE(TUPlatformLinkRootShare(DefaultName));
   EXPECT_EQ(Read(DefaultName).target, "\\\\new-host\\Shares");
   EXPECT_EQ(RememberedRoot(), std::optional<std::string>("\\\\new-host\\Shares"));
}

TEST_F(DesktopLinkTest, ExistingLocalisedShortcutStaysAndTheDefaultOneGoes)
{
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
   const char *label;
   std::string displayName;
   std::string fileName;   /* on the all-users desktop, without ".lnk" */
};

void PrintTo(const OddName &c, std::ostream *out) { *out << c.label; }

class OddNameTest : public DesktopLinkTest, public ::testing::WithParamInterface<OddName> {};

TEST_P(OddNameTest, StaysOneFileOnTheAllUsersDesktop)
{
   const OddName &c = GetParam();
   /* A file the climbing name would reach from the desktop. */
   std::string report = dir + "/drive_c/Users/user/Documents/report.lnk";
   ASSERT_TRUE(g_file_set_contents(report.c_str(), "the user's", -1, NULL));

   EXPECT_TRUE(TUPlatformLinkRootShare(c.displayName.c_str()));
   EXPECT_EQ(DesktopFiles(), std::set<std::string>{c.fileName + ".lnk"});
   ASSERT_TRUE(Exists(c.fileName)) << "no " << c.fileName << ".lnk";
   EXPECT_EQ(Read(c.fileName).description, c.displayName);
   EXPECT_EQ(Read(c.fileName).target, winfacts::kDefaultRoot);

   EXPECT_TRUE(TUPlatformUnlinkRootShare(c.displayName.c_str()));
   EXPECT_EQ(DesktopFiles(), std::set<std::string>{});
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
      OddName{"ControlCharacters", "tab\there\nline", "tab_here_line"},
      /* Windows opens a device for these, whatever the extension, so the
       * default display name's file stands in. */
      OddName{"Con", "CON", DefaultName}, OddName{"Prn", "prn", DefaultName},
      OddName{"Aux", "Aux", DefaultName}, OddName{"Nul", "nul", DefaultName},
      OddName{"Com1", "COM1", DefaultName}, OddName{"Com9", "com9", DefaultName},
      OddName{"Com0", "COM0", DefaultName}, OddName{"Lpt1", "LPT1", DefaultName},
      OddName{"Lpt9", "lpt9", DefaultName},
      OddName{"ComSuperscriptTwo", "COM\xC2\xB2", DefaultName},
      OddName{"NulWithAnExtension", "nul.txt", DefaultName},
      OddName{"NulWithTwoExtensions", "NUL.tar.gz", DefaultName},
      OddName{"NulWithSpacesBeforeTheDot", "nul  .txt", DefaultName},
      OddName{"ConWithATrailingDot", "CON.", DefaultName},
      OddName{"AuxInBlanks", " AUX\t", DefaultName},
      /* Names that only look like devices are files. */
      OddName{"LongerThanADevice", "CONSOLE", "CONSOLE"},
      OddName{"TwoDigits", "COM10", "COM10"}, OddName{"NoDigit", "LPT", "LPT"},
      OddName{"DeviceInsideAName", "NULL.txt", "NULL.txt"},
      OddName{"DotBeforeTheDevice", ".nul", ".nul"},
      OddName{"DeviceThenAColon", "CON:", "CON_"},
      OddName{"DeviceThenAWord", "Aux Dossiers", "Aux Dossiers"},
      /* Blanks around the name are trimmed; a name of blanks is no name. */
      OddName{"Empty", "", DefaultName}, OddName{"Spaces", "   ", DefaultName},
      OddName{"TabsAndNewlines", "\t \n", DefaultName},
      OddName{"IdeographicSpace", "\xE3\x80\x80", DefaultName},
      OddName{"SpacesAround", "  Dossiers partag\xC3\xA9s  ", "Dossiers partag\xC3\xA9s"},
      OddName{"NoBreakSpaceAndTab", "\xC2\xA0Shares\t", "Shares"},
      OddName{"SpacesInside", "A  B", "A  B"},
      /* "C:\Users\Public\Desktop\" leaves 231 units of MAX_PATH for the name
       * before ".lnk" and the terminator. */
      OddName{"JustFits", std::string(231, 'a'), std::string(231, 'a')},
      OddName{"CutToFit", std::string(300, 'a'), std::string(231, 'a')},
      OddName{"SurrogatePairAtTheCut", std::string(230, 'a') + "\xF0\x9F\x98\x80" "bbb",
              std::string(230, 'a')},
      OddName{"SurrogatePairBeforeTheCut", std::string(229, 'a') + "\xF0\x9F\x98\x80" "bbb",
              std::string(229, 'a') + "\xF0\x9F\x98\x80"},
      OddName{"SpaceAtTheCut", std::string(230, 'a') + " bbb", std::string(230, 'a')}),
   [](const ::testing::TestParamInfo<OddName> &info) { return std::string(info.param.label); });

/* A device name takes the default file, which is made again on every link
 * like the default display name's, and which unlink of the same name removes. */
TEST_F(DesktopLinkTest, ADeviceNameRefreshesAndRemovesTheDefaultShortcut)
{
   PutFile(DefaultName, "an old shortcut");
   EXPECT_TRUE(TUPlatformLinkRootShare("nul.txt"));
   EXPECT_EQ(DesktopFiles(), std::set<std::string>{"Ostrel Shared Folders.lnk"});
   EXPECT_EQ(Read(DefaultName).target, winfacts::kDefaultRoot);
   EXPECT_EQ(Read(DefaultName).description, "nul.txt");
   EXPECT_EQ(RememberedRoot(), std::optional<std::string>(winfacts::kDefaultRoot));

   EXPECT_TRUE(TUPlatformUnlinkRootShare("nul.txt"));
   EXPECT_EQ(DesktopFiles(), std::set<std::string>{});
}

/* The cut follows the desktop's own path, so the whole path fits MAX_PATH
 * wherever the all-users desktop is. */
struct MovedDesktop {
   size_t folderLength;  /* of the folder below C:\Users\Public */
   bool linked;
   size_t nameUnits;     /* of the file name before ".lnk" */
};

TEST_F(DesktopLinkTest, ALongNameIsCutToWhatTheDesktopsPathLeaves)
{
   const MovedDesktop cases[] = {
      { 60, true, 259 - 16 - 60 - 1 - 4 },
      /* Room for the default file name, "Ostrel Shared Folders.lnk", and no more. */
      { 217, true, 21 },
      /* Not even the default file name fits: nothing is made. */
      { 218, false, 0 },
   };
   for (const MovedDesktop &c : cases) {
      SCOPED_TRACE(c.folderLength);
      std::string folder = std::string("C:\\Users\\Public\\") + std::string(c.folderLength, 'd');
      ASSERT_EQ(g_mkdir_with_parents(standin::hostPath(folder).c_str(), 0755), 0);
      standin::regSetString(HKEY_LOCAL_MACHINE,
                            "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders",
                            "Common Desktop", folder);
      std::string name(300, 'n');
      EXPECT_EQ(TUPlatformLinkRootShare(name.c_str()), c.linked);
      std::string file = folder + "\\" + std::string(c.nameUnits, 'n') + ".lnk";
      EXPECT_EQ(g_file_test(standin::hostPath(file).c_str(), G_FILE_TEST_EXISTS), c.linked);
      EXPECT_LT(file.size(), size_t(MAX_PATH));
      EXPECT_EQ(TUPlatformUnlinkRootShare(name.c_str()), c.linked);
      EXPECT_FALSE(g_file_test(standin::hostPath(file).c_str(), G_FILE_TEST_EXISTS));
   }
}

/* A shortcut is saved whole, its target and its description, or not at all. */
TEST_F(DesktopLinkTest, AShortcutThatCannotBeMadeWholeIsNotSaved)
{
   for (const char *api : { "IShellLinkW::SetPath", "IShellLinkW::SetDescription" }) {
      for (const char *name : { DefaultName, LocalName }) {
         SCOPED_TRACE(std::string(api) + " for " + name);
         standin::resetCalls();
         standin::failCall(api, 1, E_INVALIDARG);
         PutFile(DefaultName, "an old shortcut");
         EXPECT_FALSE(TUPlatformLinkRootShare(name));
         EXPECT_EQ(DesktopFiles(), std::set<std::string>{}) << "the old default one is gone";
         EXPECT_FALSE(Called("IPersistFile::Save"));
         EXPECT_EQ(RememberedRoot(), std::nullopt);
         EXPECT_TRUE(logLines().empty());
      }
   }
}

/* The default shortcut is deleted before a link is made. A name whose file
 * the file system takes for the default one (in any case) is that shortcut,
 * made afresh; any other name is a file of its own, linked and unlinked like
 * every other, even one that spells the default file name. */
struct BesideTheDefault {
   const char *label;
   std::string displayName;
   std::string fileName; /* on the all-users desktop, ".lnk" included */
};

void PrintTo(const BesideTheDefault &c, std::ostream *out) { *out << c.label; }

class BesideTheDefaultTest : public DesktopLinkTest,
                             public ::testing::WithParamInterface<BesideTheDefault> {};

TEST_P(BesideTheDefaultTest, TheOldDefaultShortcutGoesAndTheNameIsLinked)
{
   const BesideTheDefault &c = GetParam();
   PutFile(DefaultName, "an old shortcut");
   standin::setFact("shares", "default-root", "\\\\new-host\\Shares");

   EXPECT_TRUE(TUPlatformLinkRootShare(c.displayName.c_str()));
   EXPECT_EQ(DesktopFiles(), std::set<std::string>{ c.fileName });
   std::string stem = c.fileName.substr(0, c.fileName.size() - 4);
   EXPECT_EQ(Read(stem).target, "\\\\new-host\\Shares");
   EXPECT_EQ(Read(stem).description, c.displayName);
   EXPECT_EQ(RememberedRoot(), std::optional<std::string>("\\\\new-host\\Shares"));
   EXPECT_TRUE(logLines().empty());

   EXPECT_TRUE(TUPlatformUnlinkRootShare(c.displayName.c_str()));
   EXPECT_EQ(DesktopFiles(), std::set<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
   DesktopLink, BesideTheDefaultTest,
   ::testing::Values(
      BesideTheDefault{ "TheDefaultFileName", "Ostrel Shared Folders.lnk",
                        "Ostrel Shared Folders.lnk.lnk" },
      BesideTheDefault{ "TheDefaultFileNameInBlanks", " Ostrel Shared Folders.lnk\t",
                        "Ostrel Shared Folders.lnk.lnk" },
      BesideTheDefault{ "TheDefaultFileNameInOtherCase", "ostrel shared folders.LNK",
                        "ostrel shared folders.LNK.lnk" },
      BesideTheDefault{ "TheDefaultFileNameTwice", "Ostrel Shared Folders.lnk.lnk",
                        "Ostrel Shared Folders.lnk.lnk.lnk" },
      BesideTheDefault{ "TheDefaultNameInCapitals", "OSTREL SHARED FOLDERS",
                        "OSTREL SHARED FOLDERS.lnk" },
      BesideTheDefault{ "TheDefaultNameInBlanks", "  Ostrel Shared Folders ",
                        "Ostrel Shared Folders.lnk" },
      BesideTheDefault{ "ADeviceName", "LPT1.lnk", "Ostrel Shared Folders.lnk" }),
   [](const ::testing::TestParamInfo<BesideTheDefault> &info) {
      return std::string(info.param.label);
   });

/* A file of the user's that a display name happens to name is a shortcut of
 * that name: link leaves it, unlink of the same name removes it. */
TEST_F(DesktopLinkTest, AFileUnderTheDefaultFileNamesShortcutIsThatNamesShortcut)
{
   PutFile(DefaultName, "an old shortcut");
   PutFile("Ostrel Shared Folders.lnk", "mine");
   EXPECT_TRUE(TUPlatformLinkRootShare("Ostrel Shared Folders.lnk"));
   EXPECT_EQ(DesktopFiles(), std::set<std::string>{ "Ostrel Shared Folders.lnk.lnk" });
   EXPECT_EQ(Contents("Ostrel Shared Folders.lnk"), "mine");
   EXPECT_TRUE(TUPlatformUnlinkRootShare("Ostrel Shared Folders.lnk"));
   EXPECT_EQ(DesktopFiles(), std::set<std::string>{});
}

/* PathFileExistsW answers FALSE for a file that is not there and for a look
 * that failed; only a look that found nothing counts as no file. A look that
 * cannot tell leaves every file on the desktop as it was and answers false,
 * so the host may ask again. */
struct FailedLook {
   const char *label;
   bool link;                         /* else unlink */
   const char *displayName;
   int look;                          /* which PathFileExistsW fails */
   std::set<std::string> before;      /* on the desktop, each holding its own name */
};

TEST_F(DesktopLinkTest, ALookThatCannotTellWhatIsThereChangesNothing)
{
   const std::string defaultFile = std::string(DefaultName) + ".lnk";
   const std::string localFile = std::string(LocalName) + ".lnk";
   const FailedLook cases[] = {
      { "unlink of the default shortcut", false, DefaultName, 1, { defaultFile } },
      { "unlink of a localised shortcut", false, LocalName, 1, { defaultFile, localFile } },
      { "link over the default shortcut", true, DefaultName, 1, { defaultFile } },
      { "link beside the default shortcut", true, LocalName, 1, { defaultFile } },
      { "link over a localised shortcut", true, LocalName, 2, { localFile } },
      { "link of a new localised shortcut", true, LocalName, 2, {} },
   };
   for (const FailedLook &c : cases) {
      SCOPED_TRACE(c.label);
      for (const std::string &name : DesktopFiles()) {
         ASSERT_EQ(g_remove((dir + "/drive_c/Users/Public/Desktop/" + name).c_str()), 0);
      }
      for (const std::string &name : c.before) {
         PutFile(name.substr(0, name.size() - 4), name);
      }
      standin::resetCalls();
      standin::failCall("PathFileExistsW", c.look, ERROR_SHARING_VIOLATION);

      bool answered = c.link ? TUPlatformLinkRootShare(c.displayName)
                             : TUPlatformUnlinkRootShare(c.displayName);
      EXPECT_FALSE(answered);
      EXPECT_EQ(DesktopFiles(), c.before);
      for (const std::string &name : c.before) {
         EXPECT_EQ(Contents(name.substr(0, name.size() - 4)), name) << name << " was rewritten";
      }
      EXPECT_FALSE(Called("DeleteFileW"));
      EXPECT_FALSE(Called("CoCreateInstance"));
      EXPECT_EQ(RememberedRoot(), std::nullopt);
      EXPECT_TRUE(logLines().empty());
   }
}

TEST_F(DesktopLinkTest, ShortcutThatCannotBeSavedIsFalseButTheRootIsRemembered)
{
   standin::failCall("IPersistFile::Save", 1);
   EXPECT_FALSE(TUPlatformLinkRootShare(DefaultName));
   EXPECT_FALSE(Exists(DefaultName));
   EXPECT_EQ(RememberedRoot(), std::optional<std::string>("\\\\tessel-host\\Shared Folders"));
}

TEST_F(DesktopLinkTest, DefaultShortcutThatCannotBeDeletedStopsBeforeAnyComObject)
{
   PutFile(DefaultName, "locked");
   standin::failCall("DeleteFileW", 1, ERROR_ACCESS_DENIED);
   EXPECT_FALSE(TUPlatformLinkRootShare(LocalName));
   EXPECT_FALSE(Called("CoCreateInstance"));
   EXPECT_FALSE(Exists(LocalName));
   EXPECT_EQ(GetLastError(), (DWORD)ERROR_ACCESS_DENIED)
      << "the failure's last-error survives the release of the converted name";
}

TEST_F(DesktopLinkTest, LastErrorOfTheLastCallSurvivesTheReleaseOfTheName)
{
   SetLastError(4321);
   EXPECT_TRUE(TUPlatformUnlinkRootShare("no such shortcut"));
   EXPECT_EQ(GetLastError(), (DWORD)ERROR_FILE_NOT_FOUND)
      << "what the existence check of the missing shortcut left";
}

TEST_F(DesktopLinkTest, MissingRootStopsTheLinkWithItsLogLine)
{
   standin::setFact("shares", "default-root", "");
   EXPECT_FALSE(TUPlatformLinkRootShare(DefaultName));
   EXPECT_EQ(logLines(), (std::vector<std::string>{
                            "GetSharesDefaultRootPathW: Unable to get TESSEL Default Root Path.",
                            "TUPlatformLinkRootShare: Could not get the TESSEL Default Root Path." }));
   EXPECT_EQ(RememberedRoot(), std::nullopt);
}

TEST_F(DesktopLinkTest, FailingShellStepsAnswerFalse)
{
   for (const char *api : { "SHGetFolderPathW", "PathAppendW", "CoCreateInstance",
                            "IShellLinkW::QueryInterface" }) {
      standin::resetCalls();
      standin::failCall(api, 1);
      EXPECT_FALSE(TUPlatformLinkRootShare(LocalName)) << api;
      EXPECT_FALSE(Exists(LocalName)) << api;
   }
}

TEST_F(DesktopLinkTest, UnlinkRemovesTheShortcutButNotTheRememberedRoot)
{
   ASSERT_TRUE(TUPlatformLinkRootShare(DefaultName));
   EXPECT_TRUE(TUPlatformUnlinkRootShare(DefaultName));
   EXPECT_FALSE(Exists(DefaultName));
   EXPECT_EQ(RememberedRoot(), std::optional<std::string>("\\\\tessel-host\\Shared Folders"));
}

TEST_F(DesktopLinkTest, UnlinkOfAMissingShortcutIsTrue)
{
   EXPECT_TRUE(TUPlatformUnlinkRootShare(LocalName));
   EXPECT_FALSE(Called("DeleteFileW"));
}

TEST_F(DesktopLinkTest, UnlinkLeavesTheDefaultShortcutOfAnotherName)
{
   PutFile(DefaultName, "default");
   PutFile(LocalName, "local");
   EXPECT_TRUE(TUPlatformUnlinkRootShare(LocalName));
   EXPECT_TRUE(Exists(DefaultName));
   EXPECT_FALSE(Exists(LocalName));
}

TEST_F(DesktopLinkTest, UnlinkThatCannotDeleteIsFalse)
{
   PutFile(LocalName, "local");
   standin::failCall("DeleteFileW", 1, ERROR_ACCESS_DENIED);
   EXPECT_FALSE(TUPlatformUnlinkRootShare(LocalName));
   EXPECT_TRUE(Exists(LocalName));
}

}  // namespace
