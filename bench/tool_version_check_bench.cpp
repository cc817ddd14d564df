// `orvane-tool version-check` against `curl` fetching the same answer (GET /a/get_version
// from the reference request system on loopback, the server verified with its CA), run by
// run in the same process. Prints the median wall and CPU time (user + system, from wait4)
// of each and the CPU ratio.
//   tool_version_check_bench [RUNS]   (default 30, at most 200)
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_process.h"
#include "reference_peer.h"
#include "support/tls_test_server.h"

using namespace orvane;

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::clamp(std::atoi(argv[1]), 1, 200) : 30;
  const std::string curl = bench::Which("curl");
  if (curl.empty()) {
    std::printf("curl is not installed: nothing to compare with\n");
    return 0;
  }
  test::TempDir dir;
  test::ReferenceSystem refSystem(dir.Path());
  if (!bench::StartReferenceProgram(refSystem, ORVANE_REQUEST_SYSTEM)) return 1;
  const auto env = bench::ClientEnvironment(dir.Path(), refSystem);
  const int port = refSystem.Port();
  const std::vector<std::string> tool = {ORVANE_TOOL, "version-check"};
  const std::vector<std::string> theirs = {curl,
                                           "-s",
                                           "-f",
                                           "-o",
                                           "/dev/null",
                                           "--cacert",
                                           refSystem.TlsCaFile(),
                                           "-H",
                                           "X-Mutual-Passthru: enable",
                                           "https://127.0.0.1:" + std::to_string(port) + "/a/get_version"};

  // One unmeasured run of each (page cache), and both must succeed.
  const auto a = bench::Run(tool, env), b = bench::Run(theirs, env);
  if (!a.exited || a.code != 0 || !b.exited || b.code != 0) {
    std::fprintf(stderr, "a first run failed (orvane-tool %d, curl %d)\n", a.code, b.code);
    return 1;
  }
  std::vector<double> ourWall, ourCpu, ourUser, ourSys, curlWall, curlCpu, curlUser, curlSys;
  for (int run = 0; run < runs; ++run) {
    const auto ours = bench::Run(tool, env);
    const auto other = bench::Run(theirs, env);
    if (ours.code != 0 || other.code != 0) {
      std::fprintf(stderr, "run %d failed\n", run);
      return 1;
    }
    ourWall.push_back(ours.wallMs);
    ourCpu.push_back(ours.cpuMs);
    ourUser.push_back(ours.userMs);
    ourSys.push_back(ours.systemMs);
    curlWall.push_back(other.wallMs);
    curlCpu.push_back(other.cpuMs);
    curlUser.push_back(other.userMs);
    curlSys.push_back(other.systemMs);
  }
  refSystem.Stop();
  using bench::Median;
  std::printf("GET /a/get_version over TLS on loopback, median of %d paired runs\n", runs);
  std::printf("%-28s %8s %8s %8s %8s\n", "", "wall ms", "CPU ms", "user", "system");
  std::printf("%-28s %8.1f %8.1f %8.1f %8.1f\n", "orvane-tool version-check", Median(ourWall), Median(ourCpu),
              Median(ourUser), Median(ourSys));
  std::printf("%-28s %8.1f %8.1f %8.1f %8.1f\n", "curl -o /dev/null", Median(curlWall), Median(curlCpu),
              Median(curlUser), Median(curlSys));
  const double ratio = Median(ourCpu) / Median(curlCpu);
  std::printf("goal: CPU <= 2x curl's: %.2fx (wall %.2fx) (%s)\n", ratio, Median(ourWall) / Median(curlWall),
              ratio <= 2.0 ? "met" : "NOT met");
  return 0;
}
