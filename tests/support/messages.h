// The messages a user reads, put together from the program's own texts (the modules'
// messages headers) for tests that compare a whole message: an operation's sentence with its
// "%s" filled by the lines of its cause.
#pragma once

#include <string>
#include <string_view>

#include "text/text.h"

namespace orvane::test {

// A text in UTF-8, for tests that compare UTF-8 text.
inline std::string U8(std::u16string_view text) {
  return text::ToUtf8(text);
}

// words with its "%s" replaced by the lines of cause, one below the other.
template <typename... Lines>
std::u16string Sentence(std::u16string_view words, std::u16string_view first, Lines... more) {
  std::u16string cause(first);
  ((cause += u'\n', cause += std::u16string_view(more)), ...);
  std::u16string out(words);
  const auto at = out.find(u"%s");
  return at == std::u16string::npos ? out : out.replace(at, 2, cause);
}

// The same in UTF-8, for tests that compare UTF-8 text.
template <typename... Lines>
std::string Sentence8(std::u16string_view words, std::u16string_view first, Lines... more) {
  return text::ToUtf8(Sentence(words, first, more...));
}

}  // namespace orvane::test
