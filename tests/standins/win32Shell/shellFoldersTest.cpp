/*
 * SHGetFolderPathW and SHSetFolderPathW: where the user's shell folders are
 * and what setting one writes to the registry.
 */
#include "machineFixture.h"
#include "shellTestSupport.h"

namespace {

// folderPath() reads a folder through SHGetFolderPathW, and registerFolder() plants a location in
// the registry without SHSetFolderPathW, so that reading can be tested apart from setting.
class ShellFolders : public MachineTest {
protected:
   /* The result and the path SHGetFolderPathW answers. */
   HRESULT folderPath(int csidl, std::string *path, DWORD flags = SHGFP_TYPE_CURRENT)
   {
      // Starts out as "x", so that an empty path afterwards proves that the call itself cleared
      // the buffer.
      WCHAR buffer[MAX_PATH];
      buffer[0] = 'x';
      buffer[1] = 0;
      HRESULT hr = SHGetFolderPathW(NULL, csidl, NULL, flags, buffer);
      *path = U8(buffer);
      return hr;
   }

   void registerFolder(const std::string &valueName, const std::string &location)
   {
      // REG_EXPAND_SZ lets the location hold variables such as %USERPROFILE%. Neither the Shell
      // Folders value nor the folder itself is made here.
      standin::regSetString(HKEY_CURRENT_USER, kUserShellFolders, valueName, location,
                            REG_EXPAND_SZ);
   }
};

struct FolderCase {
   int csidl;
   const char *path;
};

TEST_F(ShellFolders, AnswersEachFolderOfAFreshProfile)
{
   // The calls do not pass CSIDL_FLAG_DONT_VERIFY, so each of these folders must already exist on
   // a fresh machine.
   const FolderCase cases[] = {
      {CSIDL_DESKTOPDIRECTORY, "C:\\Users\\user\\Desktop"},
      {CSIDL_PERSONAL, "C:\\Users\\user\\Documents"},
      {CSIDL_MYMUSIC, "C:\\Users\\user\\Music"},
      {CSIDL_MYPICTURES, "C:\\Users\\user\\Pictures"},
      {CSIDL_MYVIDEO, "C:\\Users\\user\\Videos"},
      {CSIDL_COMMON_DESKTOPDIRECTORY, "C:\\Users\\Public\\Desktop"},
      {CSIDL_PROFILE, "C:\\Users\\user"},
   };
   for (const FolderCase &c : cases) {
      std::string path;
      EXPECT_EQ(folderPath(c.csidl, &path), S_OK) << "csidl " << c.csidl;
      EXPECT_EQ(path, c.path) << "csidl " << c.csidl;
   }
}

TEST_F(ShellFolders, ExpandsTheRegisteredLocation)
{
   registerFolder("Personal", "%USERPROFILE%\\Work\\Docs");
   // The call below verifies the expanded path, so the folder has to be made first.
   makeFolder("C:\\Users\\user\\Work\\Docs");

   std::string path;
   EXPECT_EQ(folderPath(CSIDL_PERSONAL, &path), S_OK);
   EXPECT_EQ(path, "C:\\Users\\user\\Work\\Docs");
}

TEST_F(ShellFolders, AMissingValueFallsBackToTheDefaultUnderTheProfile)
{
   standin::regDeleteValue(HKEY_CURRENT_USER, kUserShellFolders, "My Pictures");

   std::string path;
   EXPECT_EQ(folderPath(CSIDL_MYPICTURES, &path), S_OK);
   EXPECT_EQ(path, "C:\\Users\\user\\Pictures");
}

TEST_F(ShellFolders, TheDefaultTypeIgnoresTheUsersLocation)
{
   registerFolder("My Music", "\\\\tessel-host\\Shared Folders\\Music");

   std::string path;
   // SHGFP_TYPE_DEFAULT asks where the folder would be without a redirection, so the registered
   // share is passed over.
   EXPECT_EQ(folderPath(CSIDL_MYMUSIC, &path, SHGFP_TYPE_DEFAULT), S_OK);
   EXPECT_EQ(path, "C:\\Users\\user\\Music");
}

struct VerifyCase {
   const char *location;
   int flags;
   HRESULT result;
   const char *path;  /* what the caller's buffer holds afterwards */
};

TEST_F(ShellFolders, AFolderThatMustExistFailsWhenItDoesNot)
{
   const HRESULT notFound = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
   // The flag turns a failure into a path answered unchecked, as the first two rows show with the
   // same location. Shares are checked against the reachable ones by whole names, so "Shared
   // Folders2" fails.
   const VerifyCase cases[] = {
      {"C:\\Nowhere\\Docs", 0, notFound, ""},
      {"C:\\Nowhere\\Docs", CSIDL_FLAG_DONT_VERIFY, S_OK, "C:\\Nowhere\\Docs"},
      {"\\\\tessel-host\\Shared Folders\\Media", 0, S_OK, "\\\\tessel-host\\Shared Folders\\Media"},
      {"\\\\tessel-host\\Shared Folders2\\Media", 0, notFound, ""},
      {"\\\\elsewhere\\docs", 0, notFound, ""},
      {"\\\\elsewhere\\docs", CSIDL_FLAG_DONT_VERIFY, S_OK, "\\\\elsewhere\\docs"},
      {"D:\\Docs", 0, notFound, ""},
   };
   for (const VerifyCase &c : cases) {
      registerFolder("Personal", c.location);
      std::string path;
      // The flag travels in the same argument as the folder number, joined by OR.
      EXPECT_EQ(folderPath(CSIDL_PERSONAL | c.flags, &path), c.result) << c.location;
      EXPECT_EQ(path, c.path) << c.location;
   }
}

TEST_F(ShellFolders, CreateMakesAMissingFolderOnDriveC)
{
   registerFolder("My Video", "%USERPROFILE%\\Films\\New");

   std::string path;
   // CSIDL_FLAG_CREATE makes the folder instead of failing; the test itself makes neither New nor
   // its parent Films.
   EXPECT_EQ(folderPath(CSIDL_MYVIDEO | CSIDL_FLAG_CREATE, &path), S_OK);
   EXPECT_EQ(path, "C:\\Users\\user\\Films\\New");
   EXPECT_TRUE(hostExists("C:\\Users\\user\\Films\\New"));
}

TEST_F(ShellFolders, AnUnknownFolderIsAnInvalidArgument)
{
   // The third value puts a flag on an unknown folder number: skipping the check must not rescue
   // it.
   for (int csidl : {0x00FF, 0x0001, CSIDL_FLAG_DONT_VERIFY | 0x0077}) {
      std::string path;
      EXPECT_EQ(folderPath(csidl, &path), E_INVALIDARG) << "csidl " << csidl;
      EXPECT_EQ(path, "") << "csidl " << csidl;
   }
}

TEST_F(ShellFolders, AnInjectedFailureAnswersItsCodeAndNoPath)
{
   standin::failCall("SHGetFolderPathW", 1, E_ACCESSDENIED);

   std::string path;
   EXPECT_EQ(folderPath(CSIDL_DESKTOPDIRECTORY, &path), E_ACCESSDENIED);
   EXPECT_EQ(path, "");
   // The injection is used up by the first call, so the same question now gets its normal answer.
   EXPECT_EQ(folderPath(CSIDL_DESKTOPDIRECTORY, &path), S_OK);
}

struct SetCase {
   int csidl;
   const char *valueName;
   const char *path;
   const char *registered;  /* User Shell Folders, REG_EXPAND_SZ */
   const char *expanded;    /* Shell Folders, REG_SZ */
};

TEST_F(ShellFolders, SettingAFolderWritesBothRegistryViews)
{
   const SetCase cases[] = {
      {CSIDL_MYMUSIC, "My Music", "C:\\Users\\user\\Tunes", "%USERPROFILE%\\Tunes",
       "C:\\Users\\user\\Tunes"},
      {CSIDL_PERSONAL, "Personal", "\\\\tessel-host\\Shared Folders\\Docs",
       "\\\\tessel-host\\Shared Folders\\Docs", "\\\\tessel-host\\Shared Folders\\Docs"},
      {CSIDL_DESKTOPDIRECTORY, "Desktop", "C:\\Data\\Desk", "%SystemDrive%\\Data\\Desk",
       "C:\\Data\\Desk"},
      {CSIDL_MYPICTURES | CSIDL_FLAG_DONT_UNEXPAND, "My Pictures", "C:\\Users\\user\\Photos",
       "C:\\Users\\user\\Photos", "C:\\Users\\user\\Photos"},
      {CSIDL_MYVIDEO | CSIDL_FLAG_DONT_UNEXPAND, "My Video", "%USERPROFILE%\\Clips",
       "%USERPROFILE%\\Clips", "C:\\Users\\user\\Clips"},
   };
   for (const SetCase &c : cases) {
      EXPECT_EQ(SHSetFolderPathW(c.csidl, NULL, 0, W(c.path).c_str()), S_OK) << c.path;
      // Both reads write to this variable. The second starts with the REG_EXPAND_SZ of the first
      // and must replace it with REG_SZ.
      DWORD type = REG_NONE;
      EXPECT_EQ(standin::regGetString(HKEY_CURRENT_USER, kUserShellFolders, c.valueName, &type)
                   .value_or("(none)"),
                c.registered);
      EXPECT_EQ(type, DWORD(REG_EXPAND_SZ)) << c.valueName;
      EXPECT_EQ(standin::regGetString(HKEY_CURRENT_USER, kShellFolders, c.valueName, &type)
                   .value_or("(none)"),
                c.expanded);
      EXPECT_EQ(type, DWORD(REG_SZ)) << c.valueName;
   }
}

TEST_F(ShellFolders, AFolderSetIsTheFolderReadBack)
{
   ASSERT_EQ(SHSetFolderPathW(CSIDL_MYMUSIC, NULL, 0, W("C:\\Users\\user\\Tunes").c_str()), S_OK);

   std::string path;
   // Setting succeeds without the folder being there, and Tunes is not made here, so the read has
   // to skip the check.
   EXPECT_EQ(folderPath(CSIDL_MYMUSIC | CSIDL_FLAG_DONT_VERIFY, &path), S_OK);
   EXPECT_EQ(path, "C:\\Users\\user\\Tunes");
}

/* The service container's folders are LocalSystem's, kept in its own hive;
 * the all-users desktop is the machine's, the same for both containers. */
TEST_F(ShellFolders, TheServiceContainerSetsLocalSystemsFoldersOnly)
{
   standin::setCurrentUserHive(standin::Container::service);
   // Made because the reads below verify the folder.
   makeFolder("C:\\Users\\user\\Tunes");
   ASSERT_EQ(SHSetFolderPathW(CSIDL_MYMUSIC, NULL, 0, W("C:\\Users\\user\\Tunes").c_str()), S_OK);
   EXPECT_EQ(standin::regGetString(HKEY_USERS, std::string(".DEFAULT\\") + kUserShellFolders,
                                   "My Music"),
             "%USERPROFILE%\\Tunes");
   std::string path;
   EXPECT_EQ(folderPath(CSIDL_MYMUSIC, &path), S_OK);
   EXPECT_EQ(path, "C:\\Users\\user\\Tunes");
   EXPECT_EQ(folderPath(CSIDL_COMMON_DESKTOPDIRECTORY, &path), S_OK);
   EXPECT_EQ(path, "C:\\Users\\Public\\Desktop");

   // Back in the user's hive, Music must be at its default, untouched by what the service set.
   standin::setCurrentUserHive(standin::Container::user);
   EXPECT_EQ(folderPath(CSIDL_MYMUSIC, &path), S_OK);
   EXPECT_EQ(path, "C:\\Users\\user\\Music");
}

TEST_F(ShellFolders, OnlyTheUsersOwnFoldersCanBeSet)
{
   // The first two can be read with SHGetFolderPathW but not redirected; the third is no known
   // folder.
   for (int csidl : {CSIDL_COMMON_DESKTOPDIRECTORY, CSIDL_PROFILE, 0x00FF}) {
      EXPECT_EQ(SHSetFolderPathW(csidl, NULL, 0, W("C:\\Elsewhere").c_str()), E_INVALIDARG)
         << "csidl " << csidl;
   }
   // A null path has to be refused before anything is written, which the unchanged value below
   // confirms.
   EXPECT_EQ(SHSetFolderPathW(CSIDL_PERSONAL, NULL, 0, NULL), E_INVALIDARG);
   EXPECT_EQ(standin::regGetString(HKEY_CURRENT_USER, kUserShellFolders, "Personal").value_or(""),
             "%USERPROFILE%\\Documents");
}

TEST_F(ShellFolders, AFolderTheSystemWillNotRedirectIsNotSet)
{
   // 13 is CSIDL_MYMUSIC, 0x000D, in decimal. The refusal holds for that folder alone: Personal
   // can still be set at the end.
   standin::denyRedirection("13");

   EXPECT_EQ(SHSetFolderPathW(CSIDL_MYMUSIC, NULL, 0, W(kSharesRoot).c_str()), E_ACCESSDENIED);
   EXPECT_EQ(standin::regGetString(HKEY_CURRENT_USER, kUserShellFolders, "My Music").value_or(""),
             "%USERPROFILE%\\Music");
   EXPECT_EQ(SHSetFolderPathW(CSIDL_PERSONAL, NULL, 0, W(kSharesRoot).c_str()), S_OK);
}

TEST_F(ShellFolders, WindowsXpPutsTheMediaFoldersUnderMyDocuments)
{
   standin::setFact("machine", "windows", "5.1");
   // Both values must go, since a registered location would be answered instead of the default.
   // The default for Music lies below that of My Documents.
   standin::regDeleteValue(HKEY_CURRENT_USER, kUserShellFolders, "My Music");
   standin::regDeleteValue(HKEY_CURRENT_USER, kUserShellFolders, "Personal");

   std::string path;
   // The test makes neither folder, so the check is skipped.
   EXPECT_EQ(folderPath(CSIDL_MYMUSIC | CSIDL_FLAG_DONT_VERIFY, &path), S_OK);
   EXPECT_EQ(path, "C:\\Users\\user\\My Documents\\My Music");
   EXPECT_EQ(folderPath(CSIDL_PERSONAL | CSIDL_FLAG_DONT_VERIFY, &path), S_OK);
   EXPECT_EQ(path, "C:\\Users\\user\\My Documents");
}

}  // namespace
