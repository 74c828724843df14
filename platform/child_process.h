// Starting a program as a child process with its standard streams where the caller wants them:
// on pipes to read, on /dev/null, in a file, or shared with this process. Used by wickflash-cli
// (a child per port), the desktop tools of the registration, the tests and the benchmarks.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace wick::platform {

enum class ChildStream {
  kInherit,  // this process's own
  kNull,     // /dev/null
  kPipe,     // a pipe whose reading end the caller gets (stdout and stderr only)
  kFile,     // the file named by ChildStreams::errorFile, truncated (stderr only)
};

struct ChildStreams {
  ChildStream in = ChildStream::kInherit;
  ChildStream out = ChildStream::kInherit;
  ChildStream err = ChildStream::kInherit;
  std::string errorFile;
  bool searchPath = false;  // argv[0] is looked up on PATH when it names no folder
};

struct SpawnedChild {
  pid_t pid = -1;
  int out = -1;  // the reading end of the child's stdout, with ChildStream::kPipe
  int err = -1;  // the reading end of the child's stderr, with ChildStream::kPipe
};

// Starts argv[0] with argv as its arguments and this process's environment. Returns 0, or the
// error number of why it could not start (no pipe, no such program, ...); then no descriptor is
// left open. The pipes' reading ends are close-on-exec and the caller's to close.
int SpawnChild(const std::vector<std::string>& argv, const ChildStreams& streams,
               SpawnedChild& child);

// The exit code a shell would show for a wait status: the exit status, or 128 + the signal.
int ExitCodeOf(int status);

// Waits for the child to end (through interruptions by signals) and returns its exit code as
// ExitCodeOf gives it; -1 when there is no such child of this process.
int WaitChild(pid_t pid);

// Reads what is there on a child's pipe (fd non-blocking or polled ready) and hands each whole
// line, without its newline, to line; pending keeps a part line for the next read. At the end of
// the stream, or on an error other than EAGAIN or EINTR, the last part line is handed over too,
// fd is closed and set to -1.
void ReadLines(int& fd, std::string& pending, const std::function<void(const std::string&)>& line);

}  // namespace wick::platform
