/*
 * Texts of the kit and what they stand for on Windows: registry keys as
 * written in a scenario, registry data by type, and UTF-8 to UTF-16.
 */
#ifndef CONFORMANCEKIT_KITTEXT_H
#define CONFORMANCEKIT_KITTEXT_H

#include "platform/tesselPlatform.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kit {

/* A registry key as a root and the path below it. */
struct RegKey {
   HKEY root = NULL;
   std::string rootName; /* HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, HKEY_USERS */
   std::string subkey;   /* below the root, without a leading backslash */
   std::string text() const { return subkey.empty() ? rootName : rootName + "\\" + subkey; }
};

/* A value's type and its bytes as RegSetValueExW takes them. */
struct RegData {
   DWORD type = REG_NONE;
   std::vector<uint8_t> bytes;
};

/* HKEY_CURRENT_USER\..., HKCU\..., HKEY_LOCAL_MACHINE\..., HKLM\...,
 * HKEY_USERS\..., HKU\... ; key may be null to check the text only. */
bool ParseRegKey(const std::string &text, RegKey *key, std::string *error);

/* A key the runner names itself, known to parse. */
RegKey KnownKey(const std::string &text);

/* A value name as written: "(Default)" is the default value, "". */
std::string ValueName(const std::string &written);

/* The data of a set or value line: TYPE and its fields. */
bool ParseRegData(const std::string &type, const std::vector<std::string> &fields, RegData *data,
                  std::string *error);

/* Decimal or 0x hex, the whole text. */
bool ParseNumber(const std::string &text, long *number);

/* Whether two values read the same: the type, and for the text types the
 * text up to its terminator (a stored value may carry it or not). */
bool SameData(const RegData &a, const RegData &b);

/* REG_SZ "text", REG_DWORD 0x1 (1), REG_MULTI_SZ "a" "b", REG_BINARY 01 02. */
std::string ShowData(const RegData &data);

/* The registry's names of types, and back (REG_NONE for an unknown name). */
std::string TypeName(DWORD type);

/* UTF-16 text as the Windows calls take it. */
using Wide = std::basic_string<WCHAR>;
/* Invalid UTF-8 or UTF-16 comes out as far as it converts. */
Wide ToWide(const std::string &utf8);
std::string ToUtf8(const WCHAR *text, size_t length);
std::string ToUtf8(const Wide &text);

/* A path made absolute against the current folder, "." and ".." taken out. */
std::string CanonicalPath(const std::string &path);

}  // namespace kit

#endif
