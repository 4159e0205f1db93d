/*
 * Checks how a driver-option string is split into options and how one option is tested for,
 * without regard to case. A leading slash makes slash the separator, and otherwise comma is.
 * Quoted text keeps its separators and its quotes. Empty pieces and spaces stay as written, and
 * empty text gives no options at all.
 */
#include "engine/front/driver_options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vantrose {
namespace {

TEST(DriverOptions, CommaAndSlashListsWithQuotedSeparators) {
  const struct {
    const char* text;
    std::vector<std::string> options;
  } cases[] = {
      {"", {}},
      {"X", {"X"}},
      {"X,ALLOWDETAILS", {"X", "ALLOWDETAILS"}},
      {"/X/ALLOWDETAILS", {"X", "ALLOWDETAILS"}},
      {"X/Y,Z", {"X/Y", "Z"}},             // a slash is ordinary in the comma form
      {"/X,Y/Z", {"X,Y", "Z"}},            // and a comma in the slash form
      {"A,\"B,C\",D", {"A", "\"B,C\"", "D"}},  // quotes keep their separators and stay
      {"/\"a/b\"/c", {"\"a/b\"", "c"}},
      {"A,,B", {"A", "", "B"}},
      {"A, B", {"A", " B"}},               // taken as written
  };
  for (const auto& c : cases) {
    std::vector<std::string> got;
    for (std::string_view option : DriverOptions(c.text)) got.emplace_back(option);
    EXPECT_EQ(got, c.options) << c.text;
  }
}

// Only a whole, bare piece counts: trailing characters, a leading space or surrounding quotes make
// it differ, and quoted text hides a separator.
TEST(DriverOptions, AnOptionMatchesWithoutRegardToCaseButWhole) {
  const struct {
    const char* text;
    bool allowed;
  } cases[] = {
      {"X,ALLOWDETAILS", true},   {"/X/ALLOWDETAILS", true}, {"allowdetails", true},
      {"/AllowDetails", true},    {"", false},               {"X", false},
      {"ALLOWDETAILS2", false},   {"X, ALLOWDETAILS", false}, {"\"ALLOWDETAILS\"", false},
      {"X,\"Y,ALLOWDETAILS\"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(HasDriverOption(c.text, "ALLOWDETAILS"), c.allowed) << c.text;
}

}  // namespace
}  // namespace vantrose
