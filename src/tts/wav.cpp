/*
 * Turns float samples into a mono 16-bit PCM WAV held in memory, and reduces a language code to
 * one of two tags. The helpers store bytes least significant first and return the position after
 * them, so one cursor runs through header and samples. The buffer is sized up front, so the bytes
 * put must add up to that size.
 */
#include <cmath>

#include "pubcore/text.hpp"
#include "tts/tts.hpp"

namespace app_lib::tts {

std::string lang_tag(std::string_view lang) {
  // Only the first two letters count: "ko-KR" gives "ko", while an empty or one-letter code gives
  // "en".
  if (lang.size() >= 2 && pubcore::text::iequals_ascii(lang.substr(0, 2), "ko")) return "ko";
  return "en";
}

namespace {
std::uint8_t* put16(std::uint8_t* at, std::uint16_t v) {
  at[0] = static_cast<std::uint8_t>(v & 0xFF);
  at[1] = static_cast<std::uint8_t>(v >> 8);
  return at + 2;
}
std::uint8_t* put32(std::uint8_t* at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>((v >> (8 * i)) & 0xFF);
  return at + 4;
}
std::uint8_t* put_tag(std::uint8_t* at, const char (&tag)[5]) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(tag[i]);
  return at + 4;
}
}  // namespace

pubcore::Bytes wav_bytes(std::span<const float> samples, std::uint32_t sample_rate) {
  // Sizes wrap like the 32-bit fields they are written to; callers keep texts far below that.
  const auto data_size = static_cast<std::uint32_t>(2 * static_cast<std::uint64_t>(samples.size()));
  pubcore::Bytes out(44 + 2 * samples.size());
  std::uint8_t* at = out.data();
  at = put_tag(at, "RIFF");
  // The RIFF size leaves out its own first 8 bytes: 100 samples make 200 data bytes, 236 here and
  // 244 in total.
  at = put32(at, 36u + data_size);
  at = put_tag(at, "WAVE");
  at = put_tag(at, "fmt ");
  at = put32(at, 16);
  at = put16(at, 1);
  at = put16(at, 1);
  at = put32(at, sample_rate);
  at = put32(at, sample_rate * 2u);
  at = put16(at, 2);
  at = put16(at, 16);
  at = put_tag(at, "data");
  at = put32(at, data_size);
  for (float x : samples) {
    if (x < -1.0f) x = -1.0f;
    if (x > 1.0f) x = 1.0f;
    const float scaled = x * 32767.0f;
    // NaN passes both range tests above and has no defined integer conversion, so it becomes
    // silence.
    std::int32_t v = std::isnan(scaled) ? 0 : static_cast<std::int32_t>(scaled);
    v = v < -32768 ? -32768 : (v > 32767 ? 32767 : v);
    at = put16(at, static_cast<std::uint16_t>(static_cast<std::int16_t>(v)));
  }
  return out;
}

}  // namespace app_lib::tts
