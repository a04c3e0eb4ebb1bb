/*
 * The KnownFolderManager class: folder ids, paths read and set through the
 * same registry values the classic calls use, and redirection the system
 * refuses.
 */
#include "machineFixture.h"
#include "shellTestSupport.h"

namespace {

// Fixture for known folder tests on the simulated machine that MachineTest sets up. Its helpers
// chain: folderPath asks getFolder for an IKnownFolder, which creates a manager for that one
// lookup, then calls GetPath on the result. The registry reader lets a test compare what SetPath
// stored with what the interfaces report.
class KnownFolders : public MachineTest {
protected:
   /* The folder for id, through a manager released before the test goes on. */
   HRESULT getFolder(REFKNOWNFOLDERID id, ScopedCom<IKnownFolder> *folder)
   {
      ScopedCom<IKnownFolderManager> manager;
      HRESULT hr = CoCreateInstance(CLSID_KnownFolderManager, NULL, CLSCTX_ALL,
                                    IID_IKnownFolderManager, manager.putVoid());
      if (FAILED(hr)) {
         return hr;
      }
      // The local manager is released on return, so the folder handed out has to work without it.
      return manager->GetFolder(id, folder->put());
   }

   /* The result of GetPath and the path it handed out. */
   HRESULT folderPath(REFKNOWNFOLDERID id, DWORD flags, std::string *path)
   {
      ScopedCom<IKnownFolder> folder;
      HRESULT hr = getFolder(id, &folder);
      if (FAILED(hr)) {
         return hr;
      }
      // Starts as a non-null pointer, so a "(null)" path after a failure proves that GetPath
      // itself cleared the output rather than leaving it untouched.
      LPWSTR units = reinterpret_cast<LPWSTR>(&units);
      hr = folder->GetPath(flags, &units);
      *path = U8(units);
      // The caller owns the string GetPath allocates. It is freed only after the copy into path,
      // and CoTaskMemFree accepts the null left by a failed call.
      CoTaskMemFree(units);
      return hr;
   }

   // Reads the current user's raw value, with variables such as %USERPROFILE% unexpanded. A
   // missing value comes back as "(none)", so a comparison fails readably.
   std::string registered(const char *valueName, DWORD *type = nullptr)
   {
      return standin::regGetString(HKEY_CURRENT_USER, kUserShellFolders, valueName, type)
         .value_or("(none)");
   }
};

struct IdCase {
   const KNOWNFOLDERID *id;
   int csidl;  /* -1: none */
   const char *path;
};

// Desktop pairs with CSIDL_DESKTOPDIRECTORY, the directory on disk, because CSIDL_DESKTOP names
// the virtual root of the shell namespace. Downloads has no CSIDL.
const IdCase kIdCases[] = {
   {&FOLDERID_Desktop, CSIDL_DESKTOPDIRECTORY, "C:\\Users\\user\\Desktop"},
   {&FOLDERID_Documents, CSIDL_PERSONAL, "C:\\Users\\user\\Documents"},
   {&FOLDERID_Music, CSIDL_MYMUSIC, "C:\\Users\\user\\Music"},
   {&FOLDERID_Pictures, CSIDL_MYPICTURES, "C:\\Users\\user\\Pictures"},
   {&FOLDERID_Videos, CSIDL_MYVIDEO, "C:\\Users\\user\\Videos"},
   {&FOLDERID_Downloads, -1, "C:\\Users\\user\\Downloads"},
};

TEST_F(KnownFolders, EachFolderAnswersItsIdAndPath)
{
   for (const IdCase &c : kIdCases) {
      ScopedCom<IKnownFolder> folder;
      ASSERT_EQ(getFolder(*c.id, &folder), S_OK) << c.path;
      KNOWNFOLDERID id = {};
      EXPECT_EQ(folder->GetId(&id), S_OK);
      EXPECT_TRUE(id == *c.id) << c.path;
      std::string path;
      EXPECT_EQ(folderPath(*c.id, KF_FLAG_DEFAULT, &path), S_OK) << c.path;
      EXPECT_EQ(path, c.path);
   }
}

TEST_F(KnownFolders, QueryInterfaceFollowsComRules)
{
   ScopedCom<IKnownFolderManager> manager;
   ASSERT_EQ(CoCreateInstance(CLSID_KnownFolderManager, NULL, CLSCTX_ALL, IID_IKnownFolderManager,
                              manager.putVoid()),
             S_OK);
   expectQueryRules(manager.get(), {&IID_IKnownFolderManager});
   ScopedCom<IKnownFolder> folder;
   ASSERT_EQ(manager->GetFolder(FOLDERID_Music, folder.put()), S_OK);
   expectQueryRules(folder.get(), {&IID_IKnownFolder});
   // One manager and one folder: the interface queries above must not leave further objects alive.
   EXPECT_EQ(standin::liveComObjects(), 2);
}

TEST_F(KnownFolders, TheManagerMapsEachClassicFolderToItsId)
{
   ScopedCom<IKnownFolderManager> manager;
   ASSERT_EQ(CoCreateInstance(CLSID_KnownFolderManager, NULL, CLSCTX_ALL, IID_IKnownFolderManager,
                              manager.putVoid()),
             S_OK);
   for (const IdCase &c : kIdCases) {
      if (c.csidl < 0) {
         continue;
      }
      KNOWNFOLDERID id = {};
      EXPECT_EQ(manager->FolderIdFromCsidl(c.csidl, &id), S_OK) << "csidl " << c.csidl;
      EXPECT_TRUE(id == *c.id) << "csidl " << c.csidl;
   }
   KNOWNFOLDERID id = {};
   // A CSIDL without a known folder is a bad argument, unlike an unknown id passed to GetFolder,
   // which reports file not found.
   EXPECT_EQ(manager->FolderIdFromCsidl(0x00FF, &id), E_INVALIDARG);
}

TEST_F(KnownFolders, AnUnknownIdHasNoFolder)
{
   const KNOWNFOLDERID unknown = {0x01020304, 0x0506, 0x0708,
                                  {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x10}};
   ScopedCom<IKnownFolder> folder;
   EXPECT_EQ(getFolder(unknown, &folder), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
   EXPECT_EQ(folder.get(), nullptr);
}

TEST_F(KnownFolders, APathThatMustExistFailsWithoutOne)
{
   standin::regSetString(HKEY_CURRENT_USER, kUserShellFolders, kDownloadsValue,
                         "%USERPROFILE%\\Gone", REG_EXPAND_SZ);

   std::string path;
   EXPECT_EQ(folderPath(FOLDERID_Downloads, KF_FLAG_DEFAULT, &path),
             HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
   EXPECT_EQ(path, "(null)");
   // The same value now succeeds, since KF_FLAG_DONT_VERIFY skips the existence check that the
   // default flags make.
   EXPECT_EQ(folderPath(FOLDERID_Downloads, KF_FLAG_DONT_VERIFY, &path), S_OK);
   EXPECT_EQ(path, "C:\\Users\\user\\Gone");
}

TEST_F(KnownFolders, SetPathWritesTheValuesTheClassicCallsRead)
{
   ScopedCom<IKnownFolder> folder;
   ASSERT_EQ(getFolder(FOLDERID_Downloads, &folder), S_OK);
   EXPECT_EQ(folder->SetPath(0, W("C:\\Users\\user\\Incoming").c_str()), S_OK);

   DWORD type = REG_NONE;
   EXPECT_EQ(registered(kDownloadsValue, &type), "%USERPROFILE%\\Incoming");
   EXPECT_EQ(type, DWORD(REG_EXPAND_SZ));
   // The second key holds the same location fully expanded, as a plain REG_SZ.
   EXPECT_EQ(standin::regGetString(HKEY_CURRENT_USER, kShellFolders, kDownloadsValue, &type)
                .value_or("(none)"),
             "C:\\Users\\user\\Incoming");
   EXPECT_EQ(type, DWORD(REG_SZ));

   ASSERT_EQ(getFolder(FOLDERID_Documents, &folder), S_OK);
   // A network path lies outside the profile, so there is no prefix to fold and the classic call
   // must return it exactly as set.
   EXPECT_EQ(folder->SetPath(0, W("\\\\tessel-host\\Shared Folders\\Docs").c_str()), S_OK);
   WCHAR classic[MAX_PATH];
   EXPECT_EQ(SHGetFolderPathW(NULL, CSIDL_PERSONAL, NULL, SHGFP_TYPE_CURRENT, classic), S_OK);
   EXPECT_EQ(U8(classic), "\\\\tessel-host\\Shared Folders\\Docs");
}

struct DenyCase {
   const char *denied;
   const KNOWNFOLDERID *id;
   KF_REDIRECTION_CAPABILITIES capabilities;
};

TEST_F(KnownFolders, RedirectionCapabilitiesFollowTheSystemsDenials)
{
   // A denial can name a folder by GUID or by decimal CSIDL; 5 is CSIDL_PERSONAL, which is
   // Documents. The GUID is in lower case here and in upper case in later tests, so matching must
   // ignore case.
   standin::denyRedirection("{374de290-123f-4565-9164-39c4925e467b}");
   standin::denyRedirection("5");
   const DenyCase cases[] = {
      {"by GUID", &FOLDERID_Downloads, KF_REDIRECTION_CAPABILITIES_DENY_ALL},
      {"by CSIDL", &FOLDERID_Documents, KF_REDIRECTION_CAPABILITIES_DENY_ALL},
      {"not denied", &FOLDERID_Music, KF_REDIRECTION_CAPABILITIES_ALLOW_ALL},
   };
   for (const DenyCase &c : cases) {
      ScopedCom<IKnownFolder> folder;
      ASSERT_EQ(getFolder(*c.id, &folder), S_OK);
      KF_REDIRECTION_CAPABILITIES capabilities = 0;
      EXPECT_EQ(folder->GetRedirectionCapabilities(&capabilities), S_OK) << c.denied;
      EXPECT_EQ(capabilities, c.capabilities) << c.denied;
   }
}

TEST_F(KnownFolders, ADeniedFolderKeepsItsLocation)
{
   standin::denyRedirection("{374DE290-123F-4565-9164-39C4925E467B}");
   ScopedCom<IKnownFolder> folder;
   ASSERT_EQ(getFolder(FOLDERID_Downloads, &folder), S_OK);

   EXPECT_EQ(folder->SetPath(0, W(kSharesRoot).c_str()), E_ACCESSDENIED);
   // The refusal must come before any write, leaving the default value in place.
   EXPECT_EQ(registered(kDownloadsValue), "%USERPROFILE%\\Downloads");
}

TEST_F(KnownFolders, DenialsEndWithTheMachine)
{
   standin::denyRedirection("{374DE290-123F-4565-9164-39C4925E467B}");
   gchar *other = g_dir_make_tmp("tessel-machine-XXXXXX", nullptr);
   standin::MachineError error;
   // Loading another machine replaces the current one, and the denial made above must not carry
   // over to it.
   ASSERT_TRUE(standin::loadMachine(other, &error));

   ScopedCom<IKnownFolder> folder;
   ASSERT_EQ(getFolder(FOLDERID_Downloads, &folder), S_OK);
   KF_REDIRECTION_CAPABILITIES capabilities = 0;
   EXPECT_EQ(folder->GetRedirectionCapabilities(&capabilities), S_OK);
   EXPECT_EQ(capabilities, DWORD(KF_REDIRECTION_CAPABILITIES_ALLOW_ALL));

   folder.reset();
   // The fixture's own machine is loaded again before the temporary directory is deleted, so the
   // loaded machine never points at a removed directory.
   ASSERT_TRUE(standin::loadMachine(dir, &error));
   gchar *command[] = {const_cast<gchar *>("rm"), const_cast<gchar *>("-rf"), other, nullptr};
   g_spawn_sync(nullptr, command, nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr,
                nullptr, nullptr, nullptr);
   // Freed last because the command array borrows this string.
   g_free(other);
}

TEST_F(KnownFolders, WindowsXpHasNoKnownFolderManager)
{
   // Version 5.1 is Windows XP; known folders arrived with Vista, so the class must look
   // unregistered.
   standin::setFact("machine", "windows", "5.1");
   ScopedCom<IKnownFolderManager> manager;
   EXPECT_EQ(CoCreateInstance(CLSID_KnownFolderManager, NULL, CLSCTX_ALL, IID_IKnownFolderManager,
                              manager.putVoid()),
             REGDB_E_CLASSNOTREG);
   EXPECT_EQ(manager.get(), nullptr);
}

TEST_F(KnownFolders, AnInjectedSetPathFailureChangesNothing)
{
   // Only the first SetPath call fails; the second one below goes through and shows that the same
   // folder object still works.
   standin::failCall("IKnownFolder::SetPath", 1, HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED));
   ScopedCom<IKnownFolder> folder;
   ASSERT_EQ(getFolder(FOLDERID_Music, &folder), S_OK);

   EXPECT_EQ(folder->SetPath(0, W(kSharesRoot).c_str()), HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED));
   EXPECT_EQ(registered("My Music"), "%USERPROFILE%\\Music");
   EXPECT_EQ(folder->SetPath(0, W(kSharesRoot).c_str()), S_OK);
   EXPECT_EQ(registered("My Music"), kSharesRoot);
}

TEST_F(KnownFolders, FoldersAndTheManagerAreCountedUntilReleased)
{
   ScopedCom<IKnownFolderManager> manager;
   ASSERT_EQ(CoCreateInstance(CLSID_KnownFolderManager, NULL, CLSCTX_ALL, IID_IKnownFolderManager,
                              manager.putVoid()),
             S_OK);
   // A raw pointer, so that the test controls the exact moment of the final Release and can check
   // the count on either side of it.
   IKnownFolder *folder = nullptr;
   ASSERT_EQ(manager->GetFolder(FOLDERID_Music, &folder), S_OK);
   EXPECT_EQ(standin::liveComObjects(), 2);
   manager.reset();
   EXPECT_EQ(standin::liveComObjects(), 1) << "a folder outlives its manager";
   folder->Release();
   EXPECT_EQ(standin::liveComObjects(), 0);
}

}  // namespace
