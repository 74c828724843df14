#include "platform/net_connect.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <memory>
#include <mutex>

#include "platform/steady_time.h"

namespace wick::platform {

namespace {

int LookupError(int gai) {
  switch (gai) {
    case EAI_NONAME:
    case EAI_NODATA:
    case EAI_FAMILY:
    case EAI_ADDRFAMILY:
      return kNetNameUnknown;
    case EAI_SYSTEM:
      return errno != 0 ? errno : kNetNameLookupFailed;
    default:
      return kNetNameLookupFailed;  // EAI_AGAIN, EAI_FAIL: no name server answered
  }
}

// One address, within what is left of the bound; the socket or -1 with the errno.
int ConnectOne(const addrinfo& a, int64_t deadline, int& error) {
  int fd = socket(a.ai_family, a.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a.ai_protocol);
  if (fd < 0) {
    error = errno;
    return -1;
  }
  if (connect(fd, a.ai_addr, a.ai_addrlen) == 0) {
    return fd;
  }
  if (errno != EINPROGRESS) {
    error = errno;
    close(fd);
    return -1;
  }
  for (;;) {
    const int64_t left = deadline - SteadyNowMs();
    if (left <= 0) {
      error = ETIMEDOUT;
      break;
    }
    pollfd p{fd, POLLOUT, 0};
    const int n = poll(&p, 1, static_cast<int>(left));
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0) {
      error = errno;
      break;
    }
    if (n == 0) {
      continue;  // the deadline is looked at again
    }
    int soError = 0;
    socklen_t length = sizeof soError;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &length) != 0) {
      error = errno;
      break;
    }
    if (soError == 0) {
      return fd;
    }
    error = soError;
    break;
  }
  close(fd);
  return -1;
}

// The program's record of its open network ports. Never destroyed: a presence probe on a thread of
// a static PresenceWatch may still look at it while the program ends.
struct OpenPortRecord {
  std::mutex mu;
  std::map<std::string, int> open;          // key -> how many devices have it open
  std::map<std::string, std::string> said;  // key -> what its server said as it turned one away
};
OpenPortRecord& Record() {
  static auto* record = new OpenPortRecord;
  return *record;
}

}  // namespace

bool IsNetworkError(int error) {
  return error >= kNetNameUnknown && error <= kNetBadAddress;
}

int ConnectTcp(const std::string& host, uint16_t port, std::chrono::milliseconds bound,
               int& error) {
  error = 0;
  const int64_t deadline = SteadyNowMs() + bound.count();
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  errno = 0;
  const int gai = getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found);
  if (gai != 0) {
    error = LookupError(gai);
    return -1;
  }
  std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> owned(found, freeaddrinfo);
  // The first address that answers; the reason of the first one that failed otherwise (the one the
  // name is known by first, usually the one meant).
  int firstError = 0;
  for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
    int e = 0;
    const int fd = ConnectOne(*a, deadline, e);
    if (fd >= 0) {
      return fd;
    }
    firstError = firstError != 0 ? firstError : e;
    if (SteadyNowMs() >= deadline) {
      break;
    }
  }
  error = firstError != 0 ? firstError : ETIMEDOUT;
  return -1;
}

void MarkNetworkPortOpen(const std::string& key, bool open) {
  std::lock_guard lock(Record().mu);
  auto& ports = Record().open;
  if (open) {
    ++ports[key];
  } else if (auto it = ports.find(key); it != ports.end() && --it->second <= 0) {
    ports.erase(it);
  }
}

bool NetworkPortOpenHere(const std::string& key) {
  std::lock_guard lock(Record().mu);
  return Record().open.count(key) != 0;
}

void NoteServerWords(const std::string& key, const std::string& text) {
  std::lock_guard lock(Record().mu);
  Record().said[key] = text;
}

std::string ServerWords(const std::string& key) {
  std::lock_guard lock(Record().mu);
  auto it = Record().said.find(key);
  return it == Record().said.end() ? std::string() : it->second;
}

}  // namespace wick::platform
