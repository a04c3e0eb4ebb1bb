/*
 * Picks out the inputs one fuzzer keeps in a folder, by file name alone, and reads a file's bytes
 * unchanged.
 */
#include "keptInputs.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace keptinputs {

std::vector<std::string> In(const std::string &folder, Fuzzer fuzzer)
{
   std::vector<std::string> paths;
   // Throws std::filesystem::filesystem_error when the folder is missing.
   for (const auto &item : std::filesystem::directory_iterator(folder)) {
      std::string name = item.path().filename().string();
      /* The README says what the folder is for; it is no input. */
      if (!item.is_regular_file() || name == "README") {
         continue;
      }
      bool sequence = name.rfind("sequence-", 0) == 0;
      // True when both sides agree: sequence-crash-c0de goes to Sequence, crash-5e1f to
      // RedirectCommand.
      if (sequence == (fuzzer == Fuzzer::Sequence)) {
         paths.push_back(item.path().string());
      }
   }
   // Directory iteration order is unspecified; sorting makes replays run in a repeatable order.
   std::sort(paths.begin(), paths.end());
   return paths;
}

std::optional<std::string> Read(const std::string &path)
{
   std::ifstream in(path, std::ios::binary);
   if (!in) {
      return std::nullopt;
   }
   std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
   if (in.bad()) {
      return std::nullopt;
   }
   return bytes;
}

}  // namespace keptinputs
