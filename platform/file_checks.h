// What a file or folder named on a command line is, and whether this process can write there: the
// checks a run makes of the files it will write (its record, its log) before the box is told
// anything, so that a FIFO, a device or a folder nobody can write is refused in words at once
// rather than taken and found out later, or never.
#pragma once

#include <sys/types.h>

#include <string>

namespace wick::platform {

// "a file", "a folder", "a FIFO", "a character device", "a block device", "a socket"; "not a
// regular file" for any other kind.
const char* FileTypeName(mode_t mode);

// Why this process cannot make and write files in `folder`, in words (the system's reason, or what
// the path is instead of a folder); empty when it can. The permission bits are asked first; as
// they say yes to root everywhere, a file is then made there too, one without a name where the
// file system allows it: /proc, /sys and read-only mounts take none, whoever asks.
std::string FolderNotWritable(const std::string& folder);

}  // namespace wick::platform
