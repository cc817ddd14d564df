/*
 * Reads the vendor test module's key=value configuration into a ModuleConfig. ReadConfig walks the
 * file line by line, trims each line and hands every key except slot to Apply, which uses the
 * small parsers for numbers, switches and mechanism lists. A slot line copies the defaults
 * gathered so far into a new token, and later keys edit that newest token. A malformed line is
 * recorded in problems with its line number and reading goes on, so one bad line does not drop the
 * rest.
 */
#include "config.h"

#include <cerrno>
#include <cstdlib>
#include <fstream>

namespace orvane::test::p11vendor {
namespace {

std::string Trim(const std::string& s) {
  // Tabs and carriage returns count as blanks so CRLF files parse too: "  pin = 1 \r" trims to
  // "pin = 1", and an all-blank string gives an empty one.
  const auto first = s.find_first_not_of(" \t\r");
  if (first == std::string::npos) return {};
  const auto last = s.find_last_not_of(" \t\r");
  return s.substr(first, last - first + 1);
}

bool ParseNumber(const std::string& text, int base, CK_ULONG& value) {
  // strtoul accepts a minus sign and wraps the result, so "-1" is refused here instead of becoming
  // the largest CK_ULONG.
  if (text.empty() || text[0] == '-') return false;
  errno = 0;
  char* end = nullptr;
  const unsigned long parsed = std::strtoul(text.c_str(), &end, base);
  // errno catches overflow and the end check rejects trailing text, so "12x" fails, while base 16
  // still accepts "0x1f".
  if (errno != 0 || end == nullptr || *end != '\0') return false;
  value = parsed;
  return true;
}

bool ParseSwitch(const std::string& text, bool& value) {
  if (text == "1" || text == "yes" || text == "true") {
    value = true;
    return true;
  }
  if (text == "0" || text == "no" || text == "false") {
    value = false;
    return true;
  }
  return false;
}

bool ParseMechanisms(const std::string& text, std::vector<CK_MECHANISM_TYPE>& list) {
  std::vector<CK_MECHANISM_TYPE> parsed;
  std::size_t start = 0;
  // Splits on commas and skips empty items, so "0x1, ,2," gives {1, 2}; an empty value yields an
  // empty list that replaces the default mechanisms.
  while (start <= text.size()) {
    const std::size_t comma = text.find(',', start);
    const std::string item = Trim(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (!item.empty()) {
      CK_ULONG value = 0;
      if (!ParseNumber(item, 16, value)) return false;
      parsed.push_back(value);
    }
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  // The target list changes only after every item has parsed, so a bad item leaves the earlier
  // mechanisms as they were.
  list = std::move(parsed);
  return true;
}

// Applies one key to a token's configuration; false for an unknown key or a bad value.
bool Apply(TokenConfig& token, const std::string& key, const std::string& value) {
  // Keys are exact and case-sensitive; the string keys take the value verbatim, including an empty
  // one.
  if (key == "label")
    token.label = value;
  else if (key == "serial")
    token.serial = value;
  else if (key == "model")
    token.model = value;
  else if (key == "manufacturer")
    token.manufacturer = value;
  else if (key == "pin")
    token.pin = value;
  else if (key == "so_pin")
    token.soPin = value;
  else if (key == "max_tries")
    return ParseNumber(value, 10, token.maxTries) && token.maxTries > 0;
  else if (key == "mechanisms")
    return ParseMechanisms(value, token.mechanisms);
  else if (key == "refuse_hash_params")
    return ParseSwitch(value, token.refuseHashParams);
  else if (key == "hide_certificates")
    return ParseSwitch(value, token.hideCertificates);
  else if (key == "protected_path")
    return ParseSwitch(value, token.protectedPath);
  else if (key == "pinpad") {
    if (value == "enter" || value == "ok")
      token.pinPad = PinPad::kEnter;
    else if (value == "cancel")
      token.pinPad = PinPad::kCancel;
    else if (value == "wrong")
      token.pinPad = PinPad::kWrong;
    else
      return false;
  } else if (key == "public_value") {
    if (value == "64")
      token.wrappedPublicValue = false;
    else if (value == "66")
      token.wrappedPublicValue = true;
    else
      return false;
  } else if (key == "remove_after")
    return ParseNumber(value, 10, token.removeAfter);
  else if (key == "total_memory")
    return ParseNumber(value, 10, token.totalMemory);
  else if (key == "free_memory") {
    // freeMemorySet lets an explicit free_memory=0 be told apart from the default 0.
    if (!ParseNumber(value, 10, token.freeMemory)) return false;
    token.freeMemorySet = true;
  } else
    return false;
  return true;
}

}  // namespace

ModuleConfig ReadConfig(const std::filesystem::path& file) {
  ModuleConfig config;
  std::ifstream in(file);
  // An unreadable file gives an empty config with no problems.
  if (!in) return config;
  TokenConfig defaults;
  std::string line;
  // Counts every physical line, skipped ones too, so messages cite the file's own line numbers.
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    line = Trim(line);
    if (line.empty() || line[0] == '#') continue;
    const std::size_t eq = line.find('=');
    if (eq == std::string::npos) {
      config.problems.push_back("line " + std::to_string(number) + ": no '='");
      continue;
    }
    const std::string key = Trim(line.substr(0, eq));
    const std::string value = Trim(line.substr(eq + 1));
    if (key == "slot") {
      // The slot starts from a copy of the defaults as they stand at this line.
      config.tokens.push_back(defaults);
      config.tokens.back().description = value;
      continue;
    }
    // Before the first slot, keys edit the defaults; afterwards they edit the newest slot, so a
    // file with no slot line gives no tokens.
    TokenConfig& target = config.tokens.empty() ? defaults : config.tokens.back();
    if (!Apply(target, key, value))
      config.problems.push_back("line " + std::to_string(number) + ": unknown key or bad value '" + line + "'");
  }
  return config;
}

}  // namespace orvane::test::p11vendor
