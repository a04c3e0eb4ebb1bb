/*
 * The runner's registry, shortcut and connection calls: the documented
 * Windows API, so that the stand-in answers them as Windows does.
 */
#include "kitMachine.h"

#include "kitPlatform.h"

#include "scoped/scopedResource.h"

#include <glib.h>

namespace kit {

namespace {

/* The key is used while at lives: declared before the key, at outlives it. */
LSTATUS OpenKey(const KeyAccess &at, REGSAM access, ScopedKey *opened)
{
   return RegOpenKeyExW(at.root, at.subkey.c_str(), 0, access, opened->put());
}

// The handle is opened for KEY_SET_VALUE alone, so it can write values but not read them.
// RegCreateKeyExW opens a key that is already there and leaves its values alone, so CreateKey on
// an existing key succeeds without changing it.
LSTATUS MakeKey(const KeyAccess &at, ScopedKey *created)
{
   return RegCreateKeyExW(at.root, at.subkey.c_str(), 0, NULL, 0, KEY_SET_VALUE, NULL,
                          created->put(), NULL);
}

}  // namespace

std::string NameKey(const std::string &name)
{
   // With a length given, g_utf8_validate also refuses a NUL inside the name, so the loop below
   // can stop at the first NUL without cutting a name short. Bytes that are not UTF-8 are compared
   // as they are.
   if (!g_utf8_validate(name.c_str(), (gssize)name.size(), NULL)) {
      return name;
   }
   /* One character for one, as Windows upper-cases names to compare them:
    * no fold of several characters (ß is not ss, ſ is not s). */
   std::string key;
   for (const gchar *at = name.c_str(); *at != '\0'; at = g_utf8_next_char(at)) {
      // Six bytes are the most g_unichar_to_utf8 writes. It adds no terminator, so its returned
      // length says how much to append.
      gchar units[6];
      key.append(units, (size_t)g_unichar_to_utf8(g_unichar_toupper(g_utf8_get_char(at)), units));
   }
   return key;
}

bool SameName(const std::string &a, const std::string &b)
{
   return NameKey(a) == NameKey(b);
}

// The first pass asks for the size with no buffer, the next reads. A 12-byte value answers got =
// 12 on the first pass, which is not taken as read because size is still 0; the second pass
// fetches it. An empty value is done on the first pass. Use data after ERROR_SUCCESS alone, as a
// failed read may have resized its bytes.
LSTATUS ReadValue(const RegKey &key, const std::string &name, RegData *data)
{
   KeyAccess at(key);
   ScopedKey opened;
   LSTATUS status = OpenKey(at, KEY_QUERY_VALUE, &opened);
   if (status != ERROR_SUCCESS) {
      return status;
   }
   Wide wideName = ToWide(name);
   DWORD size = 0;
   DWORD type = REG_NONE;
   for (int attempt = 0; attempt < 8; attempt++) {
      data->bytes.resize(size);
      DWORD got = size;
      status = RegQueryValueExW(opened.get(), wideName.c_str(), NULL, &type,
                                size == 0 ? NULL : data->bytes.data(), &got);
      if (status == ERROR_SUCCESS && (size != 0 || got == 0)) {
         data->type = type;
         data->bytes.resize(got);
         return ERROR_SUCCESS;
      }
      if (status != ERROR_SUCCESS && status != ERROR_MORE_DATA) {
         return status;
      }
      // A value that grew between two passes gives ERROR_MORE_DATA with its new size in got, and
      // the next pass uses that. The limit of eight keeps a value that never stops growing from
      // holding the runner.
      size = got;
   }
   return ERROR_MORE_DATA;
}

LSTATUS CreateKey(const RegKey &key)
{
   KeyAccess at(key);
   ScopedKey created;
   return MakeKey(at, &created);
}

LSTATUS WriteValue(const RegKey &key, const std::string &name, const RegData &data)
{
   KeyAccess at(key);
   ScopedKey created;
   LSTATUS status = MakeKey(at, &created);
   if (status != ERROR_SUCCESS) {
      return status;
   }
   // The bytes go out as given, with no terminator added to a string, so what ReadValue returned
   // is written back unchanged.
   return RegSetValueExW(created.get(), ToWide(name).c_str(), 0, data.type,
                         data.bytes.empty() ? NULL : data.bytes.data(), (DWORD)data.bytes.size());
}

LSTATUS RemoveValue(const RegKey &key, const std::string &name)
{
   KeyAccess at(key);
   ScopedKey opened;
   // Opened rather than created, so removing a value never leaves a new key behind.
   LSTATUS status = OpenKey(at, KEY_SET_VALUE, &opened);
   if (status == ERROR_FILE_NOT_FOUND) {
      return ERROR_SUCCESS;
   }
   if (status != ERROR_SUCCESS) {
      return status;
   }
   status = RegDeleteValueW(opened.get(), ToWide(name).c_str());
   return status == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : status;
}

LSTATUS OpenKeyStatus(const RegKey &key)
{
   KeyAccess at(key);
   ScopedKey opened;
   // A key that is there but may not be read gives its own code, such as ERROR_ACCESS_DENIED, and
   // must not be taken for a missing one.
   return OpenKey(at, KEY_QUERY_VALUE, &opened);
}

namespace {

/* The names a RegEnumValueW or RegEnumKeyExW lists, each at most length units. */
template <typename Enumerate>
LSTATUS Names(const RegKey &key, REGSAM access, size_t length, Enumerate enumerate,
              std::vector<std::string> *names)
{
   names->clear();
   KeyAccess at(key);
   ScopedKey opened;
   LSTATUS status = OpenKey(at, access, &opened);
   if (status != ERROR_SUCCESS) {
      return status;
   }
   // One unit more than the longest name, for the terminator.
   std::vector<WCHAR> name(length + 1);
   for (DWORD index = 0;; index++) {
      // The call replaces got with the length of the name it found. Left at 3 after a short name,
      // it would make the next longer name fail with ERROR_MORE_DATA.
      DWORD got = (DWORD)name.size();
      status = enumerate(opened.get(), index, name.data(), &got);
      if (status == ERROR_NO_MORE_ITEMS) {
         return ERROR_SUCCESS;
      }
      if (status != ERROR_SUCCESS) {
         // The names listed before the failure stay in names, so the list is whole after
         // ERROR_SUCCESS alone.
         return status;
      }
      names->push_back(ToUtf8(name.data(), got));
   }
}

}  // namespace

LSTATUS ValueNames(const RegKey &key, std::vector<std::string> *names)
{
   /* Value names are at most 16,383 units. */
   return Names(
      key, KEY_QUERY_VALUE, 16383,
      [](HKEY opened, DWORD index, LPWSTR name, DWORD *length) {
         return RegEnumValueW(opened, index, name, length, NULL, NULL, NULL, NULL);
      },
      names);
}

LSTATUS SubkeyNames(const RegKey &key, std::vector<std::string> *names)
{
   /* Key names are at most 255 units. */
   return Names(
      key, KEY_ENUMERATE_SUB_KEYS, 255,
      [](HKEY opened, DWORD index, LPWSTR name, DWORD *length) {
         return RegEnumKeyExW(opened, index, name, length, NULL, NULL, NULL, NULL);
      },
      names);
}

bool PublicDesktop(std::string *path)
{
   WCHAR folder[MAX_PATH] = {0};
   if (FAILED(SHGetFolderPathW(NULL, CSIDL_COMMON_DESKTOPDIRECTORY, NULL, 0, folder))) {
      return false;
   }
   *path = ToUtf8(Wide(folder));
   return true;
}

bool ReadShortcut(const std::string &path, Shortcut *shortcut, std::string *error)
{
   // The link object and its IPersistFile are two interfaces of one object: Load through the
   // second fills what the first answers. COM must be initialised on the calling thread, as main
   // does.
   ScopedCom<IShellLinkW> link;
   if (FAILED(CoCreateInstance(CLSID_ShellLink, NULL, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                               link.putVoid()))) {
      *error = "no shell link object (CoCreateInstance failed)";
      return false;
   }
   ScopedCom<IPersistFile> file;
   if (FAILED(link->QueryInterface(IID_IPersistFile, file.putVoid()))) {
      *error = "the shell link has no IPersistFile";
      return false;
   }
   HRESULT hr = file->Load(ToWide(path).c_str(), STGM_READ);
   if (FAILED(hr)) {
      *error = "IPersistFile::Load failed";
      return false;
   }
   /* A target and a description are at most INFOTIPSIZE (1024) units. */
   std::vector<WCHAR> text(1025, 0);
   if (FAILED(link->GetPath(text.data(), (int)text.size(), NULL, SLGP_RAWPATH))) {
      *error = "IShellLinkW::GetPath failed";
      return false;
   }
   shortcut->target = ToUtf8(Wide(text.data()));
   // Cleared so that a description the call leaves unwritten reads as empty and not as the target.
   std::fill(text.begin(), text.end(), 0);
   if (FAILED(link->GetDescription(text.data(), (int)text.size()))) {
      *error = "IShellLinkW::GetDescription failed";
      return false;
   }
   shortcut->description = ToUtf8(Wide(text.data()));
   return true;
}

DWORD CancelConnection(const std::string &letter)
{
   // TRUE cancels even with files open on the connection. The code is passed on as it is, so a
   // letter with no connection comes back as an error.
   return WNetCancelConnection2W(ToWide(letter).c_str(), CONNECT_UPDATE_PROFILE, TRUE);
}

}  // namespace kit
