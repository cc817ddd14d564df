// Small types shared by every layer: byte strings (and views between them and text) and the
// owner window of modal UI.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace orvane {

using Bytes = std::vector<std::uint8_t>;

// The bytes of a text and the text of bytes, viewed in place (no copy, no conversion).
inline std::span<const std::uint8_t> AsBytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}
inline std::string_view AsText(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// An owner window for modal UI (a QWidget* in the GUI), or null for none.
using WindowHandle = void*;

}  // namespace orvane
