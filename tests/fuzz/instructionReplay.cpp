/*
 * redirectCommandReplay FOLDER...: the redirect command's kept inputs in each
 * FOLDER, run once each through the fuzzer's own input function, outside
 * libFuzzer, for the benchmark's instruction count under callgrind. Built
 * without sanitizers there, an input costs what the plug-in, the stand-in and
 * the fuzzer's checks spend on it, and the count is the same on any machine,
 * busy or not. Only the inputs run inside callgrind's instrumentation window:
 * an empty input first loads the plug-in and the machine outside it.
 *
 * Prints "replay: N inputs, M misbehaved", each misbehaving input's problem
 * on standard error; exit status 1 when one misbehaved, 2 for a usage error
 * or a file that cannot be read.
 */
#include "keptInputs.h"
#include "redirectCommandInput.h"

#ifdef TESSEL_HAVE_CALLGRIND
#  include <valgrind/callgrind.h>
#else
#  define CALLGRIND_START_INSTRUMENTATION
#  define CALLGRIND_STOP_INSTRUMENTATION
#endif

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char **argv)
{
   if (argc < 2) {
      std::fprintf(stderr, "usage: redirectCommandReplay FOLDER...\n");
      return 2;
   }
   std::vector<std::string> paths;
   std::vector<std::string> inputs;
   for (int i = 1; i < argc; i++) {
      for (const std::string &path : keptinputs::In(argv[i], keptinputs::Fuzzer::RedirectCommand)) {
         std::optional<std::string> bytes = keptinputs::Read(path);
         if (!bytes) {
            std::fprintf(stderr, "redirectCommandReplay: cannot read %s\n", path.c_str());
            return 2;
         }
         paths.push_back(path);
         inputs.push_back(*bytes);
      }
   }

   /* The plug-in loads at the first input; that is no input's cost. */
   const uint8_t none = 0;
   std::string warmUp = redirectfuzz::RunInput(&none, 0);
   if (!warmUp.empty()) {
      std::fprintf(stderr, "redirectCommandReplay: the empty input misbehaved: %s\n",
                   warmUp.c_str());
      return 1;
   }

   std::vector<std::string> problems(inputs.size());
   CALLGRIND_START_INSTRUMENTATION;
   for (size_t i = 0; i < inputs.size(); i++) {
      problems[i] = redirectfuzz::RunInput(reinterpret_cast<const uint8_t *>(inputs[i].data()),
                                           inputs[i].size());
   }
   CALLGRIND_STOP_INSTRUMENTATION;

   size_t misbehaved = 0;
   for (size_t i = 0; i < inputs.size(); i++) {
      if (!problems[i].empty()) {
         misbehaved++;
         std::fprintf(stderr, "%s misbehaved: %s\n", paths[i].c_str(), problems[i].c_str());
      }
   }
   std::printf("replay: %zu inputs, %zu misbehaved\n", inputs.size(), misbehaved);
   return misbehaved == 0 ? 0 : 1;
}
