/*
 * The machine held in memory: the default machine without a directory, the
 * same file, registry and network calls over it as over a directory, images
 * of the whole machine, and reloading a machine as a new process would see it.
 */
#include "machineFixture.h"
#include "shellTestSupport.h"

#include <glib.h>
#include <glib/gstdio.h>

#include <unistd.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

// Relative to HKEY_CURRENT_USER. Some tests spell the same path out again, as the wide string
// given to RegCreateKeyExW and as the parent of "Empty Key\Below", so a new name has to go into
// those places too.
const char kTestKey[] = "Software\\Tessel Test";
// One test reads this link back in another letter case and another looks for it on the Linux side
// as drive_c/Users/Public/Desktop/Shares.lnk; both write the path out and must follow a change
// here.
const char kLink[] = "C:\\Users\\Public\\Desktop\\Shares.lnk";

/* Every file and folder below dir with its bytes (folders: "<dir>"). */
void collectTree(const std::string &dir, const std::string &relative,
                 std::map<std::string, std::string> *tree)
{
   // A directory that cannot be opened adds no entries, so it looks the same in the map as an
   // empty one.
   GDir *d = g_dir_open(dir.c_str(), 0, nullptr);
   if (d == nullptr) {
      return;
   }
   const gchar *name;
   while ((name = g_dir_read_name(d)) != nullptr) {
      std::string path = dir + "/" + name;
      // Names are kept relative to the first directory, without a leading slash: "drive_c", then
      // "drive_c/Users". Trees from different places can so be compared.
      std::string below = relative.empty() ? name : relative + "/" + name;
      // A folder gets its own entry before its contents are read, so that an empty folder added or
      // lost changes the tree as well.
      if (g_file_test(path.c_str(), G_FILE_TEST_IS_DIR)) {
         (*tree)[below] = "<dir>";
         collectTree(path, below, tree);
         continue;
      }
      gchar *contents = nullptr;
      gsize length = 0;
      // The length is passed on to the string, so bytes after a NUL count too. A file that cannot
      // be read leaves contents null and length 0 and is entered as empty.
      g_file_get_contents(path.c_str(), &contents, &length, nullptr);
      (*tree)[below] = std::string(contents != nullptr ? contents : "", length);
      g_free(contents);
   }
   g_dir_close(d);
}

// The map is sorted by path, so two snapshots compare equal with == whatever order the directory
// was read in.
std::map<std::string, std::string> treeOf(const std::string &dir)
{
   std::map<std::string, std::string> tree;
   collectTree(dir, "", &tree);
   return tree;
}

// The HRESULT goes back unchecked because the file steps below expect some saves to fail.
HRESULT saveLink(const std::string &file, const std::string &target)
{
   return saveShellLink(file, target, "Shares");
}

/* The target a saved link reads back with; the HRESULT of the load when it fails. */
std::string linkTarget(const std::string &file)
{
   // The object is created through IPersistFile, loaded, and only then asked for its IShellLinkW
   // side: the target exists in it only after Load.
   ScopedCom<IPersistFile> persist;
   HRESULT hr = CoCreateInstance(CLSID_ShellLink, NULL, CLSCTX_INPROC_SERVER, IID_IPersistFile,
                                 persist.putVoid());
   if (SUCCEEDED(hr)) {
      hr = persist->Load(W(file).c_str(), STGM_READ);
   }
   ScopedCom<IShellLinkW> link;
   // The order of the conditions matters: after a failed create or load, QueryInterface is not
   // tried on persist. When QueryInterface itself fails, hr is assigned inside the condition, so
   // the text carries the code of the call that failed.
   if (FAILED(hr) || FAILED(hr = persist->QueryInterface(IID_IShellLinkW, link.putVoid()))) {
      return "load failed: " + std::to_string(long(hr));
   }
   WCHAR buffer[MAX_PATH];
   link->GetPath(buffer, MAX_PATH, NULL, 0);
   return U8(buffer);
}

DWORD connect(const char *local, const std::string &remote, DWORD flags)
{
   // NETRESOURCEW takes non-const pointers, so both names are held in local strings, which have to
   // live until the call below returns.
   std::u16string localName = W(local);
   std::u16string remoteName = W(remote);
   // The braces zero the members not set here, so no provider is named. The null user name and
   // password in the call ask for the default credentials.
   NETRESOURCEW resource = {};
   resource.dwType = RESOURCETYPE_DISK;
   resource.lpLocalName = &localName[0];
   resource.lpRemoteName = &remoteName[0];
   return WNetAddConnection2W(&resource, nullptr, nullptr, flags);
}

/* The remote of a drive letter's live connection; "(none: CODE)" without one. */
std::string liveRemote(const char *local)
{
   WCHAR buffer[MAX_PATH] = {0};
   // The length is counted in characters, not bytes, and the call may write to it.
   DWORD length = MAX_PATH;
   DWORD result = WNetGetConnectionW(W(local).c_str(), buffer, &length);
   return result == NO_ERROR ? U8(buffer) : "(none: " + std::to_string(result) + ")";
}

// An aggregate on purpose of the tables below, which fill it as {type, {bytes}}; a constructor
// would change how those rows are read. Equality takes in the type, so the same bytes as REG_SZ
// and as REG_EXPAND_SZ differ.
struct RawValue {
   DWORD type = REG_NONE;
   std::vector<uint8_t> data;
   bool operator==(const RawValue &other) const
   {
      return type == other.type && data == other.data;
   }
};

// A missing value gives nullopt, while a value without data gives a RawValue with an empty vector.
// The reload test needs that difference for its "Empty" row.
std::optional<RawValue> rawValue(const std::string &subkey, const std::string &name)
{
   RawValue value;
   if (!standin::regGetRaw(HKEY_CURRENT_USER, subkey, name, &value.type, &value.data)) {
      return std::nullopt;
   }
   return value;
}

std::string reasonOf(const standin::MachineError &error)
{
   return error.file + ":" + std::to_string(error.line) + ": " + error.message;
}

enum class Kind { directory, memory };

// The result becomes part of the test's name, where GoogleTest accepts only letters, digits and
// underscores, and it must differ for each parameter.
std::string kindName(const ::testing::TestParamInfo<Kind> &info)
{
   return info.param == Kind::directory ? "Directory" : "Memory";
}

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Kind.
// Without it a failure would not show the parameter in words.
void PrintTo(Kind kind, std::ostream *out)
{
   *out << (kind == Kind::directory ? "a machine in a directory" : "a machine in memory");
}

/* The default machine of either kind. */
class EitherMachine : public MachineTest, public ::testing::WithParamInterface<Kind> {
protected:
   // The base fixture runs first for both kinds. For Kind::directory its machine stays loaded; for
   // Kind::memory a memory machine then takes its place. A failed assertion here keeps the test
   // body from running.
   void SetUp() override
   {
      MachineTest::SetUp();
      standin::MachineError error;
      if (GetParam() == Kind::memory) {
         ASSERT_TRUE(standin::loadMemoryMachine(&error)) << reasonOf(error);
      }
   }
};

/* ---- The file calls answer alike on both machines -------------------------- */

struct FileStep {
   const char *what;
   // A plain function pointer, so each helper used in the table needs exactly this signature: a
   // path in, a BOOL out, and the reason for a failure in the last error.
   BOOL (*call)(const std::string &path);
   const char *path;
   BOOL result;
   DWORD lastError;   /* checked when the call fails */
};

BOOL makeFolder(const std::string &path) { return CreateDirectoryW(W(path).c_str(), nullptr); }
BOOL deleteFile(const std::string &path) { return DeleteFileW(W(path).c_str()); }
BOOL exists(const std::string &path) { return PathFileExistsW(W(path).c_str()); }
// Fits a COM result to the table's BOOL and last error. HRESULT_CODE keeps the low 16 bits:
// 0x80070003 becomes 3, ERROR_PATH_NOT_FOUND, and S_OK becomes 0.
BOOL link(const std::string &path)
{
   HRESULT hr = saveLink(path, kSharesRoot);
   SetLastError(HRESULT_CODE(hr));
   return SUCCEEDED(hr);
}
BOOL makeReadOnly(const std::string &path) { return standin::driveSetReadOnly(path, true); }
BOOL makeWritable(const std::string &path) { return standin::driveSetReadOnly(path, false); }

// The steps run in order on one machine and build on each other. "Work" must exist before
// "work\Inner" can be made in it, and A.lnk is saved, made read-only, refused for replacing and
// deleting, made writable again and only then deleted. Moving or removing a row can change the
// answers of the rows after it.
const FileStep kFileSteps[] = {
   {"a new folder", makeFolder, "C:\\Users\\user\\Work", TRUE, 0},
   {"the same folder again", makeFolder, "C:\\Users\\user\\Work", FALSE, ERROR_ALREADY_EXISTS},
   {"a folder in a missing one", makeFolder, "C:\\Users\\user\\No\\Such", FALSE,
    ERROR_PATH_NOT_FOUND},
   {"a folder found in another case", makeFolder, "c:\\USERS\\USER\\work\\Inner", TRUE, 0},
   {"the folder exists in any case", exists, "C:\\Users\\User\\WORK\\inner", TRUE, 0},
   {"a folder not on drive C", makeFolder, "E:\\Work", FALSE, ERROR_PATH_NOT_FOUND},
   {"a link on the desktop", link, "C:\\Users\\Public\\Desktop\\A.lnk", TRUE, 0},
   {"a link in a missing folder", link, "C:\\Users\\Public\\Nowhere\\A.lnk", FALSE,
    ERROR_PATH_NOT_FOUND},
   {"a link over a folder", link, "C:\\Users\\user\\Work", FALSE, ERROR_ACCESS_DENIED},
   {"the link becomes read-only", makeReadOnly, "C:\\Users\\Public\\Desktop\\a.LNK", TRUE, 0},
   {"a read-only link is not replaced", link, "C:\\Users\\Public\\Desktop\\A.lnk", FALSE,
    ERROR_ACCESS_DENIED},
   {"nor deleted", deleteFile, "C:\\Users\\Public\\Desktop\\A.lnk", FALSE, ERROR_ACCESS_DENIED},
   {"a folder is no file to delete", deleteFile, "C:\\Users\\user\\Work", FALSE,
    ERROR_ACCESS_DENIED},
   {"a missing file", deleteFile, "C:\\Users\\Public\\Desktop\\B.lnk", FALSE,
    ERROR_FILE_NOT_FOUND},
   {"a file in a missing folder", deleteFile, "C:\\Users\\Public\\Nowhere\\B.lnk", FALSE,
    ERROR_PATH_NOT_FOUND},
   {"the link becomes writable", makeWritable, "C:\\Users\\Public\\Desktop\\A.lnk", TRUE, 0},
   {"and is deleted", deleteFile, "C:\\Users\\Public\\Desktop\\A.lnk", TRUE, 0},
   {"and is gone", exists, "C:\\Users\\Public\\Desktop\\A.lnk", FALSE, ERROR_FILE_NOT_FOUND},
   {"its folder stays", exists, "C:\\Users\\Public\\Desktop", TRUE, 0},
};

TEST_P(EitherMachine, FileCallsAnswerAsOnADisk)
{
   for (const FileStep &step : kFileSteps) {
      // Clears what the step before left, so that an old code cannot pass for the one this step
      // should set.
      SetLastError(0);
      BOOL result = step.call(step.path);
      // Read at once, before the checks and their messages can make calls that change it.
      DWORD lastError = GetLastError();
      EXPECT_EQ(result, step.result) << step.what << ": " << step.path;
      // Win32 calls need not set the last error when they succeed, so the 0 in the successful rows
      // is only a filler.
      if (!step.result) {
         EXPECT_EQ(lastError, step.lastError) << step.what << ": " << step.path;
      }
   }
}

TEST_P(EitherMachine, ALinkReadsBackWhereItWasSaved)
{
   ASSERT_EQ(saveLink(kLink, std::string(kSharesRoot) + "\\Media"), S_OK);
   // Saved in one letter case and loaded in another: paths on the machine's drive are found
   // without regard to case.
   EXPECT_EQ(linkTarget("c:\\users\\public\\DESKTOP\\shares.lnk"), std::string(kSharesRoot) + "\\Media");
   std::optional<std::string> bytes = standin::driveReadFile(kLink);
   ASSERT_TRUE(bytes.has_value());
   // The explicit length 4 is needed because the literal holds NUL bytes; without it the expected
   // string would end after its first byte.
   EXPECT_EQ(bytes->substr(0, 4), std::string("\x4c\x00\x00\x00", 4)) << "a shell link header";
}

TEST_P(EitherMachine, AFolderAskedForIsMadeWhereTheUserKeepsIt)
{
   standin::regSetString(HKEY_CURRENT_USER, kUserShellFolders, "Personal",
                         "%USERPROFILE%\\Elsewhere\\Documents", REG_EXPAND_SZ);
   WCHAR path[MAX_PATH];
   // Without CSIDL_FLAG_CREATE a missing folder is an error. Asking this first also shows that the
   // folder was not there before the second call made it.
   EXPECT_EQ(SHGetFolderPathW(NULL, CSIDL_PERSONAL, NULL, SHGFP_TYPE_CURRENT, path),
             HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
   EXPECT_EQ(SHGetFolderPathW(NULL, CSIDL_PERSONAL | CSIDL_FLAG_CREATE, NULL, SHGFP_TYPE_CURRENT,
                              path),
             S_OK);
   EXPECT_EQ(U8(path), "C:\\Users\\user\\Elsewhere\\Documents");
   EXPECT_TRUE(standin::driveFolderExists("C:\\Users\\user\\Elsewhere"));
   EXPECT_TRUE(standin::driveFolderExists("C:\\Users\\user\\Elsewhere\\Documents"));
}

/* ---- Images ------------------------------------------------------------------ */

TEST_P(EitherMachine, RestoringAnImageGivesBackExactlyTheStateCaptured)
{
   // Sets up one piece of each kind of state before the capture: values, a file, a fact and a live
   // connection.
   standin::regSetString(HKEY_CURRENT_USER, kTestKey, "Text", "one");
   standin::regSetDword(HKEY_CURRENT_USER, kTestKey, "Count", 1);
   ASSERT_EQ(saveLink(kLink, kSharesRoot), S_OK);
   standin::setFact("shares", "default-root", "\\\\other\\Root");
   ASSERT_EQ(connect("Z:", kSharesRoot, 0), DWORD(NO_ERROR));
   std::optional<std::string> linkBytes = standin::driveReadFile(kLink);
   ASSERT_TRUE(linkBytes.has_value());
   standin::MachineImage image = standin::captureMachine();
   ASSERT_FALSE(image.empty());

   // Changes the state in three ways: overwriting, deleting and adding. Restoring must therefore
   // also remove what the image does not hold, such as Software\Later and Other.lnk, and not just
   // write back what it does.
   standin::regSetString(HKEY_CURRENT_USER, kTestKey, "Text", "two");
   standin::regDeleteValue(HKEY_CURRENT_USER, kTestKey, "Count");
   standin::regSetString(HKEY_CURRENT_USER, "Software\\Later", "Made", "after");
   ASSERT_TRUE(DeleteFileW(W(kLink).c_str()));
   ASSERT_TRUE(standin::driveWriteFile("C:\\Users\\Public\\Desktop\\Other.lnk", "later"));
   standin::setFact("shares", "default-root", "\\\\third\\Root");
   // TRUE forces the disconnect. Z: must really be gone here, or finding it after the restore
   // would prove nothing.
   ASSERT_EQ(WNetCancelConnection2W(W("Z:").c_str(), 0, TRUE), DWORD(NO_ERROR));

   standin::restoreMachine(image);

   EXPECT_EQ(standin::regGetString(HKEY_CURRENT_USER, kTestKey, "Text"), "one");
   EXPECT_EQ(standin::regGetDword(HKEY_CURRENT_USER, kTestKey, "Count"), 1u);
   EXPECT_FALSE(standin::regKeyExists(HKEY_CURRENT_USER, "Software\\Later"));
   // Compares the whole file with the bytes read before the capture; the next check reads it
   // through the shell link object as well.
   EXPECT_EQ(standin::driveReadFile(kLink), linkBytes);
   EXPECT_EQ(linkTarget(kLink), kSharesRoot);
   EXPECT_FALSE(standin::driveExists("C:\\Users\\Public\\Desktop\\Other.lnk"));
   EXPECT_EQ(standin::fact("shares", "default-root"), "\\\\other\\Root");
   EXPECT_EQ(liveRemote("Z:"), kSharesRoot) << "the run's live connections come back too";
   // Restoring does not change where the machine is kept: a directory machine still has its
   // directory and a memory machine still has none.
   EXPECT_EQ(standin::machineInMemory(), GetParam() == Kind::memory);
   EXPECT_EQ(standin::machineDir(), GetParam() == Kind::memory ? "" : dir);
}

TEST_P(EitherMachine, AnImageServesAgainAndIsNotChangedByTheMachine)
{
   standin::regSetString(HKEY_CURRENT_USER, kTestKey, "Text", "captured");
   standin::MachineImage image = standin::captureMachine();
   // Two rounds from the same image: the second would fail if restoring used the image up, or if
   // changes to the machine after a restore reached into it.
   for (const char *later : {"first change", "second change"}) {
      standin::regSetString(HKEY_CURRENT_USER, kTestKey, "Text", later);
      standin::setFact("prompt", "shown", "7");
      standin::restoreMachine(image);
      EXPECT_EQ(standin::regGetString(HKEY_CURRENT_USER, kTestKey, "Text"), "captured") << later;
      // "0" is the value the fact had at the capture, although the test never set it: the image
      // also holds the facts a new machine starts with.
      EXPECT_EQ(standin::fact("prompt", "shown"), "0") << later;
   }
   // A copy of an image must serve as well as the image itself, here after the whole key has been
   // deleted.
   standin::MachineImage copy = image;
   standin::regDeleteKey(HKEY_CURRENT_USER, kTestKey);
   standin::restoreMachine(copy);
   EXPECT_EQ(standin::regGetString(HKEY_CURRENT_USER, kTestKey, "Text"), "captured");
}

TEST_P(EitherMachine, AMachineIsItsImageUntilAnythingOfItChanges)
{
   standin::regSetString(HKEY_CURRENT_USER, kTestKey, "Text", "captured");
   ASSERT_EQ(saveLink(kLink, kSharesRoot), S_OK);
   standin::MachineImage image = standin::captureMachine();
   uint64_t fingerprint = standin::machineFingerprint();
   EXPECT_TRUE(standin::machineIs(image));

   // The function pointer takes only lambdas without captures, so the changes reach kTestKey,
   // kLink and kSharesRoot as constants and not as locals of the test.
   struct Change {
      const char *what;
      void (*make)();
   };
   // Each row changes one aspect of the state, so a failure names what the comparison misses. A
   // new kind of state in the machine needs a row here.
   const Change changes[] = {
      {"a value", [] { standin::regSetString(HKEY_CURRENT_USER, kTestKey, "Text", "other"); }},
      {"a value's type",
       [] { standin::regSetString(HKEY_CURRENT_USER, kTestKey, "Text", "captured", REG_EXPAND_SZ); }},
      {"a value's name in another case",
       [] {
          // Registry names compare without case, so the value is deleted first; "TEXT" then makes
          // a new value instead of finding the one stored as "Text".
          standin::regDeleteValue(HKEY_CURRENT_USER, kTestKey, "Text");
          standin::regSetString(HKEY_CURRENT_USER, kTestKey, "TEXT", "captured");
       }},
      {"an empty key more", [] { standin::regSetString(HKEY_CURRENT_USER, "Software\\New", "", "");
                                 // Setting the unnamed value creates the key and deleting it
                                 // leaves the key empty, so the key alone is the difference.
                                 standin::regDeleteValue(HKEY_CURRENT_USER, "Software\\New", ""); }},
      {"a fact", [] { standin::setFact("prompt", "shown", "1"); }},
      {"a file", [] { standin::driveWriteFile(kLink, "other bytes"); }},
      {"a file's attribute", [] { standin::driveSetReadOnly(kLink, true); }},
      {"a folder more", [] { standin::driveMakeFolders("C:\\Users\\user\\New"); }},
      {"a live connection", [] { connect("Y:", kSharesRoot, 0); }},
   };
   // Restoring at the end of each round gives the next change the captured state to start from,
   // and shows that both the comparison and the fingerprint return to a match.
   for (const Change &change : changes) {
      change.make();
      EXPECT_FALSE(standin::machineIs(image)) << change.what;
      EXPECT_NE(standin::machineFingerprint(), fingerprint) << change.what;
      standin::restoreMachine(image);
      EXPECT_TRUE(standin::machineIs(image)) << "restored after " << change.what;
      EXPECT_EQ(standin::machineFingerprint(), fingerprint) << "restored after " << change.what;
   }
   // Going from "0" to "1" and back must match again: the comparison and the fingerprint depend on
   // the contents, not on how many writes there were.
   standin::setFact("prompt", "shown", "1");
   standin::setFact("prompt", "shown", "0");
   EXPECT_TRUE(standin::machineIs(image)) << "a fact set back to what it was";
   EXPECT_EQ(standin::machineFingerprint(), fingerprint) << "a fact set back to what it was";
   EXPECT_FALSE(standin::machineIs(standin::MachineImage()));
}

TEST_P(EitherMachine, AnEmptyImageChangesNothing)
{
   standin::regSetString(HKEY_CURRENT_USER, kTestKey, "Text", "kept");
   // An empty image also stands for "nothing was kept", as the test of the n-th writing call shows
   // below, so restoring one must not wipe the machine.
   standin::restoreMachine(standin::MachineImage());
   EXPECT_EQ(standin::regGetString(HKEY_CURRENT_USER, kTestKey, "Text"), "kept");
}

/* A process that dies before its n-th writing call leaves what the calls
 * before it wrote, and nothing of what came after. */
TEST_P(EitherMachine, TheMachineIsKeptAsItWasBeforeTheNthWritingCall)
{
   // Writes through the Win32 calls, as a program under test would, because the test is about
   // counting such calls.
   auto set = [](const char *name, const char *text) {
      HKEY key = nullptr;
      ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\Tessel Test", 0, nullptr, 0,
                                KEY_ALL_ACCESS, nullptr, &key, nullptr),
                ERROR_SUCCESS);
      // Widens character by character, which is right for ASCII text only.
      std::u16string name16(name, name + std::char_traits<char>::length(name));
      std::u16string text16(text, text + std::char_traits<char>::length(text));
      // The size is in bytes and includes the terminating NUL: "one" gives (3 + 1) * 2 = 8.
      EXPECT_EQ(RegSetValueExW(key, reinterpret_cast<const WCHAR *>(name16.c_str()), 0, REG_SZ,
                               reinterpret_cast<const BYTE *>(text16.c_str()),
                               DWORD((text16.size() + 1) * 2)),
                ERROR_SUCCESS);
      RegCloseKey(key);
   };
   struct Row {
      // Counted from 1. With 2, the machine is kept after the first write and before the second,
      // so "First" is there and "Second" is not. nullopt in the other columns means the value must
      // be missing.
      int keepAt;
      std::optional<std::string> first, second;
   };
   const Row rows[] = {
      {1, std::nullopt, std::nullopt},
      {2, "one", std::nullopt},
      {3, "one", "two"},
   };
   for (const Row &row : rows) {
      // The row before ends with its kept machine restored, so its values are removed first. The
      // count is then reset, so that this row's three writes are numbered 1 to 3.
      standin::regDeleteKey(HKEY_CURRENT_USER, kTestKey);
      standin::resetCalls();
      standin::keepMachineAtWrite(row.keepAt);
      set("First", "one");
      set("Second", "two");
      set("Third", "three");
      // Each set makes a create call and a value call but counts as one write. All three are
      // counted, so keeping the machine does not stop the calls that come after.
      EXPECT_EQ(standin::writingCalls(), 3);
      standin::MachineImage kept = standin::machineAtWrite();
      ASSERT_FALSE(kept.empty()) << row.keepAt;
      // The live machine holds all three values by now; only restoring the kept image shows the
      // state before the n-th write.
      standin::restoreMachine(kept);
      EXPECT_EQ(standin::regGetString(HKEY_CURRENT_USER, kTestKey, "First"), row.first) << row.keepAt;
      EXPECT_EQ(standin::regGetString(HKEY_CURRENT_USER, kTestKey, "Second"), row.second)
         << row.keepAt;
      EXPECT_EQ(standin::regGetString(HKEY_CURRENT_USER, kTestKey, "Third"), std::nullopt)
         << row.keepAt;
   }
   standin::resetCalls();
   // Only one write follows, so the fourth never comes and no image is kept.
   standin::keepMachineAtWrite(4);
   set("First", "one");
   EXPECT_TRUE(standin::machineAtWrite().empty()) << "fewer calls wrote";
   standin::resetCalls();
   EXPECT_EQ(standin::writingCalls(), 0);
}

/* ---- Reloading --------------------------------------------------------------- */

TEST_P(EitherMachine, AReloadedMachineHoldsEveryValueAndFactAsWritten)
{
   // The data is given as stored: text is little-endian UTF-16 with its NUL, so 0x03, 0x26 is
   // U+2603, and the number reads 0x12345678. "List" ends in a second NUL character, "Empty" has
   // no bytes at all, and the row with the empty name is the key's default value.
   const std::vector<std::pair<std::string, RawValue>> values = {
      {"Text", {REG_SZ, {'G', 0, 0xFC, 0, 0x03, 0x26, 0, 0}}},   /* "Gü☃" */
      {"Expand", {REG_EXPAND_SZ, {'%', 0, 'X', 0, '%', 0, 0, 0}}},
      {"Number", {REG_DWORD, {0x78, 0x56, 0x34, 0x12}}},
      {"Bytes", {REG_BINARY, {0, 1, 0, 0xFF}}},
      {"Empty", {REG_BINARY, {}}},
      {"List", {REG_MULTI_SZ, {'a', 0, 0, 0, 'b', 0, 0, 0, 0, 0}}},
      {"", {REG_SZ, {'d', 0, 0, 0}}},
   };
   for (const auto &value : values) {
      standin::regSetRaw(HKEY_CURRENT_USER, kTestKey, value.first, value.second.type,
                         value.second.data);
   }
   // Leaves a key without values below another one, which a store that wrote only values would
   // lose on reloading.
   standin::regSetString(HKEY_CURRENT_USER, "Software\\Tessel Test\\Empty Key\\Below", "x", "y");
   standin::regDeleteValue(HKEY_CURRENT_USER, "Software\\Tessel Test\\Empty Key\\Below", "x");
   // Facts with characters that a text file may treat specially: backslashes, a semicolon and, in
   // the next one, a line break.
   standin::setFact("network", "reachable", "\\\\tessel-host\\Shared Folders;\\\\other\\Share");
   standin::setFact("prompt", "text", "two\nlines");

   standin::MachineError error;
   ASSERT_TRUE(standin::reloadMachine(&error)) << reasonOf(error);

   for (const auto &value : values) {
      EXPECT_EQ(rawValue(kTestKey, value.first), value.second) << "value \"" << value.first << "\"";
   }
   EXPECT_TRUE(standin::regKeyExists(HKEY_CURRENT_USER, "Software\\Tessel Test\\Empty Key\\Below"));
   EXPECT_EQ(standin::fact("network", "reachable"),
             "\\\\tessel-host\\Shared Folders;\\\\other\\Share");
   EXPECT_EQ(standin::fact("prompt", "text"), "two\\nlines") << "kept with the key file's escape";
   EXPECT_EQ(standin::machineInMemory(), GetParam() == Kind::memory);
}

TEST_P(EitherMachine, AReloadedMachineBeginsANewRun)
{
   // The two connections differ in their flag: Y: is made for this run only, while
   // CONNECT_UPDATE_PROFILE has Z: remembered.
   ASSERT_EQ(connect("Y:", kSharesRoot, 0), DWORD(NO_ERROR));
   ASSERT_EQ(connect("Z:", std::string(kSharesRoot) + "\\Media", CONNECT_UPDATE_PROFILE),
             DWORD(NO_ERROR));
   // Denies redirection for the folder asked for below as FOLDERID_Downloads. The denial belongs
   // to the run, so after the reload that folder must allow everything again.
   standin::denyRedirection("{374DE290-123F-4565-9164-39C4925E467B}");

   standin::MachineError error;
   ASSERT_TRUE(standin::reloadMachine(&error)) << reasonOf(error);

   EXPECT_EQ(liveRemote("Y:"), "(none: " + std::to_string(ERROR_NOT_CONNECTED) + ")")
      << "a connection that was not remembered ends with its process";
   EXPECT_EQ(liveRemote("Z:"), std::string(kSharesRoot) + "\\Media")
      << "a remembered connection is restored at logon";
   ScopedCom<IKnownFolderManager> manager;
   ASSERT_EQ(CoCreateInstance(CLSID_KnownFolderManager, NULL, CLSCTX_ALL, IID_IKnownFolderManager,
                              manager.putVoid()),
             S_OK);
   ScopedCom<IKnownFolder> downloads;
   ASSERT_EQ(manager->GetFolder(FOLDERID_Downloads, downloads.put()), S_OK);
   // Starts at 0 so that a call which succeeds without writing a result fails the next check.
   KF_REDIRECTION_CAPABILITIES capabilities = 0;
   EXPECT_EQ(downloads->GetRedirectionCapabilities(&capabilities), S_OK);
   EXPECT_EQ(capabilities, DWORD(KF_REDIRECTION_CAPABILITIES_ALLOW_ALL));
}

// Runs each EitherMachine test twice, once for each kind, with kindName giving the ending of the
// test's name.
INSTANTIATE_TEST_SUITE_P(Machines, EitherMachine,
                         ::testing::Values(Kind::directory, Kind::memory), kindName);

/* ---- What only the machine in memory does ------------------------------------ */

class MemoryMachine : public MachineTest {
protected:
   void SetUp() override
   {
      MachineTest::SetUp();
      /* Work from an empty directory, so that a file written relative to it shows. */
      gchar *tmp = g_dir_make_tmp("tessel-cwd-XXXXXX", nullptr);
      ASSERT_NE(tmp, nullptr);
      cwd = tmp;
      g_free(tmp);
      // Remembered before chdir, since TearDown has to bring the process back for the tests that
      // follow.
      gchar *current = g_get_current_dir();
      previousCwd = current;
      g_free(current);
      ASSERT_EQ(chdir(cwd.c_str()), 0);
      // Taken before the memory machine is loaded, so that anything the loading itself wrote into
      // the old machine's directory would show too.
      before = treeOf(dir);
      standin::MachineError error;
      ASSERT_TRUE(standin::loadMemoryMachine(&error)) << reasonOf(error);
   }

   void TearDown() override
   {
      // The process leaves the directory before it is removed. An EXPECT is used so that the rest
      // of the cleanup runs even if this fails. g_rmdir removes only an empty directory.
      EXPECT_EQ(chdir(previousCwd.c_str()), 0);
      g_rmdir(cwd.c_str());
      MachineTest::TearDown();
   }

   std::string cwd;
   std::string previousCwd;
   std::map<std::string, std::string> before;   /* the directory machine's files */
};

TEST_F(MemoryMachine, IsTheDefaultMachineWithoutADirectory)
{
   EXPECT_TRUE(standin::machineInMemory());
   EXPECT_EQ(standin::machineDir(), "");
   EXPECT_EQ(standin::hostPath("C:\\Users\\user\\Desktop"), "") << "no Linux path stands behind it";
   EXPECT_EQ(standin::fact("machine", "windows"), "10.0");
   EXPECT_EQ(standin::fact("shares", "default-root"), kSharesRoot);
   // The calls pass no CSIDL_FLAG_CREATE, and without it a missing folder is an error, so S_OK
   // means the folder was there from the start.
   for (int csidl : {CSIDL_DESKTOPDIRECTORY, CSIDL_PERSONAL, CSIDL_MYMUSIC, CSIDL_MYPICTURES,
                     CSIDL_MYVIDEO, CSIDL_COMMON_DESKTOPDIRECTORY}) {
      WCHAR path[MAX_PATH];
      EXPECT_EQ(SHGetFolderPathW(NULL, csidl, NULL, SHGFP_TYPE_CURRENT, path), S_OK)
         << "the folder is there: " << csidl;
   }
   EXPECT_TRUE(standin::driveFolderExists("C:\\Users\\user\\Downloads"));
   EXPECT_EQ(standin::regGetString(HKEY_CURRENT_USER, kUserShellFolders, "Personal"),
             "%USERPROFILE%\\Documents");
}

TEST_F(MemoryMachine, LeavesNothingOnDisk)
{
   standin::regSetString(HKEY_CURRENT_USER, kTestKey, "Text", "in memory");
   ASSERT_EQ(saveLink(kLink, kSharesRoot), S_OK);
   ASSERT_TRUE(CreateDirectoryW(W("C:\\Users\\user\\Work").c_str(), nullptr));
   // Only "Work" was made above; driveWriteFile makes the missing "Notes" itself, unlike saving a
   // link, which fails in a missing folder.
   ASSERT_TRUE(standin::driveWriteFile("C:\\Users\\user\\Work\\Notes\\a.txt", "text"));
   standin::setFact("prompt", "answer", "ok");
   standin::MachineError error;
   // Reloading, capturing, restoring and saving are the calls that would touch a directory if
   // there were one, so they all run before the disk is checked.
   ASSERT_TRUE(standin::reloadMachine(&error)) << reasonOf(error);
   standin::restoreMachine(standin::captureMachine());
   // Saving must fail with a message instead of choosing a place of its own.
   EXPECT_FALSE(standin::saveMachine(&error));
   EXPECT_EQ(error.message, "the machine is held in memory: it has no directory");

   // The contents are checked as well, since a machine that had lost its state in the reload would
   // also leave nothing on disk.
   EXPECT_EQ(linkTarget(kLink), kSharesRoot);
   EXPECT_EQ(standin::driveReadFile("C:\\Users\\user\\Work\\Notes\\a.txt"), "text");
   EXPECT_EQ(standin::regGetString(HKEY_CURRENT_USER, kTestKey, "Text"), "in memory");
   EXPECT_TRUE(treeOf(cwd).empty()) << "nothing written beside the process";
   EXPECT_EQ(treeOf(dir), before) << "the machine loaded before is untouched";
}

TEST_F(MemoryMachine, ADirectoryMachineLoadedAfterItIsKeptOnDiskAgain)
{
   ASSERT_EQ(saveLink(kLink, kSharesRoot), S_OK);
   standin::MachineError error;
   // Loads the machine the base fixture made in dir, which the memory machine had replaced.
   ASSERT_TRUE(standin::loadMachine(dir, &error)) << reasonOf(error);
   EXPECT_FALSE(standin::machineInMemory());
   EXPECT_EQ(standin::machineDir(), dir);
   EXPECT_FALSE(standin::driveExists(kLink)) << "the memory machine's link stays with it";
   // The same save as at the start now ends up as a real file: drive C: lies in drive_c below the
   // machine's directory.
   ASSERT_EQ(saveLink(kLink, kSharesRoot), S_OK);
   EXPECT_TRUE(g_file_test((dir + "/drive_c/Users/Public/Desktop/Shares.lnk").c_str(),
                           G_FILE_TEST_IS_REGULAR));
}

}  // namespace
