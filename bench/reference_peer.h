// The reference request system as a child process (the program under ORVANE_REQUEST_SYSTEM,
// or another build of it) with the sample seed on a free loopback port, through tests/support's
// fixture; and the environment that makes a program under measurement use it (its
// configuration, settings and data inside the benchmark's folder).
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "support/reference_system.h"

namespace orvane::bench {

// Starts the program with the sample seed and a fresh state in the system's folder; false
// (after a message) when it did not start.
inline bool StartReferenceProgram(test::ReferenceSystem& system, const std::string& program) {
  test::ReferenceSystem::Options options;
  options.program = program;
  std::string error;
  if (system.StartWithSeedFile(ORVANE_SOURCE_DIR "/tools/request-system/sample-seed.ini", error, options)) return true;
  std::fprintf(stderr, "the reference request system did not start: %s\n", error.c_str());
  return false;
}

// Writes dir/orvane.conf for the system and gives the environment of a client configured
// with it, its data folder and "ROOT" store in dir.
inline std::vector<std::string> ClientEnvironment(const std::string& dir, const test::ReferenceSystem& system) {
  const std::string conf = dir + "/orvane.conf";
  system.WriteConfigFile(conf, dir + "/data", dir + "/ROOT");
  return {"ORVANE_CONFIG=" + conf, "XDG_CONFIG_HOME=" + dir + "/config", "XDG_DATA_HOME=" + dir + "/data-home",
          "XDG_CACHE_HOME=" + dir + "/cache", "no_proxy=127.0.0.1,localhost"};
}

}  // namespace orvane::bench
