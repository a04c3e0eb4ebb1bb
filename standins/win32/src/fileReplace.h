/*
 * Replacing a machine file so that a crash at any point leaves either the old
 * file or the new one, never a part of either.
 */
#ifndef WIN32STANDIN_FILEREPLACE_H
#define WIN32STANDIN_FILEREPLACE_H

#include "win32StandIn/standIn.h"

#include <string>
#include <vector>

namespace standin::detail {

/* Writes bytes to a temporary file beside path (path + ".writing-XXXXXX"),
 * syncs it, renames it over path and syncs the folder, so the rename survives
 * a crash too. On failure false with the reason in *error (no line) and path
 * as it was. */
bool replaceFile(const std::string &path, const std::string &bytes, MachineError *error);

/* Removes the temporary files of path that a replaceFile cut short by a crash
 * left behind. */
void removeLeftovers(const std::string &path);

/* The names of the entries of the folder dir on disk; none when it cannot be
 * read. */
std::vector<std::string> folderEntries(const std::string &dir);

}  // namespace standin::detail

#endif
