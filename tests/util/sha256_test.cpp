/*
 * Tests the Sha256 hasher and its helpers: Sha256Hex for bytes in memory and Sha256OfFile for a
 * file on disk, all against fixed digests. Update may be called any number of times before
 * FinishHex, and the digest must not depend on how the input was split.
 */
#include "util/sha256.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "tests/support/engine_fixture.h"

namespace wick {
namespace {

// Feeds the whole text in one Update, as the reference for the piecewise runs.
std::string Hex(std::string_view text) {
  Sha256 sha;
  sha.Update(text);
  return sha.FinishHex();
}

// The FIPS 180-2 examples, and lengths around the padding's edges (55 bytes still take one block,
// 56 need a second; 64 is a whole block of data), checked against sha256sum.
TEST(Sha256, KnownDigests) {
  const struct {
    std::string text;
    const char* digest;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlm"
       "nopqrsmnopqrstnopqrstu",
       "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
      {std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
      {std::string(55, 'x'), "d5e285683cd4efc02d021a5c62014694958901005d6f71e89e0989fac77e4072"},
      {std::string(56, 'x'), "04c26261370ee7541549d16dee320c723e3fd14671e66a099afe0a377c16888e"},
      {std::string(63, 'x'), "75220b47218278e656f2013bb8f0c455a25eaf01e86c64924e9d48d89776d6f2"},
      {std::string(64, 'x'), "7ce100971f64e7001e8fe5a51973ecdfe1ced42befe7ee8d5fd6219506b5393c"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.size());
    EXPECT_EQ(Hex(c.text), c.digest);
    // Fed in uneven pieces, across block boundaries, the digest is the same.
    Sha256 pieces;
    // The step runs 1, 4, 13, 40, 24, 73, 26 and so on, always between 1 and 97, so pieces fall on
    // both sides of the 64-byte block size. substr clamps the last piece at the end of the text.
    for (size_t at = 0, step = 1; at < c.text.size(); at += step, step = step * 3 % 97 + 1) {
      pieces.Update(std::string_view(c.text).substr(at, step));
    }
    EXPECT_EQ(pieces.FinishHex(), c.digest);
  }
}

TEST(Sha256, OfBytesInMemoryAsOfTheSameFedInPieces) {
  // 24581 bytes, three 8192-byte stretches plus 5, filled with a pattern truncated to a byte.
  std::vector<uint8_t> bytes(3 * 8192 + 5);
  for (size_t i = 0; i < bytes.size(); ++i) {
    bytes[i] = static_cast<uint8_t>(i * 7 + 3);
  }
  Sha256 pieces;
  // A split at 100 bytes falls inside the second 64-byte block, not on a block boundary.
  pieces.Update(std::span(bytes).first(100));
  pieces.Update(std::span(bytes).subspan(100));
  EXPECT_EQ(Sha256Hex(bytes), pieces.FinishHex());
  // An empty span gives the same digest as the empty string in KnownDigests.
  EXPECT_EQ(Sha256Hex({}), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(Sha256, OfAFileAndOfAMissingOne) {
  test::TempDir dir;
  std::string bytes;
  // The values 0 to 255, four times over.
  for (int i = 0; i < 1024; ++i) {
    bytes += static_cast<char>(i & 0xFF);
  }
  std::string path = dir.Write("image.bin", test::Bytes(bytes.begin(), bytes.end()));
  std::string hex, error;
  // The result comes back through the out parameters; the bool says which of them is filled.
  ASSERT_TRUE(Sha256OfFile(path, hex, error)) << error;
  EXPECT_EQ(hex, "785b0751fc2c53dc14a4ce3d800e69ef9ce1009eb327ccf458afe09c242c26c9");
  EXPECT_FALSE(Sha256OfFile(dir.path() + "/missing", hex, error));
  // The error names the path and carries the system's error text.
  EXPECT_NE(error.find("missing: No such file or directory"), std::string::npos) << error;
}

}  // namespace
}  // namespace wick
