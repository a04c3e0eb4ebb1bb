/*
 * The plug-in through sequences of steps: every short sequence over a small
 * alphabet, random longer ones, and every Windows call of a step failing.
 * After every step the user's folder locations and drive letters must be as
 * the engine's rules say (see sequenceEngine.h). A failing sequence is shown
 * shrunk, as command lines that replay it.
 */
#include "machineFixture.h"
#include "sequenceEngine.h"

#include <cstdio>
#include <cstdlib>

namespace sequence {
namespace {

using Clock = std::chrono::steady_clock;

/* The sanitizer builds are several times slower; their runs are bounded by
 * the same time, so they cover less. */
Deadline After(double seconds)
{
   return Clock::now() + std::chrono::milliseconds(long(seconds * 1000));
}

void Report(const std::string &name, const Stats &stats, const std::vector<Failure> &failures)
{
   std::printf("%s\n", Figures(name, stats).c_str());
   std::fflush(stdout);
   for (const Failure &failure : failures) {
      std::string steps;
      for (const Step &step : failure.steps) {
         steps += "\n  " + Describe(step);
      }
      ADD_FAILURE() << failure.problem.text << "\nafter the steps:" << steps << "\n"
                    << failure.replay;
   }
   EXPECT_EQ(stats.failing, 0) << "sequences broke a rule";
}

/* The steps that reach every class of fault seen so far, small enough for
 * every sequence of four of them. */
std::vector<Step> SmallAlphabet()
{
   return {
      {Action::Redirect, 0, 0},
      {Action::Redirect, 0, 1},
      {Action::Restore, 0},
      {Action::Map},
      {Action::Unmap},
      {Action::DefaultRoot, 0, 1},
      {Action::DefaultRoot, 0, 2},
      {Action::DefaultRootUnreadable},
      {Action::RememberedRootEmpty},
      {Action::RememberedRootUnreadable},
      {Action::UserMoves, 0, 0},
      {Action::UserMoves, 0, 1},
      {Action::NewProcess},
   };
}

class SequenceTest : public MachineTest {};

TEST_F(SequenceTest, EverySequenceOfUpToFourStepsKeepsTheRules)
{
   Engine engine;
   Stats stats;
   std::vector<Failure> failures;
   engine.exhaustive(SmallAlphabet(), 4, 0, After(60), &stats, &failures);
   Report("every sequence of up to 4 steps", stats, failures);
}

TEST_F(SequenceTest, EveryFailingCallInSequencesOfUpToTwoStepsKeepsTheRules)
{
   Engine engine;
   Stats stats;
   std::vector<Failure> failures;
   engine.exhaustive(SmallAlphabet(), 2, 2, After(60), &stats, &failures);
   Report("every failing call in sequences of up to 2 steps", stats, failures);
}

TEST_F(SequenceTest, RandomLongerSequencesWithFailingCallsKeepTheRules)
{
   Engine engine;
   Stats stats;
   std::vector<Failure> failures;
   engine.random(20261224, 5, 14, 4, After(10), &stats, &failures);
   Report("random sequences of 5 to 14 steps", stats, failures);
}

}  // namespace
}  // namespace sequence
