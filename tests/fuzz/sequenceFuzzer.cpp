/*
 * libFuzzer target: the input chooses a sequence of steps (see
 * Engine::StepsFromBytes) and the sequence test's rules are the oracle. A
 * sequence that breaks a rule is shrunk, printed as command lines that replay
 * it, and stops the run as a crash input.
 */
#include "sequenceEngine.h"

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   /* One engine for the whole run: it holds the machine every input starts from. */
   static sequence::Engine *engine = new sequence::Engine();
   std::vector<sequence::Step> steps = sequence::Engine::StepsFromBytes(data, size);
   sequence::Engine::Result result = engine->run(steps);
   if (result.failedAt < 0) {
      return 0;
   }
   steps.resize(size_t(result.failedAt) + 1);
   sequence::Failure failure = engine->shrink(steps, result.problems.front());
   std::fprintf(stderr, "sequence broke a rule: %s\n%s", failure.problem.text.c_str(),
                failure.replay.c_str());
   std::abort();
}
