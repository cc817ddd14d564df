#include "config/deployment_config.h"

#include <fcntl.h>
#include <ini.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string_view>

#include "config/build_defaults.h"
#include "config/messages.h"
#include "text/format.h"
#include "text/text.h"

namespace orvane::config {
namespace {

std::string EnvOr(const char* name, const std::string& fallback) {
  const char* v = std::getenv(name);
  return (v != nullptr && *v != '\0') ? std::string(v) : fallback;
}

std::string HomeDir() {
  return EnvOr("HOME", "/tmp");
}

std::string XdgConfigHome() {
  return EnvOr("XDG_CONFIG_HOME", HomeDir() + "/.config");
}

std::string XdgDataHome() {
  return EnvOr("XDG_DATA_HOME", HomeDir() + "/.local/share");
}

// A setting: its key, how it is shown, and how a value is taken: the empty text when it was
// taken, else why it was not (the value then stays as it was).
struct Field {
  const char* key;  // "section.name"
  std::function<std::string(const DeploymentConfig&)> get;
  std::function<std::string(DeploymentConfig&, const std::string&)> set;
};

Field Text(const char* key, std::string DeploymentConfig::*member) {
  return {key, [member](const DeploymentConfig& c) { return c.*member; },
          [member](DeploymentConfig& c, const std::string& v) {
            c.*member = v;
            return std::string();
          }};
}

// A whole decimal number from lo to hi; none otherwise.
std::optional<unsigned> Number(const std::string& v, unsigned lo, unsigned hi) {
  unsigned value = 0;
  const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), value);
  if (ec != std::errc() || end != v.data() + v.size() || value < lo || value > hi) return std::nullopt;
  return value;
}

Field Port(const char* key, std::uint16_t DeploymentConfig::*member) {
  return {key, [member](const DeploymentConfig& c) { return std::to_string(c.*member); },
          [member](DeploymentConfig& c, const std::string& v) {
            const auto value = Number(v, 1, 65535);
            if (!value) return std::string(kConfigBadPort);
            c.*member = static_cast<std::uint16_t>(*value);
            return std::string();
          }};
}

// Seconds between 5 and 600.
Field Seconds(const char* key, std::uint32_t DeploymentConfig::*member) {
  return {key, [member](const DeploymentConfig& c) { return std::to_string(c.*member); },
          [member](DeploymentConfig& c, const std::string& v) {
            const auto value = Number(v, 5, 600);
            if (!value) return std::string(kConfigBadSeconds);
            c.*member = *value;
            return std::string();
          }};
}

// A host name: not empty, no blanks or control characters (IDN names in UTF-8 are fine).
Field Host(const char* key, std::string DeploymentConfig::*member) {
  return {key, [member](const DeploymentConfig& c) { return c.*member; },
          [member](DeploymentConfig& c, const std::string& v) {
            const bool blank = std::any_of(
                v.begin(), v.end(), [](char ch) { return static_cast<unsigned char>(ch) <= 0x20 || ch == 0x7F; });
            if (v.empty() || blank) return std::string(kConfigBadHost);
            c.*member = v;
            return std::string();
          }};
}

// A file of CA certificates: a regular file of at most kMaxCaFile bytes (never a FIFO or a
// device, which TLS set-up would wait on or read without end); empty for none.
Field CaFile(const char* key, std::string DeploymentConfig::*member) {
  return {key, [member](const DeploymentConfig& c) { return c.*member; },
          [member](DeploymentConfig& c, const std::string& v) {
            struct stat st {};
            if (!v.empty() && ::stat(v.c_str(), &st) != 0) return std::string(kConfigCaFileNotFound);
            if (!v.empty() && !S_ISREG(st.st_mode)) return std::string(kConfigCaFileNotRegular);
            if (!v.empty() && static_cast<std::uint64_t>(st.st_size) > kMaxCaFile)
              return text::Format(kConfigCaFileTooLarge, static_cast<int>(kMaxCaFile >> 20));
            c.*member = v;
            return std::string();
          }};
}

const std::vector<Field>& Fields() {
  static const std::vector<Field> fields = {
      Host("request_system.host", &DeploymentConfig::requestHost),
      Port("request_system.port", &DeploymentConfig::requestPort),
      Seconds("request_system.timeout", &DeploymentConfig::exchangeTimeoutSeconds),
      Host("auth.host", &DeploymentConfig::authHost),
      Port("auth.port", &DeploymentConfig::authPort),
      Text("auth.client_secret", &DeploymentConfig::clientSecret),
      Text("download.site", &DeploymentConfig::downloadSite),
      Text("ca.web_site", &DeploymentConfig::caWebSite),
      Text("ca.phone", &DeploymentConfig::caPhone),
      Text("ca.address", &DeploymentConfig::caAddress),
      Host("hosts.edoc", &DeploymentConfig::edocHost),
      Host("hosts.public_services", &DeploymentConfig::publicServicesHost),
      Host("hosts.maker", &DeploymentConfig::makerHost),
      CaFile("tls.extra_ca_file", &DeploymentConfig::extraCaFile),
      Text("paths.data_dir", &DeploymentConfig::dataDir),
      Text("paths.root_store", &DeploymentConfig::rootStoreDir),
      Text("paths.my_store", &DeploymentConfig::myStoreDir),
      Text("drivers.etoken_64", &DeploymentConfig::driverEToken64),
      Text("drivers.etoken_32", &DeploymentConfig::driverEToken32),
      Text("drivers.rutoken_64", &DeploymentConfig::driverRutoken64),
      Text("drivers.rutoken_32", &DeploymentConfig::driverRutoken32),
      Text("drivers.jacarta", &DeploymentConfig::driverJaCarta),
  };
  return fields;
}

// One "name = value" line as inih handed it over, or a line this reader refused before inih
// saw it (problem set).
struct Entry {
  std::string key;  // "section.name"
  std::string value;
  int line = 0;
  bool continuation = false;  // a further line of the value above (inih's multi-line values)
  std::string problem;        // why the line was refused; empty when it was read
};

struct ParseState {
  std::string_view rest;  // the file's text not yet handed to inih
  int line = 0;           // number of the line last handed to inih
  bool indented = false;  // whether that line began with a blank
  std::string section;    // the section that line lies in
  std::vector<Entry> entries;
};

// The section a "[name]" line opens; none for other lines.
std::optional<std::string> SectionOf(std::string_view line) {
  const std::string trimmed = text::TrimSpaces(line);
  if (trimmed.size() < 2 || trimmed.front() != '[') return std::nullopt;
  const auto close = trimmed.find(']');
  if (close == std::string::npos) return std::nullopt;
  return text::TrimSpaces(std::string_view(trimmed).substr(1, close - 1));
}

// The key a line names ("section.name"), for reports about lines inih never sees.
std::string KeyOfLine(const std::string& section, std::string_view line) {
  const auto end = line.find_first_of("=:");
  const std::string name = text::TrimSpaces(line.substr(0, end == std::string_view::npos ? 0 : end));
  return section + "." + name;
}

// inih's line reader (as fgets): one line of the text per call, so that inih counts lines as
// the file has them. A line that does not fit inih's buffer whole, or that holds a NUL byte,
// is refused here with its key and handed on as an empty line: inih would cut it, or end it
// at the NUL, and apply the rest as the value.
char* ReadLine(char* buffer, int size, void* user) {
  auto* st = static_cast<ParseState*>(user);
  if (st->rest.empty() || size < 2) return nullptr;
  const auto newline = st->rest.find('\n');
  const std::string_view line = st->rest.substr(0, newline == std::string_view::npos ? st->rest.size() : newline + 1);
  st->rest.remove_prefix(line.size());
  ++st->line;
  std::string_view content = line;
  while (!content.empty() && (content.back() == '\n' || content.back() == '\r')) content.remove_suffix(1);
  st->indented = !content.empty() && (content.front() == ' ' || content.front() == '\t');
  if (const auto section = SectionOf(content)) st->section = *section;
  std::string problem;
  if (content.find('\0') != std::string_view::npos) {
    problem = kConfigNulInLine;
  } else if (line.size() > static_cast<std::size_t>(size - 1)) {
    problem = kConfigLineTooLong + std::to_string(size - 2) + kConfigLineTooLongAdvice;
  }
  if (!problem.empty()) {
    st->entries.push_back({KeyOfLine(st->section, content), {}, st->line, st->indented, problem});
    std::memcpy(buffer, "\n", 2);
    return buffer;
  }
  std::memcpy(buffer, line.data(), line.size());
  buffer[line.size()] = '\0';
  return buffer;
}

int OnIniValue(void* user, const char* section, const char* name, const char* value) {
  auto* st = static_cast<ParseState*>(user);
  st->entries.push_back({std::string(section) + "." + name, value, st->line, st->indented, {}});
  return 1;
}

// A value as it may appear in a report: visible escapes for control bytes, at most 80 bytes.
std::string Quoted(const std::string& value) {
  std::string shown = text::ShowableUtf8(value.substr(0, 80));
  if (value.size() > 80) shown += "…";
  return "\"" + shown + "\"";
}

const Field* FindField(const std::string& key) {
  for (const Field& f : Fields()) {
    if (key == f.key) return &f;
  }
  return nullptr;
}

// Applies what was read: each value whole, or not at all with a report naming the file, the
// line and the key. A value continued on further lines is refused whole.
void ApplyEntries(const std::string& path, std::vector<Entry>& entries, DeploymentConfig& config,
                  std::vector<std::string>& errors) {
  for (std::size_t i = 0; i + 1 < entries.size(); ++i) {
    if (entries[i + 1].continuation && entries[i + 1].key == entries[i].key && entries[i].problem.empty())
      entries[i].problem = kConfigContinued;
  }
  for (const Entry& e : entries) {
    if (e.continuation) continue;  // reported with the line it continues
    const std::string where = path + kConfigLine + std::to_string(e.line) + ": ";
    const Field* field = FindField(e.key);
    if (!e.problem.empty()) {
      errors.push_back(where + kConfigParameter + e.key + kConfigNotApplied + e.problem);
    } else if (field == nullptr) {
      errors.push_back(where + kConfigUnknownParameter + e.key);
    } else if (!text::IsValidUtf8(e.value)) {
      errors.push_back(where + kConfigParameter + e.key + kConfigNotApplied + kConfigNotUtf8);
    } else if (const std::string why = field->set(config, e.value); !why.empty()) {
      errors.push_back(where + kConfigInvalidValue + e.key + " " + Quoted(e.value) + ": " + why);
    }
  }
}

// The text of a configuration file: a regular file of at most kMaxConfigFile bytes, opened
// without waiting (a FIFO is refused, never read); none after a report.
std::optional<std::string> ReadConfigText(const std::string& path, std::vector<std::string>& errors) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    errors.push_back(path + kConfigFileUnopenable + std::strerror(errno) + ")");
    return std::nullopt;
  }
  struct stat st {};
  std::optional<std::string> text;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    errors.push_back(path + kConfigFileNotRegular);
  } else if (static_cast<std::uint64_t>(st.st_size) > kMaxConfigFile) {
    errors.push_back(path + text::Format(kConfigFileTooLarge, static_cast<int>(kMaxConfigFile >> 20)));
  } else {
    std::string content(static_cast<std::size_t>(st.st_size), '\0');
    std::size_t done = 0;
    while (done < content.size()) {
      const ssize_t n = ::read(fd, content.data() + done, content.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    content.resize(done);
    text = std::move(content);
  }
  ::close(fd);
  return text;
}

}  // namespace

DeploymentConfig BuiltInDefaults() {
  DeploymentConfig c;
  c.requestHost = ORVANE_DEFAULT_REQUEST_HOST;
  c.requestPort = ORVANE_DEFAULT_REQUEST_PORT;
  c.authHost = ORVANE_DEFAULT_AUTH_HOST;
  c.authPort = ORVANE_DEFAULT_AUTH_PORT;
  c.downloadSite = ORVANE_DEFAULT_DOWNLOAD_SITE;
  c.caWebSite = ORVANE_DEFAULT_CA_WEB_SITE;
  c.caPhone = ORVANE_DEFAULT_CA_PHONE;
  c.caAddress = ORVANE_DEFAULT_CA_ADDRESS;
  c.edocHost = ORVANE_DEFAULT_EDOC_HOST;
  c.publicServicesHost = ORVANE_DEFAULT_PUBLIC_SERVICES_HOST;
  c.makerHost = ORVANE_DEFAULT_MAKER_HOST;
  c.clientSecret = ORVANE_DEFAULT_CLIENT_SECRET;
  c.extraCaFile = ORVANE_DEFAULT_EXTRA_CA_FILE;
  c.dataDir = XdgDataHome() + "/orvane";
  c.rootStoreDir = "/var/lib/orvane/stores/ROOT";
  c.driverEToken64 = ORVANE_DEFAULT_DRIVER_ETOKEN_64;
  c.driverEToken32 = ORVANE_DEFAULT_DRIVER_ETOKEN_32;
  c.driverRutoken64 = ORVANE_DEFAULT_DRIVER_RUTOKEN_64;
  c.driverRutoken32 = ORVANE_DEFAULT_DRIVER_RUTOKEN_32;
  c.driverJaCarta = ORVANE_DEFAULT_DRIVER_JACARTA;
  DeriveLocations(c);
  return c;
}

void DeriveLocations(DeploymentConfig& config) {
  if (config.myStoreDir.empty()) config.myStoreDir = config.dataDir + "/stores/MY";
}

bool ApplyConfigFile(const std::string& path, DeploymentConfig& config, std::vector<std::string>& errors) {
  const auto content = ReadConfigText(path, errors);
  if (!content) return false;  // reported
  ParseState state;
  state.rest = *content;
  const int rc = ini_parse_stream(ReadLine, &state, OnIniValue, &state);
  ApplyEntries(path, state.entries, config, errors);
  if (rc > 0) errors.push_back(path + kConfigLine + std::to_string(rc) + ": " + kConfigSyntaxError);
  return true;
}

ConfigLoadResult LoadDeploymentConfig() {
  ConfigLoadResult result;
  result.config = BuiltInDefaults();
  // The "MY" store follows the data folder unless a file names it: it is derived again once
  // every file has been read.
  result.config.myStoreDir.clear();
  std::vector<std::string> candidates;
  const char* explicitFile = std::getenv("ORVANE_CONFIG");
  if (explicitFile != nullptr && *explicitFile != '\0') {
    candidates.emplace_back(explicitFile);
  } else {
    candidates.emplace_back(ORVANE_DEFAULT_SYSTEM_CONFIG);
    candidates.push_back(XdgConfigHome() + "/orvane/orvane.conf");
  }
  for (const std::string& path : candidates) {
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) {
      if (explicitFile != nullptr && *explicitFile != '\0') {
        result.errors.push_back(path + kConfigFileNotFound);
      }
      continue;
    }
    if (ApplyConfigFile(path, result.config, result.errors)) result.filesRead.push_back(path);
  }
  DeriveLocations(result.config);
  return result;
}

std::vector<std::pair<std::string, std::string>> DescribeConfig(const DeploymentConfig& config) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const Field& f : Fields()) out.emplace_back(f.key, f.get(config));
  return out;
}

}  // namespace orvane::config
