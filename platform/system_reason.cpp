#include "platform/system_reason.h"

#include <cstring>

namespace wick::platform {

std::string SystemReason(int error) {
  // strerror_r in its GNU form: thread-safe, and the text may be a static one it returns.
  char buffer[128];
  return strerror_r(error, buffer, sizeof buffer);
}

}  // namespace wick::platform
