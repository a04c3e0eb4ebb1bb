/*
 * The support library's calls that read or change the machine: logging into
 * the host's sink, the registry, shell folders, the OS code and the
 * hypervisor check, message lookup and RPC replies.
 */
#include "machineFixture.h"
#include "takeText.h"

#include "otHost/supportLib.h"
#include "otHost/pluginApi.h"

#include "win32StandIn/standIn.h"

#include <glib.h>
#include <glib/gstdio.h>

#include <stdlib.h>

#include <optional>
#include <string>

namespace {

const char kTestKey[] = "Software\\Ostrel, Inc.\\Support Test";

using SupportLog = MachineTest;

TEST_F(SupportLog, DebugFormatsUtf16ArgumentsIntoOneLine)
{
   // %S takes UTF-16 text while the sink holds UTF-8. The newline that ends the format does not
   // appear in the expected line, nor does it start an empty second one.
   Debug("%s: Failed to open registry key %S, err = %d\n", "GetSharesMRURootPathW",
         TU_W("Software\\Ostrel, Inc.\\Ostrel Tools\\Tessel Usability\\MRU RootShare"), 2);
   Log("%s: Failed to map drive '%c': %d\n", "MapDrive_MapDrive", (char)'Z', 85);
   // Without a final newline the message still makes a complete line. U+00FA, one UTF-16 unit
   // here, must come out as the two UTF-8 bytes C3 BA.
   Debug("no newline, %S", TU_W("M\u00FAsica"));
   EXPECT_EQ(logLines(), (std::vector<std::string>{
                            "GetSharesMRURootPathW: Failed to open registry key Software\\Ostrel, "
                            "Inc.\\Ostrel Tools\\Tessel Usability\\MRU RootShare, err = 2",
                            "MapDrive_MapDrive: Failed to map drive 'Z': 85",
                            "no newline, M\xC3\xBAsica",
                         }));
}

/* A log line is never lost to one bad argument. */
TEST_F(SupportLog, DebugShowsAnUnconvertibleArgumentInsteadOfDroppingTheLine)
{
   // 0xD800 is the first half of a surrogate pair and the terminator follows at once, so the text
   // has no UTF-8 form.
   const WCHAR loneSurrogate[] = {0xD800, 0};
   Debug("%s: %S\n", "Caller", loneSurrogate);
   EXPECT_EQ(logLines(), (std::vector<std::string>{"Caller: (invalid UTF-16)"}));
}

// A death test compares its pattern with the child's standard error, so the panic message has to
// be sent there, whatever handler the program had before.
void WriteToStderr(const gchar *, GLogLevelFlags, const gchar *message, gpointer)
{
   fputs(message, stderr);
}

TEST(SupportPanic, LogsTheLineThenEndsTheProcess)
{
   // The threadsafe style runs the test program afresh for the child instead of continuing from a
   // bare fork, which matters once the parent has threads.
   GTEST_FLAG_SET(death_test_style, "threadsafe");
   // The statement runs in the child process, so the handler it installs does not reach the tests
   // that follow. The pattern may match part of the output; its last blank is the one before the
   // newline in the format.
   EXPECT_DEATH(
      {
         g_log_set_default_handler(WriteToStderr, NULL);
         Panic("MEM_ALLOC %s:%d \n", "mapLinkRootShare.cpp", 77);
      },
      "MEM_ALLOC mapLinkRootShare\\.cpp:77 ");
}

TEST(SupportHeap, SafeAllocationsAreUsableAndZeroFilledWhereAsked)
{
   int *zeroed = static_cast<int *>(UtilSafeCalloc0(4, sizeof(int)));
   ASSERT_NE(zeroed, nullptr);
   // The OR is zero only when all four elements are, so one comparison covers the whole block.
   EXPECT_EQ(zeroed[0] | zeroed[1] | zeroed[2] | zeroed[3], 0);
   free(zeroed);
   // The C standard lets malloc(0) answer NULL. The helper must not pass that on, or a caller
   // would take an empty allocation for a failed one.
   void *empty = UtilSafeMalloc0(0);
   EXPECT_NE(empty, nullptr);
   free(empty);
   EXPECT_EQ(Take(UtilSafeStrdup0("copy")), "copy");
   // NULL is a valid input that gives NULL back; it is not treated as a failed allocation.
   EXPECT_EQ(UtilSafeStrdup0(NULL), nullptr);
}

/* ---- Registry ------------------------------------------------------------ */

using SupportRegistry = MachineTest;

TEST_F(SupportRegistry, MissingKeysAndValuesAnswerWindowsCodes)
{
   // These writes also create the key, so the lookups of "missing" below fail at the value, while
   // those under "No Such Key" fail at the key. Both must give the same code.
   standin::regSetDword(HKEY_CURRENT_USER, kTestKey, "number", 7);
   standin::regSetString(HKEY_CURRENT_USER, kTestKey, "text", "seven");
   // A pointer that is not null to begin with, so the null check after the first read proves that
   // the failing call cleared it.
   char *text = reinterpret_cast<char *>(1);
   DWORD value = 99;
   EXPECT_EQ(WinReg_GetSZ(HKEY_CURRENT_USER, "Software\\No Such Key", "x", &text),
             ERROR_FILE_NOT_FOUND);
   EXPECT_EQ(text, nullptr);
   EXPECT_EQ(WinReg_GetSZ(HKEY_CURRENT_USER, kTestKey, "missing", &text), ERROR_FILE_NOT_FOUND);
   EXPECT_EQ(WinReg_GetSZEx(HKEY_CURRENT_USER, kTestKey, "missing", 0, &text, NULL),
             ERROR_FILE_NOT_FOUND);
   EXPECT_EQ(WinReg_GetDWORD(HKEY_CURRENT_USER, kTestKey, "missing", &value),
             ERROR_FILE_NOT_FOUND);
   // Deleting what is not there is reported, not taken as success, so a caller that does not mind
   // has to accept ERROR_FILE_NOT_FOUND itself.
   EXPECT_EQ(WinReg_DeleteValue(HKEY_CURRENT_USER, kTestKey, "missing"), ERROR_FILE_NOT_FOUND);
   EXPECT_EQ(WinReg_DeleteValue(HKEY_CURRENT_USER, "Software\\No Such Key", "x"),
             ERROR_FILE_NOT_FOUND);
   /* The wrong type is not read as something else. */
   EXPECT_EQ(WinReg_GetSZ(HKEY_CURRENT_USER, kTestKey, "number", &text), ERROR_INVALID_DATA);
   EXPECT_EQ(text, nullptr);
   EXPECT_EQ(WinReg_GetDWORD(HKEY_CURRENT_USER, kTestKey, "text", &value), ERROR_INVALID_DATA);
   // Unlike the text reads, which null their output, a failed DWORD read leaves it alone: 99
   // survives both the missing value and the value of the wrong type.
   EXPECT_EQ(value, 99u);
}

TEST_F(SupportRegistry, GetSZExpandsButGetSZExGivesTheStoredText)
{
   standin::regSetString(HKEY_CURRENT_USER, kTestKey, "My Music", "%USERPROFILE%\\Music",
                         REG_EXPAND_SZ);
   char *text = NULL;
   ASSERT_EQ(WinReg_GetSZ(HKEY_CURRENT_USER, kTestKey, "My Music", &text), ERROR_SUCCESS);
   EXPECT_EQ(Take(text), standin::userProfile() + "\\Music");

   // Starts as a type the value does not have, so the comparison below holds only if the call
   // reported the stored one.
   DWORD type = REG_NONE;
   ASSERT_EQ(WinReg_GetSZEx(HKEY_CURRENT_USER, kTestKey, "My Music", 0, &text, &type),
             ERROR_SUCCESS);
   EXPECT_EQ(Take(text), "%USERPROFILE%\\Music");
   EXPECT_EQ(type, (DWORD)REG_EXPAND_SZ);
}

TEST_F(SupportRegistry, SetSZExCreatesTheKeyAndWritesTheType)
{
   const char *subkey = "Software\\Ostrel, Inc.\\Support Test\\New\\Deeper";
   // Makes sure the write below has a key to create; with the key already there the test would
   // prove nothing about that.
   ASSERT_FALSE(standin::regKeyExists(HKEY_CURRENT_USER, subkey));
   ASSERT_EQ(WinReg_SetSZEx(HKEY_CURRENT_USER, subkey, "Personal", "%USERPROFILE%\\Docs",
                            REG_EXPAND_SZ),
             ERROR_SUCCESS);
   DWORD type = REG_NONE;
   EXPECT_EQ(standin::regGetString(HKEY_CURRENT_USER, subkey, "Personal", &type),
             std::optional<std::string>("%USERPROFILE%\\Docs"));
   EXPECT_EQ(type, (DWORD)REG_EXPAND_SZ);

   /* UTF-16 with its terminator: (characters + 1) * 2 bytes. */
   ASSERT_EQ(WinReg_SetSZEx(HKEY_CURRENT_USER, subkey, "", "M\xC3\xBAsica", REG_SZ),
             ERROR_SUCCESS);
   std::vector<uint8_t> raw;
   ASSERT_TRUE(standin::regGetRaw(HKEY_CURRENT_USER, subkey, "", &type, &raw));
   EXPECT_EQ(type, (DWORD)REG_SZ);
   // Six characters and a terminator make (6 + 1) * 2 = 14 bytes. The UTF-8 input has seven bytes,
   // so a size taken from its length would be 16 and store two bytes too many.
   EXPECT_EQ(raw, (std::vector<uint8_t>{'M', 0, 0xFA, 0, 's', 0, 'i', 0, 'c', 0, 'a', 0, 0, 0}));

   char *text = NULL;
   ASSERT_EQ(WinReg_GetSZ(HKEY_CURRENT_USER, subkey, "", &text), ERROR_SUCCESS);
   EXPECT_EQ(Take(text), "M\xC3\xBAsica");
}

TEST_F(SupportRegistry, StringsStoredWithoutTerminatorStillRead)
{
   // The registry keeps the bytes it is given and does not add a terminator, so a reader has to
   // supply its own. Here four bytes hold just "ab".
   standin::regSetRaw(HKEY_CURRENT_USER, kTestKey, "bare", REG_SZ, {'a', 0, 'b', 0});
   // Three bytes: the "b" lacks its high byte. The expected "ab" means the half character is
   // completed with a zero, neither dropped nor refused.
   standin::regSetRaw(HKEY_CURRENT_USER, kTestKey, "odd", REG_SZ, {'a', 0, 'b'});
   char *text = NULL;
   ASSERT_EQ(WinReg_GetSZ(HKEY_CURRENT_USER, kTestKey, "bare", &text), ERROR_SUCCESS);
   EXPECT_EQ(Take(text), "ab");
   ASSERT_EQ(WinReg_GetSZ(HKEY_CURRENT_USER, kTestKey, "odd", &text), ERROR_SUCCESS);
   EXPECT_EQ(Take(text), "ab");
}

TEST_F(SupportRegistry, DwordsRoundTripAndDeleteRemovesTheValue)
{
   ASSERT_EQ(WinReg_SetDWORD(HKEY_CURRENT_USER, kTestKey, "mappedDriveLetter", 'Z'),
             ERROR_SUCCESS);
   EXPECT_EQ(standin::regGetDword(HKEY_CURRENT_USER, kTestKey, "mappedDriveLetter"),
             std::optional<DWORD>('Z'));
   DWORD value = 0;
   ASSERT_EQ(WinReg_GetDWORD(HKEY_CURRENT_USER, kTestKey, "mappedDriveLetter", &value),
             ERROR_SUCCESS);
   EXPECT_EQ(value, (DWORD)'Z');

   ASSERT_EQ(WinReg_DeleteValue(HKEY_CURRENT_USER, kTestKey, "mappedDriveLetter"), ERROR_SUCCESS);
   EXPECT_EQ(standin::regGetDword(HKEY_CURRENT_USER, kTestKey, "mappedDriveLetter"),
             std::nullopt);

   // A DWORD is exactly four bytes. Two are too few, and five are refused as well, although the
   // first four would read as 1.
   standin::regSetRaw(HKEY_CURRENT_USER, kTestKey, "short", REG_DWORD, {1, 0});
   standin::regSetRaw(HKEY_CURRENT_USER, kTestKey, "long", REG_DWORD, {1, 0, 0, 0, 0});
   EXPECT_EQ(WinReg_GetDWORD(HKEY_CURRENT_USER, kTestKey, "short", &value), ERROR_INVALID_DATA);
   EXPECT_EQ(WinReg_GetDWORD(HKEY_CURRENT_USER, kTestKey, "long", &value), ERROR_INVALID_DATA);
}

/* The code of the step that failed comes back, and the key is still closed
 * (the fixture checks that no key is left open). */
TEST_F(SupportRegistry, FailuresOfTheWindowsCallsComeBackAsTheirCodes)
{
   standin::regSetString(HKEY_CURRENT_USER, kTestKey, "text", "x");
   struct Case {
      const char *api;
      long code;
   };
   // The open fails before there is a key to close; the query fails with the key open, so that
   // path has to close it before returning.
   const Case cases[] = {
      {"RegOpenKeyExW", ERROR_ACCESS_DENIED},
      {"RegQueryValueExW", ERROR_CANTREAD},
   };
   for (const Case &c : cases) {
      // Each round starts from a clean record of calls. The second needs its open to succeed, or
      // the failure set for the query would not be reached.
      standin::resetCalls();
      standin::failCall(c.api, 1, c.code);
      char *text = NULL;
      EXPECT_EQ(WinReg_GetSZ(HKEY_CURRENT_USER, kTestKey, "text", &text), c.code) << c.api;
      EXPECT_EQ(text, nullptr) << c.api;
   }
   standin::resetCalls();
   // Here the key is already open for writing when the step fails, whereas in the next case the
   // key itself cannot be created.
   standin::failCall("RegSetValueExW", 1, ERROR_ACCESS_DENIED);
   EXPECT_EQ(WinReg_SetDWORD(HKEY_CURRENT_USER, kTestKey, "n", 1), ERROR_ACCESS_DENIED);
   standin::resetCalls();
   standin::failCall("RegCreateKeyExW", 1, ERROR_ACCESS_DENIED);
   EXPECT_EQ(WinReg_SetSZEx(HKEY_CURRENT_USER, kTestKey, "n", "v", REG_SZ), ERROR_ACCESS_DENIED);
}

/* ---- Shell ---------------------------------------------------------------- */

using SupportShell = MachineTest;

TEST_F(SupportShell, SetFolderPathIsSeenByGetFolderPathAndTheUsersSettings)
{
   const char *share = "\\\\tessel-host\\Shared Folders\\Documents";
   ASSERT_EQ(Win32U_SHSetFolderPath(CSIDL_PERSONAL, NULL, 0, share), S_OK);
   char *path = NULL;
   // CSIDL_FLAG_DONT_VERIFY asks for the path without a check that the folder exists, so the share
   // need not be reachable.
   ASSERT_EQ(Win32U_SHGetFolderPath(NULL, CSIDL_PERSONAL | CSIDL_FLAG_DONT_VERIFY, NULL, 0, &path),
             S_OK);
   EXPECT_EQ(Take(path), share);
   // The move must also land in the user's own settings, as the literal share path under the value
   // "Personal".
   EXPECT_EQ(standin::regGetString(
                HKEY_CURRENT_USER,
                "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders",
                "Personal"),
             std::optional<std::string>(share));
}

/* Where shell32 has no SHSetFolderPathW by name and the release documents no
 * ordinal for it (Vista and later), the known-folder manager moves the
 * folder, and asks first whether the system allows it, as the plug-in does
 * for the folders it moves that way itself. */
struct SetFolderRoute {
   const char *label;
   const char *windows;
   const char *exported; /* machine set-folder-path */
   bool denied;          /* the system does not allow Documents to be redirected */
   HRESULT result;
   // Tells which route must be tried, even when the move is then denied.
   bool byKnownFolder;
   std::vector<std::string> log;
};

// The second and third rows differ only in the release: the ordinal is used on 5.1 but not on 6.0.
// The denied rows show that the routes fail differently: the shell call's E_ACCESSDENIED comes
// back with nothing logged, the known-folder route answers E_INVALIDARG and logs a line.
const SetFolderRoute kSetFolderRoutes[] = {
   {"by name", "10.0", "by-name", false, S_OK, false, {}},
   {"by ordinal on XP", "5.1", "by-ordinal", false, S_OK, false, {}},
   {"known folder on Vista", "6.0", "by-ordinal", false, S_OK, true, {}},
   {"known folder on 10", "10.0", "by-ordinal", false, S_OK, true, {}},
   {"denied by name", "10.0", "by-name", true, E_ACCESSDENIED, false, {}},
   {"denied by known folder", "10.0", "by-ordinal", true, E_INVALIDARG, true,
    {"Win32U_SHSetFolderPath: Redirection denied/not allowed"}},
};

TEST_F(SupportShell, SetFolderPathWithoutTheShellCallAsksTheKnownFolderFirst)
{
   const char *share = "\\\\tessel-host\\Shared Folders\\Documents";
   const char *userFolders = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";
   for (const SetFolderRoute &c : kSetFolderRoutes) {
      SCOPED_TRACE(c.label);
      // The rows share one machine, and a row that succeeds leaves the share here. Without this
      // reset a later denied row would find the folder already moved.
      standin::regSetString(HKEY_CURRENT_USER, userFolders, "Personal",
                            "%USERPROFILE%\\Documents", REG_EXPAND_SZ);
      standin::setFact("machine", "windows", c.windows);
      standin::setFact("machine", "set-folder-path", c.exported);
      // The loop has no step that takes a denial back, so keep the denied rows at the end of the
      // table.
      if (c.denied) {
         standin::denyRedirection("5");
      }
      // Comes after the set-up, so that the checks on calls and log lines below see just what this
      // row's move did.
      standin::resetCalls();
      clearLog();

      EXPECT_EQ(Win32U_SHSetFolderPath(CSIDL_PERSONAL, NULL, 0, share), c.result);
      bool moved = c.result == S_OK;
      EXPECT_EQ(standin::regGetString(HKEY_CURRENT_USER, userFolders, "Personal"),
                std::optional<std::string>(moved ? share : "%USERPROFILE%\\Documents"));
      // The two routes exclude each other: a row expects either the shell call or the capability
      // question, not both.
      EXPECT_EQ(Called("SHSetFolderPathW"), !c.byKnownFolder);
      EXPECT_EQ(Called("IKnownFolder::GetRedirectionCapabilities"), c.byKnownFolder);
      // In the last row the capabilities are asked for but SetPath must not follow, since the
      // answer was no.
      EXPECT_EQ(Called("IKnownFolder::SetPath"), c.byKnownFolder && !c.denied)
         << "a folder the system keeps in place is not set";
      EXPECT_EQ(logLines(), c.log);
   }
}

TEST_F(SupportShell, SetFolderPathStopsWhenTheCapabilitiesCannotBeRead)
{
   // The release is left as the fixture has it. It must be one that takes the known-folder route,
   // or the failing call below is not reached.
   standin::setFact("machine", "set-folder-path", "by-ordinal");
   standin::failCall("IKnownFolder::GetRedirectionCapabilities", 1, E_FAIL);
   // A question that fails differs from an answer of no: its own code comes back unchanged instead
   // of E_INVALIDARG. The log shows E_FAIL in hexadecimal, 0x80004005.
   EXPECT_EQ(Win32U_SHSetFolderPath(CSIDL_PERSONAL, NULL, 0, "\\\\tessel-host\\Shared Folders"),
             E_FAIL);
   EXPECT_FALSE(Called("IKnownFolder::SetPath"));
   EXPECT_EQ(logLines(), (std::vector<std::string>{
                            "Win32U_SHSetFolderPath: Failed get redirection capabilities, "
                            "hr = 0x80004005"}));
}

TEST_F(SupportShell, GetFolderPathFailureLeavesNoPath)
{
   standin::failCall("SHGetFolderPathW", 1, E_ACCESSDENIED);
   // Not null at first, so the check below proves that the failing call cleared it.
   char *path = reinterpret_cast<char *>(1);
   EXPECT_EQ(Win32U_SHGetFolderPath(NULL, CSIDL_PERSONAL, NULL, 0, &path), E_ACCESSDENIED);
   EXPECT_EQ(path, nullptr);
}

TEST_F(SupportShell, PathUnExpandEnvStringsPutsTheProfileBack)
{
   EXPECT_EQ(Take(Win32U_PathUnExpandEnvStrings((standin::userProfile() + "\\Music").c_str())),
             "%USERPROFILE%\\Music");
   // No variable fits the start of a share path. The helper then answers NULL, not a copy of its
   // input, so the caller has to keep the path it had.
   EXPECT_EQ(Take(Win32U_PathUnExpandEnvStrings("\\\\tessel-host\\Shared Folders\\Music")),
             std::nullopt);
}

/* ---- Host information ----------------------------------------------------- */

using SupportHostinfo = MachineTest;

TEST_F(SupportHostinfo, OsTypeFollowsTheRunningRelease)
{
   struct Case {
      const char *release;
      int code;
   };
   // Major and minor number both count: 5.1 and 5.2 differ only in the minor one, as do 6.0 to
   // 6.3. A release outside the list, or one that is no number, gives the unknown code and not the
   // nearest match.
   const Case cases[] = {
      {"5.1", HOSTINFO_OS_WINXP},  {"6.0", HOSTINFO_OS_VISTA}, {"6.1", HOSTINFO_OS_WIN7},
      {"6.2", HOSTINFO_OS_WIN8},   {"6.3", HOSTINFO_OS_WIN81}, {"10.0", HOSTINFO_OS_WIN10},
      {"5.0", HOSTINFO_OS_WIN2000}, {"5.2", HOSTINFO_OS_WIN2003}, {"4.0", HOSTINFO_OS_UNKNOWN},
      {"unknown", HOSTINFO_OS_UNKNOWN},
   };
   for (const Case &c : cases) {
      // The release changes within one process, so an answer remembered from an earlier call would
      // fail here.
      standin::setFact("machine", "windows", c.release);
      EXPECT_EQ(Hostinfo_GetOSType(), c.code) << c.release;
   }
}

TEST_F(SupportHostinfo, FailedVersionQueryIsUnknown)
{
   standin::failCall("GetVersionExW");
   EXPECT_EQ(Hostinfo_GetOSType(), HOSTINFO_OS_UNKNOWN);
}

TEST_F(SupportHostinfo, HypervisorCheckFollowsTheProduct)
{
   struct Case {
      const char *product;
      gboolean answered;
      int type;
   };
   const Case cases[] = {
      {"hosted", TRUE, OTCHECK_TYPE_HOSTED},
      {"other", TRUE, OTCHECK_TYPE_OTHER},
      {"none", FALSE, -1},
   };
   for (const Case &c : cases) {
      standin::setFact("machine", "product", c.product);
      uint32_t version = 0;
      // Set anew each round: for "none" the call answers FALSE and must leave -1 in place, not a
      // type from the round before.
      int type = -1;
      EXPECT_EQ(OtCheck_GetVersion(&version, &type), c.answered) << c.product;
      EXPECT_EQ(type, c.type) << c.product;
   }
}

/* ---- Messages, arrays, replies -------------------------------------------- */

class SupportMessages : public MachineTest {
protected:
   void TearDown() override
   {
      // The environment belongs to the whole process, so a path left here would lead later tests
      // to this test's catalogue.
      g_unsetenv("TESSEL_MESSAGES");
      MachineTest::TearDown();
   }

   void useCatalogue(const std::string &contents)
   {
      std::string path = dir + "/messages.ini";
      // A failed ASSERT returns from this helper only. The test goes on without a catalogue, and
      // its lookups then give the default texts.
      ASSERT_TRUE(g_file_set_contents(path.c_str(), contents.c_str(), -1, NULL));
      g_setenv("TESSEL_MESSAGES", path.c_str(), TRUE);
   }
};

TEST_F(SupportMessages, DefaultTextWithoutACatalogue)
{
   // The variable may be set in the environment the tests were started from.
   g_unsetenv("TESSEL_MESSAGES");
   // The marker and the key in parentheses are cut off and the rest is the default text. It may be
   // empty, and text without the marker comes back whole.
   EXPECT_STREQ(OTTools_GetString("tesselUsability", "@&!*@*@(redirect.logout.title)Ostrel Tools"),
                "Ostrel Tools");
   EXPECT_STREQ(OTTools_GetString("tesselUsability", "@&!*@*@(empty)"), "");
   EXPECT_STREQ(OTTools_GetString("tesselUsability", "plain text"), "plain text");
}

TEST_F(SupportMessages, CatalogueTranslatesKeysOfItsDomainOnly)
{
   // The group is the domain and the entries are the keys in parentheses. The logout title stands
   // only under the other domain, so asking for it in this one must give the default.
   useCatalogue("[tesselUsability]\n"
                "sharedfolders.name=Dossiers partag\xC3\xA9s Ostrel\n"
                "[otherDomain]\n"
                "redirect.logout.title=Other\n");
   EXPECT_STREQ(OTTools_GetString("tesselUsability",
                                  "@&!*@*@(sharedfolders.name)Ostrel Shared Folders"),
                "Dossiers partag\xC3\xA9s Ostrel");
   EXPECT_STREQ(OTTools_GetString("tesselUsability", "@&!*@*@(redirect.logout.title)Ostrel Tools"),
                "Ostrel Tools");
}

/* The caller never frees the text: it stays valid, and asking again gives
 * the same text rather than a new copy each time. */
TEST_F(SupportMessages, TextsLiveForTheProcess)
{
   const char *first = OTTools_GetString("tesselUsability", "@&!*@*@(k)Same Text");
   const char *second = OTTools_GetString("tesselUsability", "@&!*@*@(k)Same Text");
   // Compares the two addresses, not the characters; equal text in two separate copies would fail.
   EXPECT_EQ(first, second);
   EXPECT_STREQ(first, "Same Text");
}

TEST(SupportArrays, WrapArrayHoldsCopiesOfTheElements)
{
   Capability caps[] = {{CAP_NEW, NULL, 13, 1}, {CAP_NEW, NULL, 8, 1}};
   GArray *array = OTTools_WrapArray(caps, sizeof(Capability), 2);
   ASSERT_NE(array, nullptr);
   // An array that pointed at the caller's elements would now read 99. Callers may pass local
   // arrays that are gone when they return, so the elements have to be copied.
   caps[0].index = 99;
   ASSERT_EQ(array->len, 2u);
   EXPECT_EQ(g_array_get_element_size(array), sizeof(Capability));
   EXPECT_EQ(g_array_index(array, Capability, 0).index, 13u);
   EXPECT_EQ(g_array_index(array, Capability, 1).index, 8u);
   g_array_free(array, TRUE);

   // NULL with a count of zero gives a usable empty array, not NULL, so a caller can start from it
   // and append.
   GArray *empty = OTTools_WrapArray(NULL, sizeof(Capability), 0);
   ASSERT_NE(empty, nullptr);
   EXPECT_EQ(empty->len, 0u);
   g_array_free(empty, TRUE);
}

TEST(SupportRpc, SetRetValsStoresACopyAndAnswersTheFlag)
{
   // Zeroed, so the request holds no earlier result when the first reply is stored.
   RpcRequest request = {};
   std::string text = "Invalid arguments.";
   // The answer is the flag passed in, which lets an RPC handler store its reply and return in one
   // statement. FALSE here is the failure reported to the caller, not a failure to store.
   EXPECT_FALSE(RpcChannel_SetRetVals(&request, text.c_str(), FALSE));
   // Changes the caller's buffer after the call; the stored reply must keep its "I".
   text[0] = 'X';
   EXPECT_STREQ(request.result, "Invalid arguments.");
   // The length leaves out the terminator: "Invalid arguments." has 18 characters.
   EXPECT_EQ(request.resultLen, 18u);
   EXPECT_FALSE(request.success);

   EXPECT_TRUE(RpcChannel_SetRetVals(&request, "", TRUE));   /* replaces the first */
   EXPECT_STREQ(request.result, "");
   EXPECT_EQ(request.resultLen, 0u);
   EXPECT_TRUE(request.success);
   // The reply belongs to whoever holds the request and is released with free.
   free(request.result);
}

}  // namespace
