/*
 * The probes of the questions only a real Windows answers: how shell32 holds
 * SHSetFolderPathW, where the folders' values (and the "local" known-folder
 * values beside them) stand after a run, and the token the host runs with.
 */
#include "kitProbes.h"

#include "kitMachine.h"
#include "kitPlatform.h"

namespace kit {

namespace {

const char kUserShellFolders[] =
   "HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell "
   "Folders";

std::string Values(const std::vector<const char *> &names)
{
   RegKey key = KnownKey(kUserShellFolders);
   std::string out;
   for (const char *name : names) {
      RegData data;
      LSTATUS status = ReadValue(key, name, &data);
      out += std::string(out.empty() ? "" : "; ") + name + " " +
             (status == ERROR_SUCCESS          ? ShowData(data)
              : status == ERROR_FILE_NOT_FOUND ? "none"
                                               : "cannot be read (" + std::to_string(status) + ")");
   }
   return out;
}

std::string TokenElevation()
{
   std::string error;
   std::string name = TokenElevationName(&error);
   if (name == "full") {
      return "full (the elevated half of a split token: a letter it maps is not Explorer's)";
   }
   if (name == "limited") {
      return "limited (the filtered half of a split token, as Explorer's)";
   }
   return name.empty() ? error : "default (not split)";
}

}  // namespace

std::string TokenElevationName(std::string *error)
{
   HANDLE token = NULL;
   if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
      *error = "the token cannot be opened (" + std::to_string(GetLastError()) + ")";
      return std::string();
   }
   TOKEN_ELEVATION_TYPE type = TokenElevationTypeDefault;
   DWORD size = 0;
   BOOL ok = GetTokenInformation(token, TokenElevationType, &type, sizeof type, &size);
   DWORD code = GetLastError();
   CloseHandle(token);
   if (!ok) {
      *error = "the elevation type cannot be read (" + std::to_string(code) + ")";
      return std::string();
   }
   return type == TokenElevationTypeFull      ? "full"
          : type == TokenElevationTypeLimited ? "limited"
                                              : "default";
}

bool KnownProbe(const std::string &name)
{
   return name == "set-folder-path" || name == "folder-values" || name == "local-folder-values" ||
          name == "token-elevation";
}

std::string RunProbe(const std::string &name)
{
   std::string found;
   if (name == "set-folder-path") {
      found = ProbeSetFolderPathExport();
   } else if (name == "folder-values") {
      found = Values({"Desktop", "Personal", "My Music", "My Pictures", "My Video",
                      "{374DE290-123F-4565-9164-39C4925E467B}"});
   } else if (name == "local-folder-values") {
      found =
         Values({"{F42EE2D3-909F-4907-8871-4C22FC0BF756}", "{7D83EE9B-2244-4E70-B1F5-5393042AF1E4}",
                 "{A0C69A99-21C8-4671-8703-7934162FCF1D}", "{0DDD015D-B06C-45D5-8C4C-F59713854639}",
                 "{35286A68-3C57-41A1-BBB1-0EAE73D76C95}"});
   } else if (name == "token-elevation") {
      found = TokenElevation();
   } else {
      found = "no such probe";
   }
   return name + ": " + found;
}

}  // namespace kit
