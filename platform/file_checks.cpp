/*
 * Describes a file by its stat mode in words, and checks whether this process can make files in a
 * folder. The folder check is stat, then access for write and search, then making a real file. The
 * last step is needed because the permission bits say yes to root even where nothing can be
 * written.
 */
#include "platform/file_checks.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/system_reason.h"

namespace wick::platform {

const char* FileTypeName(mode_t mode) {
  if (S_ISREG(mode)) {
    return "a file";
  }
  if (S_ISDIR(mode)) {
    return "a folder";
  }
  if (S_ISFIFO(mode)) {
    return "a FIFO";
  }
  if (S_ISCHR(mode)) {
    return "a character device";
  }
  if (S_ISBLK(mode)) {
    return "a block device";
  }
  if (S_ISSOCK(mode)) {
    return "a socket";
  }
  return "not a regular file";
}

std::string FolderNotWritable(const std::string& folder) {
  struct stat st {};
  if (stat(folder.c_str(), &st) != 0) {
    // A path that cannot be stat'ed gets the system's reason, such as no such file or permission
    // denied.
    return SystemReason();
  }
  if (!S_ISDIR(st.st_mode)) {
    return "it is " + std::string(FileTypeName(st.st_mode)) + ", not a folder";
  }
  // Search permission (X_OK) is needed as well as write, or no entry can be made in the folder.
  if (access(folder.c_str(), W_OK | X_OK) != 0) {
    return SystemReason();
  }
  // An O_TMPFILE file has no name and vanishes on close, so the check leaves nothing behind.
  int fd = open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
    // A file system without files that have no name (vfat, some network ones, /proc): a named one,
    // removed at once.
    const std::string probe = folder + "/.wickflash-probe-" + std::to_string(getpid());
    // O_EXCL never opens or removes an existing file of that name; the process id keeps runs that
    // probe at the same time apart.
    fd = open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
      unlink(probe.c_str());
    }
  }
  if (fd < 0) {
    return "no file can be made there: " + SystemReason();
  }
  close(fd);
  return {};
}

}  // namespace wick::platform
