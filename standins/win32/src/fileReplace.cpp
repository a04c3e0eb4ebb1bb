/*
 * Replaces a file so that its path holds either the old contents or the complete new ones. The
 * bytes go to a temporary file beside the target, are synced, and are then renamed over it;
 * syncing the folder afterwards makes the rename itself durable. A run that is cut short can leave
 * a temporary file behind, which removeLeftovers recognises by the name pattern both share.
 */
#include "fileReplace.h"

#include <glib.h>
#include <glib/gstdio.h>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace standin::detail {
namespace {

const char kTemporaryMark[] = ".writing-";
const size_t kRandomPart = 6; /* the XXXXXX of the template */

bool failWith(int code, const std::string &path, const char *doing, MachineError *error)
{
   error->file = path;
   error->line = 0;
   error->message = std::string(doing) + ": " + g_strerror(code);
   return false;
}

bool writeAll(int fd, const std::string &bytes)
{
   size_t done = 0;
   while (done < bytes.size()) {
      ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno == EINTR) {
         continue;
      }
      if (n <= 0) {
         // A write that returns 0 sets no errno, so EIO is supplied for the message built from it.
         errno = n == 0 ? EIO : errno;
         return false;
      }
      done += static_cast<size_t>(n);
   }
   return true;
}

bool syncFolder(const std::string &dir)
{
   int fd = g_open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
   if (fd < 0) {
      return false;
   }
   bool ok = fsync(fd) == 0;
   // close may change errno, and the caller reports the fsync failure from it.
   int code = errno;
   close(fd);
   errno = code;
   return ok;
}

std::string folderOf(const std::string &path)
{
   gchar *dir = g_path_get_dirname(path.c_str());
   std::string result(dir);
   g_free(dir);
   return result;
}

}  // namespace

bool replaceFile(const std::string &path, const std::string &bytes, MachineError *error)
{
   std::string temporary = path + kTemporaryMark + std::string(kRandomPart, 'X');
   // The Xs are overwritten in place, so temporary then holds the real name for the rename or the
   // unlink.
   int fd = g_mkstemp_full(&temporary[0], O_WRONLY | O_CLOEXEC, 0666);
   if (fd < 0) {
      return failWith(errno, path, "cannot make a temporary file", error);
   }
   bool written = writeAll(fd, bytes) && fsync(fd) == 0;
   int code = errno;
   if (close(fd) != 0 && written) {
      written = false;
      code = errno;
   }
   if (written && g_rename(temporary.c_str(), path.c_str()) != 0) {
      written = false;
      code = errno;
   }
   if (!written) {
      g_unlink(temporary.c_str());
      return failWith(code, path, "cannot write", error);
   }
   // A failure here comes after the rename, so the new contents are already at path although false
   // is returned.
   if (!syncFolder(folderOf(path))) {
      return failWith(errno, folderOf(path), "cannot sync the folder after writing", error);
   }
   return true;
}

void removeLeftovers(const std::string &path)
{
   std::string dir = folderOf(path);
   gchar *base = g_path_get_basename(path.c_str());
   std::string prefix = std::string(base) + kTemporaryMark;
   g_free(base);
   for (const std::string &entry : folderEntries(dir)) {
      // Length and prefix must both fit: for a.cfg that is 14 characters of prefix plus 6, so a
      // longer name with the same start is kept.
      if (entry.size() == prefix.size() + kRandomPart &&
          entry.compare(0, prefix.size(), prefix) == 0) {
         g_unlink((dir + "/" + entry).c_str());
      }
   }
}

std::vector<std::string> folderEntries(const std::string &dir)
{
   std::vector<std::string> names;
   GDir *d = g_dir_open(dir.c_str(), 0, nullptr);
   if (d == nullptr) {
      // A folder that cannot be opened looks the same as an empty one.
      return names;
   }
   const gchar *name;
   while ((name = g_dir_read_name(d)) != nullptr) {
      names.push_back(name);
   }
   g_dir_close(d);
   return names;
}

}  // namespace standin::detail
