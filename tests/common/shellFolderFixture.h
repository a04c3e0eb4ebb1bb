/*
 * The fixture of the tests that read or redirect shell folders: the machine
 * fixture, with the library's shell folder table emptied before and after each
 * test and the platform set up (with log-off texts) at the start.
 */
#ifndef TESSEL_TESTS_SHELLFOLDERFIXTURE_H
#define TESSEL_TESTS_SHELLFOLDERFIXTURE_H

#include "machineFixture.h"
#include "tesselUsability/shellFolders.h"
#include "tesselUsability/tesselUsability.h"

#include <gtest/gtest.h>

class ShellFolderMachineTest : public MachineTest {
protected:
   void SetUp() override
   {
      MachineTest::SetUp();
      TUTestResetShellFolders();
      ASSERT_TRUE(TUPlatformInit("Log off now?", "Ostrel Tools"));
   }

   void TearDown() override
   {
      MachineTest::TearDown();
      TUTestResetShellFolders();
   }
};

#endif
