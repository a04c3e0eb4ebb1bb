/*
 * The inputs the fuzzers keep in the repository: the redirect command's seeds
 * (corpus/) and every input a fuzz run found misbehaving (crashes/). In
 * crashes/ the sequence fuzzer's inputs are named sequence-*, because they
 * choose steps and mean nothing as argument bytes; every other file there but
 * the README is the redirect command's.
 */
#ifndef TESSEL_TESTS_FUZZ_KEPTINPUTS_H
#define TESSEL_TESTS_FUZZ_KEPTINPUTS_H

#include <optional>
#include <string>
#include <vector>

namespace keptinputs {

enum class Fuzzer {
   RedirectCommand,
   Sequence,
};

/* The files in folder that hold inputs of fuzzer, as full paths, sorted. */
std::vector<std::string> In(const std::string &folder, Fuzzer fuzzer);

/* A file's bytes; nothing when it cannot be read. */
std::optional<std::string> Read(const std::string &path);

}  // namespace keptinputs

#endif
