// The reference request system as a child process on a free loopback port, and a deployment
// configuration for the programs under measurement (request system, authentication host, its
// TLS CA, a data folder and a "ROOT" store in the benchmark's folder).
#pragma once

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "bench_process.h"

namespace orvane::bench {

// Starts the program at path with a fresh state under stateDir; the port, or -1.
inline int StartReferenceSystem(Child& child, const std::string& path, const std::string& stateDir,
                                const std::string& seedFile) {
  if (!child.Start({path, "--listen", "127.0.0.1:0", "--state", stateDir, "--seed", seedFile}, {}, true)) return -1;
  std::string line;
  while (child.ReadLine(line, 15000)) {
    int port = -1;
    if (std::sscanf(line.c_str(), "listening https://127.0.0.1:%d/", &port) == 1) return port;
  }
  return -1;
}

// Writes dir/orvane.conf for the reference system at port with state in stateDir, and gives
// the environment that makes a program use it (its settings and data inside dir too).
inline std::vector<std::string> ClientEnvironment(const std::string& dir, int port, const std::string& stateDir) {
  const std::string conf = dir + "/orvane.conf";
  std::ofstream(conf) << "[request_system]\nhost = 127.0.0.1\nport = " << port
                      << "\n[auth]\nhost = 127.0.0.1\nport = " << port << "\n[tls]\nextra_ca_file = " << stateDir
                      << "/tls/server-ca.pem\n[paths]\ndata_dir = " << dir << "/data\nroot_store = " << dir
                      << "/ROOT\n";
  return {"ORVANE_CONFIG=" + conf, "XDG_CONFIG_HOME=" + dir + "/config", "XDG_DATA_HOME=" + dir + "/data-home",
          "XDG_CACHE_HOME=" + dir + "/cache", "no_proxy=127.0.0.1,localhost"};
}

// The reference system started with the seed in dir/state, and the environment of a client
// configured for it; port -1 (after a message) when it did not start.
struct ReferencePeer {
  int port = -1;
  std::string stateDir;
  std::vector<std::string> environment;
};
inline ReferencePeer StartReferencePeer(Child& child, const std::string& path, const std::string& dir,
                                        const std::string& seedFile) {
  ReferencePeer peer;
  peer.stateDir = dir + "/state";
  peer.port = StartReferenceSystem(child, path, peer.stateDir, seedFile);
  if (peer.port < 0) {
    std::fprintf(stderr, "the reference request system did not start\n");
    return peer;
  }
  peer.environment = ClientEnvironment(dir, peer.port, peer.stateDir);
  return peer;
}

}  // namespace orvane::bench
