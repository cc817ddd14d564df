// Secrets are wiped with their whole buffer: what a move or a shorter value left in it goes too.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "csp/container_store.h"

namespace {

bool AllZero(const char* bytes, std::size_t n) {
  return std::string_view(bytes, n).find_first_not_of('\0') == std::string_view::npos;
}

}  // namespace

// A short string keeps its characters in its own buffer; moved from, it still holds them.
TEST(Wipe, AMovedFromShortStringLosesWhatItStillHeld) {
  std::string pin = "87654321";
  const std::string taken = std::move(pin);
  const char* buffer = pin.data();
  if (std::string_view(buffer + 1, 7) != "7654321") GTEST_SKIP() << "this library empties a moved-from string";
  orvane::csp::store::Wipe(pin);
  EXPECT_TRUE(AllZero(buffer, 8));
  EXPECT_TRUE(pin.empty());
}

TEST(Wipe, AShortenedStringLosesItsWholeBuffer) {
  std::string pin = "123456789012345678901234";
  const char* buffer = pin.data();
  pin.resize(4);
  orvane::csp::store::Wipe(pin);
  ASSERT_EQ(pin.data(), buffer);  // the buffer is kept, emptied
  EXPECT_TRUE(AllZero(buffer, 24));
}
