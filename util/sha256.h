// SHA-256, for the record of each run: which image a box got, by its digest.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

struct sha256_ctx;  // nettle's state, seen only by sha256.cpp

namespace wick {

// The digest fed in pieces.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(Sha256&&) noexcept;
  Sha256& operator=(Sha256&&) noexcept;
  void Update(const void* data, size_t size);
  void Update(std::string_view text) { Update(text.data(), text.size()); }
  void Update(std::span<const uint8_t> bytes) { Update(bytes.data(), bytes.size()); }
  // The digest; the object is spent after it.
  std::array<uint8_t, 32> Finish();
  // The digest as 64 lower-case hex digits.
  std::string FinishHex();

 private:
  std::unique_ptr<sha256_ctx> context_;
};

// The digest of bytes in memory, in hex.
std::string Sha256Hex(std::span<const uint8_t> bytes);

// The digest of a file in hex; false with a message naming the file and the reason.
bool Sha256OfFile(const std::string& path, std::string& hex, std::string& error);

}  // namespace wick
