// Readers of the zip formats that are not read yet. Format recognition already routes to them, so
// each answers that its format cannot be opened. Each definition goes away when its real reader
// lands (a second definition of the same function will not link).
#include "pubcore/formats.hpp"

namespace pubcore::formats {

Result<epub::Book> rwpm_package(zip::Archive&, const std::string&) {
  return fail("아직 읽을 수 없는 형식: Readium 웹 출판물 패키지");
}

Result<epub::Book> lpf_package(zip::Archive&, const std::string&) {
  return fail("아직 읽을 수 없는 형식: W3C 오디오북 (LPF)");
}

Result<epub::Book> daisy202(zip::Archive&, const std::string&, const std::string&) {
  return fail("아직 읽을 수 없는 형식: DAISY 2.02");
}

Result<epub::Book> daisy3(zip::Archive&, const std::string&, const std::string&) {
  return fail("아직 읽을 수 없는 형식: DAISY 3");
}

}  // namespace pubcore::formats
