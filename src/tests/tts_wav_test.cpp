// The WAV writer: header layout, sample conversion and clamping.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "tts/tts.hpp"

using app_lib::tts::wav_bytes;

namespace {
std::uint32_t u32_at(const pubcore::Bytes& b, std::size_t at) {
  // The top byte is widened before its shift, as 0x80 or more shifted by 24 would not fit a signed
  // int.
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}
std::int16_t s16_at(const pubcore::Bytes& b, std::size_t at) {
  return static_cast<std::int16_t>(b[at] | (b[at + 1] << 8));
}
}  // namespace

TEST(TtsWav, ExampleByteForByte) {
  const std::vector<float> samples = {0.5f, -1.5f, 1.0f};
  // The RIFF size is 36 + 6 data bytes = 42, and the byte rate 0x15888 is 44100 * 2 = 88200. The
  // samples become 16383 (0x3FFF), -32767 (0x8001, clamped from -1.5) and 32767.
  const pubcore::Bytes want = {'R', 'I', 'F', 'F', 42,  0,   0, 0,    'W',  'A', 'V',  'E',  'f',  'm',  't',  ' ', 16,
                               0,   0,   0,   1,   0,   1,   0, 0x44, 0xAC, 0,   0,    0x88, 0x58, 0x01, 0,    2,   0,
                               16,  0,   'd', 'a', 't', 'a', 6, 0,    0,    0,   0xFF, 0x3F, 0x01, 0x80, 0xFF, 0x7F};
  EXPECT_EQ(wav_bytes(samples, 44100), want);
}

TEST(TtsWav, EmptyFileIsHeaderOnly) {
  auto b = wav_bytes({}, 24000);
  ASSERT_EQ(b.size(), 44u);
  // The RIFF size leaves out its own first 8 bytes: 44 - 8 = 36.
  EXPECT_EQ(u32_at(b, 4), 36u);
  EXPECT_EQ(u32_at(b, 24), 24000u);
  EXPECT_EQ(u32_at(b, 28), 48000u);
  EXPECT_EQ(u32_at(b, 40), 0u);
}

TEST(TtsWav, ClampingRoundingAndNaN) {
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    float in;
    std::int16_t out;
  };
  // Samples are scaled by 32767 and cut toward zero: 0.99999 gives 32766.67 and so 32766, -0.5
  // gives -16383. The lowest value is -32767, never -32768.
  const Case cases[] = {{0.0f, 0},       {-0.0f, 0},   {1.0f, 32767},  {-1.0f, -32767},    {2.0f, 32767},
                        {-7.0f, -32767}, {inf, 32767}, {-inf, -32767}, {std::nanf(""), 0}, {0.99999f, 32766},
                        {-0.5f, -16383}, {1e-5f, 0},   {-0.00004f, -1}};
  std::vector<float> samples;
  for (const auto& c : cases) samples.push_back(c.in);
  auto b = wav_bytes(samples, 8000);
  ASSERT_EQ(b.size(), 44 + 2 * samples.size());
  EXPECT_EQ(u32_at(b, 40), 2 * samples.size());
  EXPECT_EQ(u32_at(b, 4), 36 + 2 * samples.size());
  for (std::size_t i = 0; i < samples.size(); ++i) EXPECT_EQ(s16_at(b, 44 + 2 * i), cases[i].out) << cases[i].in;
}

TEST(TtsWav, ByteRateWrapsLikeTheField) {
  auto b = wav_bytes({}, 0x80000001u);
  EXPECT_EQ(u32_at(b, 24), 0x80000001u);
  // Twice 0x80000001 is 0x100000002, of which the 32-bit field keeps 2.
  EXPECT_EQ(u32_at(b, 28), 2u);
}
