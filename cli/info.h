// `wickflash-cli info`.
#pragma once

#include <string>

namespace wick::cli {

// Describes an image: size, kind by extension, trailer check, and per start code the prepared
// size, blocks, blank blocks and the time the transfer takes. mode 0: every kind.
int RunInfo(const std::string& image, int32_t mode);

}  // namespace wick::cli
