/*
 * How the host shows bytes it was given or got back (step words, values,
 * replies): so that one step always prints one line, whatever the bytes.
 */
#ifndef AGENTHOST_HOSTPRINTABLE_H
#define AGENTHOST_HOSTPRINTABLE_H

#include <string>

/* bytes with every byte below 0x20 and 0x7f written as \xHH (two lower-case
 * hex digits), and a backslash that comes before an "x" as \x5c; every other
 * byte, UTF-8 included, as it is. Reading every \xHH back as its byte gives
 * bytes again, and a UNC path still reads as one. */
std::string Printable(const std::string &bytes);

#endif
