/*
 * The three shares roots and the path tests on them.
 */
#include "windowsFacts.h"
#include "machineFixture.h"
#include "otHost/supportLib.h"
#include "scoped/scopedResource.h"
#include "tesselUsability/sharesRoot.h"
#include "win32StandIn/standIn.h"

#include <stdlib.h>

#include <optional>
#include <string>

namespace {


// A conversion that gives null reads as "<null>", so a comparison fails with a visible text
// instead of building a string from a null pointer. The caller still owns the text passed in.
std::string Utf8(const WCHAR *text)
{
   char *utf8 = Unicode_AllocWithLength(text, -1, STRING_ENCODING_UTF16_LE);
   std::string result = utf8 != nullptr ? utf8 : "<null>";
   free(utf8);
   return result;
}

struct StartsWithCase {
   const char *path;
   const char *root;
   bool expected;
};

// Derived from the plain parameter class and not from MachineTest: the comparison works on its two
// arguments alone and needs no registry or shares helper.
class UncPathStartsWithTest : public ::testing::TestWithParam<StartsWithCase> {};

TEST_P(UncPathStartsWithTest, ComparesThePathPrefixExactly)
{
   const StartsWithCase &c = GetParam();
   EXPECT_EQ(UncPathStartsWith(c.path, c.root), c.expected) << c.path << " vs " << c.root;
}

// This is a bare, case-sensitive prefix test, so "Shared FoldersX" counts as under "Shared
// Folders"; the UncPathTest functions further down are stricter. On lengths: "\\hôte\partagé" is
// 14 code points in 16 bytes. A prefix cut by the byte count would take 16 code points, the whole
// of "\\hôte\partagé\x", and would wrongly not match.
INSTANTIATE_TEST_SUITE_P(
   SharesRoot, UncPathStartsWithTest,
   ::testing::Values(
      StartsWithCase{ "\\\\tessel-host\\Shared Folders\\Media", winfacts::kDefaultRoot, true },
      StartsWithCase{ "\\\\tessel-host\\Shared Folders", winfacts::kDefaultRoot, true },
      /* No separator is required after the root's share name. */
      StartsWithCase{ "\\\\tessel-host\\Shared FoldersX\\Media", winfacts::kDefaultRoot, true },
      StartsWithCase{ "\\\\tessel-host\\Shared", winfacts::kDefaultRoot, false },
      StartsWithCase{ "\\\\TESSEL-HOST\\Shared Folders\\Media", winfacts::kDefaultRoot, false },
      StartsWithCase{ "\\\\tessel-host\\shared folders\\Media", winfacts::kDefaultRoot, false },
      StartsWithCase{ "C:\\Users\\user\\Documents", winfacts::kDefaultRoot, false },
      StartsWithCase{ "", winfacts::kDefaultRoot, false },
      StartsWithCase{ "anything", "", true },
      /* Lengths count code points, not bytes. */
      StartsWithCase{ "\\\\hôte\\partagé\\x", "\\\\hôte\\partagé", true },
      StartsWithCase{ "\\\\hôte\\parta", "\\\\hôte\\partagé", false }));

using SharesRootTest = MachineTest;

TEST_F(SharesRootTest, DefaultRootComesFromTheSharesHelper)
{
   // Each call returns a new text that the caller must free.
   WCHAR *root = GetSharesDefaultRootPathW();
   EXPECT_EQ(Utf8(root), winfacts::kDefaultRoot);
   free(root);

   // The fact changes between two calls in the same process, so a root kept from the first call
   // would show up in the second.
   standin::setFact("shares", "default-root", "\\\\other\\root");
   root = GetSharesDefaultRootPathW();
   EXPECT_EQ(Utf8(root), "\\\\other\\root") << "the default root must not be cached";
   free(root);
}

TEST_F(SharesRootTest, DefaultRootFailsWithItsLogLine)
{
   // An empty root from the helper counts as a failure: the answer is null, not an empty text, so
   // callers have just one thing to check.
   standin::setFact("shares", "default-root", "");
   EXPECT_EQ(GetSharesDefaultRootPathW(), nullptr);
   EXPECT_EQ(logLines(), std::vector<std::string>{
                            "GetSharesDefaultRootPathW: Unable to get TESSEL Default Root Path." });
}

TEST_F(SharesRootTest, RememberedRootIsWrittenAndReadBack)
{
   EXPECT_TRUE(SetSharesMRURootPathW(TU_W("\\\\old-host\\Shares")));
   DWORD type = 0;
   // Looked up in the registry directly and not through ReadRememberedRoot, so that a mistake
   // shared by the writer and the reader cannot hide.
   EXPECT_EQ(standin::regGetString(HKEY_CURRENT_USER, winfacts::kMruKey, "", &type),
             std::optional<std::string>("\\\\old-host\\Shares"));
   EXPECT_EQ(type, (DWORD)REG_SZ);

   std::vector<uint8_t> data;
   ASSERT_TRUE(standin::regGetRaw(HKEY_CURRENT_USER, winfacts::kMruKey, "", &type, &data));
   // sizeof counts the terminator: "\\old-host\Shares" is 17 characters, 18 with the terminator,
   // so 36 bytes in UTF-16. This works because the text is plain ASCII, one byte for each UTF-16
   // unit.
   EXPECT_EQ(data.size(), (sizeof("\\\\old-host\\Shares")) * 2) << "characters + terminator, in UTF-16";

   ScopedWideString root;
   EXPECT_EQ(ReadRememberedRoot(root), StoredText::Present);
   EXPECT_EQ(Utf8(root.get()), "\\\\old-host\\Shares");
   EXPECT_TRUE(logLines().empty());
}

/* How the remembered root is stored, and what its reader answers: a root that
 * is not there (no key, no value, an empty one) from one that is not a text,
 * and both from one that cannot be read now, which says nothing about where
 * the shares are. The reader writes no log line: its callers decide. */
struct StoredRootCase {
   const char *name;
   // A plain function pointer, so the lambdas in the table cannot capture anything; they use
   // StoreRoot and kOldRootData, which live at namespace scope. It runs in the test body, once the
   // machine is set up, not when the table is built.
   void (*store)();
   StoredText answer;
   const char *root; /* when Present */
};

// Writes the bytes exactly as given, which makes it possible to store values with an odd length,
// no terminator or no data at all. Text is spelled as UTF-16 with the low byte first, so 'a' is
// written as 'a', 0.
void StoreRoot(const std::vector<uint8_t> &data, DWORD type = REG_SZ)
{
   standin::regSetRaw(HKEY_CURRENT_USER, winfacts::kMruKey, "", type, data);
}

// The text "\\old" with its terminator: six units, twelve bytes. The cases below reuse it with
// another type or with failing calls, so that only the one changed condition can explain their
// answer.
const std::vector<uint8_t> kOldRootData = { '\\', 0, '\\', 0, 'o', 0, 'l', 0, 'd', 0, 0, 0 };

class StoredRootTest : public MachineTest, public ::testing::WithParamInterface<StoredRootCase> {};

TEST_P(StoredRootTest, ReadsAsTheReaderAnswers)
{
   const StoredRootCase &c = GetParam();
   c.store();
   ScopedWideString root;
   EXPECT_EQ(ReadRememberedRoot(root), c.answer);
   if (c.answer == StoredText::Present) {
      EXPECT_EQ(Utf8(root.get()), c.root);
   } else {
      // Any answer other than Present must leave the output null, so a caller cannot mistake a
      // partly read value for a root.
      EXPECT_EQ(root.get(), nullptr);
   }
   EXPECT_EQ(logLines(), std::vector<std::string>{});
}

// The type must be exactly REG_SZ: the same bytes that read as "\\old" are WrongType when stored
// as REG_EXPAND_SZ. For "OddByteCount" the five bytes 'a', 0, 'b', 0, 'c' make two whole units and
// a half one; the half is completed with a zero byte, which gives "abc".
INSTANTIATE_TEST_SUITE_P(
   SharesRoot, StoredRootTest,
   ::testing::Values(
      StoredRootCase{ "NoKey", [] {}, StoredText::Missing, nullptr },
      StoredRootCase{ "KeyWithoutTheValue",
                      [] { standin::regSetString(HKEY_CURRENT_USER, winfacts::kMruKey, "other", "x"); },
                      StoredText::Missing, nullptr },
      StoredRootCase{ "Empty", [] { StoreRoot({ 0, 0 }); }, StoredText::Missing, nullptr },
      StoredRootCase{ "NoDataAtAll", [] { StoreRoot({}); }, StoredText::Missing, nullptr },
      StoredRootCase{ "Dword", [] { StoreRoot({ 7, 0, 0, 0 }, REG_DWORD); }, StoredText::WrongType,
                      nullptr },
      StoredRootCase{ "ExpandableString", [] { StoreRoot(kOldRootData, REG_EXPAND_SZ); },
                      StoredText::WrongType, nullptr },
      StoredRootCase{ "Text", [] { StoreRoot(kOldRootData); }, StoredText::Present, "\\\\old" },
      /* Whole units and a terminator: an odd byte count or data stored
       * without its terminator still reads as a terminated text. */
      StoredRootCase{ "OddByteCount", [] { StoreRoot({ 'a', 0, 'b', 0, 'c' }); }, StoredText::Present,
                      "abc" },
      StoredRootCase{ "NoTerminator", [] { StoreRoot({ 'a', 0, 'b', 0 }); }, StoredText::Present, "ab" },
      StoredRootCase{ "KeyThatCannotBeOpened",
                      [] {
                         // A good root is stored first in this case and the two after it. Without
                         // it the answer could be Missing for lack of a key, and the failing call
                         // would prove nothing.
                         StoreRoot(kOldRootData);
                         standin::failCall("RegOpenKeyExW", 1, ERROR_ACCESS_DENIED);
                      },
                      StoredText::Unreadable, nullptr },
      StoredRootCase{ "SizeThatCannotBeAskedFor",
                      [] {
                         StoreRoot(kOldRootData);
                         // The reader queries the value twice, first for its size and then for its
                         // data. Failing call 1 hits the size query.
                         standin::failCall("RegQueryValueExW", 1, ERROR_ACCESS_DENIED);
                      },
                      StoredText::Unreadable, nullptr },
      StoredRootCase{ "ReadableInSizeButNotInData",
                      [] {
                         StoreRoot(kOldRootData);
                         // Call 2 is the one that fetches the data, after the size was answered.
                         // Even this late a failure must give Unreadable with no text.
                         standin::failCall("RegQueryValueExW", 2, ERROR_ACCESS_DENIED);
                      },
                      StoredText::Unreadable, nullptr }),
   [](const ::testing::TestParamInfo<StoredRootCase> &info) { return std::string(info.param.name); });

TEST_F(SharesRootTest, RememberedRootThatCannotBeWrittenIsFalseWithItsLogLine)
{
   // The first of two ways to fail: the key cannot be opened or created, so no value is written.
   standin::failCall("RegCreateKeyExW", 1);
   EXPECT_FALSE(SetSharesMRURootPathW(TU_W("\\\\x\\y")));
   ASSERT_EQ(logLines().size(), 1u);
   // rfind with position 0 finds the text only at the very start, so this tests a prefix. The rest
   // of the line is left open and merely shown on failure.
   EXPECT_EQ(logLines()[0].rfind("SetSharesMRURootPathW: Failed to open or create registry key ", 0), 0u)
      << logLines()[0];

   // Both are needed before the second half: with the first line still in the log the count of one
   // would not hold, and the calls must be counted anew for the next failure.
   clearLog();
   standin::resetCalls();
   standin::failCall("RegSetValueExW", 1);
   EXPECT_FALSE(SetSharesMRURootPathW(TU_W("\\\\x\\y")));
   ASSERT_EQ(logLines().size(), 1u);
   // The line names the full key and the value that could not be written. The comparison stops
   // after "err = ", so the error number itself is not fixed here.
   EXPECT_EQ(logLines()[0].rfind("SetSharesMRURootPathW: Failed to set registry key Software\\Ostrel, "
                                 "Inc.\\Ostrel Tools\\Tessel Usability\\MRU RootShare to value \\\\x\\y, err = ",
                                 0),
             0u)
      << logLines()[0];
}

TEST_F(SharesRootTest, WithoutARememberedRootTheFallbackRootIsUsed)
{
   // Nothing was stored on this machine, so the path is compared with the fallback root. That is a
   // normal state, hence no log line.
   EXPECT_TRUE(UncPathContainsMRURootShare("\\\\tessel-host\\Shared Folders\\Media"));
   EXPECT_FALSE(UncPathContainsMRURootShare("\\\\old-host\\Shares\\Media"));
   EXPECT_TRUE(logLines().empty());
}

TEST_F(SharesRootTest, TheRememberedRootReplacesTheFallbackRoot)
{
   // The two roots are alternatives, not a list: once a root is stored, shares under the fallback
   // root are no longer recognised.
   standin::regSetString(HKEY_CURRENT_USER, winfacts::kMruKey, "", "\\\\old-host\\Shares");
   EXPECT_TRUE(UncPathContainsMRURootShare("\\\\old-host\\Shares\\Media"));
   EXPECT_FALSE(UncPathContainsMRURootShare("\\\\tessel-host\\Shared Folders\\Media"));
}

/* What the callers that move or delete the records of the user's folders are
 * told: whether a path lies under the remembered root (the fallback root when
 * none is stored) or under the default root, as a component of its own, with
 * environment references expanded, and no answer while a root cannot be had. */
enum class Root { Remembered, Default };

/* "%USER%" stands for the machine's user name. */
struct UnderRootCase {
   const char *name;
   Root root;
   const char *remembered; /* null: none stored */
   const char *path;
   // Three outcomes: true, false, or no value when the root could not be had. A caller that treats
   // no value as false would take a passing registry error for "not under the root".
   std::optional<bool> answer;
   // Runs after the remembered root was stored, so it can replace that value or make reading it
   // fail. The default of null lets most cases leave it out.
   void (*arrange)() = nullptr;
};

// Replaces the first "%USER%" only, so a text may hold it once. "%USERNAME%" does not match, since
// an N follows the R where the closing percent sign would be; it stays in the text for the library
// to expand.
std::string WithUser(std::string text)
{
   size_t user = text.find("%USER%");
   if (user != std::string::npos) {
      // 6 is the length of "%USER%". The name is taken from the machine's facts, so the cases do
      // not depend on a fixed user name.
      text.replace(user, 6, standin::fact("machine", "user"));
   }
   return text;
}

class UnderRootTest : public MachineTest, public ::testing::WithParamInterface<UnderRootCase> {};

TEST_P(UnderRootTest, AnswersForThePath)
{
   const UnderRootCase &c = GetParam();
   // The order matters: store the root, then let the case disturb it, then ask. The other way
   // round, a failure set up by the case could be met by the test's own preparation.
   if (c.remembered != nullptr) {
      standin::regSetString(HKEY_CURRENT_USER, winfacts::kMruKey, "", WithUser(c.remembered));
   }
   if (c.arrange != nullptr) {
      c.arrange();
   }
   std::string path = WithUser(c.path);
   std::optional<bool> answer = c.root == Root::Remembered ? UncPathTestMRURootShare(path.c_str())
                                                           : UncPathTestTesselShare(path.c_str());
   EXPECT_EQ(answer, c.answer) << path;
   // Silent even when there is no answer, unlike UncPathContainsTesselShare, which logs a missing
   // default root. What to report is left to the caller.
   EXPECT_EQ(logLines(), std::vector<std::string>{});
}

// The root must end at a component border: "\\old-host\Shares2\Media" is not under
// "\\old-host\Shares", though a bare prefix test would say so. For a user named ann, the root
// "\\old-host\%USERNAME%" becomes "\\old-host\ann", which holds "\\old-host\ann\Media" but not
// "\\old-host\ann2\Media". A stored value of another type falls back to the fallback root, while
// one that cannot be read gives no answer, even if the path would have matched.
INSTANTIATE_TEST_SUITE_P(
   SharesRoot, UnderRootTest,
   ::testing::Values(
      UnderRootCase{ "RememberedRootHoldsTheShare", Root::Remembered, "\\\\old-host\\Shares",
                     "\\\\old-host\\Shares\\Media", true },
      UnderRootCase{ "RememberedRootIsUnderItself", Root::Remembered, "\\\\old-host\\Shares",
                     "\\\\old-host\\Shares", true },
      UnderRootCase{ "AShareNamedLikeTheRootIsAnother", Root::Remembered, "\\\\old-host\\Shares",
                     "\\\\old-host\\Shares2\\Media", false },
      UnderRootCase{ "RememberedRootEndingInASeparator", Root::Remembered, "\\\\old-host\\Shares\\",
                     "\\\\old-host\\Shares\\Media", true },
      UnderRootCase{ "RememberedRootComparesCaseSensitively", Root::Remembered, "\\\\old-host\\Shares",
                     "\\\\OLD-HOST\\Shares\\Media", false },
      UnderRootCase{ "RememberedRootWithAReference", Root::Remembered, "\\\\old-host\\%USERNAME%",
                     "\\\\old-host\\%USER%\\Media", true },
      UnderRootCase{ "ThePathWithAReference", Root::Remembered, "\\\\old-host\\%USER%",
                     "\\\\old-host\\%USERNAME%\\Media", true },
      UnderRootCase{ "AReferenceToAnotherPlace", Root::Remembered, "\\\\old-host\\%USERNAME%",
                     "\\\\old-host\\%USER%2\\Media", false },
      UnderRootCase{ "TheFallbackWhenNoneIsStored", Root::Remembered, nullptr,
                     "\\\\tessel-host\\Shared Folders\\Media", true },
      UnderRootCase{ "TheFallbackForAnEmptyRoot", Root::Remembered, "",
                     "\\\\tessel-host\\Shared Folders\\Media", true },
      UnderRootCase{ "TheFallbackForARootOfAnotherType", Root::Remembered, nullptr,
                     "\\\\tessel-host\\Shared Folders\\Media", true,
                     [] { standin::regSetDword(HKEY_CURRENT_USER, winfacts::kMruKey, "", 1); } },
      UnderRootCase{ "NoFallbackForAStoredRoot", Root::Remembered, "\\\\old-host\\Shares",
                     "\\\\tessel-host\\Shared Folders\\Media", false },
      UnderRootCase{ "NoAnswerWhileTheRootCannotBeRead", Root::Remembered, "\\\\old-host\\Shares",
                     "\\\\old-host\\Shares\\Media", std::nullopt,
                     [] { standin::failCall("RegQueryValueExW", 0, ERROR_ACCESS_DENIED); } },
      UnderRootCase{ "DefaultRootHoldsTheShare", Root::Default, nullptr,
                     "\\\\tessel-host\\Shared Folders\\Media", true },
      UnderRootCase{ "TheDefaultRootAsItIsNow", Root::Default, nullptr,
                     "\\\\tessel-host\\Shared Folders\\Media", false,
                     [] { standin::setFact("shares", "default-root", "\\\\other\\root"); } },
      UnderRootCase{ "ADefaultShareNamedLikeTheRootIsAnother", Root::Default, nullptr,
                     "\\\\tessel-host\\Shared Folders2", false },
      UnderRootCase{ "NoAnswerWithoutADefaultRoot", Root::Default, nullptr,
                     "\\\\tessel-host\\Shared Folders\\Media", std::nullopt,
                     [] { standin::setFact("shares", "default-root", ""); } }),
   [](const ::testing::TestParamInfo<UnderRootCase> &info) { return std::string(info.param.name); });

TEST_F(SharesRootTest, TesselShareTestUsesTheCurrentDefaultRoot)
{
   EXPECT_TRUE(UncPathContainsTesselShare("\\\\tessel-host\\Shared Folders\\Media"));
   // The same path is asked about again with another root in place, so a cached root would still
   // answer true.
   standin::setFact("shares", "default-root", "\\\\other\\root");
   EXPECT_FALSE(UncPathContainsTesselShare("\\\\tessel-host\\Shared Folders\\Media"));
   // This form has only true and false, so a root that cannot be had becomes false plus a log
   // line. The log is compared once for the whole test, which also shows that the two earlier
   // calls wrote nothing.
   standin::setFact("shares", "default-root", "");
   EXPECT_FALSE(UncPathContainsTesselShare("\\\\tessel-host\\Shared Folders\\Media"));
   EXPECT_EQ(logLines(), std::vector<std::string>{
                            "UncPathContainsTesselShare: Cannot get TESSEL Default Root Path." });
}

struct ShareCase {
   const char *share;
   const char *expected;
};

class ShareToUncTest : public MachineTest, public ::testing::WithParamInterface<ShareCase> {};

TEST_P(ShareToUncTest, BuildsOneComponentUnderTheDefaultRoot)
{
   char *path = TesselShareToUncPath(GetParam().share);
   // Asserted before the text is used, since a std::string cannot be built from null. The path is
   // the caller's to free.
   ASSERT_NE(path, nullptr);
   EXPECT_EQ(std::string(path), GetParam().expected);
   free(path);
}

// Names without reserved characters must come through unchanged, spaces and accented letters
// included, because the result has to match the share's real name under the root.
INSTANTIATE_TEST_SUITE_P(SharesRoot, ShareToUncTest,
                         ::testing::Values(ShareCase{ "Media", "\\\\tessel-host\\Shared Folders\\Media" },
                                           ShareCase{ "My Media", "\\\\tessel-host\\Shared Folders\\My Media" },
                                           ShareCase{ "Médias", "\\\\tessel-host\\Shared Folders\\Médias" }));

/* A share name comes from the host's command: whatever it holds, the path stays
 * one component under the root. */
class HostileShareTest : public MachineTest, public ::testing::WithParamInterface<const char *> {};

TEST_P(HostileShareTest, NeverLeavesTheRoot)
{
   char *path = TesselShareToUncPath(GetParam());
   ASSERT_NE(path, nullptr);
   // Copied and freed before the assertions that follow, because a failing ASSERT returns at once
   // and would leak the path.
   std::string p(path);
   free(path);
   const std::string prefix = std::string(winfacts::kDefaultRoot) + "\\";
   ASSERT_EQ(p.rfind(prefix, 0), 0u) << p;
   std::string component = p.substr(prefix.size());
   // Checks properties of the result rather than its exact form, so the way of escaping may
   // change. With no separator left the component cannot descend, and the next two lines rule out
   // the names that would climb or stay in place.
   EXPECT_EQ(component.find_first_of("\\/:*?\"<>|"), std::string::npos) << p;
   EXPECT_NE(component, "..");
   EXPECT_NE(component, ".");
   // An empty component would make the path the root itself. It is accepted only for an empty
   // share name, which the list below does not contain.
   EXPECT_FALSE(component.empty() && std::string(GetParam()).size() > 0) << p;
}

INSTANTIATE_TEST_SUITE_P(SharesRoot, HostileShareTest,
                         ::testing::Values("..", ".", "..\\..\\evil", "\\\\evil\\share", "a/b",
                                           "C:\\Windows", "x:y", "a\\..\\..", "name.", "name ",
                                           "what?", "<>|\"*"));

TEST_F(SharesRootTest, ShareNamesThatAreNotTheSameStayDistinct)
{
   // Shortcut names may fold different characters into one underscore, but two shares must not end
   // up at the same path. "a%2Fb" is what a percent escape of "a/b" looks like, so an escape that
   // left the percent sign alone would make those two equal.
   char *a = TesselShareToUncPath("a/b");
   char *b = TesselShareToUncPath("a\\b");
   char *c = TesselShareToUncPath("a%2Fb");
   EXPECT_STRNE(a, b);
   EXPECT_STRNE(a, c);
   free(a);
   free(b);
   free(c);
}

TEST_F(SharesRootTest, ShareWithoutADefaultRootIsNullAfterItsLogLine)
{
   standin::setFact("shares", "default-root", "");
   // Null is the sign of failure here as well, and the single line comes from this function; there
   // is none from GetSharesDefaultRootPathW, unlike when linking the root fails.
   EXPECT_EQ(TesselShareToUncPath("Media"), nullptr);
   EXPECT_EQ(logLines(),
             std::vector<std::string>{ "TesselShareToUncPath: Cannot get TESSEL Default Root Path." });
}

}  // namespace
