/*
 * Checks the one-shot `sha256_hex` against fixed digests, then uses it as the reference for
 * `Sha256Stream` fed in pieces.
 */
#include "app/digest.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

using namespace app_lib;

namespace {

const std::string kEmptyDigest = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

TEST(Digest, OneShotKnownValues) {
  struct Case {
    std::string data;
    std::string digest;
  } cases[] = {
      {"", kEmptyDigest},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      // A zero byte is data, not an end.
      {std::string("a\0b", 3), "59b271ae1bbcb1d31d41929817f4b16fb439eb4f31520b5ad1d5ce98920a7138"},
  };
  for (const auto& c : cases) EXPECT_EQ(sha256_hex(c.data), c.digest) << c.data.size();
}

// Whatever the pieces, the stream's digest is the one-shot digest of their concatenation.
TEST(Digest, StreamInPiecesEqualsOneShot) {
  std::string data;
  // 37 is odd, so the bytes run through all 256 values before repeating.
  for (int i = 0; i < 1000; ++i) data.push_back(static_cast<char>(i * 37 % 256));
  // SHA-256 works on 64-byte blocks: the sizes cover single bytes, pieces that straddle a block,
  // exactly one block, one byte more, and everything at once.
  for (std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{64}, std::size_t{65}, data.size()}) {
    Sha256Stream stream;
    ASSERT_TRUE(stream.ready());
    for (std::size_t at = 0; at < data.size(); at += piece)
      stream.update(data.data() + at, std::min(piece, data.size() - at));
    EXPECT_EQ(stream.finish_hex(), sha256_hex(data)) << piece;
  }
  Sha256Stream nothing;
  EXPECT_EQ(nothing.finish_hex(), kEmptyDigest);
  Sha256Stream empty_pieces;
  // Empty updates before and after the data must leave the digest unchanged.
  empty_pieces.update("", 0);
  empty_pieces.update("abc", 3);
  empty_pieces.update("", 0);
  EXPECT_EQ(empty_pieces.finish_hex(), sha256_hex("abc"));
}

}  // namespace
