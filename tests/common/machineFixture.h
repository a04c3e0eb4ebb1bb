/*
 * The fixture every test starts from: a fresh default machine in its own
 * temporary directory, the call log cleared, and every log line captured. At
 * the end it waits for the stand-in's threads and fails the test that leaked an
 * open key, a live COM object or an open enumeration handle.
 */
#ifndef TESSEL_TESTS_MACHINEFIXTURE_H
#define TESSEL_TESTS_MACHINEFIXTURE_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

/* How often the stand-in was asked for api since its call log was last
 * cleared, and whether it was at all. */
int CallsTo(const std::string &api);
inline bool Called(const std::string &api) { return CallsTo(api) > 0; }

class MachineTest : public ::testing::Test {
protected:
   void SetUp() override;
   void TearDown() override;

   /* Every log line since SetUp or the last clearLog(), exact text, one
    * trailing newline removed. */
   std::vector<std::string> logLines() const;
   void clearLog();

   /* Saves the machine and loads it again, to see what a run writes back. */
   void reload();

   /* The contents of a file under dir; empty when it cannot be read. */
   std::string file(const std::string &relPath) const;

   std::string dir;
};

#endif
