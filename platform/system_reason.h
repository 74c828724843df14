// The system's reason for a failed call in words ("No such file or directory"): what every error
// text of the system gives as the reason, the one place that turns an errno into text.
#pragma once

#include <cerrno>
#include <string>

namespace wick::platform {

// The text of error; by default errno, which must then be read at once after the failing call.
std::string SystemReason(int error = errno);

}  // namespace wick::platform
