// Paths as the operator gave them.
#pragma once

#include <string>

namespace wick::platform {

// The path made absolute against the current folder, without lexical clean-up: "dir/../x" stays
// as it is, so that the system resolves it as the shell does ("dir/.." is the parent of where a
// link "dir" points, not the current folder). An empty path stays empty. Every front end names
// files (images, records) through this, so that what is named is what is read.
std::string AbsolutePath(const std::string& path);

}  // namespace wick::platform
