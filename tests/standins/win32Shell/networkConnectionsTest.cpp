/*
 * Network connections: remembered ones in HKCU\Network, live ones per run,
 * enumeration into the caller's buffer, and the drive letters in use.
 */
#include "machineFixture.h"
#include "shellTestSupport.h"

#include <cstring>

namespace {

// The name that remember() stores and that add() is expected to store. Its 13 units plus a
// terminator also enter the buffer sizes worked out below.
const char kProvider[] = "Tessel Shares";

// remember() writes a profile entry straight into the registry and add() goes through
// WNetAddConnection2W, while connection() reads the live side and networkValue() the stored one. A
// test can thus set up one side and check the other.
class NetworkConnections : public MachineTest {
protected:
   /* A connection remembered in the profile, as an earlier logon left it. */
   void remember(char letter, const std::string &remote)
   {
      // The letter goes into the key as given, without colon or change of case; the enumeration
      // test stores 'x' and still expects "X:" back.
      std::string key = std::string("Network\\") + letter;
      standin::regSetString(HKEY_CURRENT_USER, key, "RemotePath", remote);
      standin::regSetString(HKEY_CURRENT_USER, key, "UserName", "");
      standin::regSetString(HKEY_CURRENT_USER, key, "ProviderName", kProvider);
      // These three numbers are the ones ARememberedConnectionIsWrittenAsWindowsWritesIt expects
      // from add(), so both places have to change together.
      standin::regSetDword(HKEY_CURRENT_USER, key, "ProviderType", 0x00FE0000);
      standin::regSetDword(HKEY_CURRENT_USER, key, "ConnectionType", 1);
      standin::regSetDword(HKEY_CURRENT_USER, key, "DeferFlags", 4);
   }

   DWORD add(const char *local, const std::string &remote, DWORD flags = CONNECT_UPDATE_PROFILE,
             const char *user = nullptr)
   {
      // The structure takes pointers to non-const text, so the strings are named locals that
      // outlive the call. A null local or user is still passed on as null below, not as an empty
      // string.
      std::u16string localName = W(local != nullptr ? local : "");
      std::u16string remoteName = W(remote);
      std::u16string userName = W(user != nullptr ? user : "");
      NETRESOURCEW resource = {};
      resource.dwType = RESOURCETYPE_DISK;
      resource.lpLocalName = local != nullptr ? &localName[0] : nullptr;
      resource.lpRemoteName = &remoteName[0];
      // Every add sends a password, which gives the check of the stored value names something to
      // catch.
      return WNetAddConnection2W(&resource, W("secret").c_str(),
                                 user != nullptr ? userName.c_str() : nullptr, flags);
   }

   /* The answer of WNetGetConnectionW and the remote it wrote. */
   DWORD connection(const char *local, std::string *remote, DWORD length = MAX_PATH)
   {
      // Zeroed so that a call that writes nothing leaves an empty remote. length counts units and
      // must not exceed MAX_PATH, the size of this buffer; it is a copy, so the test does not see
      // the length the call answers.
      WCHAR buffer[MAX_PATH] = {0};
      DWORD result = WNetGetConnectionW(W(local).c_str(), buffer, &length);
      *remote = U8(buffer);
      return result;
   }

   std::string networkValue(char letter, const char *name)
   {
      // A missing value reads as "(none)", which keeps it apart from one that is stored but empty.
      return standin::regGetString(HKEY_CURRENT_USER, std::string("Network\\") + letter, name)
         .value_or("(none)");
   }
};

const std::string kMedia = std::string(kSharesRoot) + "\\Media";

TEST_F(NetworkConnections, ARememberedConnectionIsWrittenAsWindowsWritesIt)
{
   // The letter is given in lower case and looked up as Z, so its case must not matter.
   ASSERT_EQ(add("z:", kSharesRoot, CONNECT_UPDATE_PROFILE, "guest"), DWORD(NO_ERROR));

   EXPECT_EQ(networkValue('Z', "RemotePath"), kSharesRoot);
   EXPECT_EQ(networkValue('Z', "UserName"), "guest");
   EXPECT_EQ(networkValue('Z', "ProviderName"), kProvider);
   EXPECT_EQ(standin::regGetDword(HKEY_CURRENT_USER, "Network\\Z", "ProviderType").value_or(0),
             0x00FE0000u);
   EXPECT_EQ(standin::regGetDword(HKEY_CURRENT_USER, "Network\\Z", "ConnectionType").value_or(0),
             1u);
   EXPECT_EQ(standin::regGetDword(HKEY_CURRENT_USER, "Network\\Z", "DeferFlags").value_or(0), 4u);
   // The lists are compared by order and by count, so one value more fails the test as surely as a
   // missing one.
   const std::vector<std::string> names = {"RemotePath", "UserName", "ProviderName",
                                           "ProviderType", "ConnectionType", "DeferFlags"};
   EXPECT_EQ(standin::regValueNames(HKEY_CURRENT_USER, "Network\\Z"), names)
      << "no password is ever stored";
}

/* LocalSystem remembers its connections in its own hive: the user's
 * remembered ones are not its, nor are its the user's. */
TEST_F(NetworkConnections, TheServiceContainerRemembersInLocalSystemsHive)
{
   remember('Y', "\\\\user-nas\\Backup");
   // From here on the network calls work as LocalSystem, while the registry helpers given
   // HKEY_CURRENT_USER still read the user's hive. That is why the last two checks find no Z but
   // do find Y.
   standin::setCurrentUserHive(standin::Container::service);
   std::string remote;
   EXPECT_EQ(connection("Y:", &remote), DWORD(ERROR_NOT_CONNECTED));
   ASSERT_EQ(add("z:", kSharesRoot), DWORD(NO_ERROR));
   EXPECT_EQ(standin::regGetString(HKEY_USERS, ".DEFAULT\\Network\\Z", "RemotePath"),
             std::string(kSharesRoot));
   EXPECT_EQ(networkValue('Z', "RemotePath"), "(none)");
   EXPECT_EQ(networkValue('Y', "RemotePath"), "\\\\user-nas\\Backup");
}

TEST_F(NetworkConnections, WithoutAUserTheUserNameIsEmpty)
{
   ASSERT_EQ(add("Y:", kSharesRoot), DWORD(NO_ERROR));
   EXPECT_EQ(networkValue('Y', "UserName"), "");
}

TEST_F(NetworkConnections, AConnectionForThisRunOnlyIsNotRemembered)
{
   // Flags of 0 leave out CONNECT_UPDATE_PROFILE, the default of add(), so the connection is live
   // but no key is written.
   ASSERT_EQ(add("X:", kSharesRoot, 0), DWORD(NO_ERROR));
   std::string remote;
   EXPECT_EQ(connection("X:", &remote), DWORD(NO_ERROR));
   EXPECT_FALSE(standin::regKeyExists(HKEY_CURRENT_USER, "Network\\X"));
}

struct AddCase {
   const char *local;
   std::string remote;
   DWORD result;
};

TEST_F(NetworkConnections, AddingRefusesTakenLettersAndUnreachableRemotes)
{
   // The remote of W cannot be reached, yet its letter must count as taken, or a new connection
   // could overwrite the remembered one.
   remember('W', "\\\\gone\\share");
   ASSERT_EQ(add("Z:", kSharesRoot), DWORD(NO_ERROR));
   // The rows share one machine and their order counts: the last one succeeds only if the refused
   // rows before it left Y free. "Shared Folders2" begins like the reachable share but is another
   // one, so a match has to end at a whole name.
   const AddCase cases[] = {
      {"C:", kSharesRoot, ERROR_ALREADY_ASSIGNED},
      {"d:", kSharesRoot, ERROR_ALREADY_ASSIGNED},
      {"Z:", kMedia, ERROR_ALREADY_ASSIGNED},
      {"z:", kMedia, ERROR_ALREADY_ASSIGNED},
      {"W:", kSharesRoot, ERROR_ALREADY_ASSIGNED},
      {"Y:", "\\\\gone\\share", ERROR_BAD_NET_NAME},
      {"Y:", "\\\\tessel-host\\Shared Folders2", ERROR_BAD_NET_NAME},
      {"Y:", "not a unc path", ERROR_BAD_NET_NAME},
      {"YY:", kSharesRoot, ERROR_BAD_DEVICE},
      {"Y", kSharesRoot, ERROR_BAD_DEVICE},
      {"Y:", kMedia, NO_ERROR},
   };
   for (const AddCase &c : cases) {
      EXPECT_EQ(add(c.local, c.remote), c.result) << c.local << " -> " << c.remote;
   }
}

TEST_F(NetworkConnections, ReachabilityIsReadAtEveryCall)
{
   standin::setFact("network", "reachable", "");
   EXPECT_EQ(add("Z:", kSharesRoot), DWORD(ERROR_BAD_NET_NAME));
   // The fact changes between two calls with no reset, so a list kept from the first call would
   // fail the second.
   standin::setFact("network", "reachable", "\\\\nas\\public;" + std::string(kSharesRoot));
   EXPECT_EQ(add("Z:", kSharesRoot), DWORD(NO_ERROR));
   // The list is split at semicolons and compared without regard to case, and a folder below a
   // listed share is reachable too: \\nas\public covers \\NAS\Public\Docs.
   EXPECT_EQ(add("Y:", "\\\\NAS\\Public\\Docs"), DWORD(NO_ERROR));
}

struct GetCase {
   const char *local;
   DWORD result;
   const char *remote;
};

TEST_F(NetworkConnections, GetConnectionTellsLiveFromUnavailable)
{
   // Neither letter is added by a call. Y is live merely by being remembered with a reachable
   // remote; X is unavailable, yet its remote is written along with the error.
   remember('X', "\\\\gone\\share");
   remember('Y', kMedia);
   // A letter and a colon is the accepted form: "Z" and "Z:\" are bad devices, whereas "Z:" and
   // the local "C:" are well formed and simply not connected.
   const GetCase cases[] = {
      {"Y:", NO_ERROR, "\\\\tessel-host\\Shared Folders\\Media"},
      {"y:", NO_ERROR, "\\\\tessel-host\\Shared Folders\\Media"},
      {"X:", ERROR_CONNECTION_UNAVAIL, "\\\\gone\\share"},
      {"Z:", ERROR_NOT_CONNECTED, ""},
      {"C:", ERROR_NOT_CONNECTED, ""},
      {"Z", ERROR_BAD_DEVICE, ""},
      {"Z:\\", ERROR_BAD_DEVICE, ""},
   };
   for (const GetCase &c : cases) {
      std::string remote;
      EXPECT_EQ(connection(c.local, &remote), c.result) << c.local;
      EXPECT_EQ(remote, c.remote) << c.local;
   }
}

TEST_F(NetworkConnections, GetConnectionAsksForMoreRoomWhenTheBufferIsSmall)
{
   ASSERT_EQ(add("Z:", kSharesRoot), DWORD(NO_ERROR));
   // The length counts units with the terminator. The root has 28, so 5 is too few and the call
   // must answer 28 + 1 = 29.
   DWORD length = 5;
   WCHAR buffer[5] = {0};
   EXPECT_EQ(WNetGetConnectionW(W("Z:").c_str(), buffer, &length), DWORD(ERROR_MORE_DATA));
   EXPECT_EQ(length, DWORD(std::string(kSharesRoot).size() + 1));
   std::string remote;
   // The answered length is passed back unchanged: exactly that much room has to be enough.
   EXPECT_EQ(connection("Z:", &remote, length), DWORD(NO_ERROR));
   EXPECT_EQ(remote, kSharesRoot);
}

struct CancelCase {
   const char *local;
   DWORD flags;
   DWORD result;
   DWORD afterwards;  /* what WNetGetConnectionW answers then */
   bool remembered;
};

TEST_F(NetworkConnections, CancelDropsTheConnectionAndWithTheProfileItsMemory)
{
   // In the second row only the live connection goes: the key stays and the letter answers
   // unavailable, although its remote can be reached. A cancel thus outweighs the rule that a
   // remembered, reachable connection is live. The third row cancels a letter that was never
   // connected.
   const CancelCase cases[] = {
      {"Z:", CONNECT_UPDATE_PROFILE, NO_ERROR, ERROR_NOT_CONNECTED, false},
      {"Z:", 0, NO_ERROR, ERROR_CONNECTION_UNAVAIL, true},
      {"Y:", CONNECT_UPDATE_PROFILE, ERROR_NOT_CONNECTED, ERROR_NOT_CONNECTED, false},
   };
   for (const CancelCase &c : cases) {
      // Needs a free Z, which the forced cancel at the end of each round provides; a Z still
      // remembered from the second row would give ERROR_ALREADY_ASSIGNED.
      ASSERT_EQ(add("Z:", kSharesRoot), DWORD(NO_ERROR));
      EXPECT_EQ(WNetCancelConnection2W(W(c.local).c_str(), c.flags, FALSE), c.result) << c.local;
      std::string remote;
      EXPECT_EQ(connection(c.local, &remote), c.afterwards) << c.local;
      EXPECT_EQ(standin::regKeyExists(HKEY_CURRENT_USER, std::string("Network\\") + c.local[0]),
                c.remembered)
         << c.local;
      // The result is not checked, since after the first row there is no Z left to cancel.
      WNetCancelConnection2W(W("Z:").c_str(), CONNECT_UPDATE_PROFILE, TRUE);
   }
}

TEST_F(NetworkConnections, AnUnavailableConnectionCanStillBeForgotten)
{
   remember('X', "\\\\gone\\share");
   // X has no live connection to drop, yet the call succeeds, as there is a key to remove. Y in
   // the test above is neither live nor remembered and gives ERROR_NOT_CONNECTED.
   EXPECT_EQ(WNetCancelConnection2W(W("X:").c_str(), CONNECT_UPDATE_PROFILE, FALSE),
             DWORD(NO_ERROR));
   EXPECT_FALSE(standin::regKeyExists(HKEY_CURRENT_USER, "Network\\X"));
}

TEST_F(NetworkConnections, LogicalDrivesAreTheLocalOnesAndTheLiveConnections)
{
   // Bit 0 is A, so C is bit 2 and Z is bit 25. C and D alone give 0x0000000C, and with Z the mask
   // is 0x0200000C.
   const DWORD c = 1u << 2, d = 1u << 3, x = 1u << 23, z = 1u << 25;
   remember('X', "\\\\gone\\share");
   EXPECT_EQ(GetLogicalDrives(), c | d);
   ASSERT_EQ(add("Z:", kSharesRoot), DWORD(NO_ERROR));
   EXPECT_EQ(GetLogicalDrives(), c | d | z);
   // Taking D out of the local drives shows at the next call; Z stays, since it comes from the
   // connections.
   standin::setFact("drives", "local", "C");
   EXPECT_EQ(GetLogicalDrives(), c | z);
   EXPECT_EQ(GetLogicalDrives() & x, 0u) << "an unavailable connection has no drive";
}

TEST_F(NetworkConnections, AnInjectedLogicalDrivesFailureAnswersNoDrives)
{
   standin::failCall("GetLogicalDrives", 1, ERROR_ACCESS_DENIED);
   // Cleared first, so that the code read afterwards must have been set by this call.
   SetLastError(0);
   EXPECT_EQ(GetLogicalDrives(), 0u);
   EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
}

/* One enumeration entry as the caller sees it. */
std::string describe(const NETRESOURCEW &entry)
{
   // The entry's pointers lead into the buffer the enumeration filled, so the text has to be
   // copied before the next call reuses that buffer.
   return U8(entry.lpLocalName) + " " + U8(entry.lpRemoteName) + " " + U8(entry.lpProvider);
}

TEST_F(NetworkConnections, EnumerationHandsOutRememberedDrivesInLetterOrder)
{
   // Stored as Z, then x, so that letter order in the result cannot come from the order of
   // storing.
   remember('Z', kSharesRoot);
   remember('x', "\\\\gone\\share");
   HANDLE handle = NULL;
   ASSERT_EQ(WNetOpenEnumW(RESOURCE_REMEMBERED, RESOURCETYPE_DISK, 0, NULL, &handle),
             DWORD(NO_ERROR));
   EXPECT_EQ(standin::openEnumHandles(), 1);

   // The union gives the bytes the alignment of a record and lets the first record be read in
   // place. The space behind it is for the strings.
   union {
      NETRESOURCEW entry;
      BYTE bytes[3000];
   } buffer;
   std::vector<std::string> seen;
   // count and size are both input and output, so each round sets them afresh, while the handle
   // keeps the position. With two entries the third call ends the loop.
   for (;;) {
      DWORD count = 1;
      DWORD size = sizeof buffer;
      DWORD result = WNetEnumResourceW(handle, &count, buffer.bytes, &size);
      if (result != NO_ERROR) {
         EXPECT_EQ(result, DWORD(ERROR_NO_MORE_ITEMS));
         break;
      }
      ASSERT_EQ(count, 1u);
      EXPECT_EQ(buffer.entry.dwScope, DWORD(RESOURCE_REMEMBERED));
      EXPECT_EQ(buffer.entry.dwType, DWORD(RESOURCETYPE_DISK));
      EXPECT_EQ(buffer.entry.dwDisplayType, DWORD(RESOURCEDISPLAYTYPE_SHARE));
      EXPECT_EQ(buffer.entry.dwUsage, DWORD(RESOURCEUSAGE_CONNECTABLE));
      /* The strings lie in the caller's buffer, after the record. */
      const BYTE *remote = reinterpret_cast<const BYTE *>(buffer.entry.lpRemoteName);
      EXPECT_GE(remote, buffer.bytes + sizeof(NETRESOURCEW));
      EXPECT_LT(remote, buffer.bytes + sizeof buffer);
      seen.push_back(describe(buffer.entry));
   }
   EXPECT_EQ(WNetCloseEnum(handle), DWORD(NO_ERROR));
   EXPECT_EQ(standin::openEnumHandles(), 0);

   // X is listed although its remote is unreachable: the remembered scope does not ask whether a
   // connection is live.
   const std::vector<std::string> expected = {
      "X: \\\\gone\\share Tessel Shares",
      "Z: \\\\tessel-host\\Shared Folders Tessel Shares"};
   EXPECT_EQ(seen, expected);
}

TEST_F(NetworkConnections, ABufferTooSmallForOneEntryAsksForItsSize)
{
   remember('Z', kSharesRoot);
   HANDLE handle = NULL;
   ASSERT_EQ(WNetOpenEnumW(RESOURCE_REMEMBERED, RESOURCETYPE_DISK, 0, NULL, &handle),
             DWORD(NO_ERROR));
   union {
      NETRESOURCEW entry;
      BYTE bytes[512];
   } buffer;
   DWORD count = 1;
   // Room for the record and 4 bytes more, too little even for "Z:" and its terminator, which take
   // 6.
   DWORD size = sizeof(NETRESOURCEW) + 4;
   EXPECT_EQ(WNetEnumResourceW(handle, &count, buffer.bytes, &size), DWORD(ERROR_MORE_DATA));
   /* The record, "Z:", the root and the provider name, each with its terminator. */
   const DWORD needed = DWORD(sizeof(NETRESOURCEW) +
                              2 * (3 + std::strlen(kSharesRoot) + 1 + std::strlen(kProvider) + 1));
   // The root has 28 units and the provider 13, so the strings take 2 * (3 + 29 + 14) = 92 bytes
   // after the record.
   EXPECT_EQ(size, needed);

   // size still holds the answer of the failed call: that exact size must do, and the refused
   // entry must still be next in line.
   count = 1;
   EXPECT_EQ(WNetEnumResourceW(handle, &count, buffer.bytes, &size), DWORD(NO_ERROR));
   EXPECT_EQ(count, 1u);
   EXPECT_EQ(describe(buffer.entry), "Z: \\\\tessel-host\\Shared Folders Tessel Shares");
   EXPECT_EQ(WNetCloseEnum(handle), DWORD(NO_ERROR));
}

TEST_F(NetworkConnections, AskingForAllEntriesFillsAsManyAsFit)
{
   remember('X', kMedia);
   remember('Y', kSharesRoot);
   remember('Z', kSharesRoot);
   HANDLE handle = NULL;
   ASSERT_EQ(WNetOpenEnumW(RESOURCE_REMEMBERED, RESOURCETYPE_ANY, 0, NULL, &handle),
             DWORD(NO_ERROR));
   union {
      NETRESOURCEW entries[40];
      BYTE bytes[4096];
   } buffer;
   // 0xFFFFFFFF asks for as many entries as fit. The call replaces it with the number handed out,
   // so it is set again before the next call.
   DWORD count = 0xFFFFFFFF;
   DWORD size = sizeof buffer;
   ASSERT_EQ(WNetEnumResourceW(handle, &count, buffer.bytes, &size), DWORD(NO_ERROR));
   ASSERT_EQ(count, 3u);
   EXPECT_EQ(describe(buffer.entries[0]), "X: " + kMedia + " Tessel Shares");
   EXPECT_EQ(describe(buffer.entries[2]), "Z: " + std::string(kSharesRoot) + " Tessel Shares");
   count = 0xFFFFFFFF;
   EXPECT_EQ(WNetEnumResourceW(handle, &count, buffer.bytes, &size), DWORD(ERROR_NO_MORE_ITEMS));
   EXPECT_EQ(WNetCloseEnum(handle), DWORD(NO_ERROR));
}

/* Windows hands out as many whole entries as fit and keeps the rest for the
 * next call; only a buffer too small for the next entry alone is
 * ERROR_MORE_DATA. */
TEST_F(NetworkConnections, AFullBufferTakesTheWholeEntriesThatFitAndKeepsTheRest)
{
   const std::string longRemote = std::string(kSharesRoot) + "\\" + std::string(1400, 'L');
   remember('X', kMedia);
   remember('Y', longRemote);
   remember('Z', kSharesRoot);
   // The size of one entry, at two bytes a unit. The long remote has 28 + 1 + 1400 = 1429 units,
   // which makes the record plus 2 * (3 + 1430 + 14) = 2894 bytes; for kMedia it is the record
   // plus 104.
   auto bytesOf = [](const std::string &remote) {
      return DWORD(sizeof(NETRESOURCEW) + 2 * (3 + remote.size() + 1 + std::strlen(kProvider) + 1));
   };
   HANDLE handle = NULL;
   ASSERT_EQ(WNetOpenEnumW(RESOURCE_REMEMBERED, RESOURCETYPE_DISK, 0, NULL, &handle),
             DWORD(NO_ERROR));
   union {
      NETRESOURCEW entries[4];
      BYTE bytes[8192];
   } buffer;

   /* X fits, Y does not: X alone, though all were asked for. */
   DWORD count = 0xFFFFFFFF;
   // One byte less than X and Y need together.
   DWORD size = bytesOf(kMedia) + bytesOf(longRemote) - 1;
   ASSERT_EQ(WNetEnumResourceW(handle, &count, buffer.bytes, &size), DWORD(NO_ERROR));
   ASSERT_EQ(count, 1u);
   EXPECT_EQ(describe(buffer.entries[0]), "X: " + kMedia + " Tessel Shares");

   /* Y alone does not fit: its size is asked for, and Z behind it waits. */
   count = 0xFFFFFFFF;
   // One byte below what Y needs. The smaller Z would fit, but must not be handed out in its
   // place.
   size = bytesOf(longRemote) - 1;
   EXPECT_EQ(WNetEnumResourceW(handle, &count, buffer.bytes, &size), DWORD(ERROR_MORE_DATA));
   EXPECT_EQ(size, bytesOf(longRemote));

   count = 0xFFFFFFFF;
   size = sizeof buffer;
   ASSERT_EQ(WNetEnumResourceW(handle, &count, buffer.bytes, &size), DWORD(NO_ERROR));
   // Two entries show that the refused call did not move the position past Y.
   ASSERT_EQ(count, 2u);
   EXPECT_EQ(describe(buffer.entries[0]), "Y: " + longRemote + " Tessel Shares");
   EXPECT_EQ(describe(buffer.entries[1]), "Z: " + std::string(kSharesRoot) + " Tessel Shares");
   EXPECT_EQ(WNetEnumResourceW(handle, &count, buffer.bytes, &size), DWORD(ERROR_NO_MORE_ITEMS));
   EXPECT_EQ(WNetCloseEnum(handle), DWORD(NO_ERROR));
}

TEST_F(NetworkConnections, AClosedHandleIsNoLongerValid)
{
   HANDLE handle = NULL;
   ASSERT_EQ(WNetOpenEnumW(RESOURCE_REMEMBERED, RESOURCETYPE_DISK, 0, NULL, &handle),
             DWORD(NO_ERROR));
   ASSERT_EQ(WNetCloseEnum(handle), DWORD(NO_ERROR));

   // No buffer and no room are given, so the handle has to be checked before either of them.
   DWORD count = 1;
   DWORD size = 0;
   EXPECT_EQ(WNetEnumResourceW(handle, &count, NULL, &size), DWORD(ERROR_INVALID_HANDLE));
   EXPECT_EQ(WNetCloseEnum(handle), DWORD(ERROR_INVALID_HANDLE));
   // The refused second close must not lower the count again.
   EXPECT_EQ(standin::openEnumHandles(), 0);
}

TEST_F(NetworkConnections, ConnectedScopeListsTheLiveConnectionsOnly)
{
   // No add() is needed: Y counts as connected because its remembered remote can be reached, and X
   // drops out because its remote cannot.
   remember('X', "\\\\gone\\share");
   remember('Y', kMedia);
   HANDLE handle = NULL;
   ASSERT_EQ(WNetOpenEnumW(RESOURCE_CONNECTED, RESOURCETYPE_DISK, 0, NULL, &handle),
             DWORD(NO_ERROR));
   union {
      NETRESOURCEW entries[10];
      BYTE bytes[2048];
   } buffer;
   DWORD count = 0xFFFFFFFF;
   DWORD size = sizeof buffer;
   ASSERT_EQ(WNetEnumResourceW(handle, &count, buffer.bytes, &size), DWORD(NO_ERROR));
   ASSERT_EQ(count, 1u);
   EXPECT_EQ(buffer.entries[0].dwScope, DWORD(RESOURCE_CONNECTED));
   EXPECT_EQ(describe(buffer.entries[0]), "Y: " + kMedia + " Tessel Shares");
   EXPECT_EQ(WNetCloseEnum(handle), DWORD(NO_ERROR));
}

TEST_F(NetworkConnections, AnInjectedExtendedErrorComesWithTheProvidersText)
{
   // ERROR_EXTENDED_ERROR only says that the provider has more to tell; the code and the text are
   // fetched with WNetGetLastErrorW.
   standin::failCall("WNetAddConnection2W", 1, ERROR_EXTENDED_ERROR);
   EXPECT_EQ(add("Z:", kSharesRoot), DWORD(ERROR_EXTENDED_ERROR));

   DWORD code = 0;
   WCHAR description[300];
   WCHAR provider[300];
   EXPECT_EQ(WNetGetLastErrorW(&code, description, 300, provider, 300), DWORD(NO_ERROR));
   // The provider's own code, not the ERROR_EXTENDED_ERROR that add() returned.
   EXPECT_EQ(code, DWORD(ERROR_ACCESS_DENIED));
   EXPECT_EQ(U8(description), "The stand-in provider refused the request.");
   EXPECT_EQ(U8(provider), kProvider);
   EXPECT_FALSE(standin::regKeyExists(HKEY_CURRENT_USER, "Network\\Z"));
}

TEST_F(NetworkConnections, AnInjectedOpenFailureOpensNoHandle)
{
   standin::failCall("WNetOpenEnumW", 1, ERROR_NO_NETWORK);
   HANDLE handle = NULL;
   EXPECT_EQ(WNetOpenEnumW(RESOURCE_REMEMBERED, RESOURCETYPE_DISK, 0, NULL, &handle),
             DWORD(ERROR_NO_NETWORK));
   EXPECT_EQ(handle, nullptr);
   EXPECT_EQ(standin::openEnumHandles(), 0);
}

TEST_F(NetworkConnections, ARemoteReachedThroughALetterExists)
{
   ASSERT_EQ(add("Z:", kSharesRoot), DWORD(NO_ERROR));
   // The test puts no such file there: a path under a live letter exists because the share behind
   // it can be reached. Y has no connection, so the same path is missing there.
   EXPECT_TRUE(PathFileExistsW(W("Z:\\Media\\notes.txt").c_str()));
   EXPECT_FALSE(PathFileExistsW(W("Y:\\Media\\notes.txt").c_str()));
}

}  // namespace
