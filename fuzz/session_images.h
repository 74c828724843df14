// The session fuzzer's images: drawn from the script for a kind, written to a file for the start
// path, and what the box should hold of them, worked out by the box's own rules.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace wick {
struct UpgradeKind;
}

namespace wick::fuzz {

// An image for a run: its file's bytes and the file the start path reads.
struct DrawnImage {
  std::vector<uint8_t> file;
  std::string path;
};

// Draws an image of the kind with `next` giving the script's bytes, and writes it under folder:
// mostly small images (up to three blocks, blank and data blocks, sizes at the edges that count),
// now and then a large one (a module's, or a head-and-trailer image the firmware start code can
// carry), a head-and-trailer image with a bad trailer, or a path with no file. Empty path: the
// file could not be written.
DrawnImage DrawImage(const std::function<uint8_t()>& next, const UpgradeKind& kind,
                     const std::string& folder);

// The prepared image as the box expects it for a start code, from the file's bytes: the head and
// trailer taken away for the head-and-trailer codes (0xFF in their room), the fill after the file
// up to whole blocks.
std::vector<uint8_t> ExpectedImage(const std::vector<uint8_t>& file, uint16_t code);

}  // namespace wick::fuzz
