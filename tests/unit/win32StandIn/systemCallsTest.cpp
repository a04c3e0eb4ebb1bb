/*
 * Kernel, profile, COM start-up, user-interface and thread calls, answered
 * from the machine's facts, and the fault gate every counted call passes.
 */
#include "machineFixture.h"
#include "win32StandIn/standIn.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

class SystemCallsTest : public MachineTest {};

// Expands into a MAX_PATH buffer and checks the returned size on each use. The size counts the
// terminator, so "user" answers 5 and an empty text answers 1.
std::u16string expand(const std::u16string &text)
{
   WCHAR buffer[MAX_PATH] = {};
   DWORD needed = ExpandEnvironmentStringsW(text.c_str(), buffer, MAX_PATH);
   EXPECT_EQ(needed, std::u16string(buffer).size() + 1);
   return buffer;
}

struct Expansion {
   const char16_t *text;
   const char16_t *expanded;
};

class ExpandTest : public MachineTest, public ::testing::WithParamInterface<Expansion> {};

TEST_P(ExpandTest, ReplacesKnownVariablesOnly)
{
   EXPECT_EQ(expand(GetParam().text), GetParam().expanded);
}

// Variable names match in any letter case. An unknown name keeps its percent signs, and so do a
// lone percent sign and an empty pair, so ordinary text such as "100% sure" passes unchanged.
INSTANTIATE_TEST_SUITE_P(
   Variables, ExpandTest,
   ::testing::Values(Expansion{u"%USERPROFILE%\\Desktop", u"C:\\Users\\user\\Desktop"},
                     Expansion{u"%userprofile%", u"C:\\Users\\user"},
                     Expansion{u"%SystemDrive%\\", u"C:\\"},
                     Expansion{u"%SystemRoot%", u"C:\\Windows"},
                     Expansion{u"%PUBLIC%\\Desktop", u"C:\\Users\\Public\\Desktop"},
                     Expansion{u"%ALLUSERSPROFILE%", u"C:\\ProgramData"},
                     Expansion{u"%APPDATA%", u"C:\\Users\\user\\AppData\\Roaming"},
                     Expansion{u"%LOCALAPPDATA%", u"C:\\Users\\user\\AppData\\Local"},
                     Expansion{u"%USERNAME%", u"user"},
                     Expansion{u"%HOMEDRIVE%%HOMEPATH%", u"C:\\Users\\user"},
                     Expansion{u"%NOSUCH%\\x", u"%NOSUCH%\\x"},
                     Expansion{u"100% sure", u"100% sure"}, Expansion{u"%%", u"%%"},
                     Expansion{u"", u""}));

TEST_F(SystemCallsTest, ExpansionFollowsTheMachinesUserAndReportsTheSizeNeeded)
{
   standin::setFact("machine", "user", "alice");
   EXPECT_EQ(expand(u"%USERPROFILE%\\Music"), u"C:\\Users\\alice\\Music");

   // With the user set to alice the result is "alice!", six units and a terminator, which makes 7.
   // Four units are too few, so the call reports the need and leaves the buffer alone, as the x
   // shows.
   WCHAR small[4] = {u'x', 0};
   EXPECT_EQ(ExpandEnvironmentStringsW(u"%USERNAME%!", small, 4), 7u);
   EXPECT_EQ(small[0], u'x');
   // A null buffer of size 0 is the way to ask for the size alone.
   EXPECT_EQ(ExpandEnvironmentStringsW(u"%USERNAME%!", nullptr, 0), 7u);
}

// The two numbers are compared only when the query is expected to answer.
struct VersionCase {
   const char *windows;
   bool answers;
   DWORD major;
   DWORD minor;
};

class VersionTest : public MachineTest, public ::testing::WithParamInterface<VersionCase> {};

TEST_P(VersionTest, TheVersionQueryReportsTheMachinesRelease)
{
   const VersionCase &c = GetParam();
   standin::setFact("machine", "windows", c.windows);
   OSVERSIONINFOW info = {};
   // The caller has to state the record's size before the call, since this is how the function
   // knows which layout it may fill.
   info.dwOSVersionInfoSize = sizeof info;
   ASSERT_EQ(GetVersionExW(&info), c.answers ? TRUE : FALSE);
   if (c.answers) {
      EXPECT_EQ(info.dwMajorVersion, c.major);
      EXPECT_EQ(info.dwMinorVersion, c.minor);
      EXPECT_EQ(info.dwPlatformId, static_cast<DWORD>(VER_PLATFORM_WIN32_NT));
   } else {
      EXPECT_NE(GetLastError(), 0u);
   }
}

INSTANTIATE_TEST_SUITE_P(Releases, VersionTest,
                         ::testing::Values(VersionCase{"5.1", true, 5, 1},
                                           VersionCase{"6.0", true, 6, 0},
                                           VersionCase{"6.1", true, 6, 1},
                                           VersionCase{"6.2", true, 6, 2},
                                           VersionCase{"6.3", true, 6, 3},
                                           VersionCase{"10.0", true, 10, 0},
                                           VersionCase{"unknown", false, 0, 0}));

TEST_F(SystemCallsTest, TheVersionQueryRefusesARecordOfUnknownSize)
{
   OSVERSIONINFOW info = {};
   // Matches neither the short nor the extended record, so the call must refuse without filling
   // anything in.
   info.dwOSVersionInfoSize = 12;
   EXPECT_EQ(GetVersionExW(&info), FALSE);
   EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));

   standin::setFact("machine", "windows", "5.1");
   OSVERSIONINFOEXW ex = {};
   ex.dwOSVersionInfoSize = sizeof ex;
   // The extended record begins with the same fields as the short one, so the cast is valid and
   // the size field tells them apart. For 5.1 the extra fields must report service pack 3 as well
   // as build 2600.
   ASSERT_EQ(GetVersionExW(reinterpret_cast<LPOSVERSIONINFOW>(&ex)), TRUE);
   EXPECT_EQ(ex.wServicePackMajor, 3);
   EXPECT_EQ(ex.dwBuildNumber, 2600u);
}

struct ProfileCase {
   const char *profile;
   BOOL answers;
   DWORD flags;
};

class ProfileTest : public MachineTest, public ::testing::WithParamInterface<ProfileCase> {};

TEST_P(ProfileTest, TheProfileTypeComesFromTheMachine)
{
   standin::setFact("machine", "profile", GetParam().profile);
   // PT_LOCAL is 0, so starting from 0 would hide a call that succeeds without writing the flags.
   DWORD flags = 0xdead;
   // Clears any earlier error, so a nonzero code afterwards must come from this call.
   SetLastError(0);
   EXPECT_EQ(GetProfileType(&flags), GetParam().answers);
   if (GetParam().answers) {
      EXPECT_EQ(flags, GetParam().flags);
   } else {
      EXPECT_NE(GetLastError(), 0u);
   }
}

INSTANTIATE_TEST_SUITE_P(Profiles, ProfileTest,
                         ::testing::Values(ProfileCase{"local", TRUE, PT_LOCAL},
                                           ProfileCase{"roaming", TRUE, PT_ROAMING},
                                           ProfileCase{"fail", FALSE, 0}));

TEST_F(SystemCallsTest, ComStartsOncePerThreadAndKeepsItsModel)
{
   std::vector<HRESULT> results;
   // COM keeps its state per thread, so a new thread gives a clean start and leaves the test's own
   // thread alone. Joining at once makes the vector usable without a lock.
   std::thread([&results] {
      results.push_back(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
      results.push_back(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
      results.push_back(CoInitializeEx(nullptr, COINIT_MULTITHREADED));
      // The first two starts both succeeded, S_FALSE included, and each needs its own
      // CoUninitialize. The refused change of model counts for nothing, so after two calls the
      // thread can start again with the other model and get S_OK.
      CoUninitialize();
      CoUninitialize();
      results.push_back(CoInitializeEx(nullptr, COINIT_MULTITHREADED));
      CoUninitialize();
   }).join();
   std::thread([&results] { results.push_back(CoInitializeEx(nullptr, COINIT_MULTITHREADED)); })
      .join();
   EXPECT_EQ(results, (std::vector<HRESULT>{S_OK, S_FALSE, RPC_E_CHANGED_MODE, S_OK, S_OK}));
}

TEST_F(SystemCallsTest, AnInjectedComFailureAnswersTheCodeOrEFail)
{
   // Without a code the injected failure answers E_FAIL. The third call must answer S_OK, not
   // S_FALSE, so the two failed calls may not have started COM.
   standin::failCall("CoInitializeEx", 1);
   standin::failCall("CoInitializeEx", 2, E_OUTOFMEMORY);
   std::vector<HRESULT> results;
   std::thread([&results] {
      results.push_back(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
      results.push_back(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
      results.push_back(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
   }).join();
   EXPECT_EQ(results, (std::vector<HRESULT>{E_FAIL, E_OUTOFMEMORY, S_OK}));
}

// A button of 0 stands for a box that could not be shown, which is when the last error has to be
// set.
struct BoxCase {
   const char *answer;
   UINT type;
   int button;
};

class MessageBoxTest : public MachineTest, public ::testing::WithParamInterface<BoxCase> {};

TEST_P(MessageBoxTest, TheMachinesAnswerPressesAButton)
{
   standin::setFact("prompt", "answer", GetParam().answer);
   SetLastError(0);
   EXPECT_EQ(MessageBoxW(nullptr, u"text", u"title", GetParam().type), GetParam().button);
   if (GetParam().button == 0) {
      EXPECT_NE(GetLastError(), 0u);
   }
}

// "cancel" on a box with only an OK button presses OK, since there is no Cancel to press. The icon
// and modality bits do not change the result.
INSTANTIATE_TEST_SUITE_P(
   Answers, MessageBoxTest,
   ::testing::Values(BoxCase{"ok", MB_OKCANCEL | MB_ICONINFORMATION | MB_SYSTEMMODAL, IDOK},
                     BoxCase{"cancel", MB_OKCANCEL | MB_ICONINFORMATION | MB_SYSTEMMODAL, IDCANCEL},
                     BoxCase{"cancel", MB_OK, IDOK}, BoxCase{"fail", MB_OKCANCEL, 0},
                     BoxCase{"fail", MB_OK, 0}));

TEST_F(SystemCallsTest, MessageBoxesAndLogOffAreWrittenBackToTheMachine)
{
   MessageBoxW(nullptr, u"First", u"One", MB_OKCANCEL);
   MessageBoxW(nullptr, u"Log off now? \u00C9", u"Log off", MB_OKCANCEL);
   EXPECT_EQ(ExitWindowsEx(EWX_LOGOFF, 0), TRUE);
   reload();
   // The count adds up over both boxes, while title and text are those of the latest one. U+00C9
   // is stored as the UTF-8 bytes C3 89.
   EXPECT_EQ(standin::fact("prompt", "shown"), "2");
   EXPECT_EQ(standin::fact("prompt", "title"), "Log off");
   EXPECT_EQ(standin::fact("prompt", "text"), "Log off now? \xC3\x89");
   EXPECT_EQ(standin::fact("session", "logged-off"), "true");
   EXPECT_NE(file("machine.ini").find("logged-off=true"), std::string::npos);
}

/* prompt.shown holds any count up to 2^63 - 1; there the count stops. */
TEST_F(SystemCallsTest, TheMessageBoxCountStopsAtItsMaximum)
{
   // Starts one below the maximum, so the first box reaches it and the second must leave it there
   // instead of wrapping to a negative number.
   standin::setFact("prompt", "shown", "9223372036854775806");
   MessageBoxW(nullptr, u"text", u"title", MB_OKCANCEL);
   EXPECT_EQ(standin::fact("prompt", "shown"), "9223372036854775807");
   MessageBoxW(nullptr, u"text", u"title", MB_OKCANCEL);
   EXPECT_EQ(standin::fact("prompt", "shown"), "9223372036854775807");
   reload();
   EXPECT_EQ(standin::fact("prompt", "shown"), "9223372036854775807");
}

TEST_F(SystemCallsTest, AHeldMessageBoxStaysOpenUntilReleased)
{
   standin::setFact("prompt", "answer", "ok");
   // A held box blocks its caller, so it has to be opened on another thread; opened here, it would
   // stop the test before the release.
   standin::holdMessageBoxes(true);
   std::atomic<int> button{-1};
   std::thread prompt([&button] { button = MessageBoxW(nullptr, u"t", u"c", MB_OKCANCEL); });
   // Waits at most about a second (500 times 2 ms) for the box to open. If it never does, the next
   // check fails and the loop does not hang.
   for (int i = 0; i < 500 && standin::messageBoxesShowing() == 0; i++) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
   }
   EXPECT_EQ(standin::messageBoxesShowing(), 1);
   EXPECT_EQ(standin::fact("prompt", "shown"), "1");  /* shown while still open */
   // Writes to the registry while the box waits. If the waiting call kept the machine locked, this
   // line would block and the release would never be reached.
   standin::regSetString(HKEY_CURRENT_USER, "Software\\Tessel Test", "During", "prompt");
   EXPECT_EQ(button.load(), -1);
   // Has to come before the join, which waits for the box to close.
   standin::releaseMessageBoxes();
   prompt.join();
   EXPECT_EQ(button.load(), IDOK);
   EXPECT_EQ(standin::messageBoxesShowing(), 0);
}

// Shared between tests and their threads, hence atomic. Each test that uses it sets it to 0 first.
std::atomic<int> threadRuns{0};

unsigned slowThread(void *arg)
{
   // Keeps the thread alive long enough for the starting test to close the handle and still see it
   // running.
   std::this_thread::sleep_for(std::chrono::milliseconds(50));
   threadRuns += *static_cast<int *>(arg);
   return 0;
}

TEST_F(SystemCallsTest, StartedThreadsRunDetachedAndAreJoined)
{
   threadRuns = 0;
   // Static, because the thread reads it through a pointer and may still be running if an
   // assertion ends the test early.
   static int one = 1;
   unsigned id = 0;
   uintptr_t handle = _beginthreadex(nullptr, 0, slowThread, &one, 0, &id);
   ASSERT_NE(handle, 0u);
   EXPECT_NE(id, 0u);
   // Closing the handle gives up only the reference. The thread runs on, as the count of 1 below
   // shows.
   EXPECT_EQ(CloseHandle(reinterpret_cast<HANDLE>(handle)), TRUE);
   EXPECT_EQ(standin::runningThreads(), 1);
   // The handle is closed already, so this is how the test waits for the thread before reading
   // what it wrote.
   standin::joinThreads();
   EXPECT_EQ(threadRuns.load(), 1);
   EXPECT_EQ(standin::runningThreads(), 0);
   EXPECT_EQ(CloseHandle(reinterpret_cast<HANDLE>(handle)), FALSE);
   EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST_F(SystemCallsTest, AThreadThatCannotStartAnswersZeroAndErrno)
{
   threadRuns = 0;
   static int one = 1;
   // With no occurrence given, every call of this name fails until the faults are reset.
   standin::failCall("_beginthreadex");
   // _beginthreadex reports failure through errno and a zero handle, not through GetLastError, so
   // errno is what gets cleared.
   errno = 0;
   EXPECT_EQ(_beginthreadex(nullptr, 0, slowThread, &one, 0, nullptr), 0u);
   EXPECT_EQ(errno, EAGAIN);
   // Gives a thread that was started by mistake time to finish, so it would show up in the count.
   standin::joinThreads();
   EXPECT_EQ(threadRuns.load(), 0);
}

TEST_F(SystemCallsTest, CharUpperBuffUpperCasesTheGivenUnitsOnly)
{
   WCHAR text[] = u"c:\u00e9x";
   // The length alone limits the work: three units cover c, the colon and the accented letter, so
   // the x stays small. The text is changed in place, and the result is the number of units
   // processed.
   EXPECT_EQ(CharUpperBuffW(text, 3), 3u);
   EXPECT_EQ(std::u16string(text), u"C:\u00C9x");
}

/* ---- The fault gate ----------------------------------------------------------- */

class FaultGateTest : public MachineTest {
protected:
   // Makes exactly one counted call, which keeps the arithmetic in the tests below simple.
   static BOOL profile()
   {
      DWORD flags = 0;
      return GetProfileType(&flags);
   }
};

TEST_F(FaultGateTest, TheNthCallFailsWhateverItIs)
{
   // The position counts calls of all APIs together, so the second call fails although it is the
   // first GetVersionExW. The fault is used up by it, and the failed call still appears in the log
   // and the count.
   standin::failNthCall(2);
   EXPECT_EQ(profile(), TRUE);
   OSVERSIONINFOW info = {};
   info.dwOSVersionInfoSize = sizeof info;
   EXPECT_EQ(GetVersionExW(&info), FALSE);
   EXPECT_EQ(profile(), TRUE);
   EXPECT_EQ(standin::callLog(),
             (std::vector<std::string>{"GetProfileType", "GetVersionExW", "GetProfileType"}));
   EXPECT_EQ(standin::callCount(), 3);
}

TEST_F(FaultGateTest, ANamedCallFailsAtItsOccurrenceOrEveryTime)
{
   // Only the second occurrence fails, with the given error code; the calls before and after it
   // succeed.
   standin::failCall("GetProfileType", 2, ERROR_OUTOFMEMORY);
   EXPECT_EQ(profile(), TRUE);
   EXPECT_EQ(profile(), FALSE);
   EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_OUTOFMEMORY));
   EXPECT_EQ(profile(), TRUE);

   standin::failCall("CoTaskMemAlloc");
   EXPECT_EQ(CoTaskMemAlloc(16), nullptr);
   EXPECT_EQ(CoTaskMemAlloc(16), nullptr);
}

TEST_F(FaultGateTest, ResetClearsTheLogAndEveryFault)
{
   // The named fault alone would fail every later call, so the success after resetCalls shows that
   // it is gone, not merely used up.
   standin::failCall("GetProfileType");
   standin::failNthCall(1);
   EXPECT_EQ(profile(), FALSE);
   standin::resetCalls();
   EXPECT_EQ(standin::callCount(), 0);
   EXPECT_EQ(profile(), TRUE);
   EXPECT_EQ(standin::callLog(), std::vector<std::string>{"GetProfileType"});
}

/* The occurrence a named fault waits for counts every call of that API since
 * the last reset, the one failed by its number included. */
TEST_F(FaultGateTest, OccurrencesCountFromTheLastResetAndIncludeTheNthCall)
{
   // This call comes before the reset and must not count. If it did, the fault set for occurrence
   // 3 would strike one call too early.
   EXPECT_EQ(profile(), TRUE);
   standin::resetCalls();
   standin::failNthCall(1);
   standin::failCall("GetProfileType", 3);
   EXPECT_EQ(profile(), FALSE);  /* call 1, by its number */
   EXPECT_EQ(profile(), TRUE);   /* occurrence 2 */
   EXPECT_EQ(profile(), FALSE);  /* occurrence 3 */
   EXPECT_EQ(profile(), TRUE);
   EXPECT_EQ(standin::callCount(), 4);
}

TEST_F(FaultGateTest, DirectRegistryAccessIsNeitherCountedNorFailed)
{
   // Arms a failure for the very next counted call. The direct helpers must neither trigger it nor
   // use it up, so tests can prepare and inspect the registry without shifting call numbers.
   standin::failNthCall(1);
   standin::regSetString(HKEY_CURRENT_USER, "Software\\Tessel Test", "a", "b");
   EXPECT_EQ(standin::regGetString(HKEY_CURRENT_USER, "Software\\Tessel Test", "a"), "b");
   EXPECT_EQ(standin::callCount(), 0);
}

}  // namespace
