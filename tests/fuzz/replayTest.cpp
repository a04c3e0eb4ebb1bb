/*
 * Every input the fuzzers keep, replayed through what its own fuzzer runs:
 * the redirect command's seeds and crash inputs through the function the
 * redirect command's fuzzer runs, and the sequence fuzzer's crash inputs
 * (sequence-*) through the sequence engine, whose rules they once broke.
 */
#include "keptInputs.h"
#include "machineFixture.h"
#include "redirectCommandInput.h"
#include "sequenceEngine.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using keptinputs::Fuzzer;

const std::string kCorpus = std::string(TESSEL_FUZZ_DIR) + "/corpus";
const std::string kCrashes = std::string(TESSEL_FUZZ_DIR) + "/crashes";

void ReplayRedirectCommand(const std::string &folder)
{
   for (const std::string &path : keptinputs::In(folder, Fuzzer::RedirectCommand)) {
      std::optional<std::string> bytes = keptinputs::Read(path);
      ASSERT_TRUE(bytes) << "cannot read " << path;
      std::string problem =
         redirectfuzz::RunInput(reinterpret_cast<const uint8_t *>(bytes->data()), bytes->size());
      EXPECT_EQ(problem, "") << path;
   }
}

TEST(RedirectCommandReplay, EverySeedBehaves)
{
   ASSERT_FALSE(keptinputs::In(kCorpus, Fuzzer::RedirectCommand).empty());
   ReplayRedirectCommand(kCorpus);
}

TEST(RedirectCommandReplay, EveryCrashInputEverFoundBehaves)
{
   ReplayRedirectCommand(kCrashes);
}

/* The sequence engine holds its own machine; the fixture checks that nothing
 * is left open at the end. */
class SequenceReplay : public MachineTest {};

TEST_F(SequenceReplay, EverySequenceCrashInputEverFoundKeepsTheRules)
{
   std::vector<std::string> paths = keptinputs::In(kCrashes, Fuzzer::Sequence);
   if (paths.empty()) {
      return;
   }
   sequence::Engine engine;
   for (const std::string &path : paths) {
      std::optional<std::string> bytes = keptinputs::Read(path);
      ASSERT_TRUE(bytes) << "cannot read " << path;
      std::vector<sequence::Step> steps =
         sequence::Engine::StepsFromBytes(reinterpret_cast<const uint8_t *>(bytes->data()),
                                          bytes->size());
      sequence::Engine::Result result = engine.run(steps);
      if (result.failedAt < 0) {
         continue;
      }
      steps.resize(size_t(result.failedAt) + 1);
      sequence::Failure failure = engine.shrink(steps, result.problems.front());
      ADD_FAILURE() << path << " breaks a rule: " << failure.problem.text << "\n" << failure.replay;
   }
}

/* Which fuzzer a kept file belongs to is told by its name alone: a sequence
 * input read as argument bytes would only be refused as a malformed command,
 * and the rule it broke would never be checked again. */
class KeptInputs : public MachineTest {};

TEST_F(KeptInputs, EachCrashFileGoesToTheFuzzerThatWroteIt)
{
   std::filesystem::path crashes = std::filesystem::path(dir) / "crashes";
   std::filesystem::create_directories(crashes / "a-folder");
   for (const char *name : {"README", "crash-5e1f", "leak-09ab", "timeout-77",
                            "sequence-crash-c0de", "sequence-leak-beef"}) {
      std::ofstream(crashes / name) << "x";
   }

   auto names = [](const std::vector<std::string> &paths) {
      std::vector<std::string> result;
      for (const std::string &path : paths) {
         result.push_back(std::filesystem::path(path).filename().string());
      }
      return result;
   };
   EXPECT_EQ(names(keptinputs::In(crashes.string(), Fuzzer::RedirectCommand)),
             (std::vector<std::string>{"crash-5e1f", "leak-09ab", "timeout-77"}));
   EXPECT_EQ(names(keptinputs::In(crashes.string(), Fuzzer::Sequence)),
             (std::vector<std::string>{"sequence-crash-c0de", "sequence-leak-beef"}));
}

}  // namespace
