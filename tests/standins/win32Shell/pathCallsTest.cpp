/*
 * The path helpers and file calls: PathAppendW, PathUnExpandEnvStringsW,
 * PathFileExistsW, DeleteFileW and CreateDirectoryW on the simulated machine.
 */
#include "machineFixture.h"
#include "shellTestSupport.h"

#include <sys/stat.h>

#include <cstring>

namespace {

// Adds nothing to MachineTest but a name. The tests place files with putFile(), pass Windows paths
// to the calls and look at the result with hostExists(), so that an answer can be held against
// what happened to the file.
class PathCalls : public MachineTest {};

struct AppendCase {
   const char *path;
   const char *more;
   const char *result;
};

TEST_F(PathCalls, PathAppendJoinsWithOneBackslash)
{
   // One backslash results whether the path ends with one, the addition starts with one, or
   // neither does. "." and ".." are resolved, so C:\dir\sub and ..\file give C:\dir\file, and an
   // addition with its own drive or server replaces the path altogether.
   const AppendCase cases[] = {
      {"C:\\Users\\Public\\Desktop", "Ostrel Shared Folders.lnk",
       "C:\\Users\\Public\\Desktop\\Ostrel Shared Folders.lnk"},
      {"C:\\dir\\", "file", "C:\\dir\\file"},
      {"C:\\dir", "\\file", "C:\\dir\\file"},
      {"C:\\", "file", "C:\\file"},
      {"C:\\dir", "", "C:\\dir"},
      {"", "file", "file"},
      {"C:\\dir\\sub", "..\\file", "C:\\dir\\file"},
      {"C:\\dir", ".\\file", "C:\\dir\\file"},
      {"C:\\dir", "D:\\other", "D:\\other"},
      {"C:\\dir", "\\\\server\\share", "\\\\server\\share"},
      {"\\\\server\\share", "x.lnk", "\\\\server\\share\\x.lnk"},
   };
   for (const AppendCase &c : cases) {
      WCHAR buffer[MAX_PATH];
      std::u16string path = W(c.path);
      // PathAppendW works in place, so the path is copied with its terminator into a buffer of
      // MAX_PATH units, whatever its own length.
      std::memcpy(buffer, path.c_str(), (path.size() + 1) * sizeof(WCHAR));
      EXPECT_TRUE(PathAppendW(buffer, W(c.more).c_str())) << c.path << " + " << c.more;
      EXPECT_EQ(U8(buffer), c.result) << c.path << " + " << c.more;
   }
}

TEST_F(PathCalls, PathAppendRefusesAResultLongerThanMaxPath)
{
   std::string longPath = "C:\\" + std::string(240, 'a');
   WCHAR buffer[MAX_PATH];
   std::u16string path = W(longPath);
   std::memcpy(buffer, path.c_str(), (path.size() + 1) * sizeof(WCHAR));

   // 3 + 240 + 1 + 20 = 264 units do not fit in MAX_PATH, which is 260 with the terminator.
   EXPECT_FALSE(PathAppendW(buffer, W(std::string(20, 'b')).c_str()));
   // A refused append must leave the path whole; the next append builds on it.
   EXPECT_EQ(U8(buffer), longPath);
   /* 3 + 240 + 1 + 15 = 259 units: the longest path that still fits. */
   EXPECT_TRUE(PathAppendW(buffer, W(std::string(15, 'b')).c_str()));
}

struct UnexpandCase {
   const char *path;
   bool replaced;
   const char *result;
};

TEST_F(PathCalls, PathUnExpandReplacesTheLongestFolderPrefix)
{
   // Several folders can be a prefix of one path, and the longest wins: AppData\Roaming lies
   // inside the profile yet becomes %APPDATA%, and %SystemDrive% is left for paths on C: that no
   // deeper folder covers. The comparison ignores case.
   const UnexpandCase cases[] = {
      {"C:\\Users\\user\\Documents", true, "%USERPROFILE%\\Documents"},
      {"C:\\Users\\user", true, "%USERPROFILE%"},
      {"c:\\USERS\\User\\Music", true, "%USERPROFILE%\\Music"},
      {"C:\\Users\\user\\AppData\\Roaming\\App", true, "%APPDATA%\\App"},
      {"C:\\ProgramData\\App", true, "%ALLUSERSPROFILE%\\App"},
      {"C:\\Program Files\\App", true, "%ProgramFiles%\\App"},
      {"C:\\Windows\\System32", true, "%SystemRoot%\\System32"},
      {"C:\\Data", true, "%SystemDrive%\\Data"},
      /* A folder whose name only begins like the profile's is not inside it. */
      {"C:\\Users\\username\\Docs", true, "%SystemDrive%\\Users\\username\\Docs"},
      {"\\\\tessel-host\\Shared Folders\\Docs", false, ""},
      {"D:\\Docs", false, ""},
   };
   for (const UnexpandCase &c : cases) {
      // Zeroed because the buffer is compared even in the rows where nothing is replaced.
      WCHAR buffer[MAX_PATH] = {0};
      EXPECT_EQ(PathUnExpandEnvStringsW(W(c.path).c_str(), buffer, MAX_PATH) != FALSE,
                c.replaced)
         << c.path;
      EXPECT_EQ(U8(buffer), c.result) << c.path;
   }
}

TEST_F(PathCalls, PathUnExpandFailsWhenTheResultDoesNotFit)
{
   WCHAR buffer[24] = {0};
   /* "%USERPROFILE%\Documents" is 23 units and its terminator. */
   EXPECT_TRUE(PathUnExpandEnvStringsW(W("C:\\Users\\user\\Documents").c_str(), buffer, 24));
   // 23 units would hold the text but not its terminator.
   EXPECT_FALSE(PathUnExpandEnvStringsW(W("C:\\Users\\user\\Documents").c_str(), buffer, 23));
}

struct ExistsCase {
   const char *path;
   bool exists;
};

TEST_F(PathCalls, PathFileExistsSeesDriveCAndReachableShares)
{
   putFile("C:\\Users\\Public\\Desktop\\Old.lnk", "x");
   // D: has no paths, though it counts among the logical drives. On a reachable share a path
   // exists without a file having been made for it, so those rows test the list of reachable
   // shares and not a directory.
   const ExistsCase cases[] = {
      {"C:\\Users\\Public\\Desktop", true},
      {"C:\\Users\\Public\\Desktop\\Old.lnk", true},
      {"c:\\users\\public\\desktop\\old.LNK", true},
      {"C:\\Users\\Public\\Desktop\\Missing.lnk", false},
      {"C:\\", true},
      {"D:\\Anything", false},
      {"\\\\tessel-host\\Shared Folders", true},
      {"\\\\TESSEL-HOST\\shared folders\\Media\\x.txt", true},
      {"\\\\tessel-host\\Shared Folders2", false},
      {"\\\\elsewhere\\share", false},
   };
   for (const ExistsCase &c : cases) {
      EXPECT_EQ(PathFileExistsW(W(c.path).c_str()) != FALSE, c.exists) << c.path;
   }
}

TEST_F(PathCalls, PathFileExistsFollowsReachabilityAsItChanges)
{
   const std::u16string share = W("\\\\nas\\public\\docs");
   // Asked once before the change, so that an answer kept from this call would show in the next.
   EXPECT_FALSE(PathFileExistsW(share.c_str()));
   standin::setFact("network", "reachable", std::string(kSharesRoot) + ";\\\\nas\\public");
   EXPECT_TRUE(PathFileExistsW(share.c_str()));
}

struct DeleteCase {
   const char *path;
   BOOL result;
   DWORD error;
};

TEST_F(PathCalls, DeleteFileFailsAsWindowsDoes)
{
   putFile("C:\\Users\\Public\\Desktop\\Ostrel Shared Folders.lnk", "x");
   putFile("C:\\Users\\Public\\Desktop\\ReadOnly.lnk", "x");
   // The host file's mode plays the read-only attribute. DeleteFileW has to look at it itself,
   // since a POSIX host goes by the permissions of the folder when it removes a file.
   g_chmod(standin::hostPath("C:\\Users\\Public\\Desktop\\ReadOnly.lnk").c_str(), 0444);
   // Order counts: the first row deletes the file that the second then fails to find. A missing
   // file, a missing folder and an unreachable server each have their own code.
   const DeleteCase cases[] = {
      {"C:\\Users\\Public\\Desktop\\Ostrel Shared Folders.lnk", TRUE, 0},
      {"C:\\Users\\Public\\Desktop\\Ostrel Shared Folders.lnk", FALSE, ERROR_FILE_NOT_FOUND},
      {"C:\\Users\\Public\\Nowhere\\x.lnk", FALSE, ERROR_PATH_NOT_FOUND},
      {"C:\\Users\\Public\\Desktop", FALSE, ERROR_ACCESS_DENIED},
      {"C:\\Users\\Public\\Desktop\\ReadOnly.lnk", FALSE, ERROR_ACCESS_DENIED},
      {"\\\\tessel-host\\Shared Folders\\x.lnk", FALSE, ERROR_FILE_NOT_FOUND},
      {"\\\\elsewhere\\share\\x.lnk", FALSE, ERROR_BAD_NETPATH},
   };
   for (const DeleteCase &c : cases) {
      SetLastError(0);
      EXPECT_EQ(DeleteFileW(W(c.path).c_str()), c.result) << c.path;
      if (!c.result) {
         EXPECT_EQ(GetLastError(), c.error) << c.path;
      }
   }
   EXPECT_FALSE(hostExists("C:\\Users\\Public\\Desktop\\Ostrel Shared Folders.lnk"));
   EXPECT_TRUE(hostExists("C:\\Users\\Public\\Desktop\\ReadOnly.lnk"));
}

/* A file name Windows reads as a device: it "exists" in any folder, and
 * there is no file to delete. Near names are plain files. */
struct DeviceCase {
   const char *path;
   bool device;
};

// What decides is the last part of the path, cut at its first dot and stripped of trailing spaces,
// in any letter case: "nul.txt.lnk" gives NUL and "Con .lnk" gives CON. COM and LPT need exactly
// one digit, and the bytes C2 B3, superscript three in UTF-8, count as one. A leading dot or space
// makes a plain name, as does a device name used as a folder or on a share.
const DeviceCase kDeviceCases[] = {
   {"C:\\Users\\Public\\Desktop\\NUL.lnk", true},
   {"C:\\Users\\Public\\Desktop\\nul.txt.lnk", true},
   {"C:\\Users\\Public\\Desktop\\Con .lnk", true},
   {"C:\\Users\\Public\\Desktop\\aux", true},
   {"C:\\Users\\Public\\Desktop\\prn.tar.gz", true},
   {"C:\\Users\\Public\\Desktop\\COM1.lnk", true},
   {"C:\\Users\\Public\\Desktop\\com9.lnk", true},
   {"C:\\Users\\Public\\Desktop\\LPT0.lnk", true},
   {"C:\\Users\\Public\\Desktop\\lpt\xC2\xB3.lnk", true},
   {"C:\\Nowhere\\At All\\NUL", true},
   {"C:\\Users\\Public\\Desktop\\CONSOLE.lnk", false},
   {"C:\\Users\\Public\\Desktop\\COM10.lnk", false},
   {"C:\\Users\\Public\\Desktop\\LPT.lnk", false},
   {"C:\\Users\\Public\\Desktop\\xNUL.lnk", false},
   {"C:\\Users\\Public\\Desktop\\.NUL.lnk", false},
   {"C:\\Users\\Public\\Desktop\\ NUL.lnk", false},
   {"C:\\Users\\Public\\NUL\\x.lnk", false},
   {"\\\\elsewhere\\share\\NUL", false},
};

TEST_F(PathCalls, ADeviceNameExistsAnywhereAndCannotBeDeleted)
{
   for (const DeviceCase &c : kDeviceCases) {
      SCOPED_TRACE(c.path);
      EXPECT_EQ(PathFileExistsW(W(c.path).c_str()) != FALSE, c.device);
      SetLastError(0);
      EXPECT_FALSE(DeleteFileW(W(c.path).c_str()));
      // The plain names fail too, since the test makes no such files, but their codes depend on
      // the path and are not checked.
      if (c.device) {
         EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
      }
   }
}

TEST_F(PathCalls, AnInjectedDeleteFailureLeavesTheFile)
{
   putFile("C:\\Users\\Public\\Desktop\\Keep.lnk", "x");
   // The file is there, so the failure comes from the injected error, which must take effect
   // before the file is touched.
   standin::failCall("DeleteFileW", 1, ERROR_SHARING_VIOLATION);

   SetLastError(0);
   EXPECT_FALSE(DeleteFileW(W("C:\\Users\\Public\\Desktop\\Keep.lnk").c_str()));
   EXPECT_EQ(GetLastError(), DWORD(ERROR_SHARING_VIOLATION));
   EXPECT_TRUE(hostExists("C:\\Users\\Public\\Desktop\\Keep.lnk"));
}

TEST_F(PathCalls, CreateDirectoryNeedsItsParentAndANewName)
{
   EXPECT_TRUE(CreateDirectoryW(W("C:\\Users\\user\\New").c_str(), NULL));
   EXPECT_TRUE(hostExists("C:\\Users\\user\\New"));

   SetLastError(0);
   EXPECT_FALSE(CreateDirectoryW(W("C:\\Users\\user\\New").c_str(), NULL));
   EXPECT_EQ(GetLastError(), DWORD(ERROR_ALREADY_EXISTS));
   // The error need not be cleared again: the code left from above is ERROR_ALREADY_EXISTS, which
   // cannot be mistaken for the one expected here.
   EXPECT_FALSE(CreateDirectoryW(W("C:\\Missing\\New").c_str(), NULL));
   EXPECT_EQ(GetLastError(), DWORD(ERROR_PATH_NOT_FOUND));
}

}  // namespace
