// SHA-256 (FIPS 180-4), for the record of each run: which image a box got, by its digest. Small and
// self-contained, so that the record needs no crypto library.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace wick {

class Sha256 {
 public:
  Sha256();
  void Update(const void* data, size_t size);
  void Update(std::string_view text) { Update(text.data(), text.size()); }
  // The digest; the object is spent after it.
  std::array<uint8_t, 32> Finish();
  // The digest as 64 lower-case hex digits.
  std::string FinishHex();

 private:
  void Block(const uint8_t* block);

  std::array<uint32_t, 8> state_;
  std::array<uint8_t, 64> buffer_{};
  size_t buffered_ = 0;
  uint64_t length_ = 0;  // bytes so far
};

// The digest of a file in hex; false with a message naming the file and the reason.
bool Sha256OfFile(const std::string& path, std::string& hex, std::string& error);

}  // namespace wick
