/*
 * One input of the redirect command's fuzzer: the bytes become the command's
 * argument bytes, sent to the plug-in in the user container on the default
 * machine. The same function serves the libFuzzer target and the test that
 * replays the corpus and every crash input ever found.
 */
#ifndef TESSEL_TESTS_REDIRECTCOMMANDINPUT_H
#define TESSEL_TESTS_REDIRECTCOMMANDINPUT_H

#include <stddef.h>
#include <stdint.h>

#include <string>

namespace redirectfuzz {

/* Sends the bytes as one redirect command to the default machine (held in
 * memory, and put back as it was after each input), then restores every
 * folder. Answers what went wrong, as a sentence; empty when the command
 * behaved. The plug-in is loaded at the first call and stays loaded. */
std::string RunInput(const uint8_t *data, size_t size);

}  // namespace redirectfuzz

#endif
