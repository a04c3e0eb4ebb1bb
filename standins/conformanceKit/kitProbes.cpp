/*
 * The probes of the questions only a real Windows answers: how shell32 holds
 * SHSetFolderPathW, where the folders' values (and the "local" known-folder
 * values beside them) stand after a run, and the token the host runs with.
 */
#include "kitProbes.h"

#include "kitMachine.h"
#include "kitPlatform.h"

#include "scoped/scopedResource.h"

#include <cstdint>
#include <cstdio>
#include <vector>

namespace kit {

namespace {

const char kUserShellFolders[] =
   "HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell "
   "Folders";

// Joins the values in the order asked for, as in "Desktop DATA; Personal none". A missing value is
// a finding of its own, and any other failure is shown with its code, so one bad value does not
// hide the rest.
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

// Compares against the exact words TokenElevationName returns, so both must change together. An
// empty name means failure, and then its error is what gets printed.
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

// HRESULT is signed, so it goes through uint32_t first; widened directly to a 64-bit long, a
// failure code would gain leading f digits. E_FAIL prints as 0x80004005 and S_OK as 0x00000000.
std::string Hex(HRESULT hr)
{
   char buffer[24];
   snprintf(buffer, sizeof buffer, "0x%08lx", (unsigned long)(uint32_t)hr);
   return buffer;
}

// The same values are shown after each of the two moves, so the two results can be compared name
// by name.
const std::vector<const char *> kDocumentsValues = {"Personal",
                                                    "{FDD39AD0-238F-46AF-ADB4-6C85480369C7}",
                                                    "{F42EE2D3-909F-4907-8871-4C22FC0BF756}"};

/* Documents moved both ways a folder is set, each followed by what the
 * registry holds: SHSetFolderPathW by name, and the known-folder manager's
 * SetPath, which the support library falls back to where shell32 has no such
 * name. Documents is put back the same way after each. */
std::string FolderSetPaths()
{
   std::string profile = UserProfile();
   WCHAR current[MAX_PATH] = {0};
   SHGetFolderPathW(NULL, CSIDL_PERSONAL, NULL, 0, current);
   // The present path is taken before anything moves, as both ways of setting the folder need it
   // to put Documents back.
   std::string original = ToUtf8(Wide(current));
   std::string out;

   HRESULT hr = S_OK;
   std::string probe = profile + "\\Kit Probe Documents";
   if (SetFolderPathByName(CSIDL_PERSONAL, probe, &hr)) {
      // The result code and the registry values have to go into the text before the next line,
      // which moves the folder back and overwrites hr.
      out += "SHSetFolderPathW(" + probe + ") " + Hex(hr) + ": " + Values(kDocumentsValues);
      SetFolderPathByName(CSIDL_PERSONAL, original, &hr);
   } else {
      out += "SHSetFolderPathW: not exported by name";
   }
   ScopedCom<IKnownFolderManager> manager;
   ScopedCom<IKnownFolder> documents;
   // COM must already be initialised on this thread. Without that the call fails with 0x800401f0,
   // which the probe reports as its finding.
   hr = CoCreateInstance(CLSID_KnownFolderManager, NULL, CLSCTX_ALL, IID_IKnownFolderManager,
                         manager.putVoid());
   if (SUCCEEDED(hr)) {
      hr = manager->GetFolder(FOLDERID_Documents, documents.put());
   }
   if (FAILED(hr)) {
      return out + "; no known folder Documents (" + Hex(hr) + ")";
   }
   // KF_FLAG_DONT_VERIFY lets the path be set although no folder has been made there.
   hr = documents->SetPath(KF_FLAG_DONT_VERIFY, ToWide(probe).c_str());
   out += "; IKnownFolder::SetPath(" + probe + ") " + Hex(hr) + ": " + Values(kDocumentsValues);
   documents->SetPath(KF_FLAG_DONT_VERIFY, ToWide(original).c_str());
   return out;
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
   // The code is saved before CloseHandle, which could replace it; the message below needs the one
   // from GetTokenInformation.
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

// The names here must match the branches of RunProbe: one missing here is not known as a probe,
// and one missing there is answered with "no such probe".
bool KnownProbe(const std::string &name)
{
   return name == "set-folder-path" || name == "folder-set-paths" || name == "folder-values" ||
          name == "local-folder-values" || name == "token-elevation";
}

// Every outcome becomes text after "NAME: ", failures and unknown names included, so the caller
// has no error to handle.
std::string RunProbe(const std::string &name)
{
   std::string found;
   if (name == "set-folder-path") {
      found = ProbeSetFolderPathExport();
   } else if (name == "folder-set-paths") {
      found = FolderSetPaths();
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
