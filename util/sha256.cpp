#include "util/sha256.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

// nettle rather than OpenSSL's libcrypto: a plain C state with no failure path (EVP has contexts,
// providers and error codes to handle for one digest), and libnettle8 is on every Debian 12
// system already (apt needs it, through GnuTLS).
#include <nettle/sha2.h>
#include "platform/system_reason.h"

namespace wick {

Sha256::Sha256() : context_(std::make_unique<sha256_ctx>()) {
  sha256_init(context_.get());
}

Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::Update(const void* data, size_t size) {
  sha256_update(context_.get(), size, static_cast<const uint8_t*>(data));
}

std::array<uint8_t, 32> Sha256::Finish() {
  std::array<uint8_t, 32> digest;
  static_assert(SHA256_DIGEST_SIZE == digest.size());
  sha256_digest(context_.get(), digest.size(), digest.data());
  return digest;
}

std::string Sha256::FinishHex() {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (uint8_t byte : Finish()) {
    hex += kHex[byte >> 4];
    hex += kHex[byte & 15];
  }
  return hex;
}

std::string Sha256Hex(std::span<const uint8_t> bytes) {
  Sha256 sha;
  sha.Update(bytes);
  return sha.FinishHex();
}

bool Sha256OfFile(const std::string& path, std::string& hex, std::string& error) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) {
    error = path + ": " + platform::SystemReason();
    return false;
  }
  Sha256 sha;
  std::vector<uint8_t> buffer(64 * 1024);
  size_t n;
  while ((n = std::fread(buffer.data(), 1, buffer.size(), f)) > 0) {
    sha.Update(buffer.data(), n);
  }
  const bool failed = std::ferror(f) != 0;
  const int readError = errno;
  std::fclose(f);
  if (failed) {
    error = path + ": " + platform::SystemReason(readError);
    return false;
  }
  hex = sha.FinishHex();
  return true;
}

}  // namespace wick
