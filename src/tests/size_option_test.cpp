/*
 * Runs size_from_args over argument lists and checks the width and height it returns, or that it
 * returns nothing. A table covers the spellings of --size, which occurrence counts and which
 * values are refused. Two further tests take numbers that are infinite, not a number or outside
 * the range of a double, and reading under a locale with a decimal comma. The last one changes the
 * locale of the whole process and puts it back at its end.
 */
#include <clocale>
#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include "app/size_option.hpp"

using app_lib::size_from_args;

namespace {

// An empty expected means size_from_args must return nothing; otherwise the pair holds width, then
// height.
struct SizeCase {
  const char* name;
  std::vector<std::string> args;
  std::optional<std::pair<double, double>> expected;
};

// The search ends at the first --size that has a value, good or bad: --size=1024 lacks a height,
// so the result is empty although --size=800x600 follows.
TEST(SizeOption, TableOfForms) {
  const std::vector<SizeCase> cases = {
      {"no arguments", {"tarvoviewer"}, std::nullopt},
      {"two arguments", {"tarvoviewer", "--size", "1024x768"}, {{1024, 768}}},
      {"equals form", {"tarvoviewer", "--size=1024x768"}, {{1024, 768}}},
      {"capital X with blanks", {"tarvoviewer", "--size", " 1024 X 768 "}, {{1024, 768}}},
      {"fraction", {"tarvoviewer", "--size", "1024.5x700"}, {{1024.5, 700}}},
      {"exponent", {"tarvoviewer", "--size=1e3x7E2"}, {{1000, 700}}},
      {"signs", {"tarvoviewer", "--size=+800x-600"}, {{800, -600}}},
      {"after other arguments", {"tarvoviewer", "tarvoviewer://open?url=x", "--size", "640x480"}, {{640, 480}}},
      {"--size last is passed over", {"tarvoviewer", "--size"}, std::nullopt},
      {"--size last, equals form earlier", {"tarvoviewer", "--size=300x200", "--size"}, {{300, 200}}},
      {"dangling --size then equals form", {"tarvoviewer", "--size=900x500", "x", "--size"}, {{900, 500}}},
      {"first value wins even when it fails", {"tarvoviewer", "--size=1024", "--size=800x600"}, std::nullopt},
      {"first value wins", {"tarvoviewer", "--size", "500x400", "--size=800x600"}, {{500, 400}}},
      {"width only", {"tarvoviewer", "--size", "1024"}, std::nullopt},
      {"height only", {"tarvoviewer", "--size", "x768"}, std::nullopt},
      {"missing height", {"tarvoviewer", "--size", "1024x"}, std::nullopt},
      {"star separator", {"tarvoviewer", "--size", "1024*768"}, std::nullopt},
      {"empty value", {"tarvoviewer", "--size="}, std::nullopt},
      {"empty following argument", {"tarvoviewer", "--size", ""}, std::nullopt},
      {"three parts", {"tarvoviewer", "--size", "1024x768x2"}, std::nullopt},
      {"hexadecimal is not decimal", {"tarvoviewer", "--size", "0x10x5"}, std::nullopt},
      {"trailing garbage", {"tarvoviewer", "--size", "1024px x 768"}, std::nullopt},
      {"double sign", {"tarvoviewer", "--size", "--5x5"}, std::nullopt},
      {"prefix without equals is not the option", {"tarvoviewer", "--sizes", "1024x768"}, std::nullopt},
      {"the program path is examined too", {"--size=10x20"}, {{10, 20}}},
  };
  for (const auto& c : cases) {
    auto got = size_from_args(c.args);
    // Empty expectations leave the loop body here, because the checks below read through
    // c.expected.
    if (!c.expected) {
      EXPECT_FALSE(got.has_value()) << c.name;
      continue;
    }
    ASSERT_TRUE(got.has_value()) << c.name;
    EXPECT_DOUBLE_EQ(got->width, c.expected->first) << c.name;
    EXPECT_DOUBLE_EQ(got->height, c.expected->second) << c.name;
  }
}

TEST(SizeOption, NonFiniteValuesReadAsNumbers) {
  auto inf = size_from_args({"p", "--size", "inf x NaN"});
  ASSERT_TRUE(inf.has_value());
  EXPECT_TRUE(std::isinf(inf->width));
  EXPECT_TRUE(std::isnan(inf->height));
  // A double ends near 1.8e308 and its smallest positive value is about 4.9e-324, so 1e400 reads
  // as infinity and 1e-400 as zero; neither makes the whole size fail.
  auto huge = size_from_args({"p", "--size", "1e400x1e-400"});
  ASSERT_TRUE(huge.has_value());
  EXPECT_TRUE(std::isinf(huge->width));
  EXPECT_EQ(huge->height, 0.0);
}

// GTK sets the user's locale before the size is read; one that writes "1,5" must change nothing.
TEST(SizeOption, ReadUnderACommaDecimalLocale) {
  // setlocale returns a pointer to storage that a later call may overwrite, so the name is copied
  // before the locale changes.
  const std::string previous = std::setlocale(LC_ALL, nullptr);
  // scripts/setup builds this locale; without it the test would prove nothing.
  ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr) << "locale de_DE.UTF-8 missing: run scripts/setup";
  // A parser that followed this locale would stop at the dot and see 1024 with .5 left over.
  auto fraction = size_from_args({"p", "--size", "1024.5x700.25"});
  ASSERT_TRUE(fraction.has_value());
  EXPECT_DOUBLE_EQ(fraction->width, 1024.5);
  EXPECT_DOUBLE_EQ(fraction->height, 700.25);
  auto huge = size_from_args({"p", "--size", "1.5e400x1.5e-400"});
  ASSERT_TRUE(huge.has_value());
  EXPECT_TRUE(std::isinf(huge->width));
  EXPECT_EQ(huge->height, 0.0);
  std::setlocale(LC_ALL, previous.c_str());
}

}  // namespace
