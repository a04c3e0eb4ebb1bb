/*
 * Every seed of the fuzzer's corpus and every crash input it ever found,
 * replayed through the same function the fuzzer runs.
 */
#include "redirectCommandInput.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

std::vector<std::string> InputsIn(const char *folder)
{
   std::vector<std::string> paths;
   std::filesystem::path dir = std::filesystem::path(TESSEL_FUZZ_DIR) / folder;
   for (const auto &item : std::filesystem::directory_iterator(dir)) {
      /* The README says what the folder is for; it is no input. */
      if (item.is_regular_file() && item.path().filename() != "README") {
         paths.push_back(item.path().string());
      }
   }
   std::sort(paths.begin(), paths.end());
   return paths;
}

void Replay(const char *folder)
{
   std::vector<std::string> paths = InputsIn(folder);
   for (const std::string &path : paths) {
      std::ifstream in(path, std::ios::binary);
      ASSERT_TRUE(in) << path;
      std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      std::string problem = redirectfuzz::RunInput(reinterpret_cast<const uint8_t *>(bytes.data()),
                                                   bytes.size());
      EXPECT_EQ(problem, "") << path;
   }
}

TEST(RedirectCommandReplay, EverySeedBehaves)
{
   ASSERT_FALSE(InputsIn("corpus").empty());
   Replay("corpus");
}

TEST(RedirectCommandReplay, EveryCrashInputEverFoundBehaves)
{
   Replay("crashes");
}

}  // namespace
