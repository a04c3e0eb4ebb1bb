/*
 * libFuzzer target: arbitrary argument bytes for the redirect command. Any
 * input that makes the command misbehave (a crash, a sanitizer report, a
 * reply or folder state other than the command's format gives, a rule of the
 * tests' oracle broken: a location that can no longer be restored, a key or
 * COM object left behind, a connection touched) stops the run and is kept as
 * a crash input.
 */
#include "redirectCommandInput.h"

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   std::string problem = redirectfuzz::RunInput(data, size);
   if (!problem.empty()) {
      std::fprintf(stderr, "redirect command misbehaved: %s\n", problem.c_str());
      std::abort();
   }
   return 0;
}
