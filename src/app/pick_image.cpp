/*
 * Turns a picture the user chooses into one self-contained data URL: the dialog yields a path, the
 * file is read within the size limit, its type is taken from its bytes, and the content is encoded
 * as Base64. Failures to read or accept the file come back as error text.
 */
#include "app/pick_image.hpp"

#include "app/scheme.hpp"

#include <fstream>
#include <iterator>

#include <fmt/core.h>

namespace app_lib {

std::string base64_encode(const Bytes& bytes) {
  static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Four characters for each started group of three bytes: 4 bytes give (4 + 2) / 3 * 4 = 8.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    std::uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    out.push_back(alphabet[(v >> 18) & 63]);
    out.push_back(alphabet[(v >> 12) & 63]);
    out.push_back(alphabet[(v >> 6) & 63]);
    out.push_back(alphabet[v & 63]);
  }
  // One leftover byte gives two characters and two pads, two give three and one pad: the single
  // byte 0x4D becomes TQ==.
  if (std::size_t rest = bytes.size() - i; rest > 0) {
    std::uint32_t v = bytes[i] << 16;
    if (rest == 2) v |= bytes[i + 1] << 8;
    out.push_back(alphabet[(v >> 18) & 63]);
    out.push_back(alphabet[(v >> 12) & 63]);
    out.push_back(rest == 2 ? alphabet[(v >> 6) & 63] : '=');
    out.push_back('=');
  }
  return out;
}

Result<json> image_data_url(const std::filesystem::path& path) {
  std::error_code ec;
  // The size is checked before the whole file is read, so a huge pick costs nothing.
  auto size = std::filesystem::file_size(path, ec);
  if (ec) return fail(fmt::format("이미지를 읽지 못했습니다: {}", ec.message()));
  if (size > kImageLimit) return fail("이미지가 10MB 를 넘습니다. 더 작은 이미지를 골라 주세요.");
  std::ifstream in(path, std::ios::binary);
  if (!in)
    return fail(fmt::format("이미지를 읽지 못했습니다: {}", std::error_code(errno, std::system_category()).message()));
  Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return fail(fmt::format("이미지를 읽지 못했습니다: {}", "read error"));
  // The file may have grown since it was measured.
  if (bytes.size() > kImageLimit) return fail("이미지가 10MB 를 넘습니다. 더 작은 이미지를 골라 주세요.");
  // The type comes from the content, since the dialog filters by extension alone.
  std::string mime(image_mime(bytes.data(), bytes.size()));
  if (!mime.starts_with("image/")) return fail("이미지 파일이 아닙니다.");
  return json(fmt::format("data:{};base64,{}", mime, base64_encode(bytes)));
}

Result<json> pick_image(Platform& platform) {
  FileFilters filters{{"이미지", {"png", "jpg", "jpeg", "gif", "webp"}}};
  auto chosen = platform.pick_file("", filters);
  // Cancelling is a successful null, so the caller can tell it from a failed read.
  if (!chosen) return json(nullptr);
  return image_data_url(*chosen);
}

}  // namespace app_lib
