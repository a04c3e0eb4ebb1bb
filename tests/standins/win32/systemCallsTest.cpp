/*
 * Kernel, profile, COM start-up, user-interface and thread calls, answered
 * from the machine's facts, and the fault gate every counted call passes.
 */
#include "machineFixture.h"
#include "scoped/scopedResource.h"
#include "win32StandIn/standIn.h"

#include <glib.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

// This adds nothing to MachineTest; it names the suite for the plain tests and is the base of
// TokenTest.
class SystemCallsTest : public MachineTest {};

// Each use also checks the returned count, which is the expanded length plus the terminator:
// "%USERNAME%" gives "user" and 5. The expanded text has to fit in MAX_PATH units.
std::u16string expand(const std::u16string &text)
{
   WCHAR buffer[MAX_PATH] = {};
   DWORD needed = ExpandEnvironmentStringsW(text.c_str(), buffer, MAX_PATH);
   EXPECT_EQ(needed, std::u16string(buffer).size() + 1);
   return buffer;
}

// A text with nothing to replace expects itself back, so an unknown variable is left in place and
// not turned into an empty string.
struct Expansion {
   const char16_t *text;
   const char16_t *expanded;
};

class ExpandTest : public MachineTest, public ::testing::WithParamInterface<Expansion> {};

TEST_P(ExpandTest, ReplacesKnownVariablesOnly)
{
   EXPECT_EQ(expand(GetParam().text), GetParam().expanded);
}

// Names match in any letter case. Two variables side by side test that the percent sign closing
// one is not taken as the opening of the next. An unknown name, a lone percent sign, a bare pair
// and an empty text all come back as they were.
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
   // A changed fact shows in the very next expansion; no reload comes between.
   standin::setFact("machine", "user", "alice");
   EXPECT_EQ(expand(u"%USERPROFILE%\\Music"), u"C:\\Users\\alice\\Music");

   WCHAR small[4] = {u'x', 0};
   // "alice!" is 6 units and the terminator makes 7, more than the 4 offered. The call answers the
   // size needed, and the buffer still starts with the unit put there beforehand.
   EXPECT_EQ(ExpandEnvironmentStringsW(u"%USERNAME%!", small, 4), 7u);
   EXPECT_EQ(small[0], u'x');
   // A null buffer of size 0 asks for the size alone.
   EXPECT_EQ(ExpandEnvironmentStringsW(u"%USERNAME%!", nullptr, 0), 7u);
}

// The two version numbers are compared only when the query is expected to answer; in a failing
// case they are placeholders.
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
   // The caller states the record's size before the call, which is how the call knows which of the
   // two record layouts it was given.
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
   // 12 is the size of neither OSVERSIONINFOW nor OSVERSIONINFOEXW, so the call must refuse it
   // instead of filling part of the record.
   info.dwOSVersionInfoSize = 12;
   EXPECT_EQ(GetVersionExW(&info), FALSE);
   EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));

   standin::setFact("machine", "windows", "5.1");
   OSVERSIONINFOEXW ex = {};
   ex.dwOSVersionInfoSize = sizeof ex;
   // The longer record begins with the same fields as the shorter one, so it passes through the
   // same pointer type, and its size field alone says that the service pack fields are there to
   // fill. A machine set to 5.1 answers service pack 3 and build 2600.
   ASSERT_EQ(GetVersionExW(reinterpret_cast<LPOSVERSIONINFOW>(&ex)), TRUE);
   EXPECT_EQ(ex.wServicePackMajor, 3);
   EXPECT_EQ(ex.dwBuildNumber, 2600u);
}

// The flags are compared only when the call is expected to answer.
struct ProfileCase {
   const char *profile;
   BOOL answers;
   DWORD flags;
};

class ProfileTest : public MachineTest, public ::testing::WithParamInterface<ProfileCase> {};

TEST_P(ProfileTest, TheProfileTypeComesFromTheMachine)
{
   standin::setFact("machine", "profile", GetParam().profile);
   // PT_LOCAL is 0, so starting from 0 would let an untouched output pass for a local profile.
   // This start value matches none of the cases.
   DWORD flags = 0xdead;
   // Cleared first, so that a non-zero last error afterwards can only come from the call itself.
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
   // COM is started per thread, so the sequence runs on a thread of its own, whose state is fresh
   // and ends with it. The results need no lock, because each thread is joined before anyone else
   // touches them.
   std::thread([&results] {
      results.push_back(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
      results.push_back(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
      // Asking for the other model on a started thread is refused and counts as no start. That is
      // why two CoUninitialize calls, for the S_OK and the S_FALSE, are enough to balance three
      // attempts.
      results.push_back(CoInitializeEx(nullptr, COINIT_MULTITHREADED));
      CoUninitialize();
      CoUninitialize();
      // With the starts balanced, the thread is free to choose the other model, so this answers
      // S_OK where the same request was refused above.
      results.push_back(CoInitializeEx(nullptr, COINIT_MULTITHREADED));
      CoUninitialize();
   }).join();
   std::thread([&results] { results.push_back(CoInitializeEx(nullptr, COINIT_MULTITHREADED)); })
      .join();
   EXPECT_EQ(results, (std::vector<HRESULT>{S_OK, S_FALSE, RPC_E_CHANGED_MODE, S_OK, S_OK}));
}

TEST_F(SystemCallsTest, AnInjectedComFailureAnswersTheCodeOrEFail)
{
   // Two faults on one API can wait side by side for different occurrences. The first names no
   // code and gives E_FAIL; the second gives the code named.
   standin::failCall("CoInitializeEx", 1);
   standin::failCall("CoInitializeEx", 2, E_OUTOFMEMORY);
   std::vector<HRESULT> results;
   std::thread([&results] {
      results.push_back(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
      results.push_back(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
      results.push_back(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
   }).join();
   // The third call answers S_OK and not S_FALSE, which shows that the two failed calls did not
   // start COM on the thread.
   EXPECT_EQ(results, (std::vector<HRESULT>{E_FAIL, E_OUTOFMEMORY, S_OK}));
}

// A button of 0 stands for a call that fails, in which case the test also wants a last error.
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

// A box with only an OK button returns IDOK even when the machine's answer is to cancel, since it
// has no such button to press. The answer "fail" makes the call return 0 whatever buttons the box
// has.
INSTANTIATE_TEST_SUITE_P(
   Answers, MessageBoxTest,
   ::testing::Values(BoxCase{"ok", MB_OKCANCEL | MB_ICONINFORMATION | MB_SYSTEMMODAL, IDOK},
                     BoxCase{"cancel", MB_OKCANCEL | MB_ICONINFORMATION | MB_SYSTEMMODAL, IDCANCEL},
                     BoxCase{"cancel", MB_OK, IDOK}, BoxCase{"fail", MB_OKCANCEL, 0},
                     BoxCase{"fail", MB_OK, 0}));

TEST_F(SystemCallsTest, MessageBoxesAndLogOffAreWrittenBackToTheMachine)
{
   MessageBoxW(nullptr, u"First", u"One", MB_OKCANCEL);
   // The second box replaces the first one's title and text, while the count goes on to 2.
   MessageBoxW(nullptr, u"Log off now? \u00C9", u"Log off", MB_OKCANCEL);
   EXPECT_EQ(ExitWindowsEx(EWX_LOGOFF, 0), TRUE);
   reload();
   EXPECT_EQ(standin::fact("prompt", "shown"), "2");
   EXPECT_EQ(standin::fact("prompt", "title"), "Log off");
   // U+00C9 comes back as the two UTF-8 bytes C3 89, so the text was converted from wide units and
   // not cut down to single bytes.
   EXPECT_EQ(standin::fact("prompt", "text"), "Log off now? \xC3\x89");
   EXPECT_EQ(standin::fact("session", "logged-off"), "true");
   // Looking at the file's own text shows that the fact was really written out and does not merely
   // live on in memory.
   EXPECT_NE(file("machine.ini").find("logged-off=true"), std::string::npos);
}

/* prompt.shown holds any count up to 2^63 - 1; there the count stops. */
TEST_F(SystemCallsTest, TheMessageBoxCountStopsAtItsMaximum)
{
   // One below the maximum: the first box brings the count to 2^63 - 1 and the second must leave
   // it there rather than wrap to a negative number.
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
   standin::holdMessageBoxes(true);
   // No button has the value -1, so it means that the call has not returned yet.
   std::atomic<int> button{-1};
   // A held MessageBoxW does not return until it is released, and this thread has to do the
   // releasing, so the box needs a thread of its own.
   std::thread prompt([&button] { button = MessageBoxW(nullptr, u"t", u"c", MB_OKCANCEL); });
   // Waits for the box to appear, for at most 500 rounds of 2 ms, about a second. If it does not
   // show by then, the check below fails and the test does not hang.
   for (int i = 0; i < 500 && standin::messageBoxesShowing() == 0; i++) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
   }
   EXPECT_EQ(standin::messageBoxesShowing(), 1);
   EXPECT_EQ(standin::fact("prompt", "shown"), "1");  /* shown while still open */
   // The registry must stay usable while a box is open. If the held box kept it locked, this write
   // would block and the release below would not be reached.
   standin::regSetString(HKEY_CURRENT_USER, "Software\\Tessel Test", "During", "prompt");
   EXPECT_EQ(button.load(), -1);
   // The release has to come before the join, because the join waits for a call that returns only
   // once it is released.
   standin::releaseMessageBoxes();
   prompt.join();
   EXPECT_EQ(button.load(), IDOK);
   EXPECT_EQ(standin::messageBoxesShowing(), 0);
}

// Counts what slowThread adds when it finishes. The module tests also use its address as an
// address that lies in this program.
std::atomic<int> threadRuns{0};

// The sleep keeps the thread alive long enough for its starter to close the handle and still count
// it as running. The argument must point to an int that outlives the starter's own use of it.
unsigned slowThread(void *arg)
{
   std::this_thread::sleep_for(std::chrono::milliseconds(50));
   threadRuns += *static_cast<int *>(arg);
   return 0;
}

TEST_F(SystemCallsTest, StartedThreadsRunDetachedAndAreJoined)
{
   threadRuns = 0;
   // Static, because the thread reads it after the sleep and must not depend on this function's
   // stack still being there.
   static int one = 1;
   unsigned id = 0;
   uintptr_t handle = _beginthreadex(nullptr, 0, slowThread, &one, 0, &id);
   ASSERT_NE(handle, 0u);
   EXPECT_NE(id, 0u);
   // Closing the handle gives up only the handle; the thread runs on, and the count below still
   // finds it.
   EXPECT_EQ(CloseHandle(reinterpret_cast<HANDLE>(handle)), TRUE);
   EXPECT_EQ(standin::runningThreads(), 1);
   // The thread can be waited for even though its handle is closed. Only after this is the run
   // counted for certain.
   standin::joinThreads();
   EXPECT_EQ(threadRuns.load(), 1);
   EXPECT_EQ(standin::runningThreads(), 0);
   // The handle's number is no longer valid after the first close, so closing it again is refused.
   EXPECT_EQ(CloseHandle(reinterpret_cast<HANDLE>(handle)), FALSE);
   EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST_F(SystemCallsTest, AThreadThatCannotStartAnswersZeroAndErrno)
{
   threadRuns = 0;
   static int one = 1;
   standin::failCall("_beginthreadex");
   // errno is cleared so that EAGAIN below can only come from this call. _beginthreadex reports a
   // failure by returning 0 and setting errno.
   errno = 0;
   EXPECT_EQ(_beginthreadex(nullptr, 0, slowThread, &one, 0, nullptr), 0u);
   EXPECT_EQ(errno, EAGAIN);
   standin::joinThreads();
   // Checked after the join, so a thread started in spite of the failure would have had time to
   // add to the count.
   EXPECT_EQ(threadRuns.load(), 0);
}

/* ---- Modules -------------------------------------------------------------- */

const void *InThisProgram()
{
   // A static object lies in the module that defines it, so its address is enough to find the
   // module without knowing any name.
   return &threadRuns;
}

TEST_F(SystemCallsTest, AModuleReferenceIsCountedUntilFreed)
{
   HMODULE first = nullptr;
   HMODULE second = nullptr;
   // Under the from-address flag the name parameter is taken as a plain address and not as text,
   // hence the cast to a string pointer.
   LPCWSTR address = static_cast<LPCWSTR>(InThisProgram());
   ASSERT_TRUE(GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, address, &first));
   ASSERT_TRUE(GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, address, &second));
   EXPECT_EQ(first, second) << "one module, one handle";
   // Both calls return the same handle and still each add a reference, so each needs its own
   // FreeLibrary.
   EXPECT_EQ(standin::moduleReferences(InThisProgram()), 2);

   HMODULE unchanged = nullptr;
   // With the unchanged-refcount flag the handle comes without a reference: the count stays at 2,
   // and no third FreeLibrary follows for it.
   ASSERT_TRUE(GetModuleHandleExW(
      GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT, address,
      &unchanged));
   EXPECT_EQ(unchanged, first);
   EXPECT_EQ(standin::moduleReferences(InThisProgram()), 2);

   EXPECT_TRUE(FreeLibrary(first));
   EXPECT_TRUE(FreeLibrary(second));
   EXPECT_EQ(standin::moduleReferences(InThisProgram()), 0);
   EXPECT_FALSE(FreeLibrary(first)) << "no reference left to free";
   EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
}

TEST_F(SystemCallsTest, AModuleIsFoundByAnAddressInItOnly)
{
   HMODULE module = nullptr;
   // Without the from-address flag the parameter is a module's name, and this name is not found.
   EXPECT_FALSE(GetModuleHandleExW(0, u"tesselUsability.dll", &module));
   EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
   // Pinning a module and leaving its count unchanged contradict each other, so the flags are
   // refused together even though the address is a good one.
   EXPECT_FALSE(GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                      GET_MODULE_HANDLE_EX_FLAG_PIN |
                                      GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                   static_cast<LPCWSTR>(InThisProgram()), &module));
   EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
   EXPECT_EQ(module, nullptr);
}

// Becomes true only if FreeLibraryAndExitThread returns to its caller.
std::atomic<bool> ranPastTheExit{false};

// The thread takes over the module reference it is handed: one call frees it and ends the thread,
// so there is no return value to give and nothing else to clean up.
unsigned exitingThread(void *module)
{
   FreeLibraryAndExitThread(static_cast<HMODULE>(module), 0);
   ranPastTheExit = true;
}

/* The release and the thread's end are one call: nothing after it runs. */
TEST_F(SystemCallsTest, FreeLibraryAndExitThreadFreesAndEndsTheThread)
{
   ranPastTheExit = false;
   HMODULE module = nullptr;
   ASSERT_TRUE(GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                                  static_cast<LPCWSTR>(InThisProgram()), &module));
   // From here the reference taken above belongs to the thread. The test does not free it, and the
   // count of 0 at the end shows that the thread did.
   uintptr_t handle = _beginthreadex(nullptr, 0, exitingThread, module, 0, nullptr);
   ASSERT_NE(handle, 0u);
   // The wait is limited to 5 seconds so that a thread that does not end fails the test instead of
   // hanging it. It needs the handle, which is therefore closed only afterwards.
   EXPECT_EQ(WaitForSingleObject(reinterpret_cast<HANDLE>(handle), 5000),
             static_cast<DWORD>(WAIT_OBJECT_0));
   CloseHandle(reinterpret_cast<HANDLE>(handle));
   standin::joinThreads();
   EXPECT_FALSE(ranPastTheExit);
   EXPECT_EQ(standin::moduleReferences(InThisProgram()), 0);
   EXPECT_EQ(standin::runningThreads(), 0);
}

/* ---- Access tokens ----------------------------------------------------------- */

struct TokenCase {
   // Used as the ending of the generated test's name, so it has to be unique and made of letters
   // and digits.
   const char *name;
   const char *windows;
   const char *elevation;
   standin::Container container;
   DWORD error; /* 0: answered */
   TOKEN_ELEVATION_TYPE type;
};

// GoogleTest calls this to describe the parameter in its messages; without it the record would be
// shown as raw bytes.
void PrintTo(const TokenCase &c, std::ostream *out) { *out << c.name; }

class TokenTest : public SystemCallsTest, public ::testing::WithParamInterface<TokenCase> {};

TEST_P(TokenTest, TheElevationTypeIsTheContainersAndTheMachines)
{
   const TokenCase &c = GetParam();
   standin::setFact("machine", "windows", c.windows);
   standin::setFact("machine", "elevation", c.elevation);
   standin::setCurrentUserHive(c.container);
   HANDLE token = nullptr;
   ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
   // Starts as the limited type, which only the FilteredHalf case expects, so in the other
   // answered cases an output left untouched fails the comparison.
   TOKEN_ELEVATION_TYPE type = TokenElevationTypeLimited;
   DWORD size = 0;
   BOOL answered = GetTokenInformation(token, TokenElevationType, &type, sizeof type, &size);
   // The last error is taken before the token is closed, since CloseHandle may set one of its own.
   DWORD error = answered ? 0 : GetLastError();
   EXPECT_TRUE(CloseHandle(token));
   // The container is put back before the results are compared.
   standin::setCurrentUserHive(standin::Container::user);
   EXPECT_EQ(error, c.error);
   if (c.error == 0) {
      EXPECT_EQ(type, c.type);
      EXPECT_EQ(size, sizeof type);
   }
}

// The same "full" elevation gives three results: the full type for a user on 6.0, the default type
// in the service container, and ERROR_INVALID_PARAMETER on 5.1, where the question itself is
// unknown.
INSTANTIATE_TEST_SUITE_P(
   Tokens, TokenTest,
   ::testing::Values(
      TokenCase{"NotSplit", "10.0", "default", standin::Container::user, 0,
                TokenElevationTypeDefault},
      TokenCase{"FilteredHalf", "10.0", "limited", standin::Container::user, 0,
                TokenElevationTypeLimited},
      TokenCase{"ElevatedHalf", "6.0", "full", standin::Container::user, 0,
                TokenElevationTypeFull},
      TokenCase{"LocalSystemIsNeverSplit", "10.0", "full", standin::Container::service, 0,
                TokenElevationTypeDefault},
      TokenCase{"XpKnowsNoElevation", "5.1", "full", standin::Container::user,
                ERROR_INVALID_PARAMETER, TokenElevationTypeDefault}),
   [](const ::testing::TestParamInfo<TokenCase> &info) { return std::string(info.param.name); });

TEST_F(SystemCallsTest, ATokenQueryNeedsRoomAndAnOpenToken)
{
   HANDLE token = nullptr;
   ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
   EXPECT_EQ(standin::openTokenHandles(), 1);
   DWORD size = 0;
   char small[2];
   // Two bytes cannot hold the type. The call fails but still reports the size needed, so a caller
   // can come back with enough room.
   EXPECT_FALSE(GetTokenInformation(token, TokenElevationType, small, sizeof small, &size));
   EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
   EXPECT_EQ(size, sizeof(TOKEN_ELEVATION_TYPE));
   EXPECT_TRUE(CloseHandle(token));
   EXPECT_EQ(standin::openTokenHandles(), 0);
   TOKEN_ELEVATION_TYPE type;
   // The buffer is large enough this time, so the refusal can only be due to the token, which was
   // closed above.
   EXPECT_FALSE(GetTokenInformation(token, TokenElevationType, &type, sizeof type, &size));
   EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

/* ---- Thread messages --------------------------------------------------------- */

bool Readable(int fd)
{
   // The timeout of 0 makes this a look and not a wait. Besides the count of ready descriptors it
   // checks the input flag, because g_poll also counts a descriptor that reports only an error.
   GPollFD poll = {fd, G_IO_IN, 0};
   return g_poll(&poll, 1, 0) == 1 && (poll.revents & G_IO_IN) != 0;
}

/* Each case on a thread of its own, whose queue starts empty. */
TEST_F(SystemCallsTest, AThreadsQueueHoldsWhatIsPostedToItInOrder)
{
   std::thread agent([] {
      DWORD self = GetCurrentThreadId();
      // This post has to come before the two calls below. They make the thread's queue exist, and
      // after them the same kind of post succeeds.
      EXPECT_FALSE(PostThreadMessageW(self, WM_APP, 0, 0)) << "no queue before it is looked at";
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_THREAD_ID));

      int fd = StandInMessageQueueFd();
      EXPECT_EQ(GetQueueStatus(QS_ALLINPUT), 0u);
      EXPECT_FALSE(Readable(fd));
      EXPECT_TRUE(PostThreadMessageW(self, WM_APP + 1, 1, 0));
      // A post from another thread goes into the same queue. Joining at once fixes the order, so
      // this message always stands second.
      std::thread([self] { EXPECT_TRUE(PostThreadMessageW(self, WM_APP + 2, 2, 0)); }).join();
      EXPECT_TRUE(Readable(fd));
      EXPECT_EQ(GetQueueStatus(QS_ALLINPUT), DWORD(QS_POSTMESSAGE << 16 | QS_POSTMESSAGE));
      EXPECT_EQ(GetQueueStatus(QS_ALLINPUT), DWORD(QS_POSTMESSAGE)) << "nothing new since";

      MSG msg = {};
      // The filter range holds one message number, so the message in front is passed over.
      // PM_NOREMOVE leaves the match in the queue, and it is taken out further down.
      EXPECT_TRUE(PeekMessageW(&msg, NULL, WM_APP + 2, WM_APP + 2, PM_NOREMOVE));
      EXPECT_EQ(msg.wParam, 2u) << "the filter skips the first";
      // A range of 0 to 0 means no filter, so the oldest message comes out first even though the
      // later one has already been looked at.
      EXPECT_TRUE(PeekMessageW(&msg, NULL, 0, 0, PM_REMOVE));
      EXPECT_EQ(msg.message, UINT(WM_APP + 1));
      EXPECT_EQ(msg.hwnd, nullptr);
      EXPECT_TRUE(Readable(fd)) << "one message left";
      EXPECT_TRUE(PeekMessageW(&msg, NULL, 0, 0, PM_REMOVE));
      EXPECT_EQ(msg.message, UINT(WM_APP + 2));
      EXPECT_FALSE(PeekMessageW(&msg, NULL, 0, 0, PM_REMOVE));
      // The descriptor follows the queue: it stayed readable while one message was left and stops
      // being readable when the last is removed.
      EXPECT_FALSE(Readable(fd));
      EXPECT_EQ(GetQueueStatus(QS_ALLINPUT), 0u);
   });
   agent.join();
}

TEST_F(SystemCallsTest, CharUpperBuffUpperCasesTheGivenUnitsOnly)
{
   WCHAR text[] = u"c:\u00e9x";
   // The count of 3 covers the letter, the colon and U+00E9, which becomes U+00C9. The x is the
   // fourth unit and must stay as it is, although the text runs on to it.
   EXPECT_EQ(CharUpperBuffW(text, 3), 3u);
   EXPECT_EQ(std::u16string(text), u"C:\u00C9x");
}

/* ---- The fault gate ----------------------------------------------------------- */

class FaultGateTest : public MachineTest {
protected:
   // A simple call that succeeds unless a fault is set, used to move the gate's count on by one.
   // It is logged as GetProfileType.
   static BOOL profile()
   {
      DWORD flags = 0;
      return GetProfileType(&flags);
   }
};

TEST_F(FaultGateTest, TheNthCallFailsWhateverItIs)
{
   // The number counts calls of any API, so the fault falls on GetVersionExW, which nobody named.
   // It is spent after that one call, and the third succeeds.
   standin::failNthCall(2);
   EXPECT_EQ(profile(), TRUE);
   OSVERSIONINFOW info = {};
   info.dwOSVersionInfoSize = sizeof info;
   EXPECT_EQ(GetVersionExW(&info), FALSE);
   EXPECT_EQ(profile(), TRUE);
   // The failed call is in the log too, in its place among the others.
   EXPECT_EQ(standin::callLog(),
             (std::vector<std::string>{"GetProfileType", "GetVersionExW", "GetProfileType"}));
   EXPECT_EQ(standin::callCount(), 3);
}

TEST_F(FaultGateTest, ANamedCallFailsAtItsOccurrenceOrEveryTime)
{
   // Occurrence 2 fails exactly one call: the first and the third succeed.
   standin::failCall("GetProfileType", 2, ERROR_OUTOFMEMORY);
   EXPECT_EQ(profile(), TRUE);
   EXPECT_EQ(profile(), FALSE);
   EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_OUTOFMEMORY));
   EXPECT_EQ(profile(), TRUE);

   // With no occurrence given, the fault stays in force and each later call of this API fails.
   standin::failCall("CoTaskMemAlloc");
   EXPECT_EQ(CoTaskMemAlloc(16), nullptr);
   EXPECT_EQ(CoTaskMemAlloc(16), nullptr);
}

TEST_F(FaultGateTest, ResetClearsTheLogAndEveryFault)
{
   // Both kinds of fault are set, so the success after the reset shows that neither was left
   // behind.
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
   // A call made before the reset must not count. If it did, the named fault's third occurrence
   // would arrive one call too early.
   EXPECT_EQ(profile(), TRUE);
   standin::resetCalls();
   standin::failNthCall(1);
   standin::failCall("GetProfileType", 3);
   EXPECT_EQ(profile(), FALSE);  /* call 1, by its number */
   EXPECT_EQ(profile(), TRUE);   /* occurrence 2 */
   EXPECT_EQ(profile(), FALSE);  /* occurrence 3 */
   EXPECT_EQ(profile(), TRUE);
   // Both failed calls count along with the two that succeeded, and the call before the reset does
   // not.
   EXPECT_EQ(standin::callCount(), 4);
}

/* ---- How each call fails ------------------------------------------------------ */

/* The ways a Windows call reports a failure. */
enum class Shape {
   error,             /* returns the error code */
   errorAndLast,      /* returns the error code and sets the last error too (mpr) */
   hresult,           /* returns a failing HRESULT */
   zeroAndLast,       /* returns 0, FALSE or a null handle and sets the last error */
   null,              /* returns a null block and nothing more */
};

/* What a failed call handed back: its result as a number (a pointer: 0 or 1),
 * the last error right after it, and whether its out parameter came back null
 * or its buffer empty. */
struct Answer {
   long long returned;
   DWORD lastError;
   bool emptied;
};

// The call under test is evaluated as the argument, so reading the last error here is the next
// thing that happens, before any clean-up in the caller can change it.
Answer answer(long long returned, bool emptied = false)
{
   return Answer{returned, GetLastError(), emptied};
}

/* Calls a method of a new ShellLink or of the Documents known folder; the
 * object is made through calls the test does not fail. */
Answer onLink(const std::function<Answer(IShellLinkW *)> &call)
{
   // The link is released when the function returns, after the answer and its last error have been
   // recorded, so the release cannot disturb them. The creation is checked with EXPECT because
   // ASSERT cannot be used in a function that returns a value.
   ScopedCom<IShellLinkW> link;
   EXPECT_EQ(CoCreateInstance(CLSID_ShellLink, NULL, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                              link.putVoid()),
             S_OK);
   return call(link.get());
}

Answer onPersist(const std::function<Answer(IPersistFile *)> &call)
{
   // The persist interface is requested directly at creation, so this helper makes no
   // QueryInterface call of its own that could be mistaken for the one under test.
   ScopedCom<IPersistFile> persist;
   EXPECT_EQ(CoCreateInstance(CLSID_ShellLink, NULL, CLSCTX_INPROC_SERVER, IID_IPersistFile,
                              persist.putVoid()),
             S_OK);
   return call(persist.get());
}

Answer onManager(const std::function<Answer(IKnownFolderManager *)> &call)
{
   ScopedCom<IKnownFolderManager> manager;
   EXPECT_EQ(CoCreateInstance(CLSID_KnownFolderManager, NULL, CLSCTX_INPROC_SERVER,
                              IID_IKnownFolderManager, manager.putVoid()),
             S_OK);
   return call(manager.get());
}

Answer onFolder(const std::function<Answer(IKnownFolder *)> &call)
{
   // Built on onManager, so the folder is released first and its manager after it. GetFolder is
   // part of the set-up here, so a test that fails GetFolder itself must start from onManager.
   return onManager([&](IKnownFolderManager *manager) {
      ScopedCom<IKnownFolder> folder;
      EXPECT_EQ(manager->GetFolder(FOLDERID_Documents, folder.put()), S_OK);
      return call(folder.get());
   });
}

/* A pointer the call must overwrite with null. */
template <typename T>
T *poison()
{
   // A real, non-null address that is only compared and not read through. If a failing call leaves
   // the output alone, the pointer stays non-null and the check notices.
   static char somewhere;
   return reinterpret_cast<T *>(&somewhere);
}

// One row of the failure table. The name must be exactly the one the gate logs,
// "Interface::Method" for a COM method, because it is used both to set the fault and to count the
// call.
struct CallFailure {
   const char *api;
   Shape shape;
   long usual;   /* what it fails with when the test names no code */
   std::function<Answer()> call;
   bool empties = false;  /* the call hands out a pointer or fills a buffer */
};

const WCHAR kKey[] = u"Software\\Tessel Test";
// Set as the last error before each call; finding it again afterwards means that the call did not
// touch the last error. It must therefore differ from the codes the tests inject.
const DWORD kUntouched = 0x7E55E1;

std::vector<CallFailure> callFailures()
{
   // Static, because the lambdas run after this function has returned and still write their
   // outputs here. They all share these variables, so the rows must run one after another, and a
   // row that depends on a starting value sets it itself.
   static HKEY key;
   static DWORD size;
   static WCHAR text[MAX_PATH];
   static HANDLE enumeration;
   static NETRESOURCEW resource;
   return {
      {"RegOpenKeyExW", Shape::error, ERROR_ACCESS_DENIED,
       [] { return answer(RegOpenKeyExW(HKEY_CURRENT_USER, kKey, 0, KEY_READ, &key)); }},
      {"RegCreateKeyExW", Shape::error, ERROR_ACCESS_DENIED,
       [] {
          return answer(RegCreateKeyExW(HKEY_CURRENT_USER, kKey, 0, nullptr, 0, KEY_ALL_ACCESS,
                                        nullptr, &key, nullptr));
       }},
      {"RegQueryValueExW", Shape::error, ERROR_ACCESS_DENIED,
       [] {
          // No value "x" is set up here, so ERROR_ACCESS_DENIED must come from the fault and not
          // from the lookup.
          return answer(
             RegQueryValueExW(HKEY_CURRENT_USER, u"x", nullptr, nullptr, nullptr, &size));
       }},
      {"RegSetValueExW", Shape::error, ERROR_ACCESS_DENIED,
       [] { return answer(RegSetValueExW(HKEY_CURRENT_USER, u"x", 0, REG_SZ, nullptr, 0)); }},
      {"RegDeleteValueW", Shape::error, ERROR_ACCESS_DENIED,
       [] { return answer(RegDeleteValueW(HKEY_CURRENT_USER, u"x")); }},
      {"RegCloseKey", Shape::error, ERROR_ACCESS_DENIED,
       [] { return answer(RegCloseKey(HKEY_CURRENT_USER)); }},
      {"RegEnumValueW", Shape::error, ERROR_ACCESS_DENIED,
       [] {
          // Goes in as room and comes out as length, and other rows use the same variable, so it
          // is set before each call.
          size = MAX_PATH;
          return answer(
             RegEnumValueW(HKEY_CURRENT_USER, 0, text, &size, nullptr, nullptr, nullptr, nullptr));
       }},
      {"RegEnumKeyExW", Shape::error, ERROR_ACCESS_DENIED,
       [] {
          size = MAX_PATH;
          return answer(
             RegEnumKeyExW(HKEY_CURRENT_USER, 0, text, &size, nullptr, nullptr, nullptr, nullptr));
       }},
      {"WNetOpenEnumW", Shape::errorAndLast, ERROR_NO_NETWORK,
       [] {
          return answer(WNetOpenEnumW(RESOURCE_REMEMBERED, RESOURCETYPE_DISK, 0, nullptr,
                                      &enumeration));
       }},
      {"WNetEnumResourceW", Shape::errorAndLast, ERROR_NO_NETWORK,
       [] {
          DWORD count = 1;
          size = sizeof text;
          return answer(WNetEnumResourceW(nullptr, &count, text, &size));
       }},
      /* A close that fails still ends the enumeration (the fixture sees no
       * handle left open). */
      {"WNetCloseEnum", Shape::errorAndLast, ERROR_NO_NETWORK,
       [] {
          EXPECT_EQ(WNetOpenEnumW(RESOURCE_REMEMBERED, RESOURCETYPE_DISK, 0, nullptr,
                                  &enumeration),
                    static_cast<DWORD>(NO_ERROR));
          // The open above ran after expectFailure had set its marker, so the marker is set again
          // right before the call under test.
          SetLastError(kUntouched);
          return answer(WNetCloseEnum(enumeration));
       }},
      {"WNetAddConnection2W", Shape::errorAndLast, ERROR_NO_NETWORK,
       [] { return answer(WNetAddConnection2W(&resource, nullptr, nullptr, 0)); }},
      {"WNetCancelConnection2W", Shape::errorAndLast, ERROR_NO_NETWORK,
       [] { return answer(WNetCancelConnection2W(u"Z:", 0, TRUE)); }},
      {"WNetGetConnectionW", Shape::errorAndLast, ERROR_NO_NETWORK,
       [] {
          size = MAX_PATH;
          return answer(WNetGetConnectionW(u"Z:", text, &size));
       }},
      {"WNetGetLastErrorW", Shape::error, ERROR_INVALID_ADDRESS,
       [] {
          DWORD error = 0;
          WCHAR name[64];
          // This call exists to read an error, so its own failure comes back only as the return
          // value and the last error stays as it was.
          return answer(WNetGetLastErrorW(&error, text, MAX_PATH, name, 64));
       }},
      {"GetLogicalDrives", Shape::zeroAndLast, ERROR_NOT_ENOUGH_MEMORY,
       [] { return answer(GetLogicalDrives()); }},
      {"GetVersionExW", Shape::zeroAndLast, ERROR_INVALID_PARAMETER,
       [] {
          OSVERSIONINFOW info = {};
          info.dwOSVersionInfoSize = sizeof info;
          return answer(GetVersionExW(&info));
       }},
      {"ExpandEnvironmentStringsW", Shape::zeroAndLast, ERROR_NOT_ENOUGH_MEMORY,
       [] { return answer(ExpandEnvironmentStringsW(u"%USERNAME%", text, MAX_PATH)); }},
      {"GetProfileType", Shape::zeroAndLast, ERROR_ACCESS_DENIED,
       [] {
          DWORD flags = 0;
          return answer(GetProfileType(&flags));
       }},
      {"MessageBoxW", Shape::zeroAndLast, ERROR_NOT_ENOUGH_MEMORY,
       [] { return answer(MessageBoxW(nullptr, u"text", u"title", MB_OK)); }},
      {"ExitWindowsEx", Shape::zeroAndLast, ERROR_ACCESS_DENIED,
       [] { return answer(ExitWindowsEx(EWX_LOGOFF, 0)); }},
      {"_beginthreadex", Shape::zeroAndLast, ERROR_NOT_ENOUGH_MEMORY,
       [] {
          // slowThread would read through its argument, so the null passed here relies on the
          // fault stopping the thread from starting.
          return answer(static_cast<long long>(
             _beginthreadex(nullptr, 0, slowThread, nullptr, 0, nullptr)));
       }},
      {"CloseHandle", Shape::zeroAndLast, ERROR_INVALID_HANDLE,
       [] { return answer(CloseHandle(nullptr)); }},
      {"GetModuleHandleExW", Shape::zeroAndLast, ERROR_MOD_NOT_FOUND,
       [] {
          HMODULE module = poison<HINSTANCE__>();
          Answer got = answer(GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                                                 reinterpret_cast<LPCWSTR>(&threadRuns), &module));
          // Read in a statement of its own, because the arguments of one call may be evaluated in
          // either order and the handle could otherwise be compared before it was written.
          got.emptied = module == nullptr;
          return got;
       },
       true},
      {"FreeLibrary", Shape::zeroAndLast, ERROR_INVALID_HANDLE,
       [] { return answer(FreeLibrary(nullptr)); }},
      {"OpenProcessToken", Shape::zeroAndLast, ERROR_ACCESS_DENIED,
       [] {
          HANDLE token = nullptr;
          return answer(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
       }},
      /* A close that fails still gives the token up. */
      {"GetTokenInformation", Shape::zeroAndLast, ERROR_ACCESS_DENIED,
       [] {
          HANDLE token = nullptr;
          // The open is real, since the fault names only GetTokenInformation. The token is closed
          // after the answer is recorded, so the close cannot change the last error that is
          // compared.
          EXPECT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
          TOKEN_ELEVATION_TYPE type = TokenElevationTypeDefault;
          DWORD size = 0;
          Answer got =
             answer(GetTokenInformation(token, TokenElevationType, &type, sizeof type, &size));
          CloseHandle(token);
          return got;
       }},
      {"PathAppendW", Shape::zeroAndLast, ERROR_INVALID_PARAMETER,
       [] {
          WCHAR path[MAX_PATH] = u"C:\\Users";
          return answer(PathAppendW(path, u"user"));
       }},
      /* A failed look, unlike a missing file, leaves no "not found". */
      {"PathFileExistsW", Shape::zeroAndLast, ERROR_ACCESS_DENIED,
       [] { return answer(PathFileExistsW(u"C:\\Users")); }},
      {"PathUnExpandEnvStringsW", Shape::zeroAndLast, ERROR_INVALID_PARAMETER,
       [] { return answer(PathUnExpandEnvStringsW(u"C:\\Users\\user", text, MAX_PATH)); }},
      {"DeleteFileW", Shape::zeroAndLast, ERROR_ACCESS_DENIED,
       [] { return answer(DeleteFileW(u"C:\\Users\\user\\x.txt")); }},
      {"CreateDirectoryW", Shape::zeroAndLast, ERROR_ACCESS_DENIED,
       [] { return answer(CreateDirectoryW(u"C:\\Users\\user\\New", nullptr)); }},
      {"CoInitializeEx", Shape::hresult, E_FAIL,
       [] { return answer(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)); }},
      {"CoTaskMemAlloc", Shape::null, 0, [] { return answer(CoTaskMemAlloc(16) != nullptr); }},
      {"SHGetFolderPathW", Shape::hresult, E_FAIL,
       [] {
          // A non-empty first unit, so that an empty string afterwards proves the failing call
          // cleared the buffer. The result is stored before the buffer is looked at, which fixes
          // the order of the two.
          text[0] = u'x';
          HRESULT hr = SHGetFolderPathW(nullptr, CSIDL_PERSONAL, nullptr, 0, text);
          return answer(hr, text[0] == 0);
       },
       true},
      {"SHSetFolderPathW", Shape::hresult, E_FAIL,
       [] { return answer(SHSetFolderPathW(CSIDL_PERSONAL, nullptr, 0, u"C:\\Users\\user")); }},
      {"CoCreateInstance", Shape::hresult, E_FAIL,
       [] {
          // The creation itself is under test in this row, so it is called directly and not
          // through onLink, which expects it to succeed.
          void *object = poison<void>();
          HRESULT hr = CoCreateInstance(CLSID_ShellLink, NULL, CLSCTX_INPROC_SERVER,
                                        IID_IShellLinkW, &object);
          return answer(hr, object == nullptr);
       },
       true},
      {"IShellLinkW::QueryInterface", Shape::hresult, E_FAIL,
       [] {
          return onLink([](IShellLinkW *link) {
             void *object = poison<void>();
             HRESULT hr = link->QueryInterface(IID_IPersistFile, &object);
             return answer(hr, object == nullptr);
          });
       },
       true},
      {"IShellLinkW::GetPath", Shape::hresult, E_FAIL,
       [] {
          return onLink([](IShellLinkW *link) {
             text[0] = u'x';
             HRESULT hr = link->GetPath(text, MAX_PATH, nullptr, 0);
             return answer(hr, text[0] == 0);
          });
       },
       true},
      {"IShellLinkW::GetDescription", Shape::hresult, E_FAIL,
       [] {
          // Unlike the row for GetPath, this one does not look at the buffer, so it makes no claim
          // about emptying it.
          return onLink(
             [](IShellLinkW *link) { return answer(link->GetDescription(text, MAX_PATH)); });
       }},
      {"IShellLinkW::SetDescription", Shape::hresult, E_FAIL,
       [] { return onLink([](IShellLinkW *link) { return answer(link->SetDescription(u"x")); }); }},
      {"IShellLinkW::GetWorkingDirectory", Shape::hresult, E_FAIL,
       [] {
          return onLink(
             [](IShellLinkW *link) { return answer(link->GetWorkingDirectory(text, MAX_PATH)); });
       }},
      {"IShellLinkW::SetWorkingDirectory", Shape::hresult, E_FAIL,
       [] {
          return onLink([](IShellLinkW *link) { return answer(link->SetWorkingDirectory(u"C:\\")); });
       }},
      {"IShellLinkW::GetArguments", Shape::hresult, E_FAIL,
       [] {
          return onLink([](IShellLinkW *link) { return answer(link->GetArguments(text, MAX_PATH)); });
       }},
      {"IShellLinkW::SetArguments", Shape::hresult, E_FAIL,
       [] { return onLink([](IShellLinkW *link) { return answer(link->SetArguments(u"/x")); }); }},
      {"IShellLinkW::SetPath", Shape::hresult, E_FAIL,
       [] { return onLink([](IShellLinkW *link) { return answer(link->SetPath(u"C:\\Users")); }); }},
      {"IPersistFile::QueryInterface", Shape::hresult, E_FAIL,
       [] {
          return onPersist([](IPersistFile *persist) {
             void *object = poison<void>();
             HRESULT hr = persist->QueryInterface(IID_IShellLinkW, &object);
             return answer(hr, object == nullptr);
          });
       },
       true},
      {"IPersistFile::Load", Shape::hresult, E_FAIL,
       [] {
          return onPersist(
             [](IPersistFile *persist) { return answer(persist->Load(u"C:\\x.lnk", STGM_READ)); });
       }},
      {"IPersistFile::Save", Shape::hresult, E_FAIL,
       [] {
          return onPersist(
             [](IPersistFile *persist) { return answer(persist->Save(u"C:\\x.lnk", TRUE)); });
       }},
      {"IKnownFolderManager::QueryInterface", Shape::hresult, E_FAIL,
       [] {
          return onManager([](IKnownFolderManager *manager) {
             void *object = poison<void>();
             HRESULT hr = manager->QueryInterface(IID_IUnknown, &object);
             return answer(hr, object == nullptr);
          });
       },
       true},
      {"IKnownFolderManager::FolderIdFromCsidl", Shape::hresult, E_FAIL,
       [] {
          return onManager([](IKnownFolderManager *manager) {
             KNOWNFOLDERID id;
             return answer(manager->FolderIdFromCsidl(CSIDL_PERSONAL, &id));
          });
       }},
      {"IKnownFolderManager::GetFolder", Shape::hresult, E_FAIL,
       [] {
          return onManager([](IKnownFolderManager *manager) {
             IKnownFolder *folder = poison<IKnownFolder>();
             HRESULT hr = manager->GetFolder(FOLDERID_Documents, &folder);
             return answer(hr, folder == nullptr);
          });
       },
       true},
      {"IKnownFolder::QueryInterface", Shape::hresult, E_FAIL,
       [] {
          return onFolder([](IKnownFolder *folder) {
             void *object = poison<void>();
             HRESULT hr = folder->QueryInterface(IID_IKnownFolder, &object);
             return answer(hr, object == nullptr);
          });
       },
       true},
      {"IKnownFolder::GetId", Shape::hresult, E_FAIL,
       [] {
          return onFolder([](IKnownFolder *folder) {
             KNOWNFOLDERID id;
             return answer(folder->GetId(&id));
          });
       }},
      {"IKnownFolder::GetPath", Shape::hresult, E_FAIL,
       [] {
          return onFolder([](IKnownFolder *folder) {
             LPWSTR path = poison<WCHAR>();
             // A failed GetPath hands back null in place of the address put there, so there is no
             // string to free.
             HRESULT hr = folder->GetPath(0, &path);
             return answer(hr, path == nullptr);
          });
       },
       true},
      {"IKnownFolder::SetPath", Shape::hresult, E_FAIL,
       [] {
          return onFolder(
             [](IKnownFolder *folder) { return answer(folder->SetPath(0, u"C:\\Users\\user")); });
       }},
      {"IKnownFolder::GetRedirectionCapabilities", Shape::hresult, E_FAIL,
       [] {
          return onFolder([](IKnownFolder *folder) {
             KF_REDIRECTION_CAPABILITIES capabilities = 0;
             return answer(folder->GetRedirectionCapabilities(&capabilities));
          });
       }},
   };
}

/* What the failure looks like for a call of the given shape failing with code. */
Answer expectedAnswer(Shape shape, long code, bool empties)
{
   // There is no default, so a compiler that warns about unhandled enumerators will point here
   // when a shape is added. The null shape leaves the switch for the return below it.
   switch (shape) {
   case Shape::error:
   case Shape::hresult:
      // The code is the result itself and the marker must still be the last error. A registry call
      // failing with ERROR_ACCESS_DENIED, which is 5, is expected as 5 with kUntouched.
      return Answer{code, kUntouched, empties};
   case Shape::errorAndLast:
      return Answer{code, static_cast<DWORD>(code), empties};
   case Shape::zeroAndLast:
      // The result says only that the call failed, and the code travels in the last error.
      // DeleteFileW failing with 5 is expected as 0 with a last error of 5.
      return Answer{0, static_cast<DWORD>(code), empties};
   case Shape::null:
      break;
   }
   // A null block carries no code at all, so the code passed in plays no part.
   return Answer{0, kUntouched, empties};
}

// The caller must have reset the calls and then set the fault for this row, since the count of 1
// at the end is taken from that reset.
void expectFailure(const CallFailure &c, long code)
{
   SCOPED_TRACE(c.api);
   SetLastError(kUntouched);
   Answer got = c.call();
   Answer want = expectedAnswer(c.shape, code, c.empties);
   EXPECT_EQ(got.returned, want.returned);
   EXPECT_EQ(got.lastError, want.lastError);
   EXPECT_EQ(got.emptied, want.emptied);
   // The calls that build the object are logged under their own names, so they do not add to this
   // count.
   EXPECT_EQ(CallsTo(c.api), 1) << "counted once, under its own name";
}

/* A test that fails a call without naming a code sees the failure Windows
 * gives that call most often, in the shape that call reports it. */
TEST_F(FaultGateTest, EveryCallFailsInItsOwnShapeWithItsUsualError)
{
   for (const CallFailure &c : callFailures()) {
      // The reset comes first because it clears the faults as well as the log; the other way round
      // it would remove the one just set.
      standin::resetCalls();
      standin::failCall(c.api);
      expectFailure(c, c.usual);
   }
}

/* A code the test names replaces the usual one, in the same shape. */
TEST_F(FaultGateTest, EveryCallFailsWithTheCodeATestNames)
{
   for (const CallFailure &c : callFailures()) {
      // Neither code is the usual one of any row, so a call that ignored the named code and gave
      // its usual error would be noticed.
      long code = c.shape == Shape::hresult ? E_ACCESSDENIED : ERROR_BUSY;
      standin::resetCalls();
      // The occurrence has to be filled in to reach the code after it; with 0 the first call the
      // row makes fails.
      standin::failCall(c.api, 0, code);
      // An allocation that returns null has nowhere to report a code, so 0 stands in for the named
      // one.
      expectFailure(c, c.shape == Shape::null ? 0 : code);
   }
}

/* The calls nothing here makes are not simulated: each answers "not
 * implemented" and changes nothing, even when a test fails it by name, since
 * no fault gate counts it. */
TEST_F(FaultGateTest, CallsNotSimulatedAnswerNotImplementedUncounted)
{
   // The name is used to try to fail the call and then to look for it in the log; neither may have
   // any effect on the answer.
   struct Stub {
      const char *api;
      long long notImplemented;
      std::function<long long()> call;
   };
   const Stub stubs[] = {
      {"RegDeleteKeyW", ERROR_CALL_NOT_IMPLEMENTED,
       [] { return RegDeleteKeyW(HKEY_CURRENT_USER, kKey); }},
      {"IShellLinkW::GetShowCmd", E_NOTIMPL,
       [] {
          // Only the returned code is kept, as the test makes no claim about the last error of
          // these calls.
          return onLink([](IShellLinkW *link) {
                    int show = 0;
                    return answer(link->GetShowCmd(&show));
                 })
             .returned;
       }},
      {"IShellLinkW::SetShowCmd", E_NOTIMPL,
       [] {
          return onLink([](IShellLinkW *link) { return answer(link->SetShowCmd(SW_HIDE)); })
             .returned;
       }},
      {"IPersistFile::GetClassID", E_NOTIMPL,
       [] {
          return onPersist([](IPersistFile *persist) {
                    CLSID id;
                    return answer(persist->GetClassID(&id));
                 })
             .returned;
       }},
      {"IPersistFile::IsDirty", E_NOTIMPL,
       [] {
          return onPersist([](IPersistFile *persist) { return answer(persist->IsDirty()); })
             .returned;
       }},
      {"IPersistFile::SaveCompleted", E_NOTIMPL,
       [] {
          return onPersist([](IPersistFile *persist) {
                    return answer(persist->SaveCompleted(u"C:\\x.lnk"));
                 })
             .returned;
       }},
      {"IPersistFile::GetCurFile", E_NOTIMPL,
       [] {
          return onPersist([](IPersistFile *persist) {
                    LPOLESTR file = nullptr;
                    return answer(persist->GetCurFile(&file));
                 })
             .returned;
       }},
      {"IKnownFolderManager::FolderIdToCsidl", E_NOTIMPL,
       [] {
          return onManager([](IKnownFolderManager *manager) {
                    int csidl = 0;
                    return answer(manager->FolderIdToCsidl(FOLDERID_Documents, &csidl));
                 })
             .returned;
       }},
   };
   // Gives RegDeleteKeyW a key it could really delete, so that reading the value back at the end
   // shows that nothing was removed.
   standin::regSetString(HKEY_CURRENT_USER, "Software\\Tessel Test", "a", "b");
   for (const Stub &stub : stubs) {
      SCOPED_TRACE(stub.api);
      standin::resetCalls();
      // A call that passed the gate would now answer the injected error instead of "not
      // implemented".
      standin::failCall(stub.api);
      EXPECT_EQ(stub.call(), stub.notImplemented);
      // Building the object does pass the gate, but under other names, so the count for this one
      // stays 0.
      EXPECT_EQ(CallsTo(stub.api), 0);
   }
   EXPECT_EQ(standin::regGetString(HKEY_CURRENT_USER, "Software\\Tessel Test", "a"), "b");
}

TEST_F(FaultGateTest, DirectRegistryAccessIsNeitherCountedNorFailed)
{
   // The fault waits for the first counted call and must still be unused after both helpers have
   // run, so a test can prepare and inspect the registry without shifting the number of the call
   // it means to fail.
   standin::failNthCall(1);
   standin::regSetString(HKEY_CURRENT_USER, "Software\\Tessel Test", "a", "b");
   EXPECT_EQ(standin::regGetString(HKEY_CURRENT_USER, "Software\\Tessel Test", "a"), "b");
   EXPECT_EQ(standin::callCount(), 0);
}

}  // namespace
