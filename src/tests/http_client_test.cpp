#include "app/http_client.hpp"

#include <gtest/gtest.h>

using namespace app_lib;

namespace {

// Library downloads, voice installs and the usage upload all name a status through this one table.
TEST(HttpClient, StatusText) {
  struct Case {
    long code;
    const char* text;
  } cases[] = {
      {100, "100 Continue"},
      {102, "102 Processing"},
      {200, "200 OK"},
      {226, "226 IM Used"},
      {305, "305 Use Proxy"},
      {404, "404 Not Found"},
      {418, "418 I'm a teapot"},
      {451, "451 Unavailable For Legal Reasons"},
      {500, "500 Internal Server Error"},
      {506, "506 Variant Also Negotiates"},
      {511, "511 Network Authentication Required"},
      // Codes no table names, inside and outside the standard classes.
      {299, "299 <unknown status code>"},
      {599, "599 <unknown status code>"},
      {0, "0 <unknown status code>"},
      {1000, "1000 <unknown status code>"},
  };
  for (const auto& c : cases) EXPECT_EQ(status_text(c.code), c.text) << c.code;
}

}  // namespace
