/*
 * The machine through the Windows calls, the same on the stand-in and on
 * Windows: registry values and keys, the all-users desktop's shortcuts, and
 * network connections.
 */
#ifndef CONFORMANCEKIT_KITMACHINE_H
#define CONFORMANCEKIT_KITMACHINE_H

#include "kitText.h"

#include <string>
#include <vector>

namespace kit {

/* ERROR_SUCCESS with the value, ERROR_FILE_NOT_FOUND when the key or the
 * value is not there, another code when it cannot be read. */
LSTATUS ReadValue(const RegKey &key, const std::string &name, RegData *data);
/* Creates the key (and those above it) as needed. */
LSTATUS WriteValue(const RegKey &key, const std::string &name, const RegData &data);
/* A missing value or key is no failure. */
LSTATUS RemoveValue(const RegKey &key, const std::string &name);
LSTATUS CreateKey(const RegKey &key);
/* ERROR_SUCCESS when the key is there, ERROR_FILE_NOT_FOUND when not. */
LSTATUS OpenKeyStatus(const RegKey &key);
LSTATUS ValueNames(const RegKey &key, std::vector<std::string> *names);
LSTATUS SubkeyNames(const RegKey &key, std::vector<std::string> *names);

/* The all-users desktop folder (CSIDL_COMMON_DESKTOPDIRECTORY). */
bool PublicDesktop(std::string *path);

struct Shortcut {
   std::string target;
   std::string description;
};
/* A shortcut file read through IShellLinkW and IPersistFile::Load; false
 * with what failed. */
bool ReadShortcut(const std::string &path, Shortcut *shortcut, std::string *error);

/* Cancels the connection of a drive letter ("X:") and forgets it. */
DWORD CancelConnection(const std::string &letter);

/* A name as Windows compares registry and file names: each character
 * upper-cased on its own. Two names are one when their keys are equal. */
std::string NameKey(const std::string &name);
bool SameName(const std::string &a, const std::string &b);

}  // namespace kit

#endif
