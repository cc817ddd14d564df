// The real `orvane` process from exec to its main window shown (QT_QPA_PLATFORM=offscreen,
// the reference request system on loopback, the head-CA roots provisioned), paired run by
// run with a Qt hello-world dialog process (startup_anchor_dialog). Both report the moment
// their window is exposed and painted through ORVANE_REPORT_SHOWN; the wall time is from
// fork to that line, the CPU time is the process's own at that moment.
//   process_startup_bench [RUNS]   (default 15, at most 100)
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_process.h"
#include "reference_peer.h"
#include "support/tls_test_server.h"

using namespace orvane;

namespace {

struct Shown {
  bool ok = false;
  std::string name;
  double wallMs = 0;
  double cpuMs = 0;
};

Shown RunUntilShown(const std::string& program, const std::vector<std::string>& env) {
  bench::Child child;
  Shown out;
  if (!child.Start({program}, env, true)) return out;
  std::string line;
  while (child.ReadLine(line, 30000)) {
    char name[64] = {};
    double cpu = 0;
    if (std::sscanf(line.c_str(), "shown %63s %lf", name, &cpu) == 2) {
      out.wallMs = bench::Ms(bench::Clock::now() - child.Started());
      out.cpuMs = cpu;
      out.name = name;
      out.ok = true;
      break;
    }
  }
  const auto end = child.Wait(out.ok ? 0 : SIGKILL);
  if (!end.exited || end.code != 0) out.ok = false;
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::clamp(std::atoi(argv[1]), 1, 100) : 15;
  test::TempDir dir;
  test::ReferenceSystem refSystem(dir.Path());
  if (!bench::StartReferenceProgram(refSystem, ORVANE_REQUEST_SYSTEM)) return 1;
  auto env = bench::ClientEnvironment(dir.Path(), refSystem);
  const auto roots = bench::Run({ORVANE_TOOL, "install-roots"}, env);
  if (!roots.exited || roots.code != 0) {
    std::fprintf(stderr, "orvane-tool install-roots failed\n");
    return 1;
  }
  env.push_back("QT_QPA_PLATFORM=offscreen");
  env.push_back("ORVANE_REPORT_SHOWN=1");

  // One unmeasured run of each: the page cache holds both programs and their libraries.
  RunUntilShown(ORVANE_HELLO_DIALOG, env);
  const auto first = RunUntilShown(ORVANE_GUI, env);
  if (!first.ok || first.name != "102") {
    std::fprintf(stderr, "orvane did not show its main window (first window: \"%s\")\n", first.name.c_str());
    return 1;
  }

  std::vector<double> helloWall, helloCpu, ourWall, ourCpu, ratios;
  for (int run = 0; run < runs; ++run) {
    const auto hello = RunUntilShown(ORVANE_HELLO_DIALOG, env);
    const auto ours = RunUntilShown(ORVANE_GUI, env);
    if (!hello.ok || !ours.ok || ours.name != "102") {
      std::fprintf(stderr, "run %d failed\n", run);
      return 1;
    }
    helloWall.push_back(hello.wallMs);
    helloCpu.push_back(hello.cpuMs);
    ourWall.push_back(ours.wallMs);
    ourCpu.push_back(ours.cpuMs);
    ratios.push_back(ours.wallMs / hello.wallMs);
  }
  using bench::Median;
  std::printf("process start to window shown, offscreen, median of %d paired runs\n", runs);
  std::printf("%-22s %10s %10s\n", "", "wall ms", "CPU ms");
  std::printf("%-22s %10.1f %10.1f\n", "Qt hello-world dialog", Median(helloWall), Median(helloCpu));
  std::printf("%-22s %10.1f %10.1f\n", "orvane", Median(ourWall), Median(ourCpu));
  const double ratio = Median(ratios);
  std::printf("goal: orvane <= 1.5x the hello-world process: %.2fx (median of the pairs' ratios; CPU %.2fx) (%s)\n",
              ratio, Median(ourCpu) / Median(helloCpu), ratio <= 1.5 ? "met" : "NOT met");
  refSystem.Stop();
  return 0;
}
