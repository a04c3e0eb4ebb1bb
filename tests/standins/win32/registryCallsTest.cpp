/*
 * The registry calls answer as Windows answers them: the same codes, the same
 * sizes, names without regard to case, and the access a handle was opened with.
 */
#include "machineFixture.h"
#include "win32StandIn/standIn.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

// The Reg* calls take this wide spelling while the standin:: helpers take the same path as a
// narrow string. Change one and the other has to follow, or the checks look at a different key
// from the one written.
const WCHAR kTestKey[] = u"Software\\Tessel Test";

// The create and open helpers work under HKEY_CURRENT_USER and hand over a handle that the test
// must close itself. They check with EXPECT, since ASSERT cannot be used in a function that
// returns a value, so after a failure the test runs on with whatever handle the call left.
class RegistryCallsTest : public MachineTest {
protected:
   // A null disposition means the caller does not ask whether the key was made or found. Full
   // access is the default, so a test that is not about rights can both set and query through the
   // handle.
   HKEY create(const WCHAR *subkey, REGSAM sam = KEY_ALL_ACCESS, DWORD *disposition = nullptr)
   {
      HKEY key = nullptr;
      EXPECT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, subkey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                                sam, nullptr, &key, disposition),
                ERROR_SUCCESS);
      return key;
   }

   // Unlike create, this expects the key to exist already. The access has no default because the
   // tests that call it depend on which rights the handle carries.
   HKEY open(const WCHAR *subkey, REGSAM sam)
   {
      HKEY key = nullptr;
      EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, subkey, 0, sam, &key), ERROR_SUCCESS);
      return key;
   }

   // The byte count takes in the terminator: "abc" is stored as (3 + 1) * 2 = 8 bytes. The status
   // is returned unchecked, so a test can also expect a refusal, and a null name is passed on as
   // it is.
   static LONG setString(HKEY key, const WCHAR *name, const std::u16string &text)
   {
      return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE *>(text.c_str()),
                            static_cast<DWORD>((text.size() + 1) * sizeof(WCHAR)));
   }
};

TEST_F(RegistryCallsTest, OpeningAMissingKeyAnswersFileNotFound)
{
   // Starting from a non-null handle lets the null check below show that the failed open overwrote
   // the output rather than left it alone.
   HKEY key = reinterpret_cast<HKEY>(1);
   EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\No Such Key", 0, KEY_READ, &key),
             ERROR_FILE_NOT_FOUND);
   EXPECT_EQ(key, nullptr);
   EXPECT_EQ(standin::openKeys(), 0);
}

TEST_F(RegistryCallsTest, CreateMakesEveryMissingKeyOnThePath)
{
   DWORD disposition = 0;
   HKEY key = create(u"Software\\Tessel Test\\One\\Two", KEY_ALL_ACCESS, &disposition);
   EXPECT_EQ(disposition, static_cast<DWORD>(REG_CREATED_NEW_KEY));
   // The single create call named only the deepest key, so each level above it is looked up too.
   EXPECT_TRUE(standin::regKeyExists(HKEY_CURRENT_USER, "Software\\Tessel Test"));
   EXPECT_TRUE(standin::regKeyExists(HKEY_CURRENT_USER, "Software\\Tessel Test\\One"));
   EXPECT_TRUE(standin::regKeyExists(HKEY_CURRENT_USER, "Software\\Tessel Test\\One\\Two"));
   RegCloseKey(key);

   // The same path in other letter case must find the existing key, not make a second one beside
   // it; the disposition is what tells the two apart.
   key = create(u"SOFTWARE\\tessel test\\one\\two", KEY_ALL_ACCESS, &disposition);
   EXPECT_EQ(disposition, static_cast<DWORD>(REG_OPENED_EXISTING_KEY));
   RegCloseKey(key);
}

// Two spellings of one key and one value: the first pair is used to write and the second to look
// up, and they differ in letter case only.
struct Spelling {
   const char16_t *created;
   const char16_t *valueWritten;
   const char16_t *opened;
   const char16_t *valueRead;
};

class RegistryNameCaseTest : public RegistryCallsTest,
                             public ::testing::WithParamInterface<Spelling> {};

TEST_P(RegistryNameCaseTest, KeyAndValueNamesIgnoreCase)
{
   const Spelling &s = GetParam();
   HKEY key = create(s.created);
   ASSERT_EQ(setString(key, s.valueWritten, u"found"), ERROR_SUCCESS);
   RegCloseKey(key);

   // Closing and reopening sends the lookup through the key's other spelling; the old handle would
   // have bypassed the key name altogether. The right to query values is all that the read below
   // needs.
   key = open(s.opened, KEY_QUERY_VALUE);
   WCHAR buffer[32] = {};
   DWORD size = sizeof buffer;
   DWORD type = REG_NONE;
   EXPECT_EQ(RegQueryValueExW(key, s.valueRead, nullptr, &type, reinterpret_cast<BYTE *>(buffer),
                              &size),
             ERROR_SUCCESS);
   EXPECT_EQ(std::u16string(buffer), u"found");
   EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
   RegCloseKey(key);
}

// The first case needs only A to Z folded. The second pairs U+00C4 with U+00E4 and U+00DC with
// U+00FC, and the third pairs U+03A3 with U+03C3, so a comparison that folds ASCII alone fails
// both.
INSTANTIATE_TEST_SUITE_P(
   Spellings, RegistryNameCaseTest,
   ::testing::Values(Spelling{u"Software\\Mixed Case", u"Path", u"SOFTWARE\\mIXED cASE", u"PATH"},
                     Spelling{u"Software\\\u00C4rger", u"\u00DCbel", u"software\\\u00E4RGER",
                              u"\u00FCBEL"},
                     Spelling{u"Software\\\u03A3igma", u"\u03A3", u"software\\\u03C3IGMA",
                              u"\u03C3"}));

TEST_F(RegistryCallsTest, QueryWithoutABufferAnswersTheSizeAndType)
{
   HKEY key = create(kTestKey);
   setString(key, u"Name", u"abc");
   DWORD size = 0;
   DWORD type = REG_NONE;
   // With no data pointer the call only measures. The size of 0 passed in is therefore not a
   // buffer that is too small, and the answer is ERROR_SUCCESS rather than ERROR_MORE_DATA.
   EXPECT_EQ(RegQueryValueExW(key, u"Name", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
   EXPECT_EQ(size, 8u);  /* three units and the terminator */
   EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
   RegCloseKey(key);
}

TEST_F(RegistryCallsTest, QueryIntoATooSmallBufferAnswersMoreDataAndTheSizeNeeded)
{
   HKEY key = create(kTestKey);
   setString(key, u"Name", u"abcdef");
   BYTE buffer[4] = {};
   DWORD size = sizeof buffer;
   EXPECT_EQ(RegQueryValueExW(key, u"Name", nullptr, nullptr, buffer, &size), ERROR_MORE_DATA);
   // The size goes in as the 4 bytes offered and comes back as the bytes needed: "abcdef" with its
   // terminator is 7 units of 2 bytes, 14 in all.
   EXPECT_EQ(size, 14u);
   RegCloseKey(key);
}

TEST_F(RegistryCallsTest, QueryOfAMissingValueAnswersFileNotFound)
{
   HKEY key = create(kTestKey);
   DWORD size = 0;
   EXPECT_EQ(RegQueryValueExW(key, u"Missing", nullptr, nullptr, nullptr, &size),
             ERROR_FILE_NOT_FOUND);
   EXPECT_EQ(RegDeleteValueW(key, u"Missing"), ERROR_FILE_NOT_FOUND);
   RegCloseKey(key);
}

TEST_F(RegistryCallsTest, NullAndEmptyNamesBothMeanTheDefaultValue)
{
   HKEY key = create(kTestKey);
   DWORD size = 0;
   // A new key has no default value until one is written, so asking for it by a null name finds
   // nothing.
   EXPECT_EQ(RegQueryValueExW(key, nullptr, nullptr, nullptr, nullptr, &size),
             ERROR_FILE_NOT_FOUND);
   ASSERT_EQ(setString(key, nullptr, u"default"), ERROR_SUCCESS);
   // Written under a null name, the value is read back under an empty one, here by the direct
   // helper and below by the query call, so both names have to lead to the same value.
   EXPECT_EQ(standin::regGetString(HKEY_CURRENT_USER, "Software\\Tessel Test", ""), "default");
   WCHAR buffer[16] = {};
   size = sizeof buffer;
   EXPECT_EQ(RegQueryValueExW(key, u"", nullptr, nullptr, reinterpret_cast<BYTE *>(buffer), &size),
             ERROR_SUCCESS);
   EXPECT_EQ(std::u16string(buffer), u"default");
   RegCloseKey(key);
}

TEST_F(RegistryCallsTest, StringDataIsStoredExactlyAsWritten)
{
   HKEY key = create(kTestKey);
   const std::u16string text = u"no terminator";
   // This calls the API directly because setString would add a terminator. The 13 units go in as
   // 26 bytes, and a store that completed the string by itself would answer 28 below.
   ASSERT_EQ(RegSetValueExW(key, u"Bare", 0, REG_SZ, reinterpret_cast<const BYTE *>(text.data()),
                            static_cast<DWORD>(text.size() * sizeof(WCHAR))),
             ERROR_SUCCESS);
   DWORD size = 0;
   RegQueryValueExW(key, u"Bare", nullptr, nullptr, nullptr, &size);
   EXPECT_EQ(size, text.size() * sizeof(WCHAR));

   setString(key, u"Terminated", u"with");
   std::vector<uint8_t> data;
   ASSERT_TRUE(standin::regGetRaw(HKEY_CURRENT_USER, "Software\\Tessel Test", "Terminated",
                                  nullptr, &data));
   // Each unit is stored low byte first, so an ASCII letter is followed by a zero byte. The last
   // two zeros are the terminator that setString counted in, giving 10 bytes.
   EXPECT_EQ(data, (std::vector<uint8_t>{'w', 0, 'i', 0, 't', 0, 'h', 0, 0, 0}));
   RegCloseKey(key);
}

// The write flag stands for both setting and deleting a value, which the test expects to be
// allowed or refused together.
struct AccessCase {
   REGSAM sam;
   bool canRead;
   bool canWrite;
};

class RegistryAccessTest : public RegistryCallsTest,
                           public ::testing::WithParamInterface<AccessCase> {};

TEST_P(RegistryAccessTest, AHandleAllowsOnlyWhatItWasOpenedFor)
{
   const AccessCase &c = GetParam();
   // The value is put there by the direct helper, not through the handle under test, so it exists
   // even in the cases whose handle may not write.
   standin::regSetString(HKEY_CURRENT_USER, "Software\\Tessel Test", "Name", "value");
   HKEY key = open(kTestKey, c.sam);
   DWORD size = 0;
   LONG expectRead = c.canRead ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
   LONG expectWrite = c.canWrite ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
   EXPECT_EQ(RegQueryValueExW(key, u"Name", nullptr, nullptr, nullptr, &size), expectRead);
   EXPECT_EQ(setString(key, u"Other", u"x"), expectWrite);
   // The delete comes last because the query above needs the value to be present; otherwise a
   // permitted read would answer ERROR_FILE_NOT_FOUND.
   EXPECT_EQ(RegDeleteValueW(key, u"Name"), expectWrite);
   RegCloseKey(key);
}

// KEY_READ and KEY_WRITE are combined masks that contain KEY_QUERY_VALUE and KEY_SET_VALUE. The
// last case holds a genuine right that covers neither values read nor values written, so both are
// refused.
INSTANTIATE_TEST_SUITE_P(Rights, RegistryAccessTest,
                         ::testing::Values(AccessCase{KEY_QUERY_VALUE, true, false},
                                           AccessCase{KEY_SET_VALUE, false, true},
                                           AccessCase{KEY_READ, true, false},
                                           AccessCase{KEY_WRITE, false, true},
                                           AccessCase{KEY_ALL_ACCESS, true, true},
                                           AccessCase{KEY_ENUMERATE_SUB_KEYS, false, false}));

TEST_F(RegistryCallsTest, CreatingBelowAHandleNeedsTheRightToCreateSubkeys)
{
   standin::regSetString(HKEY_CURRENT_USER, "Software\\Tessel Test\\Existing", "a", "b");
   HKEY parent = open(kTestKey, KEY_READ);
   HKEY child = nullptr;
   DWORD disposition = 0;
   // KEY_READ does not contain KEY_CREATE_SUB_KEY, so making a key below this handle is refused,
   // and the check after it makes sure that no key was left behind.
   EXPECT_EQ(RegCreateKeyExW(parent, u"New", 0, nullptr, 0, KEY_READ, nullptr, &child, nullptr),
             ERROR_ACCESS_DENIED);
   EXPECT_FALSE(standin::regKeyExists(HKEY_CURRENT_USER, "Software\\Tessel Test\\New"));
   // The same call on a subkey that exists creates nothing, so the parent's missing right does not
   // matter and the call acts as an open.
   EXPECT_EQ(RegCreateKeyExW(parent, u"Existing", 0, nullptr, 0, KEY_READ, nullptr, &child,
                             &disposition),
             ERROR_SUCCESS);
   EXPECT_EQ(disposition, static_cast<DWORD>(REG_OPENED_EXISTING_KEY));
   RegCloseKey(child);
   RegCloseKey(parent);
}

TEST_F(RegistryCallsTest, OpenKeysAreCountedUntilClosed)
{
   HKEY created = create(kTestKey);
   HKEY opened = open(kTestKey, KEY_READ);
   HKEY again = open(u"", KEY_READ);  /* a new handle to the root itself */
   // Handles are counted, not keys: two of the three are to the same key.
   EXPECT_EQ(standin::openKeys(), 3);
   EXPECT_EQ(RegCloseKey(opened), ERROR_SUCCESS);
   // The second close of a handle must be refused without lowering the count again; together with
   // the root's close, which changes nothing, that leaves 3 - 1 = 2.
   EXPECT_EQ(RegCloseKey(opened), ERROR_INVALID_HANDLE);
   EXPECT_EQ(RegCloseKey(HKEY_CURRENT_USER), ERROR_SUCCESS);  /* a root is never closed */
   EXPECT_EQ(standin::openKeys(), 2);
   RegCloseKey(created);
   RegCloseKey(again);
   EXPECT_EQ(standin::openKeys(), 0);
}

TEST_F(RegistryCallsTest, AHandleToADeletedKeyAnswersKeyDeleted)
{
   HKEY key = create(u"Software\\Tessel Test\\Doomed");
   // Deleting the parent takes the subkey with it while its handle is still open. The query then
   // answers ERROR_KEY_DELETED, not ERROR_FILE_NOT_FOUND, although no value "x" was ever written,
   // and the handle can still be closed.
   standin::regDeleteKey(HKEY_CURRENT_USER, "Software\\Tessel Test");
   DWORD size = 0;
   EXPECT_EQ(RegQueryValueExW(key, u"x", nullptr, nullptr, nullptr, &size), ERROR_KEY_DELETED);
   EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
}

TEST_F(RegistryCallsTest, EnumerationListsValuesInOrderAndSubkeysByName)
{
   HKEY key = create(kTestKey);
   // Values and subkeys are both made out of alphabetical order, so the checks can tell the order
   // of writing, expected for values, from the order by name, expected for subkeys.
   setString(key, u"zeta", u"1");
   setString(key, u"Alpha", u"2");
   standin::regSetString(HKEY_CURRENT_USER, "Software\\Tessel Test\\beta", "", "");
   standin::regSetString(HKEY_CURRENT_USER, "Software\\Tessel Test\\Alpha", "", "");
   std::vector<std::u16string> values;
   std::vector<std::u16string> subkeys;
   for (DWORD i = 0;; i++) {
      WCHAR name[64];
      // The count is the buffer's size on the way in and the name's length on the way out, so it
      // has to be set again for each index. Kept from the last round, it would be too small for a
      // longer name.
      DWORD count = 64;
      LONG status = RegEnumValueW(key, i, name, &count, nullptr, nullptr, nullptr, nullptr);
      // This is the loop's only way out. Any other status ends it as well, after the check has
      // reported it, so an unexpected error cannot keep the loop running.
      if (status != ERROR_SUCCESS) {
         EXPECT_EQ(status, ERROR_NO_MORE_ITEMS);
         break;
      }
      values.push_back(name);
   }
   for (DWORD i = 0;; i++) {
      WCHAR name[64];
      DWORD count = 64;
      LONG status = RegEnumKeyExW(key, i, name, &count, nullptr, nullptr, nullptr, nullptr);
      if (status != ERROR_SUCCESS) {
         EXPECT_EQ(status, ERROR_NO_MORE_ITEMS);
         break;
      }
      subkeys.push_back(name);
   }
   EXPECT_EQ(values, (std::vector<std::u16string>{u"zeta", u"Alpha"}));
   EXPECT_EQ(subkeys, (std::vector<std::u16string>{u"Alpha", u"beta"}));
   RegCloseKey(key);
}

TEST_F(RegistryCallsTest, AnInjectedFailureLeavesOutputsAndLastErrorAlone)
{
   standin::regSetString(HKEY_CURRENT_USER, "Software\\Tessel Test", "Name", "value");
   HKEY key = reinterpret_cast<HKEY>(7);
   // The fault is for the first open only and names no code, so this call gives its usual
   // ERROR_ACCESS_DENIED. An injected failure leaves the handle at 7, where a missing or denied
   // key sets it to null.
   standin::failCall("RegOpenKeyExW", 1);
   SetLastError(1234);
   EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, kTestKey, 0, KEY_READ, &key), ERROR_ACCESS_DENIED);
   EXPECT_EQ(key, reinterpret_cast<HKEY>(7));
   EXPECT_EQ(GetLastError(), 1234u);

   // Occurrence 1 has been used up, so this second open goes through without a reset.
   key = open(kTestKey, KEY_READ);
   standin::failCall("RegQueryValueExW", 1, ERROR_NOT_ENOUGH_MEMORY);
   DWORD type = 99;
   DWORD size = 99;
   EXPECT_EQ(RegQueryValueExW(key, u"Name", nullptr, &type, nullptr, &size),
             ERROR_NOT_ENOUGH_MEMORY);
   EXPECT_EQ(type, 99u);
   EXPECT_EQ(size, 99u);
   // The same query works once its single fault is spent, which shows that the failure came from
   // the fault and not from the arguments.
   EXPECT_EQ(RegQueryValueExW(key, u"Name", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
   RegCloseKey(key);
}

TEST_F(RegistryCallsTest, AFailingCloseStillGivesTheHandleUp)
{
   HKEY key = create(kTestKey);
   standin::failCall("RegCloseKey");
   // The close reports an error and the count still drops to 0, so a test may fail a close without
   // leaving a handle counted as open.
   EXPECT_EQ(RegCloseKey(key), ERROR_ACCESS_DENIED);
   EXPECT_EQ(standin::openKeys(), 0);
}

}  // namespace

namespace {

TEST_F(RegistryCallsTest, ADeniedKeyCannotBeOpenedButKeepsItsValuesAndOutlivesAReload)
{
   standin::regSetString(HKEY_CURRENT_USER, "Software\\Tessel Test", "", "kept");
   standin::regSetString(HKEY_CURRENT_USER, "Software\\Tessel Test\\Below", "", "below");
   // The denial is given in other letter case than the opens below use, so matching has to ignore
   // case, while the recorded fact keeps the spelling given here.
   standin::denyKeyAccess(HKEY_CURRENT_USER, "software\\TESSEL TEST");
   reload();

   HKEY key = reinterpret_cast<HKEY>(1);
   EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, kTestKey, 0, KEY_READ, &key), ERROR_ACCESS_DENIED);
   // A denied key sets the output to null, unlike an injected failure with the same code.
   EXPECT_EQ(key, nullptr);
   EXPECT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, kTestKey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                             KEY_SET_VALUE, nullptr, &key, nullptr),
             ERROR_ACCESS_DENIED);
   /* The same key reached below an open parent is refused too. */
   HKEY parent = open(u"Software", KEY_ALL_ACCESS);
   EXPECT_EQ(RegOpenKeyExW(parent, u"Tessel Test", 0, KEY_READ, &key), ERROR_ACCESS_DENIED);
   RegCloseKey(parent);
   /* Only that key: one below it opens. */
   RegCloseKey(open(u"Software\\Tessel Test\\Below", KEY_READ));
   // The direct helper is not held back by the denial, which is how the test can see that the
   // value is still there.
   EXPECT_EQ(standin::regGetString(HKEY_CURRENT_USER, "Software\\Tessel Test", ""), "kept");
   EXPECT_EQ(standin::fact("registry", "denied"), "HKEY_CURRENT_USER\\software\\TESSEL TEST");

   // Lifted under a different spelling from the one denied; the entry must go from the recorded
   // fact as well.
   standin::allowKeyAccess(HKEY_CURRENT_USER, "Software\\Tessel Test");
   RegCloseKey(open(kTestKey, KEY_READ));
   EXPECT_EQ(standin::fact("registry", "denied"), "");
}

/* ---- Each container's HKEY_CURRENT_USER ----------------------------------- */

const char kLocalSystemTestKey[] = ".DEFAULT\\Software\\Tessel Test";

TEST_F(RegistryCallsTest, TheServiceContainerWritesLocalSystemsHiveAndTheUserContainerItsOwn)
{
   standin::setCurrentUserHive(standin::Container::service);
   HKEY key = create(kTestKey);
   ASSERT_EQ(setString(key, u"Who", u"LocalSystem"), ERROR_SUCCESS);
   RegCloseKey(key);
   EXPECT_EQ(standin::regGetString(HKEY_USERS, kLocalSystemTestKey, "Who"), "LocalSystem");
   // The service container is still set here, yet the helper finds no key: its HKEY_CURRENT_USER
   // is the user's own hive, while the calls follow the container.
   EXPECT_FALSE(standin::regKeyExists(HKEY_CURRENT_USER, "Software\\Tessel Test"));

   standin::setCurrentUserHive(standin::Container::user);
   HKEY missing = reinterpret_cast<HKEY>(1);
   EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, kTestKey, 0, KEY_READ, &missing),
             ERROR_FILE_NOT_FOUND);
   key = create(kTestKey);
   ASSERT_EQ(setString(key, u"Who", u"user"), ERROR_SUCCESS);
   RegCloseKey(key);
   EXPECT_EQ(standin::regGetString(HKEY_CURRENT_USER, "Software\\Tessel Test", "Who"), "user");
   // The user's value has the same key and value name, so this makes sure it did not replace
   // LocalSystem's.
   EXPECT_EQ(standin::regGetString(HKEY_USERS, kLocalSystemTestKey, "Who"), "LocalSystem");
}

/* A handle is to the key it opened, whichever container runs later. */
TEST_F(RegistryCallsTest, AHandleKeepsTheHiveItWasOpenedIn)
{
   standin::setCurrentUserHive(standin::Container::service);
   HKEY key = create(kTestKey);
   standin::setCurrentUserHive(standin::Container::user);
   // The hive was settled when the handle was opened, so the write lands in LocalSystem's even
   // though a fresh open would now go to the user's.
   ASSERT_EQ(setString(key, u"Later", u"still LocalSystem's"), ERROR_SUCCESS);
   RegCloseKey(key);
   EXPECT_EQ(standin::regGetString(HKEY_USERS, kLocalSystemTestKey, "Later"),
             "still LocalSystem's");
   EXPECT_FALSE(standin::regKeyExists(HKEY_CURRENT_USER, "Software\\Tessel Test"));
}

TEST_F(RegistryCallsTest, ADenialInLocalSystemsHiveShutsOutOnlyTheServiceContainer)
{
   standin::regSetString(HKEY_USERS, kLocalSystemTestKey, "", "LocalSystem's");
   standin::regSetString(HKEY_CURRENT_USER, "Software\\Tessel Test", "", "the user's");
   standin::denyKeyAccess(HKEY_USERS, kLocalSystemTestKey);
   reload();
   EXPECT_EQ(standin::fact("registry", "denied"), "HKEY_USERS\\.DEFAULT\\Software\\Tessel Test");

   // No container has been chosen in this test yet, so this open goes to the user's hive, where
   // nothing is denied. The identical open below is refused only because the container has
   // changed.
   RegCloseKey(open(kTestKey, KEY_READ));
   standin::setCurrentUserHive(standin::Container::service);
   HKEY key = reinterpret_cast<HKEY>(1);
   EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, kTestKey, 0, KEY_READ, &key), ERROR_ACCESS_DENIED);
   EXPECT_EQ(key, nullptr);
}

}  // namespace
