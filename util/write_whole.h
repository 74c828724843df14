// One write of a whole buffer to a descriptor, as far as the system lets it go: a short write (a
// disk that fills up) goes on with the rest, an interrupted one is taken up again.
#pragma once

#include <cstddef>

namespace wick {

// 0 when every byte was written; else the errno of the failure (ENOSPC for a write that took
// nothing).
int WriteWhole(int fd, const void* data, size_t size);

}  // namespace wick
