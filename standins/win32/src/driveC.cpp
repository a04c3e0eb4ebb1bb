/*
 * Drive C on disk (the machine directory's drive_c, found without regard to
 * case as Windows finds names) or in memory (entries keyed by their folded
 * path, so the same lookups hold).
 */
#include "driveC.h"

#include "callGate.h"
#include "fileReplace.h"
#include "win32StandIn/standIn.h"

#include <glib.h>
#include <glib/gstdio.h>

#include <sys/stat.h>

namespace standin {
namespace detail {
namespace {

std::string joinPath(const std::string &a, const std::string &b)
{
   gchar *joined = g_build_filename(a.c_str(), b.c_str(), nullptr);
   std::string result(joined);
   g_free(joined);
   return result;
}

/* The entry of dir whose name matches name without regard to case, as drive
 * C's file system would find it; name itself when there is none. */
std::string matchEntry(const std::string &dir, const std::string &name)
{
   // The exact spelling is tried first. It saves listing the folder, and on a host that tells case
   // apart it makes Readme win over README when both exist.
   std::string exact = joinPath(dir, name);
   if (g_file_test(exact.c_str(), G_FILE_TEST_EXISTS)) {
      return name;
   }
   std::string folded = foldName(name);
   for (const std::string &entry : folderEntries(dir)) {
      if (foldName(entry) == folded) {
         return entry;
      }
   }
   // Giving the name back lets hostPath build a path for something that does not exist yet, which
   // the functions that create files and folders rely on.
   return name;
}

/* ---- In memory ---------------------------------------------------------- */

std::string memoryKey(const std::vector<std::string> &parts)
{
   // The parts Program Files and App give program files/app. No parts give the empty key, which
   // stands for the drive's own folder.
   std::string key;
   for (const std::string &part : parts) {
      key += (key.empty() ? "" : "/") + foldName(part);
   }
   return key;
}

std::string parentKey(const std::string &key)
{
   // A key without a slash sits directly in the drive's folder, so its parent is the empty key.
   size_t slash = key.rfind('/');
   return slash == std::string::npos ? std::string() : key.substr(0, slash);
}

bool startsOnDriveC(const std::string &windowsPath)
{
   // C: alone, C:\x and c:/x pass. C:x is refused, because without a separator it is relative to a
   // current folder.
   return windowsPath.size() >= 2 && (windowsPath[0] == 'C' || windowsPath[0] == 'c') &&
          windowsPath[1] == ':' &&
          (windowsPath.size() == 2 || windowsPath[2] == '\\' || windowsPath[2] == '/');
}

/* The key driveParts and memoryKey give, made in one pass: the shell checks
 * whether a path exists at nearly every call. False when not on drive C. */
bool memoryKeyOf(const std::string &windowsPath, std::string *key)
{
   // The key grows part by part, and must come out the same as memoryKey makes it, or entries
   // stored by one would not be found by the other. For C:\A\.\B\..\c.TXT it goes a, a/b, back to
   // a, then a/c.txt.
   if (!startsOnDriveC(windowsPath)) {
      return false;
   }
   key->clear();
   size_t end = 2;
   while (end < windowsPath.size()) {
      size_t start = windowsPath.find_first_not_of("\\/", end);
      if (start == std::string::npos) {
         break;
      }
      end = windowsPath.find_first_of("\\/", start);
      end = end == std::string::npos ? windowsPath.size() : end;
      std::string_view part = std::string_view(windowsPath).substr(start, end - start);
      if (part == ".") {
         continue;
      }
      if (part == "..") {
         // Cuts the last part together with its slash. With no slash the whole key goes, and on an
         // empty key nothing happens, so ".." cannot climb above the drive.
         size_t slash = key->rfind('/');
         key->erase(slash == std::string::npos ? 0 : slash);
         continue;
      }
      if (!key->empty()) {
         *key += '/';
      }
      size_t at = key->size();
      key->append(part);
      for (size_t i = at; i < key->size(); i++) {
         // ASCII is lowered in place, but a byte from 0x80 up belongs to a longer UTF-8 character.
         // The part is then dropped from the key and folded again as a whole from its original
         // spelling.
         if (static_cast<unsigned char>((*key)[i]) >= 0x80) {
            key->erase(at);
            key->append(foldName(std::string(part)));
            break;
         }
         (*key)[i] = g_ascii_tolower((*key)[i]);
      }
   }
   return true;
}

/* The entry at the key; drive C's own folder (the empty key) is always there. */
const MemoryEntry *memoryEntry(const MemoryDrive *drive, const std::string &key)
{
   // The drive's folder has no entry in the map, so this shared constant answers for it. Its empty
   // path lets addMemoryEntry treat it like any other parent.
   static const MemoryEntry root{"", true, false, ""};
   if (key.empty()) {
      return &root;
   }
   auto it = drive->find(key);
   return it == drive->end() ? nullptr : &it->second;
}

/* A new entry named name in the folder at parent, spelled as that folder is. */
MemoryEntry *addMemoryEntry(MemoryDrive *drive, const std::string &parent, const std::string &name,
                            bool folder)
{
   // The parent must already exist and be a folder; null is returned otherwise and the map is left
   // alone.
   const MemoryEntry *above = memoryEntry(drive, parent);
   if (above == nullptr || !above->folder) {
      return nullptr;
   }
   std::string key = (parent.empty() ? "" : parent + "/") + foldName(name);
   // An entry already at this key would be overwritten, so callers look first. The line below
   // still reads above, so the map must not move its entries when it grows.
   MemoryEntry &entry = (*drive)[key];
   // The key is folded but the path keeps its spelling: Note.TXT added to the folder Docs gets the
   // key docs/note.txt and the path Docs/Note.TXT.
   entry = MemoryEntry{(above->path.empty() ? "" : above->path + "/") + name, folder, false, ""};
   return &entry;
}

/* The memory entry a Windows path names, with its key and last part. */
struct MemoryPlace {
   // Folded, and empty when the path is drive C's own folder.
   std::string key;
   std::string parent;
   // Spelled as the caller gave it, since a new entry takes its visible name from here.
   std::string name;
};

bool memoryPlace(const std::string &windowsPath, MemoryPlace *place)
{
   std::vector<std::string> parts;
   if (!driveParts(windowsPath, &parts)) {
      return false;
   }
   place->key = memoryKey(parts);
   place->parent = parentKey(place->key);
   place->name = parts.empty() ? std::string() : parts.back();
   return true;
}

/* ---- On disk ---------------------------------------------------------- */

DriveEntry diskEntry(const std::string &host, bool *readOnly)
{
   GStatBuf st;
   // hostPath returns an empty string for a path it cannot map, which therefore reads as missing.
   // In that case *readOnly is not written.
   if (host.empty() || g_stat(host.c_str(), &st) != 0) {
      return DriveEntry::missing;
   }
   /* A file without write permission stands for one with the read-only attribute. */
   *readOnly = !S_ISDIR(st.st_mode) && (st.st_mode & S_IWUSR) == 0;
   return S_ISDIR(st.st_mode) ? DriveEntry::folder : DriveEntry::file;
}

void removeDiskContents(const std::string &dir)
{
   for (const std::string &name : folderEntries(dir)) {
      std::string child = joinPath(dir, name);
      // A link to a folder is unlinked rather than entered, so what it points to is left
      // untouched. Real folders are emptied first because g_rmdir removes only empty ones.
      if (g_file_test(child.c_str(), G_FILE_TEST_IS_DIR) &&
          !g_file_test(child.c_str(), G_FILE_TEST_IS_SYMLINK)) {
         removeDiskContents(child);
         g_rmdir(child.c_str());
      } else {
         g_unlink(child.c_str());
      }
   }
}

// Walks the tree with two paths in step: relative keeps the spelling on disk for
// MemoryEntry::path, and key is its folded twin used for lookups.
void readDiskFolder(const std::string &dir, const std::string &relative, const std::string &key,
                    MemoryDrive *drive)
{
   for (const std::string &name : folderEntries(dir)) {
      std::string child = joinPath(dir, name);
      MemoryEntry entry;
      entry.path = relative.empty() ? name : relative + "/" + name;
      DriveEntry kind = diskEntry(child, &entry.readOnly);
      std::string childKey = (key.empty() ? "" : key + "/") + foldName(name);
      if (kind == DriveEntry::folder) {
         entry.folder = true;
         (*drive)[childKey] = entry;
         readDiskFolder(child, entry.path, childKey, drive);
         continue;
      }
      gchar *contents = nullptr;
      gsize length = 0;
      // A file that cannot be read is left out of the drive. The buffer exists only after a
      // successful read, so it is freed only there, and the explicit length keeps zero bytes in
      // the contents.
      if (kind == DriveEntry::file &&
          g_file_get_contents(child.c_str(), &contents, &length, nullptr)) {
         entry.bytes.assign(contents, length);
         g_free(contents);
         (*drive)[childKey] = entry;
      }
   }
}

}  // namespace

bool driveParts(const std::string &windowsPath, std::vector<std::string> *parts)
{
   if (!startsOnDriveC(windowsPath)) {
      return false;
   }
   parts->clear();
   std::string part;
   // The loop runs one step past the end, where a made-up backslash closes the last part.
   // C:\a\..\b thus gives just b, and doubled separators yield empty parts that are dropped.
   for (size_t i = 2; i <= windowsPath.size(); i++) {
      char c = i < windowsPath.size() ? windowsPath[i] : '\\';
      if (c != '\\' && c != '/') {
         part += c;
         continue;
      }
      if (part == "..") {
         // At the top of the drive ".." is ignored, so C:\..\x means C:\x.
         if (!parts->empty()) {
            parts->pop_back();
         }
      } else if (!part.empty() && part != ".") {
         parts->push_back(part);
      }
      part.clear();
   }
   return true;
}

bool onDriveC(const std::string &windowsPath)
{
   // Judges the text alone; nothing needs to exist at the path.
   return startsOnDriveC(windowsPath);
}

DriveEntry driveEntry(const std::string &windowsPath, bool *readOnly)
{
   bool ignored = false;
   // Pointing at a local when the caller passes null lets the rest write through readOnly without
   // testing it. It is cleared next, so a missing path reports false.
   readOnly = readOnly != nullptr ? readOnly : &ignored;
   *readOnly = false;
   // A null drive means the machine keeps its files on disk. The other file calls choose between
   // their two halves by the same test.
   MemoryDrive *drive = machineMemoryDrive();
   if (drive == nullptr) {
      return diskEntry(hostPath(windowsPath), readOnly);
   }
   std::string key;
   const MemoryEntry *entry = memoryKeyOf(windowsPath, &key) ? memoryEntry(drive, key) : nullptr;
   if (entry == nullptr) {
      return DriveEntry::missing;
   }
   *readOnly = entry->readOnly;
   return entry->folder ? DriveEntry::folder : DriveEntry::file;
}

bool readDriveFile(const std::string &windowsPath, std::string *bytes)
{
   MemoryDrive *drive = machineMemoryDrive();
   if (drive == nullptr) {
      std::string host = hostPath(windowsPath);
      gchar *contents = nullptr;
      gsize length = 0;
      // *bytes is assigned only after a successful read, so on failure the caller's string keeps
      // its value.
      if (host.empty() || !g_file_get_contents(host.c_str(), &contents, &length, nullptr)) {
         return false;
      }
      bytes->assign(contents, length);
      g_free(contents);
      return true;
   }
   std::string key;
   const MemoryEntry *entry = memoryKeyOf(windowsPath, &key) ? memoryEntry(drive, key) : nullptr;
   if (entry == nullptr || entry->folder) {
      return false;
   }
   *bytes = entry->bytes;
   return true;
}

bool writeDriveFile(const std::string &windowsPath, const std::string &bytes)
{
   MemoryDrive *drive = machineMemoryDrive();
   if (drive == nullptr) {
      std::string host = hostPath(windowsPath);
      // GLib writes a temporary file and renames it over the old one, so the folder must exist and
      // a read-only file is replaced too. The size is passed so that zero bytes do not end the
      // contents.
      return !host.empty() &&
             g_file_set_contents(host.c_str(), bytes.data(), gssize(bytes.size()), nullptr);
   }
   MemoryPlace place;
   // An empty key means the path names drive C itself, which cannot be written as a file.
   if (!memoryPlace(windowsPath, &place) || place.key.empty()) {
      return false;
   }
   auto it = drive->find(place.key);
   if (it != drive->end()) {
      if (it->second.folder) {
         return false;
      }
      /* Replaced by a new file, as g_file_set_contents replaces one on disk. */
      it->second.bytes = bytes;
      it->second.readOnly = false;
      return true;
   }
   MemoryEntry *entry = addMemoryEntry(drive, place.parent, place.name, false);
   if (entry == nullptr) {
      return false;
   }
   entry->bytes = bytes;
   return true;
}

bool deleteDriveFile(const std::string &windowsPath)
{
   MemoryDrive *drive = machineMemoryDrive();
   if (drive == nullptr) {
      std::string host = hostPath(windowsPath);
      return !host.empty() && g_unlink(host.c_str()) == 0;
   }
   MemoryPlace place;
   if (!memoryPlace(windowsPath, &place)) {
      return false;
   }
   // Drive C's own folder comes back as a folder here, so it is refused like other folders.
   const MemoryEntry *entry = memoryEntry(drive, place.key);
   if (entry == nullptr || entry->folder) {
      return false;
   }
   // The read-only flag plays no part in this, so a caller that honours it has to ask driveEntry
   // beforehand.
   drive->erase(place.key);
   return true;
}

bool makeDriveFolder(const std::string &windowsPath)
{
   MemoryDrive *drive = machineMemoryDrive();
   if (drive == nullptr) {
      std::string host = hostPath(windowsPath);
      return !host.empty() && g_mkdir(host.c_str(), 0755) == 0;
   }
   MemoryPlace place;
   // Anything already at the path, file or folder, makes this fail, just as g_mkdir does on disk.
   // The root always exists, so it fails as well.
   if (!memoryPlace(windowsPath, &place) || memoryEntry(drive, place.key) != nullptr) {
      return false;
   }
   return addMemoryEntry(drive, place.parent, place.name, true) != nullptr;
}

void makeDriveFolders(const std::string &windowsPath)
{
   MemoryDrive *drive = machineMemoryDrive();
   if (drive == nullptr) {
      std::string host = hostPath(windowsPath);
      if (!host.empty()) {
         g_mkdir_with_parents(host.c_str(), 0755);
      }
      return;
   }
   std::vector<std::string> parts;
   if (!driveParts(windowsPath, &parts)) {
      return;
   }
   // The parts are joined unfolded, so that new folders keep the spelling the caller used.
   std::string relative;
   for (const std::string &part : parts) {
      relative += (relative.empty() ? "" : "/") + part;
   }
   addMemoryFolders(drive, relative);
}

void addMemoryFolders(MemoryDrive *drive, const std::string &relativePath)
{
   std::string key;
   gchar **parts = g_strsplit(relativePath.c_str(), "/", -1);
   for (gchar **part = parts; *part != nullptr; part++) {
      // Leading, trailing or doubled slashes produce empty pieces, which name no folder.
      if (**part == '\0') {
         continue;
      }
      std::string parent = key;
      key += (key.empty() ? "" : "/") + foldName(*part);
      const MemoryEntry *entry = memoryEntry(drive, key);
      // Only missing folders are added; one already there keeps its spelling. For Docs/New beside
      // an existing docs, just New is made, with the path docs/New.
      if (entry == nullptr) {
         entry = addMemoryEntry(drive, parent, *part, true);
      }
      if (entry == nullptr || !entry->folder) {
         break; /* a file stands in the way */
      }
   }
   g_strfreev(parts);
}

MemoryDrive readDiskDrive(const std::string &driveDir)
{
   MemoryDrive drive;
   // A directory that cannot be opened lists no names, so the result is then an empty drive and
   // not an error.
   readDiskFolder(driveDir, "", "", &drive);
   return drive;
}

bool writeDiskDrive(const std::string &driveDir, const MemoryDrive &drive)
{
   // The old contents go first, so that files absent from drive do not linger. A false return can
   // therefore leave the directory partly filled.
   removeDiskContents(driveDir);
   if (g_mkdir_with_parents(driveDir.c_str(), 0755) != 0) {
      return false;
   }
   /* A folder's key is a prefix of its entries' keys, so it comes first. */
   for (const auto &item : drive) {
      const MemoryEntry &entry = item.second;
      std::string path = joinPath(driveDir, entry.path);
      bool ok = entry.folder ? g_mkdir(path.c_str(), 0755) == 0
                             : g_file_set_contents(path.c_str(), entry.bytes.data(),
                                                   gssize(entry.bytes.size()), nullptr);
      // Write permission is taken away only once the contents are in place. The mode 0444 is what
      // diskEntry reads back as read-only.
      if (!ok || (entry.readOnly && g_chmod(path.c_str(), 0444) != 0)) {
         return false;
      }
   }
   return true;
}

}  // namespace detail

std::string hostPath(const std::string &windowsPath)
{
   // Functions that already hold this mutex call in here, so it has to stay recursive.
   std::lock_guard<std::recursive_mutex> lock(detail::machineMutex());
   std::vector<std::string> parts;
   std::string dir = machineDir();
   if (dir.empty() || !detail::driveParts(windowsPath, &parts)) {
      return std::string();
   }
   std::string path = detail::joinPath(dir, "drive_c");
   for (const std::string &name : parts) {
      // Each part is matched inside the folder found so far, because that folder's real spelling
      // is needed to list it. Once a part is missing, it and those below keep the caller's
      // spelling.
      path = detail::joinPath(path, detail::matchEntry(path, name));
   }
   return path;
}

bool driveExists(const std::string &windowsPath)
{
   std::lock_guard<std::recursive_mutex> lock(detail::machineMutex());
   return detail::driveEntry(windowsPath) != detail::DriveEntry::missing;
}

bool driveFolderExists(const std::string &windowsPath)
{
   std::lock_guard<std::recursive_mutex> lock(detail::machineMutex());
   return detail::driveEntry(windowsPath) == detail::DriveEntry::folder;
}

std::optional<std::string> driveReadFile(const std::string &windowsPath)
{
   std::lock_guard<std::recursive_mutex> lock(detail::machineMutex());
   std::string bytes;
   // An empty file gives an empty string, while a missing file or a folder gives nullopt.
   if (!detail::readDriveFile(windowsPath, &bytes)) {
      return std::nullopt;
   }
   return bytes;
}

bool driveWriteFile(const std::string &windowsPath, const std::string &bytes)
{
   std::lock_guard<std::recursive_mutex> lock(detail::machineMutex());
   std::vector<std::string> parts;
   // With no parts the path is the drive itself and there is no file name to write.
   if (!detail::driveParts(windowsPath, &parts) || parts.empty()) {
      return false;
   }
   // The parent is rebuilt from the cleaned parts: C:\a\.\b.txt gives C:\a, and C:\b.txt leaves
   // plain C:, which is still a valid path for makeDriveFolders.
   std::string parent = "C:";
   for (size_t i = 0; i + 1 < parts.size(); i++) {
      parent += "\\" + parts[i];
   }
   detail::makeDriveFolders(parent);
   return detail::writeDriveFile(windowsPath, bytes);
}

void driveMakeFolders(const std::string &windowsPath)
{
   std::lock_guard<std::recursive_mutex> lock(detail::machineMutex());
   detail::makeDriveFolders(windowsPath);
}

bool driveSetReadOnly(const std::string &windowsPath, bool readOnly)
{
   std::lock_guard<std::recursive_mutex> lock(detail::machineMutex());
   detail::MemoryDrive *drive = detail::machineMemoryDrive();
   if (drive == nullptr) {
      std::string host = hostPath(windowsPath);
      // The entry must be a file before its mode is changed, so folders and missing paths return
      // false, as they do in memory.
      return detail::driveEntry(windowsPath) == detail::DriveEntry::file &&
             g_chmod(host.c_str(), readOnly ? 0444 : 0644) == 0;
   }
   std::vector<std::string> parts;
   if (!detail::driveParts(windowsPath, &parts)) {
      return false;
   }
   auto it = drive->find(detail::memoryKey(parts));
   if (it == drive->end() || it->second.folder) {
      return false;
   }
   it->second.readOnly = readOnly;
   return true;
}

}  // namespace standin
