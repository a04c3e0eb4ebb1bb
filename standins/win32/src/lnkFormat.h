/*
 * The Shell Link (.lnk) binary format: what a ShellLink object writes when it
 * is saved and reads back when it is loaded. Only the parts a shortcut to a
 * folder or a share needs: the header, the LinkInfo that locates the target
 * (a local volume path or a network share) and the string data.
 */
#ifndef WIN32STANDIN_LNKFORMAT_H
#define WIN32STANDIN_LNKFORMAT_H

#include "win32StandIn/windows.h"

#include <cstdint>
#include <string>
#include <vector>

namespace standin::lnk {

/* Link flags of the header. */
const DWORD kHasLinkTargetIdList = 0x00000001;
const DWORD kHasLinkInfo = 0x00000002;
const DWORD kHasName = 0x00000004;
const DWORD kHasRelativePath = 0x00000008;
const DWORD kHasWorkingDir = 0x00000010;
const DWORD kHasArguments = 0x00000020;
const DWORD kHasIconLocation = 0x00000040;
const DWORD kIsUnicode = 0x00000080;

/* What a shortcut holds; text is UTF-8. */
struct Link {
   std::string target; /* "C:\dir\file" or "\\server\share\rest"; empty: none */
   std::string description;
   std::string workingDir;
   std::string arguments;
   DWORD fileAttributes = 0; /* of the target, as the shell saw it */
   DWORD showCommand = SW_SHOWNORMAL;
};

/* The bytes of a .lnk file for link. */
std::vector<uint8_t> encode(const Link &link);

/* Reads a .lnk file; false when the bytes are not a shell link. */
bool decode(const std::vector<uint8_t> &bytes, Link *link);

}  // namespace standin::lnk

#endif
