/*
 * The redirect command as the host sends it: argument parsing, the reply, the
 * folders it moves, and the log-off prompt after a change.
 */
#include "windowsFacts.h"
#include "machineFixture.h"
#include "otHost/pluginApi.h"
#include "tesselUsability/redirectCommand.h"
#include "tesselUsability/shellFolders.h"
#include "tesselUsability/tesselUsability.h"
#include "win32StandIn/standIn.h"

#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

// The trailing separator lets a case append a share name to get the location it expects: Root plus
// "Tunes" is the folder for a share named Tunes.
const std::string Root = std::string(winfacts::kDefaultRoot) + "\\";
const char Media[] = "\\\\tessel-host\\Shared Folders\\Media";
const char Message[] = "You must log off to apply these settings.";
const char Title[] = "Ostrel Tools";

// Besides a missing or unreadable flag, this reply is expected when bytes other than zero follow a
// zero byte where the next tag should begin, so it does not always mean that a flag was typed
// wrongly.
const char BadFlag[] = "Invalid arguments. Expected enable / disable flag.";
// Expected when the length is missing, does not parse, or claims more bytes than the arguments
// still hold.
const char BadShare[] = "Invalid arguments. Expected bytes for tesselShare.";

// Gathers what the handler left in the request, so that one comparison checks both the outcome and
// the text sent to the host.
struct Reply {
   bool success;
   std::string text;
};

// GoogleTest uses this operator to print a Reply when a comparison fails; without it the message
// would show raw bytes.
std::ostream &operator<<(std::ostream &out, const Reply &reply)
{
   return out << (reply.success ? "ok" : "failed") << " \"" << reply.text << "\"";
}

bool operator==(const Reply &a, const Reply &b)
{
   return a.success == b.success && a.text == b.text;
}

// The reply to any well-formed command. An entry that could not be carried out shows in the log
// and not here, so tests of failing entries expect Done as well.
const Reply Done = {true, ""};

/* Every byte of a literal but its terminator, zero bytes inside included. */
template <size_t N>
std::string Bytes(const char (&text)[N])
{
   // The explicit length keeps zero bytes inside the literal; building the string from a plain
   // pointer would stop at the first one. N counts the implied terminator, hence the minus one.
   return std::string(text, N - 1);
}

/* Runs the command on the first argsSize bytes of args. The buffer holds the
 * bytes and one terminator, as the host passes them, and nothing more. */
Reply RunSized(const std::string &args, size_t argsSize)
{
   std::vector<char> buffer(args.begin(), args.end());
   buffer.push_back('\0');
   RpcRequest request = {};
   request.name = winfacts::kRedirectCommand;
   request.args = buffer.data();
   // May be less than the text in the buffer, which lets a case end the arguments early while
   // further bytes still follow them in memory.
   request.argsSize = argsSize;
   gboolean result = RedirectShellRpcCb(&request);
   // The text is copied here, before the free below. A null result becomes a marker, since a
   // std::string must not be built from a null pointer, and the marker matches no expected reply.
   Reply reply = {result != FALSE, request.result != nullptr ? request.result : "<no reply>"};
   EXPECT_EQ(result, request.success) << "the handler returns what the reply says";
   free(request.result);
   return reply;
}

// Returns as soon as the handler does; a log-off prompt it started may still be running on its own
// thread. Use RunAndWait unless the test needs the prompt to stay open.
Reply RunCommand(const std::string &args)
{
   return RunSized(args, args.size());
}

// Takes a snapshot of the registered location of each known folder. Comparing whole snapshots also
// catches a folder that moved though no entry named it.
std::map<std::string, std::string> Folders()
{
   std::map<std::string, std::string> folders;
   for (const winfacts::Folder &folder : winfacts::kFolders) {
      // A missing value still gets an entry, so a value that vanishes or appears between two
      // snapshots makes them differ.
      folders[folder.valueName] =
         standin::regGetString(HKEY_CURRENT_USER, winfacts::kUserShellFolders, folder.valueName)
            .value_or("<missing>");
   }
   return folders;
}

std::string Registered(const char *valueName)
{
   return standin::regGetString(HKEY_CURRENT_USER, winfacts::kUserShellFolders, valueName)
      .value_or("<missing>");
}

// The text is used as given. For arguments with control bytes the caller must pass the escaped
// form, for example a backslash and x0a where a newline was sent.
std::string RpcLine(const std::string &args)
{
   return std::string("rpc call: ") + winfacts::kRedirectCommand + ", args = " + args;
}

class RedirectCommandTest : public MachineTest {
protected:
   // The folder and prompt states are reset before each test because they outlast a command: a
   // cancelled prompt, for one, silences the prompts of later commands. Message and Title are
   // handed over at initialisation, and the prompt is later expected to show them.
   void SetUp() override
   {
      MachineTest::SetUp();
      TUTestResetShellFolders();
      TUTestResetLogOffPromptState();
      ASSERT_TRUE(TUPlatformInit(Message, Title));
   }

   void TearDown() override
   {
      // A test that stops at a failed ASSERT can leave a box held open with its thread waiting on
      // it. Boxes are released and holding is switched off before the base class tears down, so
      // nothing stays held for the next test.
      standin::releaseMessageBoxes();
      standin::holdMessageBoxes(false);
      MachineTest::TearDown();
      TUTestResetShellFolders();
      TUTestResetLogOffPromptState();
   }

   /* Lets the prompt thread finish before the machine is looked at. */
   Reply RunAndWait(const std::string &args)
   {
      Reply reply = RunCommand(args);
      standin::joinThreads();
      return reply;
   }

   // The number of prompts shown so far, as text. It keeps its value across commands within a
   // test, and clearLog does not reset it.
   static std::string Shown() { return standin::fact("prompt", "shown"); }

   // The box opens on another thread, so its appearance has to be polled for. 500 rounds of 10 ms
   // give it about five seconds; after that the result is false and the caller decides how to
   // fail.
   static bool WaitForShowingBoxes(int count)
   {
      for (int i = 0; i < 500; i++) {
         if (standin::messageBoxesShowing() == count) {
            return true;
         }
         std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      return false;
   }
};

/* ---- Entries the command performs ---------------------------------------------------- */

TEST_F(RedirectCommandTest, RedirectsDocumentsAndAsksToLogOff)
{
   // No entry of the command names this folder, yet its value is expected back at the default
   // location further down: a redirect also fills in a missing folder value.
   standin::regDeleteValue(HKEY_CURRENT_USER, winfacts::kUserShellFolders, "My Music");

   EXPECT_EQ(RunAndWait("documents 1 5 Media"), Done);

   // The tag and the registry value have different names: documents is stored as Personal. The
   // location it had before the redirect is expected under the same value name in the backup key.
   EXPECT_EQ(Registered("Personal"), Media);
   EXPECT_EQ(standin::regGetString(HKEY_CURRENT_USER, winfacts::kBackupKey, "Personal"),
             "%USERPROFILE%\\Documents");
   EXPECT_EQ(Registered("My Music"), "%USERPROFILE%\\Music");
   EXPECT_EQ(Shown(), "1");
   EXPECT_EQ(standin::fact("prompt", "title"), Title);
   EXPECT_EQ(standin::fact("prompt", "text"), Message);
   // The call is logged before any entry runs, so it is the first line; lines from the prompt
   // follow it.
   EXPECT_EQ(logLines().front(), RpcLine("documents 1 5 Media"));
}

/* An agent configures its log by domain: the command's own lines are the
 * plug-in's. */
TEST_F(RedirectCommandTest, TheCommandsOwnLinesCarryThePluginsDomain)
{
   std::vector<std::string> lines;
   // The replaced handler sees the raw domain and level of each message. It keeps debug lines of
   // the plug-in's domain and drops the rest, so a line logged under another domain would be
   // missing from the comparison below.
   GLogFunc previous = g_log_set_default_handler(
      [](const gchar *domain, GLogLevelFlags level, const gchar *message, gpointer data) {
         if (level == G_LOG_LEVEL_DEBUG && domain != nullptr &&
             strcmp(domain, "tesselUsability") == 0) {
            static_cast<std::vector<std::string> *>(data)->push_back(message);
         }
      },
      &lines);
   Reply reply = RunAndWait("nosuchfolder 0");
   // Put back before the checks, and after RunAndWait has joined the threads, because the handler
   // holds a pointer to the local vector.
   g_log_set_default_handler(previous, nullptr);
   EXPECT_EQ(reply, Done);
   // The failure message is seen here with the newline it was logged with. Tests that read the log
   // through logLines() expect such lines without it.
   EXPECT_EQ(lines, (std::vector<std::string>{
                       RpcLine("nosuchfolder 0"),
                       "Could not redirect windows shell folder for tag nosuchfolder to backed up "
                       "value.\n"}));
}

struct EntriesCase {
   const char *name;
   std::string args;
   std::map<std::string, std::string> changes;   /* value name -> new location */
};

// GoogleTest prints a failing parameter through this function, so the case appears by its name and
// not as a byte dump.
void PrintTo(const EntriesCase &c, std::ostream *out) { *out << c.name; }

class CommandEntriesTest : public RedirectCommandTest,
                           public ::testing::WithParamInterface<EntriesCase> {};

TEST_P(CommandEntriesTest, MovesTheNamedFolders)
{
   const EntriesCase &c = GetParam();
   // The snapshot is taken before the command and overlaid with the changes of the case. Folders
   // the case does not list must therefore keep their location, and a case with no changes demands
   // that nothing moves.
   std::map<std::string, std::string> expected = Folders();
   for (const auto &change : c.changes) {
      expected[change.first] = change.second;
   }

   EXPECT_EQ(RunAndWait(c.args), Done);
   EXPECT_EQ(Folders(), expected);
}

// The length decides where a name ends. In "movies 1 6 Media  music 1 5 Tunes" one space is the
// separator, the next six bytes are "Media" plus a space, and the tag music follows; the trailing
// space is stored as %20, while a leading one stays a space. In the case with trailing zero bytes,
// "desktop 0" has no backup to restore, so only My Music changes and the reply is still Done.
INSTANTIATE_TEST_SUITE_P(
   RedirectCommand, CommandEntriesTest,
   ::testing::Values(
      EntriesCase{"OneFolder", "desktop 1 5 Media", {{"Desktop", Media}}},
      /* The length says where the name ends; the next tag starts right after it. */
      EntriesCase{"ShareNameWithSpaces",
                  "pictures 1 9 My Photos desktop 1 5 Media",
                  {{"My Pictures", std::string(Root) + "My Photos"}, {"Desktop", Media}}},
      EntriesCase{"ShareNameEndingInSpaceEscaped",
                  "movies 1 6 Media  music 1 5 Tunes",
                  {{"My Video", std::string(Root) + "Media%20"},
                   {"My Music", std::string(Root) + "Tunes"}}},
      EntriesCase{"AnyFlagButZeroRedirects", "desktop 7 5 Media", {{"Desktop", Media}}},
      EntriesCase{"ExtraSpacesBetweenTokens", "  desktop   1   5 Media  ", {{"Desktop", Media}}},
      /* Exactly one byte separates the length from the name, whatever it is. */
      EntriesCase{"SeparatorIsASpaceOfTheName", "desktop 1 6  Media",
                  {{"Desktop", std::string(Root) + " Media"}}},
      EntriesCase{"SeparatorIsATerminator", Bytes("desktop 1 5\0Media"),
                  {{"Desktop", Media}}},
      EntriesCase{"NameEndsTheArguments", "music 1 5 Tunes", {{"My Music", std::string(Root) + "Tunes"}}},
      /* Some channels count the terminator in the size. */
      EntriesCase{"TerminatorCountedInTheSize", Bytes("desktop 1 5 Media\0"),
                  {{"Desktop", Media}}},
      EntriesCase{"SpacesThenZeroBytesTrail", Bytes("desktop 0 music 1 5 Tunes  \0\0\0"),
                  {{"My Music", std::string(Root) + "Tunes"}}},
      EntriesCase{"OnlyZeroBytes", Bytes("\0\0"), {}},
      EntriesCase{"EmptyArguments", "", {}},
      EntriesCase{"OnlySpaces", "   ", {}}),
   [](const ::testing::TestParamInfo<EntriesCase> &info) { return std::string(info.param.name); });

/* A name cut at a zero byte would reach the folder of another name. */
struct ZeroByteShareCase {
   const char *name;
   std::string args;
   std::map<std::string, std::string> changes;   /* the entries around it still run */
   // The complete log in order, not just its beginning, so an unexpected extra line fails the
   // case.
   std::vector<std::string> lines;
};

void PrintTo(const ZeroByteShareCase &c, std::ostream *out) { *out << c.name; }

class ZeroByteShareTest : public RedirectCommandTest,
                          public ::testing::WithParamInterface<ZeroByteShareCase> {};

TEST_P(ZeroByteShareTest, FailsItsEntryAndChangesNothing)
{
   const ZeroByteShareCase &c = GetParam();
   std::map<std::string, std::string> expected = Folders();
   std::vector<std::string> backedUp;
   // A std::map iterates in key order, so backedUp comes out sorted. The registry names are sorted
   // below for the same reason: the comparison must not depend on the order in which values are
   // listed.
   for (const auto &change : c.changes) {
      expected[change.first] = change.second;
      backedUp.push_back(change.first);
   }

   EXPECT_EQ(RunAndWait(c.args), Done);
   EXPECT_EQ(Folders(), expected);
   std::vector<std::string> backups = standin::regValueNames(HKEY_CURRENT_USER, winfacts::kBackupKey);
   std::sort(backups.begin(), backups.end());
   EXPECT_EQ(backups, backedUp);
   // One command asks at most once, however many folders it moved: the case with two good entries
   // still expects a single box.
   EXPECT_EQ(CallsTo("MessageBoxW"), c.changes.empty() ? 0 : 1);
   EXPECT_EQ(logLines(), c.lines);
}

// The zero byte counts towards the length. "Me", a zero byte and "ia" make five bytes, so "1 5"
// covers the whole name and parsing resumes at the right place: music after it still runs. The log
// shows the zero byte as \x00 instead of ending there.
INSTANTIATE_TEST_SUITE_P(
   RedirectCommand, ZeroByteShareTest,
   ::testing::Values(
      ZeroByteShareCase{"InTheMiddle",
                        Bytes("desktop 1 5 Me\0ia"),
                        {},
                        {"rpc call: tesselusability.redirectshell, args = desktop 1 5 Me\\x00ia",
                         "Could not redirect windows shell folder for tag desktop to tessel share: "
                         "Me\\x00ia"}},
      /* "Media" and "Media" plus a zero byte must not reach the same folder. */
      ZeroByteShareCase{"AtTheEnd",
                        Bytes("desktop 1 6 Media\0"),
                        {},
                        {"rpc call: tesselusability.redirectshell, args = desktop 1 6 Media\\x00",
                         "Could not redirect windows shell folder for tag desktop to tessel share: "
                         "Media\\x00"}},
      ZeroByteShareCase{"TheWholeName",
                        Bytes("desktop 1 1 \0"),
                        {},
                        {"rpc call: tesselusability.redirectshell, args = desktop 1 1 \\x00",
                         "Could not redirect windows shell folder for tag desktop to tessel share: "
                         "\\x00"}},
      ZeroByteShareCase{"BetweenTwoGoodEntries",
                        Bytes("pictures 1 5 Media desktop 1 5 Me\0ia music 1 5 Tunes"),
                        {{"My Pictures", Media}, {"My Music", std::string(Root) + "Tunes"}},
                        {"rpc call: tesselusability.redirectshell, args = pictures 1 5 Media "
                         "desktop 1 5 Me\\x00ia music 1 5 Tunes",
                         "Could not redirect windows shell folder for tag desktop to tessel share: "
                         "Me\\x00ia",
                         "DisplayMessageAndLogUserOffThread: User canceled log off."}}),
   [](const ::testing::TestParamInfo<ZeroByteShareCase> &info) { return std::string(info.param.name); });

TEST_F(RedirectCommandTest, RestoreEntryPutsTheBackupBack)
{
   // The redirected state is built by hand, current location and backup alike, so the test depends
   // on the restore entry alone.
   standin::regSetString(HKEY_CURRENT_USER, winfacts::kUserShellFolders, "Desktop", Media, REG_EXPAND_SZ);
   standin::regSetString(HKEY_CURRENT_USER, winfacts::kBackupKey, "Desktop", "%USERPROFILE%\\Desktop",
                         REG_EXPAND_SZ);

   EXPECT_EQ(RunAndWait("desktop 0"), Done);

   EXPECT_EQ(Registered("Desktop"), "%USERPROFILE%\\Desktop");
   // A restore uses up its backup. A restore also counts as a change, which is why one prompt is
   // expected below.
   EXPECT_EQ(standin::regGetString(HKEY_CURRENT_USER, winfacts::kBackupKey, "Desktop"), std::nullopt);
   EXPECT_EQ(Shown(), "1");
}

TEST_F(RedirectCommandTest, FailedEntryIsLoggedAndTheRestStillRuns)
{
   // The first two entries fail and the third moves the folder, so the entry that succeeds comes
   // after both kinds of failure, redirect and restore.
   const std::string args = "photos 1 5 Media Desktop 0 desktop 1 5 Media";
   EXPECT_EQ(RunAndWait(args), Done);

   EXPECT_EQ(Registered("Desktop"), Media);
   std::vector<std::string> lines = logLines();
   // Stops the test before the iterator arithmetic below could run past the end. Only three lines
   // are compared, because the prompt adds its own line after them.
   ASSERT_GE(lines.size(), 3u);
   EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 3),
             (std::vector<std::string>{
                RpcLine(args),
                "Could not redirect windows shell folder for tag photos to tessel share: Media",
                "Could not redirect windows shell folder for tag Desktop to backed up value."}));
   EXPECT_EQ(Shown(), "1");
}

// The reply is Done even though nothing was carried out. With no folder moved there is nothing to
// log off for, so no box may open.
TEST_F(RedirectCommandTest, OnlyFailuresAskNothing)
{
   EXPECT_EQ(RunAndWait("photos 1 5 Media"), Done);
   EXPECT_EQ(logLines(), (std::vector<std::string>{
                            RpcLine("photos 1 5 Media"),
                            "Could not redirect windows shell folder for tag photos to tessel "
                            "share: Media"}));
   EXPECT_EQ(CallsTo("MessageBoxW"), 0);
}

// A null components leaves the registry value unwritten, so each case turns redirection off
// through one condition: the profile kind or the pending components.
struct DisabledCase {
   const char *name;
   const char *profile;
   const char *components;
};

void PrintTo(const DisabledCase &c, std::ostream *out) { *out << c.name; }

class DisabledCommandTest : public RedirectCommandTest,
                            public ::testing::WithParamInterface<DisabledCase> {};

TEST_P(DisabledCommandTest, RepliesDoneWithoutTouchingAFolder)
{
   const DisabledCase &c = GetParam();
   standin::setFact("machine", "profile", c.profile);
   if (c.components != nullptr) {
      standin::regSetString(HKEY_LOCAL_MACHINE, winfacts::kNeedRebootKey, "Components", c.components);
   }
   std::map<std::string, std::string> before = Folders();

   // The host cannot tell from the reply that redirection is disabled; the reason is found in the
   // log alone.
   EXPECT_EQ(RunAndWait("desktop 1 5 Media"), Done);
   EXPECT_EQ(Folders(), before);
   EXPECT_EQ(CallsTo("MessageBoxW"), 0);
   EXPECT_EQ(logLines(),
             (std::vector<std::string>{RpcLine("desktop 1 5 Media"),
                                       "Not redirecting shell folders because folder redirection "
                                       "is disabled for this user account."}));
}

INSTANTIATE_TEST_SUITE_P(
   RedirectCommand, DisabledCommandTest,
   ::testing::Values(DisabledCase{"RoamingProfile", "roaming", nullptr},
                     DisabledCase{"RebootPending", "local", "otvideo;ottessel"}),
   [](const ::testing::TestParamInfo<DisabledCase> &info) { return std::string(info.param.name); });

/* ---- Malformed arguments ---------------------------------------------------------------- */

struct MalformedCase {
   const char *name;
   std::string args;
   size_t argsSize;   /* SIZE_MAX: the whole text */
   const char *reply;
};

void PrintTo(const MalformedCase &c, std::ostream *out) { *out << c.name; }

class MalformedCommandTest : public RedirectCommandTest,
                             public ::testing::WithParamInterface<MalformedCase> {};

/* A malformed entry is refused before anything is read past the argument
 * bytes; no folder moves and nobody is asked to log off. */
TEST_P(MalformedCommandTest, IsRefusedWithoutAChange)
{
   const MalformedCase &c = GetParam();
   std::map<std::string, std::string> before = Folders();

   // SIZE_MAX stands for the full text, which spares the cases from counting their own bytes. Any
   // other value is passed on as the size, even though the buffer holds more.
   size_t size = c.argsSize == SIZE_MAX ? c.args.size() : c.argsSize;
   EXPECT_EQ(RunSized(c.args, size), (Reply{false, c.reply}));
   // Without this wait, a prompt started by mistake might open its box after the calls were
   // counted.
   standin::joinThreads();
   EXPECT_EQ(Folders(), before);
   // Also rules out an entry that saved the old location and then gave up before moving the
   // folder.
   EXPECT_EQ(standin::regValueNames(HKEY_CURRENT_USER, winfacts::kBackupKey), std::vector<std::string>{});
   EXPECT_EQ(CallsTo("MessageBoxW"), 0);
}

// A share needs the index after its length, plus one separator, plus the length, to stay within
// the size. "desktop 1 6 Media" has 17 bytes and its length ends at index 11, so 11 + 1 + 6 = 18
// is refused. "desktop 1 0" needs 12 bytes and has 11, so even an empty name needs its separator.
// With the size cut to 16, the correct length 5 needs 17 and is refused too.
INSTANTIATE_TEST_SUITE_P(
   RedirectCommand, MalformedCommandTest,
   ::testing::Values(
      MalformedCase{"NoFlag", "desktop", SIZE_MAX, BadFlag},
      MalformedCase{"FlagNotANumber", "desktop yes", SIZE_MAX, BadFlag},
      MalformedCase{"NegativeFlag", "desktop -1", SIZE_MAX, BadFlag},
      MalformedCase{"NoLength", "desktop 1", SIZE_MAX, BadShare},
      MalformedCase{"LengthNotANumber", "desktop 1 five Media", SIZE_MAX, BadShare},
      MalformedCase{"LengthTooBigForANumber", "desktop 1 4294967296 Media", SIZE_MAX, BadShare},
      MalformedCase{"LengthOnePastTheEnd", "desktop 1 6 Media", SIZE_MAX, BadShare},
      MalformedCase{"LengthWithoutSeparatorOrName", "desktop 1 5", SIZE_MAX, BadShare},
      MalformedCase{"ZeroLengthWithoutSeparator", "desktop 1 0", SIZE_MAX, BadShare},
      MalformedCase{"LargestLength", "desktop 1 4294967295 Media", SIZE_MAX, BadShare},
      /* index + 1 + length is exactly 2^32 + 5: it must not wrap to 5. */
      MalformedCase{"LengthThatWrapsIn32Bits", "desktop 1 4294967280 Media", SIZE_MAX, BadShare},
      /* The size says where the arguments end, not the terminator. */
      MalformedCase{"NamePastTheArgumentSize", "desktop 1 5 Media", 16, BadShare},
      /* The tokens stop at a zero byte; what follows it must not be skipped. */
      MalformedCase{"EntryAfterALeadingZeroByte", Bytes("\0desktop 1 5 Media"), SIZE_MAX, BadFlag},
      MalformedCase{"EntryAfterSpacesAndAZeroByte", Bytes("  \0desktop 0"), SIZE_MAX, BadFlag},
      MalformedCase{"SpaceAfterTheTerminator", Bytes("\0 "), SIZE_MAX, BadFlag},
      MalformedCase{"ByteAfterTrailingZeroBytes", Bytes("\0\0x"), SIZE_MAX, BadFlag}),
   [](const ::testing::TestParamInfo<MalformedCase> &info) { return std::string(info.param.name); });

TEST_F(RedirectCommandTest, MalformedEntryKeepsEarlierEntriesAndAsksNothing)
{
   // Entries run as they are parsed, so desktop is already moved when pictures turns out to have
   // no flag. The command then fails as a whole and skips the prompt, despite the change that was
   // made.
   EXPECT_EQ(RunAndWait("desktop 1 5 Media pictures"), (Reply{false, BadFlag}));
   EXPECT_EQ(Registered("Desktop"), Media);
   EXPECT_EQ(CallsTo("MessageBoxW"), 0);

   // Here the second entry claims nine bytes where five remain. The first entry again stays in
   // force, and My Video keeps its default location.
   EXPECT_EQ(RunAndWait("pictures 1 5 Media movies 1 9 Media"), (Reply{false, BadShare}));
   EXPECT_EQ(Registered("My Pictures"), Media);
   EXPECT_EQ(Registered("My Video"), "%USERPROFILE%\\Videos");
   EXPECT_EQ(CallsTo("MessageBoxW"), 0);
}

/* The entries before the zero byte are done, as before any malformed entry;
 * the one after it is not skipped in silence. */
TEST_F(RedirectCommandTest, EntryAfterAZeroByteIsRefusedNotSkipped)
{
   EXPECT_EQ(RunAndWait(Bytes("documents 1 5 Media\0desktop 1 1 Z")), (Reply{false, BadFlag}));
   EXPECT_EQ(Registered("Personal"), Media);
   EXPECT_EQ(Registered("Desktop"), "%USERPROFILE%\\Desktop");
   // A backup for Desktop would show that the entry behind the zero byte had been started.
   EXPECT_EQ(standin::regValueNames(HKEY_CURRENT_USER, winfacts::kBackupKey),
             std::vector<std::string>{"Personal"});
   EXPECT_EQ(CallsTo("MessageBoxW"), 0);
}

/* ---- What the log shows of the host's bytes ---------------------------------------------- */

struct LoggedArgsCase {
   const char *name;
   std::string args;
   std::vector<std::string> lines;   /* the first lines the command logs */
};

void PrintTo(const LoggedArgsCase &c, std::ostream *out) { *out << c.name; }

class LoggedArgsTest : public RedirectCommandTest,
                       public ::testing::WithParamInterface<LoggedArgsCase> {};

/* A control byte from the host shows as \xHH, so no byte of the arguments can
 * end a line and forge the next one; everything else is shown as sent. */
TEST_P(LoggedArgsTest, ShowsControlBytesEscaped)
{
   const LoggedArgsCase &c = GetParam();
   // The reply is ignored because some cases are malformed on purpose. In
   // "PrintableAndNonAsciiAsSent" the 13 bytes of the name end at the tilde, which leaves the last
   // byte as a tag without a flag. The arguments must be logged all the same.
   RunAndWait(c.args);
   std::vector<std::string> lines = logLines();
   // Cuts the log to the lines the case lists. Taking the smaller size matters: growing the vector
   // would add empty lines, whereas a log that is too short now simply compares unequal.
   lines.resize(std::min(lines.size(), c.lines.size()));
   EXPECT_EQ(lines, c.lines);
}

// An escape has exactly two hex digits, so the expected \x090 is a tab followed by the digit 0.
// The escaped range is covered at both ends, 0x01 and 0x1f, and by 0x7f; bytes above it, such as
// those of an accented letter, pass through unchanged. The last two cases check that the failure
// lines escape the tag and the share name as well.
INSTANTIATE_TEST_SUITE_P(
   RedirectCommand, LoggedArgsTest,
   ::testing::Values(
      LoggedArgsCase{"Newline", "photos 0\nrpc call: forged",
                     {RpcLine("photos 0\\x0arpc call: forged")}},
      LoggedArgsCase{"CarriageReturnAndTab", "photos\r\n\t0",
                     {RpcLine("photos\\x0d\\x0a\\x090")}},
      LoggedArgsCase{"EscapeSequenceAndDelete", "photos 0 \x1b[2K\x7f",
                     {RpcLine("photos 0 \\x1b[2K\\x7f")}},
      LoggedArgsCase{"LowestAndHighestControlBytes", Bytes("\x01 \x1f"),
                     {RpcLine("\\x01 \\x1f")}},
      /* Every byte of the size is shown, past a zero byte too. */
      LoggedArgsCase{"ZeroBytes", Bytes("desktop 0\0music 0\0"),
                     {RpcLine("desktop 0\\x00music 0\\x00")}},
      LoggedArgsCase{"PrintableAndNonAsciiAsSent", "music 1 13 M\xc3\xbasica \\x0a~ \xff",
                     {RpcLine("music 1 13 M\xc3\xbasica \\x0a~ \xff")}},
      LoggedArgsCase{"TagInTheFailureLine", "desk\ntop 0",
                     {RpcLine("desk\\x0atop 0"),
                      "Could not redirect windows shell folder for tag desk\\x0atop to backed up "
                      "value."}},
      LoggedArgsCase{"ShareInTheFailureLine", "photos 1 6 Me\ndia",
                     {RpcLine("photos 1 6 Me\\x0adia"),
                      "Could not redirect windows shell folder for tag photos to tessel share: "
                      "Me\\x0adia"}}),
   [](const ::testing::TestParamInfo<LoggedArgsCase> &info) { return std::string(info.param.name); });

/* ---- The log-off prompt ------------------------------------------------------------------ */

TEST_F(RedirectCommandTest, NoChangeAsksNothing)
{
   // The folder is already where the command would send it. A successful entry that leaves the
   // location as it was does not count as a change.
   standin::regSetString(HKEY_CURRENT_USER, winfacts::kUserShellFolders, "Desktop", Media, REG_EXPAND_SZ);
   EXPECT_EQ(RunAndWait("desktop 1 5 Media"), Done);
   EXPECT_EQ(CallsTo("MessageBoxW"), 0);
   EXPECT_EQ(Shown(), "0");
}

TEST_F(RedirectCommandTest, OkLogsTheUserOff)
{
   standin::setFact("prompt", "answer", "ok");
   EXPECT_EQ(RunAndWait("desktop 1 5 Media"), Done);
   EXPECT_EQ(Shown(), "1");
   EXPECT_EQ(standin::fact("session", "logged-off"), "true");
}

TEST_F(RedirectCommandTest, OkThatCannotLogOffSaysSo)
{
   standin::setFact("prompt", "answer", "ok");
   // The user agreed, but the log-off call itself fails. The reply is still Done, so the failure
   // can be seen only in the log and in the session state.
   standin::failCall("ExitWindowsEx", 1);
   EXPECT_EQ(RunAndWait("desktop 1 5 Media"), Done);
   EXPECT_EQ(standin::fact("session", "logged-off"), "false");
   EXPECT_EQ(logLines().back(), "DisplayMessageAndLogUserOffThread: Could not log the user off.");
}

TEST_F(RedirectCommandTest, CancelSilencesLaterPrompts)
{
   EXPECT_EQ(RunAndWait("desktop 1 5 Media"), Done);
   EXPECT_EQ(Shown(), "1");
   EXPECT_EQ(standin::fact("session", "logged-off"), "false");
   EXPECT_EQ(logLines().back(), "DisplayMessageAndLogUserOffThread: User canceled log off.");

   // Cleared so that the last line read below belongs to the second command and not to the first
   // prompt.
   clearLog();
   EXPECT_EQ(RunAndWait("pictures 1 5 Media"), Done);
   EXPECT_EQ(Registered("My Pictures"), Media);
   // Still the prompt from the first command. The second one moved its folder but did not ask, and
   // it logs why.
   EXPECT_EQ(Shown(), "1");
   EXPECT_EQ(logLines().back(),
             "DisplayMessageAndLogUserOff: user already canceled log off dialog once in this "
             "session.");
}

TEST_F(RedirectCommandTest, SecondCommandWhilePromptShowsAsksNoMore)
{
   // Held boxes stay open until released. The commands below therefore use RunCommand: RunAndWait
   // would join a prompt thread that cannot finish yet.
   standin::holdMessageBoxes(true);
   EXPECT_EQ(RunCommand("desktop 1 5 Media"), Done);
   // The second command must arrive while the box is really open; otherwise the test would not
   // cover a prompt in progress.
   ASSERT_TRUE(WaitForShowingBoxes(1));

   EXPECT_EQ(RunCommand("pictures 1 5 Media"), Done);
   EXPECT_EQ(Registered("My Pictures"), Media);
   EXPECT_EQ(standin::messageBoxesShowing(), 1);

   // Release first, then join; the other way round the join would wait for a box that nobody
   // closes.
   standin::releaseMessageBoxes();
   standin::joinThreads();
   EXPECT_EQ(Shown(), "1");
   EXPECT_EQ(CallsTo("MessageBoxW"), 1);
}

/* A prompt that never came up must not keep later prompts away. */
struct LostPromptCase {
   const char *name;
   const char *api;
   // Null when the failure leaves no line of its own; the last line is then the one for the call
   // itself.
   const char *line;   /* what the first command logs last */
};

void PrintTo(const LostPromptCase &c, std::ostream *out) { *out << c.name; }

class LostPromptTest : public RedirectCommandTest,
                       public ::testing::WithParamInterface<LostPromptCase> {};

TEST_P(LostPromptTest, NextChangeAsksAgain)
{
   const LostPromptCase &c = GetParam();
   // Fails one call, so the first command loses its prompt and the second runs undisturbed. The
   // cases break the prompt at different points: holding the module, starting the thread and
   // opening the box.
   standin::failCall(c.api, 1);

   EXPECT_EQ(RunAndWait("desktop 1 5 Media"), Done);
   EXPECT_EQ(Registered("Desktop"), Media);
   if (c.line != nullptr) {
      EXPECT_EQ(logLines().back(), c.line);
   } else {
      EXPECT_EQ(logLines().back(), RpcLine("desktop 1 5 Media")) << "a failed box is no answer";
   }
   // The address of the handler identifies the plug-in's module. The hold taken for the prompt
   // thread must be given back whether the thread failed to start or ran and ended; RunAndWait has
   // already joined it by now.
   EXPECT_EQ(standin::moduleReferences(reinterpret_cast<const void *>(&RedirectShellRpcCb)), 0)
      << "the plug-in's module is held with no thread to free it";

   clearLog();
   EXPECT_EQ(RunAndWait("pictures 1 5 Media"), Done);
   // One in every case, including the one where the box failed: a box that could not open does not
   // count as shown.
   EXPECT_EQ(Shown(), "1");
   EXPECT_EQ(logLines().back(), "DisplayMessageAndLogUserOffThread: User canceled log off.");
}

INSTANTIATE_TEST_SUITE_P(
   RedirectCommand, LostPromptTest,
   ::testing::Values(
      LostPromptCase{"ModuleNotHeld", "GetModuleHandleExW",
                     "HoldOwnModule: Failed to hold the plug-in for the log off thread: 126"},
      LostPromptCase{"ThreadNotStarted", "_beginthreadex",
                     "DisplayMessageAndLogUserOff: Failed to spawn log off thread"},
      LostPromptCase{"BoxFailed", "MessageBoxW", nullptr}),
   [](const ::testing::TestParamInfo<LostPromptCase> &info) { return std::string(info.param.name); });

TEST_F(RedirectCommandTest, PostRedirectionAsksOnlyAfterAChange)
{
   const std::pair<bool, bool> quiet = {false, false};
   // Success is also the answer when there was nothing to do; the absence of a box is what tells
   // the two apart.
   EXPECT_TRUE(TUPlatformPostRedirection(quiet.first, quiet.second));
   standin::joinThreads();
   EXPECT_EQ(CallsTo("MessageBoxW"), 0);

   // Either flag alone is enough to ask, and both together must still give one box, not two.
   const std::pair<bool, bool> changes[] = {{true, false}, {false, true}, {true, true}};
   for (const auto &change : changes) {
      // The prompt of the previous round was cancelled, which would silence this one. The call
      // record is cleared as well, so the count below covers a single round.
      TUTestResetLogOffPromptState();
      standin::resetCalls();
      EXPECT_TRUE(TUPlatformPostRedirection(change.first, change.second));
      standin::joinThreads();
      EXPECT_EQ(CallsTo("MessageBoxW"), 1) << change.first << " " << change.second;
   }
}

}  // namespace
