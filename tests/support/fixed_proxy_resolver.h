// A proxy resolver with fixed answers, so that the transport is tested without the desktop's
// settings: by default no proxy is set and none is discovered.
#pragma once

#include <optional>
#include <string>

#include "platform/proxy_settings.h"

namespace orvane::test {

class FixedProxyResolver : public platform::ProxyResolver {
 public:
  std::optional<platform::UserProxySettings> ReadUserSettings() override { return settings; }
  std::optional<std::string> Discover(const std::string&) override {
    ++discoverCalls;
    return discovered;
  }

  std::optional<platform::UserProxySettings> settings = platform::UserProxySettings{};
  std::optional<std::string> discovered = std::string();
  int discoverCalls = 0;
};

}  // namespace orvane::test
