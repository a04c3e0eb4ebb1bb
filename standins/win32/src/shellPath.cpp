/*
 * Path helpers (shlwapi) and the file calls (kernel32) over the simulated
 * machine: drive C: is the machine's drive (on disk or in memory); a share is
 * there when it lies under a reachable root, though no files stand behind it.
 */
#include "callGate.h"
#include "driveC.h"
#include "registryTree.h"
#include "shellInternal.h"
#include "win32StandIn/standIn.h"

#include <glib.h>

#include <cstdlib>
#include <cstring>

namespace standin::shell {
namespace {

// At least two characters stay, so "C:\" becomes "C:" and a bare "\\" is left whole. pathIsUnder
// relies on this: were the backslash left on a root of "C:\", the boundary test would look at the
// first letter of the name after it, and nothing below the drive's root would match.
std::string withoutTrailingBackslashes(std::string path)
{
   while (path.size() > 2 && path.back() == '\\') {
      path.pop_back();
   }
   return path;
}

std::string trimmed(const std::string &text)
{
   // Both searches give npos together when the text holds nothing but blanks and tabs; that case
   // is answered first because substr(npos) would throw.
   size_t start = text.find_first_not_of(" \t");
   size_t end = text.find_last_not_of(" \t");
   return start == std::string::npos ? std::string() : text.substr(start, end - start + 1);
}

bool isDriveLetter(char c)
{
   return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

}  // namespace

bool isUncPath(const std::string &path)
{
   return path.size() > 2 && path[0] == '\\' && path[1] == '\\';
}

// Both sides lose their trailing backslashes and their case before the comparison, so
// "\\SRV\Data\" covers "\\srv\data\docs". An empty root covers nothing.
bool pathIsUnder(const std::string &path, const std::string &root)
{
   std::string p = detail::foldName(withoutTrailingBackslashes(path));
   std::string r = detail::foldName(withoutTrailingBackslashes(root));
   if (r.empty() || p.size() < r.size() || p.compare(0, r.size(), r) != 0) {
      return false;
   }
   // A shared prefix is not enough: "\\srv\data2" starts with "\\srv\data", but the next character
   // is "2" and not a backslash, so it lies outside. The index is in range because p is longer
   // than r once the sizes differ.
   return p.size() == r.size() || p[r.size()] == '\\';
}

std::vector<std::string> reachableRoots()
{
   std::vector<std::string> roots;
   // The -1 asks for every piece without a limit. g_strsplit returns a null-terminated array that
   // belongs to this function until g_strfreev; the roots are copied out of it first.
   gchar **parts = g_strsplit(fact("network", "reachable").c_str(), ";", -1);
   for (gchar **part = parts; *part != nullptr; part++) {
      std::string root = trimmed(*part);
      // Entries that are empty or not UNC paths are dropped, so callers can rely on each root
      // starting with two backslashes.
      if (isUncPath(root)) {
         roots.push_back(root);
      }
   }
   g_strfreev(parts);
   return roots;
}

bool uncReachable(const std::string &path)
{
   // Only a root and what lies below it count: with "\\srv\data" as the root, "\\srv" alone is not
   // reachable.
   for (const std::string &root : reachableRoots()) {
      if (pathIsUnder(path, root)) {
         return true;
      }
   }
   return false;
}

// The order of the tests matters. A UNC path has no drive letter and must be settled first, and a
// device name is answered before the connection and the drive are consulted, so it exists even
// where its folder does not.
bool windowsPathExists(const std::string &path)
{
   if (isUncPath(path)) {
      return uncReachable(path);
   }
   if (path.size() < 2 || !isDriveLetter(path[0]) || path[1] != ':') {
      return false;
   }
   /* A device answers for itself, in whatever folder it is named. */
   if (namesDevice(path)) {
      return true;
   }
   std::string remote;
   if (liveConnection(path[0], &remote)) {
      // The drive and colon give way to the remote: with Z: connected to "\\srv\data", "Z:\docs"
      // is looked up as "\\srv\data\docs".
      return uncReachable(remote + path.substr(2));
   }
   // Letters without a live connection are left to driveEntry, where a file and a folder both
   // count as existing.
   return detail::driveEntry(path) != detail::DriveEntry::missing;
}

bool namesDevice(const std::string &path)
{
   if (path.size() < 2 || !isDriveLetter(path[0]) || path[1] != ':') {
      return false;
   }
   size_t slash = path.find_last_of('\\');
   // A path without a backslash, such as "C:nul", has its name right after the colon, hence the
   // start at 2.
   std::string name = path.substr(slash == std::string::npos ? 2 : slash + 1);
   // The cut at the first dot has to come before the spaces are dropped: "COM1 .txt" becomes "COM1
   // " and then "COM1". The other way round the space would be left inside and the name would not
   // match.
   name = name.substr(0, name.find('.'));
   while (!name.empty() && name.back() == ' ') {
      name.pop_back();
   }
   for (char &c : name) {
      // Only ASCII letters change here, so the UTF-8 bytes of a superscript digit reach the
      // comparison below intact.
      c = g_ascii_toupper(c);
   }
   static const char *const devices[] = {"CON", "PRN", "AUX", "NUL"};
   for (const char *device : devices) {
      if (name == device) {
         return true;
      }
   }
   std::string kind = name.substr(0, 3);
   if (kind != "COM" && kind != "LPT") {
      return false;
   }
   // The test above guarantees at least three characters, without which substr(3) could throw.
   // "COM" leaves an empty digit and "COM12" leaves "12"; neither is a device.
   std::string digit = name.substr(3);
   return (digit.size() == 1 && g_ascii_isdigit(digit[0])) || digit == "\xC2\xB9" ||
          digit == "\xC2\xB2" || digit == "\xC2\xB3";
}

std::string parentPath(const std::string &path)
{
   size_t slash = path.find_last_of('\\');
   if (slash == std::string::npos) {
      // Without a backslash there is no folder part, and the empty string says so.
      return std::string();
   }
   // The backslash after the colon belongs to the root: the parent of "C:\a" is "C:\", while that
   // of "C:\a\b" is "C:\a".
   if (slash == 2 && path[1] == ':') {
      return path.substr(0, 3);
   }
   return path.substr(0, slash);
}

// The result is terminated whenever there is room for at least one unit; a null buffer or a zero
// size is left alone. Text that is too long is cut without a report, so a caller that must not
// lose any checks the length first.
void copyOut(const std::string &text, WCHAR *buffer, size_t cch)
{
   if (buffer == nullptr || cch == 0) {
      return;
   }
   // For plain ASCII one byte is one UTF-16 unit, which spares the conversion; npos marks text
   // that needs it.
   size_t ascii = detail::asciiLength(text);
   if (ascii != std::string::npos) {
      // One unit is kept for the terminator: six letters into a buffer of 4 give the first three
      // and a zero.
      size_t n = ascii < cch ? ascii : cch - 1;
      for (size_t i = 0; i < n; i++) {
         buffer[i] = static_cast<WCHAR>(text[i]);
      }
      buffer[n] = 0;
      return;
   }
   std::u16string units = detail::toUtf16(text);
   size_t n = units.size() < cch ? units.size() : cch - 1;
   std::memcpy(buffer, units.data(), n * sizeof(WCHAR));
   buffer[n] = 0;
}

LPWSTR coTaskCopy(const std::string &text)
{
   // Here too ASCII text is widened directly and anything else is converted once, so that the
   // length is known before the memory is taken. Null comes back when the allocation fails.
   size_t ascii = detail::asciiLength(text);
   std::u16string units = ascii == std::string::npos ? detail::toUtf16(text) : std::u16string();
   size_t length = ascii == std::string::npos ? units.size() : ascii;
   /* The stand-in's task memory is the C heap, so CoTaskMemFree releases this. */
   LPWSTR copy = static_cast<LPWSTR>(std::malloc((length + 1) * sizeof(WCHAR)));
   if (copy == nullptr) {
      return nullptr;
   }
   for (size_t i = 0; i < length; i++) {
      copy[i] = ascii == std::string::npos ? units[i] : static_cast<WCHAR>(text[i]);
   }
   copy[length] = 0;
   return copy;
}

}  // namespace standin::shell

namespace {

using standin::detail::DriveEntry;
using standin::shell::isUncPath;

bool hasDrive(const std::u16string &path)
{
   return path.size() >= 2 && path[1] == u':' &&
          ((path[0] >= u'A' && path[0] <= u'Z') || (path[0] >= u'a' && path[0] <= u'z'));
}

/* The part of a path that ".." cannot climb above: "C:\", "\\server\share\", "\". */
size_t rootLength(const std::u16string &path)
{
   // "C:\x" has a root of 3 units; the drive-relative "C:x" has only 2.
   if (hasDrive(path)) {
      return path.size() > 2 && path[2] == u'\\' ? 3 : 2;
   }
   if (path.size() > 1 && path[0] == u'\\' && path[1] == u'\\') {
      // In "\\server\share\docs" the backslashes after the server and the share are at 8 and 14,
      // so the root is 15 units long. When either is absent, the whole path is the root and
      // nothing can be removed from it.
      size_t server = path.find(u'\\', 2);
      size_t share = server == std::u16string::npos ? server : path.find(u'\\', server + 1);
      return share == std::u16string::npos ? path.size() : share + 1;
   }
   return !path.empty() && path[0] == u'\\' ? 1 : 0;
}

/* Drops "." components and lets ".." remove the one before it, as PathCanonicalize does. */
std::u16string canonical(const std::u16string &path)
{
   size_t root = rootLength(path);
   std::vector<std::u16string> parts;
   std::u16string part;
   // The loop runs one step past the last unit so that the final component is handled like the
   // others. "C:\a\.\b\..\c" keeps a, drops ".", adds b, removes it again at ".." and ends as
   // "C:\a\c".
   for (size_t i = root; i <= path.size(); i++) {
      if (i < path.size() && path[i] != u'\\') {
         part += path[i];
         continue;
      }
      if (part == u"..") {
         // A ".." with nothing left to remove is ignored, so "C:\..\x" becomes "C:\x".
         if (!parts.empty()) {
            parts.pop_back();
         }
      } else if (part != u"." && !(part.empty() && i < path.size())) {
         // An empty component in the middle comes from a doubled backslash and is dropped; an
         // empty last one is kept, which preserves the trailing backslash of "C:\a\".
         parts.push_back(part);
      }
      part.clear();
   }
   std::u16string result = path.substr(0, root);
   for (size_t i = 0; i < parts.size(); i++) {
      result += (i == 0 ? u"" : u"\\") + parts[i];
   }
   return result;
}

// Joins the two with exactly one backslash between them and canonicalizes the result. A second
// part that is a UNC path or names a drive replaces the first entirely.
std::u16string combined(const std::u16string &path, std::u16string more)
{
   bool moreIsUnc = more.size() > 1 && more[0] == u'\\' && more[1] == u'\\';
   if (moreIsUnc || hasDrive(more)) {
      return canonical(more);
   }
   // A single leading backslash does not restart at the root: "C:\Users" and "\Docs" give
   // "C:\Users\Docs".
   size_t skip = more.find_first_not_of(u'\\');
   more = skip == std::u16string::npos ? std::u16string() : more.substr(skip);
   if (more.empty()) {
      return canonical(path);
   }
   if (path.empty()) {
      return canonical(more);
   }
   return canonical(path.back() == u'\\' ? path + more : path + u"\\" + more);
}

BOOL failWith(DWORD error)
{
   SetLastError(error);
   return FALSE;
}

/* Why a file at path could not be reached: its folder or the file itself is missing. */
DWORD missingFileError(const std::string &path)
{
   // A parent that is itself a file counts as a missing folder, because only DriveEntry::folder
   // will do.
   bool parentThere =
      standin::detail::driveEntry(standin::shell::parentPath(path)) == DriveEntry::folder;
   return parentThere ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
}

DWORD deleteDriveFile(const std::string &path)
{
   if (!standin::detail::onDriveC(path)) {
      return ERROR_PATH_NOT_FOUND;
   }
   bool readOnly = false;
   DriveEntry entry = standin::detail::driveEntry(path, &readOnly);
   if (entry == DriveEntry::missing) {
      return missingFileError(path);
   }
   /* A folder is not a file, and Windows refuses to delete a read-only file. */
   if (entry == DriveEntry::folder || readOnly) {
      return ERROR_ACCESS_DENIED;
   }
   // The qualification is needed: the bare name would call this very function again.
   return standin::detail::deleteDriveFile(path) ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
}

DWORD createDriveFolder(const std::string &path)
{
   if (!standin::detail::onDriveC(path)) {
      return ERROR_PATH_NOT_FOUND;
   }
   if (standin::detail::driveEntry(path) != DriveEntry::missing) {
      return ERROR_ALREADY_EXISTS;
   }
   // Only the last component is created, so the parent must exist already; missingFileError is
   // borrowed for that test.
   if (missingFileError(path) == ERROR_PATH_NOT_FOUND) {
      return ERROR_PATH_NOT_FOUND;
   }
   return standin::detail::makeDriveFolder(path) ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
}

}  // namespace

extern "C" {

BOOL WINAPI PathAppendW(LPWSTR pszPath, LPCWSTR pszMore)
{
   STANDIN_FAULT_GATE("PathAppendW", fault.zeroWithLastError(ERROR_INVALID_PARAMETER));
   if (pszPath == nullptr || pszMore == nullptr) {
      return failWith(ERROR_INVALID_PARAMETER);
   }
   std::u16string result = combined(pszPath, pszMore);
   // The terminator has to fit into MAX_PATH units as well, so 259 is the longest result accepted.
   // On failure the caller's path is left as it was.
   if (result.size() >= MAX_PATH) {
      return failWith(ERROR_FILENAME_EXCED_RANGE);
   }
   std::memcpy(pszPath, result.c_str(), (result.size() + 1) * sizeof(WCHAR));
   return TRUE;
}

BOOL WINAPI PathFileExistsW(LPCWSTR pszPath)
{
   /* A look that fails is not a missing file: Windows leaves the reason, such
    * as a folder the caller may not read, in the last error. */
   STANDIN_FAULT_GATE("PathFileExistsW", fault.zeroWithLastError(ERROR_ACCESS_DENIED));
   if (pszPath == nullptr) {
      return failWith(ERROR_INVALID_PARAMETER);
   }
   // The mutex must be recursive: windowsPathExists can reach liveConnection, which locks it again
   // on this thread.
   std::lock_guard<std::recursive_mutex> lock(standin::detail::machineMutex());
   std::string path = standin::detail::toUtf8(pszPath);
   if (!standin::shell::windowsPathExists(path)) {
      return failWith(isUncPath(path) ? ERROR_BAD_NETPATH : missingFileError(path));
   }
   return TRUE;
}

BOOL WINAPI PathUnExpandEnvStringsW(LPCWSTR pszPath, LPWSTR pszBuf, UINT cchBuf)
{
   STANDIN_FAULT_GATE("PathUnExpandEnvStringsW", fault.zeroWithLastError(ERROR_INVALID_PARAMETER));
   if (pszPath == nullptr || pszBuf == nullptr) {
      return failWith(ERROR_INVALID_PARAMETER);
   }
   std::lock_guard<std::recursive_mutex> lock(standin::detail::machineMutex());
   bool replaced = false;
   std::string result =
      standin::shell::unexpandEnvironment(standin::detail::toUtf8(pszPath), &replaced);
   // With nothing to replace, the buffer and the last error both stay untouched, unlike the
   // failures around this one.
   if (!replaced) {
      return FALSE;
   }
   // A result of 20 units needs a buffer of 21. The test comes before copyOut, which would
   // otherwise cut the text and still leave TRUE to be returned.
   if (standin::detail::toUtf16(result).size() >= cchBuf) {
      return failWith(ERROR_INSUFFICIENT_BUFFER);
   }
   standin::shell::copyOut(result, pszBuf, cchBuf);
   return TRUE;
}

BOOL WINAPI DeleteFileW(LPCWSTR lpFileName)
{
   STANDIN_FAULT_GATE("DeleteFileW", fault.zeroWithLastError(ERROR_ACCESS_DENIED));
   if (lpFileName == nullptr) {
      return failWith(ERROR_INVALID_PARAMETER);
   }
   std::lock_guard<std::recursive_mutex> lock(standin::detail::machineMutex());
   std::string path = standin::detail::toUtf8(lpFileName);
   if (isUncPath(path)) {
      /* No files stand behind a share. */
      return failWith(standin::shell::uncReachable(path) ? ERROR_FILE_NOT_FOUND
                                                         : ERROR_BAD_NETPATH);
   }
   /* A device is no file to delete. */
   if (standin::shell::namesDevice(path)) {
      return failWith(ERROR_ACCESS_DENIED);
   }
   DWORD error = deleteDriveFile(path);
   return error == ERROR_SUCCESS ? TRUE : failWith(error);
}

BOOL WINAPI CreateDirectoryW(LPCWSTR lpPathName, LPSECURITY_ATTRIBUTES)
{
   STANDIN_FAULT_GATE("CreateDirectoryW", fault.zeroWithLastError(ERROR_ACCESS_DENIED));
   if (lpPathName == nullptr) {
      return failWith(ERROR_INVALID_PARAMETER);
   }
   std::lock_guard<std::recursive_mutex> lock(standin::detail::machineMutex());
   std::string path = standin::detail::toUtf8(lpPathName);
   if (isUncPath(path)) {
      // A share has no files behind it, so a folder cannot be made there even when it is
      // reachable.
      return failWith(standin::shell::uncReachable(path) ? ERROR_ACCESS_DENIED : ERROR_BAD_NETPATH);
   }
   DWORD error = createDriveFolder(path);
   return error == ERROR_SUCCESS ? TRUE : failWith(error);
}

} /* extern "C" */
