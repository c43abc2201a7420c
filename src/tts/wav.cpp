#include <cmath>

#include "tts/tts.hpp"

namespace app_lib::tts {

std::string lang_tag(std::string_view lang) {
  auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
  if (lang.size() >= 2 && lower(lang[0]) == 'k' && lower(lang[1]) == 'o') return "ko";
  return "en";
}

namespace {
void put16(pubcore::Bytes& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v & 0xFF));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}
void put32(pubcore::Bytes& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>((v >> (8 * i)) & 0xFF));
}
void put_tag(pubcore::Bytes& out, const char (&tag)[5]) { out.insert(out.end(), tag, tag + 4); }
}  // namespace

pubcore::Bytes wav_bytes(std::span<const float> samples, std::uint32_t sample_rate) {
  // Sizes wrap like the 32-bit fields they are written to; callers keep texts far below that.
  const auto data_size = static_cast<std::uint32_t>(2 * static_cast<std::uint64_t>(samples.size()));
  pubcore::Bytes out;
  out.reserve(44 + 2 * samples.size());
  put_tag(out, "RIFF");
  put32(out, 36u + data_size);
  put_tag(out, "WAVE");
  put_tag(out, "fmt ");
  put32(out, 16);
  put16(out, 1);
  put16(out, 1);
  put32(out, sample_rate);
  put32(out, sample_rate * 2u);
  put16(out, 2);
  put16(out, 16);
  put_tag(out, "data");
  put32(out, data_size);
  for (float x : samples) {
    if (x < -1.0f) x = -1.0f;
    if (x > 1.0f) x = 1.0f;
    const float scaled = x * 32767.0f;
    std::int32_t v = std::isnan(scaled) ? 0 : static_cast<std::int32_t>(scaled);
    v = v < -32768 ? -32768 : (v > 32767 ? 32767 : v);
    put16(out, static_cast<std::uint16_t>(static_cast<std::int16_t>(v)));
  }
  return out;
}

}  // namespace app_lib::tts
