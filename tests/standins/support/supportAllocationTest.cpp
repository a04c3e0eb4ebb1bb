/*
 * The support library's registry reads when an allocation fails. This program
 * is linked with malloc and calloc wrapped (-Wl,--wrap), so a test can make
 * one chosen call of the library's own code fail; everything else, GLib and
 * the C++ runtime included, allocates as usual.
 */
#include "windowsFacts.h"
#include "machineFixture.h"
#include "takeText.h"

#include "otHost/supportLib.h"
#include "tesselUsability/sharesRoot.h"
#include "win32StandIn/standIn.h"

#include <stdlib.h>

#include <atomic>
#include <optional>
#include <string>

extern "C" void *__real_malloc(size_t size);
extern "C" void *__real_calloc(size_t count, size_t size);

namespace {

enum class Allocator { Malloc, Calloc };

/* Which call fails: the n-th of one allocator from arming on; 0 for none. */
std::atomic<int> failingMalloc{0};
std::atomic<int> failingCalloc{0};
std::atomic<int> failedCalls{0};

bool FailsNow(std::atomic<int> &countdown)
{
   if (countdown.load() <= 0 || countdown.fetch_sub(1) != 1) {
      return false;
   }
   failedCalls.fetch_add(1);
   return true;
}

}  // namespace

/* Visible, since a shared library linked in may have its references wrapped too. */
extern "C" __attribute__((visibility("default"))) void *__wrap_malloc(size_t size)
{
   return FailsNow(failingMalloc) ? NULL : __real_malloc(size);
}

extern "C" __attribute__((visibility("default"))) void *__wrap_calloc(size_t count, size_t size)
{
   return FailsNow(failingCalloc) ? NULL : __real_calloc(count, size);
}

namespace {

const char kTestKey[] = "Software\\Ostrel, Inc.\\Support Test";

class SupportAllocation : public MachineTest {
protected:
   void TearDown() override
   {
      Disarm();
      MachineTest::TearDown();
   }

   static void Arm(Allocator allocator, int occurrence)
   {
      failedCalls.store(0);
      (allocator == Allocator::Malloc ? failingMalloc : failingCalloc).store(occurrence);
   }

   /* How many calls failed since Arm, and no more after. */
   static int Disarm()
   {
      failingMalloc.store(0);
      failingCalloc.store(0);
      return failedCalls.load();
   }
};

enum class Read { GetSZ, GetSZEx };

struct AllocationCase {
   const char *name;
   Read read;
   DWORD type;
   Allocator allocator;
   int occurrence;
};

void PrintTo(const AllocationCase &c, std::ostream *out) { *out << c.name; }

class ReadAllocationTest : public SupportAllocation,
                           public ::testing::WithParamInterface<AllocationCase> {};

/* A value that may well be text but cannot be read for now must not answer as
 * one that is no text: its readers fall back on another value for that. */
TEST_P(ReadAllocationTest, FailedAllocationAnswersNotEnoughMemory)
{
   const AllocationCase &c = GetParam();
   standin::regSetString(HKEY_CURRENT_USER, kTestKey, "value", "%USERPROFILE%\\Music", c.type);
   char *text = reinterpret_cast<char *>(1);

   Arm(c.allocator, c.occurrence);
   LONG error = c.read == Read::GetSZ
                   ? WinReg_GetSZ(HKEY_CURRENT_USER, kTestKey, "value", &text)
                   : WinReg_GetSZEx(HKEY_CURRENT_USER, kTestKey, "value", 0, &text, NULL);
   ASSERT_EQ(Disarm(), 1) << "the chosen allocation was made";
   EXPECT_EQ(error, ERROR_NOT_ENOUGH_MEMORY);
   EXPECT_EQ(text, nullptr);

   /* Nothing is left behind: the next read works. */
   ASSERT_EQ(WinReg_GetSZEx(HKEY_CURRENT_USER, kTestKey, "value", 0, &text, NULL), ERROR_SUCCESS);
   EXPECT_EQ(Take(text), "%USERPROFILE%\\Music");
}

INSTANTIATE_TEST_SUITE_P(
   WinReg, ReadAllocationTest,
   ::testing::Values(
      AllocationCase{"GetSZStoredText", Read::GetSZ, REG_SZ, Allocator::Calloc, 1},
      AllocationCase{"GetSZUtf8Copy", Read::GetSZ, REG_SZ, Allocator::Malloc, 1},
      AllocationCase{"GetSZExpandedText", Read::GetSZ, REG_EXPAND_SZ, Allocator::Calloc, 2},
      AllocationCase{"GetSZUtf8CopyOfTheExpandedText", Read::GetSZ, REG_EXPAND_SZ,
                     Allocator::Malloc, 1},
      AllocationCase{"GetSZExUtf8Copy", Read::GetSZEx, REG_EXPAND_SZ, Allocator::Malloc, 1}),
   [](const ::testing::TestParamInfo<AllocationCase> &info) { return std::string(info.param.name); });

/* What is no text stays so, with or without memory to spare. */
TEST_F(SupportAllocation, InvalidUtf16IsStillInvalidData)
{
   standin::regSetRaw(HKEY_CURRENT_USER, kTestKey, "lone", REG_SZ, {0x00, 0xD8, 0, 0});
   char *text = reinterpret_cast<char *>(1);
   EXPECT_EQ(WinReg_GetSZ(HKEY_CURRENT_USER, kTestKey, "lone", &text), ERROR_INVALID_DATA);
   EXPECT_EQ(text, nullptr);
}

/* The remembered root that cannot be read for lack of memory cannot tell
 * whether a path lies in the shares; the fallback root must not answer. */
TEST_F(SupportAllocation, RememberedRootWithoutMemoryCannotTell)
{
   standin::regSetString(HKEY_CURRENT_USER, winfacts::kMruKey, "", "\\\\other-host\\Shares");
   Arm(Allocator::Malloc, 1);
   EXPECT_EQ(UncPathTestMRURootShare("\\\\other-host\\Shares\\Media"), std::nullopt);
   ASSERT_EQ(Disarm(), 1);

   EXPECT_EQ(UncPathTestMRURootShare("\\\\other-host\\Shares\\Media"), std::optional<bool>(true));
}

}  // namespace
