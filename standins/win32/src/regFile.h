/*
 * The registry editor's export format ("Windows Registry Editor Version 5.00"):
 * reading a whole file into a registry, and writing a registry out the way the
 * editor exports it, so a machine's registry.reg can be opened, edited and
 * merged with the real tool.
 */
#ifndef WIN32STANDIN_REGFILE_H
#define WIN32STANDIN_REGFILE_H

#include "registryTree.h"
#include "win32StandIn/standIn.h"

#include <string>
#include <vector>

namespace standin::detail {

/* A line of a text file, without its line end (LF or CRLF), and its 1-based
 * number. */
struct Line {
   std::string text;
   int number;
};

/* The lines of text; a text that ends with a line end has a last empty line. */
std::vector<Line> splitLines(const std::string &text);

/* The 1-based line of text that holds the byte at offset. */
int lineOfOffset(const std::string &text, size_t offset);

/* s without the spaces and tabs around it. */
std::string trimBlanks(const std::string &s);

/* Fills *error for a damaged file and answers false. */
bool refuseAt(MachineError *error, const std::string &path, int line, const std::string &message);

/* Reads the file's bytes (UTF-16LE with a byte-order mark, or UTF-8 with or
 * without one) into registry. A damaged file is refused whole: a last line
 * without its line break, a NUL character, a lone surrogate or an odd byte
 * count in UTF-16, a hex byte that is not two digits, a hex list whose
 * continuation has no next line, and any line that is not the editor's syntax.
 * Then false, with path, the 1-based line (1 when no line is to blame) and what
 * is wrong in *error; registry is then partly filled. */
bool parseRegFile(const std::string &bytes, const std::string &path, Registry *registry,
                  MachineError *error);

/* The export of the whole registry: UTF-16LE with a byte-order mark, CRLF line
 * ends, every key (empty ones too) with its subkeys in name order. */
std::string formatRegFile(Registry &registry);

}  // namespace standin::detail

#endif
