/*
 * Reads the model, label, memory figures and serial number from four families of smart-card
 * carriers over PC/SC. Each Read function opens a CardExchange on the named reader, sends a fixed
 * sequence of commands and decodes fields from the answers with bounds-checked helpers. Finish
 * then sets the reader, builds the display text and closes the connection. A failed transmission
 * ends the read with nullopt, except for JaCarta's optional memory-and-serial command, and a
 * failed close discards the whole record. Fields whose answer is too short keep tokenInfo's
 * defaults or get -1 or 0, as each reader decides.
 */
#include "carriers/card_readers.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstdio>
#include <initializer_list>
#include <span>

#include "text/format.h"
#include "text/text.h"

namespace orvane::carriers {

namespace {

using platform::PcscApi;
using platform::PcscContextHandle;
namespace pcsc = platform::pcsc;

// One card exchange: a shared connection, the protocol control record of the active
// protocol and one receive buffer for every command of the exchange. Every field is read
// only from bytes the card sent in the answer it belongs to.
class CardExchange {
 public:
  // The connection accepts T=0 or T=1; open_ stays false when connecting fails or another protocol
  // is active, and every Send then fails.
  CardExchange(PcscApi& api, PcscContextHandle context, const std::u16string& reader) : card_(api), api_(api) {
    if (card_.Connect(context, reader, pcsc::kShareShared, pcsc::kProtocolT0 | pcsc::kProtocolT1) != pcsc::kSuccess)
      return;
    open_ = card_.Protocol() == pcsc::kProtocolT0 || card_.Protocol() == pcsc::kProtocolT1;
  }

  bool Open() const { return open_; }

  // Resetting length_ first leaves Answer() empty after a failed Send, rather than still holding
  // the previous answer.
  bool Send(std::initializer_list<std::uint8_t> command) {
    length_ = 0;
    if (!open_) return false;
    // The initializer list is copied into a vector to pass the bytes to Transmit.
    const std::vector<std::uint8_t> bytes(command);
    std::size_t received = 0;
    const auto rc = api_.Transmit(card_.get(), card_.Protocol(), bytes,
                                  std::span<std::uint8_t>(buffer_.data(), kReceiveLength), &received);
    if (rc != pcsc::kSuccess) return false;
    // Clamped so that a driver reporting more than it could have written never makes Answer()
    // reach past the 256 bytes offered.
    length_ = std::min(received, kReceiveLength);
    return true;
  }

  // The answer of the last command, status bytes included.
  std::span<const std::uint8_t> Answer() const { return {buffer_.data(), length_}; }

  // Closes the connection leaving the card in place; true when that succeeded.
  bool Close() { return card_.Disconnect(pcsc::kLeaveCard) == pcsc::kSuccess; }

 private:
  // buffer_ holds 258 bytes, but only the first 256 are ever given to Transmit or read back.
  static constexpr std::size_t kReceiveLength = 256;
  platform::ScopedPcscCard card_;
  PcscApi& api_;
  bool open_ = false;
  std::array<std::uint8_t, 258> buffer_{};
  std::size_t length_ = 0;
};

// The data bytes of an answer (without its two status bytes).
std::size_t DataLength(std::span<const std::uint8_t> answer) {
  return answer.size() >= 2 ? answer.size() - 2 : 0;
}

bool EndsWith9000(std::span<const std::uint8_t> answer) {
  // The last two bytes are the status word, and 90 00 is the success status.
  return answer.size() >= 2 && answer[answer.size() - 2] == 0x90 && answer[answer.size() - 1] == 0x00;
}

std::optional<std::uint32_t> BigEndian32(std::span<const std::uint8_t> answer, std::size_t offset) {
  // The offset counts from the start of the answer and the value must end within the data bytes; a
  // 10-byte answer has 8 data bytes, so offset 4 is the last that fits.
  if (offset + 4 > DataLength(answer)) return std::nullopt;
  return (std::uint32_t{answer[offset]} << 24) | (std::uint32_t{answer[offset + 1]} << 16) |
         (std::uint32_t{answer[offset + 2]} << 8) | std::uint32_t{answer[offset + 3]};
}

std::optional<std::uint32_t> LittleEndian32(std::span<const std::uint8_t> answer, std::size_t offset) {
  if (offset + 4 > DataLength(answer)) return std::nullopt;
  return (std::uint32_t{answer[offset + 3]} << 24) | (std::uint32_t{answer[offset + 2]} << 16) |
         (std::uint32_t{answer[offset + 1]} << 8) | std::uint32_t{answer[offset]};
}

std::optional<std::uint16_t> BigEndian16(std::span<const std::uint8_t> answer, std::size_t offset) {
  if (offset + 2 > DataLength(answer)) return std::nullopt;
  // answer[offset] is promoted to int before the shift, so the high byte is not lost before
  // narrowing.
  return static_cast<std::uint16_t>((answer[offset] << 8) | answer[offset + 1]);
}

// Bytes as characters of the same codes, ending at a zero byte, blanks and controls trimmed.
std::u16string AnswerText(std::span<const std::uint8_t> bytes) {
  std::u16string out;
  for (const std::uint8_t b : bytes) {
    if (b == 0) break;
    // Each byte becomes the UTF-16 code unit of equal value, with no UTF-8 decoding.
    out += static_cast<char16_t>(b);
  }
  return text::TrimSpaces(out);
}

std::int32_t MemoryOrUnknown(std::optional<std::uint32_t> value) {
  // All bits set is how cards say "not reported", never a size.
  if (!value || *value == 0xFFFFFFFFu) return -1;
  // Values above INT32_MAX are clamped so they stay positive in the signed field; for example
  // 0x80000000 becomes 2147483647.
  return static_cast<std::int32_t>(std::min<std::uint32_t>(*value, INT32_MAX));
}

std::u16string Formatted(const char* format, unsigned value) {
  return text::FromUtf8(text::Format(format, value));
}

// Close comes last, so a failed disconnect discards everything read so far.
std::optional<tokenInfo> Finish(CardExchange& exchange, tokenInfo t, const std::u16string& reader) {
  t.reader = reader;
  t.BuildDisplay();
  if (!exchange.Close()) return std::nullopt;
  return t;
}

}  // namespace

std::optional<tokenInfo> ReadETokenJava(PcscApi& pcsc, PcscContextHandle context, const std::u16string& reader,
                                        CarrierType /*type*/) {
  CardExchange ex(pcsc, context, reader);
  if (!ex.Open()) return std::nullopt;
  tokenInfo t;
  t.model = u"eToken PRO 72k";
  // The answers to the first two commands are not inspected; only the transmission must succeed.
  if (!ex.Send({0x00, 0xA4, 0x04, 0x00, 0x07, 0xA0, 0x00, 0x00, 0x03, 0x12, 0x02, 0x02, 0x00})) return std::nullopt;
  if (!ex.Send({0x00, 0xA4, 0x08, 0x0C, 0x06, 0x66, 0x66, 0x50, 0x00, 0x00, 0x02, 0x00})) return std::nullopt;
  if (!ex.Send({0x80, 0x18, 0x00, 0x00, 0x04, 0x0E, 0x02, 0x00, 0x00, 0x00})) return std::nullopt;
  // The data bytes of the third command's answer are the label.
  t.label = AnswerText(ex.Answer().first(DataLength(ex.Answer())));
  if (!ex.Send({0x00, 0xCA, 0x01, 0x13, 0x08})) return std::nullopt;
  // Needs at least six data bytes; with fewer, totalMemory keeps its default, while freeMemory
  // below becomes -1 in the same case.
  if (const auto total = BigEndian32(ex.Answer(), 2)) t.totalMemory = MemoryOrUnknown(total);
  if (!ex.Send({0x00, 0xCA, 0x01, 0x14, 0x08})) return std::nullopt;
  t.freeMemory = MemoryOrUnknown(BigEndian32(ex.Answer(), 2));
  if (!ex.Send({0x00, 0xCA, 0x01, 0x07, 0x00})) return std::nullopt;
  // Data bytes 4-7 printed as eight lowercase hex digits; for example 0x0012ABCD gives "0012abcd".
  if (const auto serial = BigEndian32(ex.Answer(), 4)) t.serial = Formatted("%08x", *serial);
  return Finish(ex, std::move(t), reader);
}

std::optional<tokenInfo> ReadRutokenEcp(PcscApi& pcsc, PcscContextHandle context, const std::u16string& reader,
                                        CarrierType type) {
  CardExchange ex(pcsc, context, reader);
  if (!ex.Open()) return std::nullopt;
  tokenInfo t;
  t.model = type == CarrierType::RutokenEcp    ? u"Rutoken ECP"
            : type == CarrierType::RutokenLite ? u"Rutoken Lite"
                                               : u"Rutoken";
  if (!ex.Send({0x00, 0xA4, 0x08, 0x00, 0x06, 0x10, 0x00, 0x10, 0x00, 0x10, 0x00, 0x00})) return std::nullopt;
  const auto select = ex.Answer();
  // An answer of exactly 6A 82 is taken as no label file, and the read command is skipped.
  if (select.size() == 2 && select[0] == 0x6A && select[1] == 0x82) {
    t.label = u"";  // no label file
  } else {
    if (!ex.Send({0x00, 0xB0, 0x00, 0x00, 0x00})) return std::nullopt;
    const auto a = ex.Answer();
    // Bytes 8 up to the answer's length - 3: the label after the file header, before the status.
    t.label = a.size() < 10 ? std::u16string() : AnswerText(a.subspan(8, a.size() - 10));
  }
  if (!ex.Send({0x00, 0xCA, 0x01, 0x8A, 0x04})) return std::nullopt;
  t.freeMemory = MemoryOrUnknown(BigEndian32(ex.Answer(), 0));
  // Total memory is fixed at 32768 rather than read from the card.
  t.totalMemory = 32768;
  if (!ex.Send({0x00, 0xCA, 0x01, 0x81, 0x08})) return std::nullopt;
  // An answer longer than 8 bytes takes the serial from offset 4, otherwise from offset 0; a
  // 10-byte answer, with 8 data bytes plus status, reads bytes 4-7.
  const auto serial = BigEndian32(ex.Answer(), ex.Answer().size() > 8 ? 4 : 0);
  // The decimal serial is padded to ten digits; for example 12345 gives "0000012345".
  if (serial) t.serial = Formatted("%010u", *serial);
  return Finish(ex, std::move(t), reader);
}

std::optional<tokenInfo> ReadRutokenS(PcscApi& pcsc, PcscContextHandle context, const std::u16string& reader,
                                      CarrierType /*type*/) {
  CardExchange ex(pcsc, context, reader);
  if (!ex.Open()) return std::nullopt;
  tokenInfo t;
  t.model = u"Rutoken S";
  t.label = u"";
  // Same commands as ReadRutokenEcp, but the values are read little-endian, there is no label
  // step, and the serial always starts at offset 0.
  if (!ex.Send({0x00, 0xCA, 0x01, 0x8A, 0x04})) return std::nullopt;
  t.freeMemory = MemoryOrUnknown(LittleEndian32(ex.Answer(), 0));
  t.totalMemory = 32768;
  if (!ex.Send({0x00, 0xCA, 0x01, 0x81, 0x08})) return std::nullopt;
  if (const auto serial = LittleEndian32(ex.Answer(), 0)) t.serial = Formatted("%010u", *serial);
  return Finish(ex, std::move(t), reader);
}

std::optional<tokenInfo> ReadJaCartaLT(PcscApi& pcsc, PcscContextHandle context, const std::u16string& reader,
                                       CarrierType /*type*/) {
  CardExchange ex(pcsc, context, reader);
  if (!ex.Open()) return std::nullopt;
  tokenInfo t;
  t.model = u"JaCarta LT";
  if (!ex.Send({0x00, 0xA4, 0x04, 0x00, 0x08, 0xA0, 0x00, 0x00, 0x04, 0x48, 0x00, 0x03, 0x01})) return std::nullopt;
  if (!ex.Send({0x80, 0x30, 0x10, 0x00, 0x20})) return std::nullopt;
  // Unlike the other readers, the label answer must end in 90 00, or no record is returned at all.
  if (!EndsWith9000(ex.Answer())) return std::nullopt;
  t.label = AnswerText(ex.Answer().first(DataLength(ex.Answer())));
  // Optional: if the command fails or lacks 90 00, the record is still returned with memory and
  // serial at their defaults.
  if (ex.Send({0x80, 0x30, 0x30, 0x00, 0x18}) && EndsWith9000(ex.Answer())) {
    const auto a = ex.Answer();
    // Total memory is fixed at 65535; free memory is data bytes 5-6, or 0 if the answer is too
    // short.
    t.totalMemory = 65535;
    t.freeMemory = BigEndian16(a, 5).value_or(0);
    // The serial is bytes 22-29 of the data; a shorter answer has no serial at all.
    if (DataLength(a) >= 30) {
      // The eight bytes are printed as 16 uppercase hex digits.
      t.serial = text::FromUtf8(text::HexUpper(a.data() + 22, 8));
    }
  }
  return Finish(ex, std::move(t), reader);
}

}  // namespace orvane::carriers
