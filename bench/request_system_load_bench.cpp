// Load on the reference request system over TLS on loopback: wrk drives "/a/get_version"
// (GET) and "/a/get_subject" (POST with the access tokens of four applications in turn) on
// 1, 16, 64 and 100 keep-alive
// connections (100 connecting at once also tries the listen backlog) and the benchmark
// prints requests/s, the median and 99th-percentile latency and the errors of each. In the
// same run the same load goes to an anchor nobody here wrote: nginx serving the same
// answers as static texts over TLS with the same loopback certificate (skipped with a
// message when nginx is not installed); the goals compare the reference system's requests/s on
// 64 connections with nginx's.
//   request_system_load_bench [SECONDS_PER_CASE]   (default 3, at most 30)

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_process.h"
#include "net/http_client.h"
#include "reference_peer.h"
#include "request_system_anchor.h"
#include "support/tls_test_server.h"
#include "text/text.h"

using namespace orvane;

namespace {

constexpr const char* kToken = "DEMO-TOKEN-0002";
// The sample seed's applications whose get_subject answers 200 without an operator.
constexpr const char* kTokens[] = {"DEMO-TOKEN-0001", "DEMO-TOKEN-0002", "DEMO-TOKEN-0003", "DEMO-TOKEN-0005"};

struct Figures {
  double requestsPerSecond = 0;
  double p50Us = 0;
  double p99Us = 0;
  long requests = 0;
  long errors = 0;  // connect, read, write, time-out and non-2xx answers together
};

// The wrk script: the request (method, body, headers) and, at the end, one machine-readable
// line with the figures (latencies in microseconds).
std::string WrkScript(bool post) {
  std::string s;
  if (post) {
    // The applications of the sample seed in turn: each get_subject sends its application a new
    // SMS code, and one application's codes are written to the outbox one after another, as
    // a subscriber gets them; several subscribers at once is the load worth measuring.
    s += "wrk.method = \"POST\"\n";
    s += "wrk.headers[\"Content-Type\"] = \"application/x-www-form-urlencoded\"\n";
    s += "local bodies = {}\n";
    s += "for i, t in ipairs({";
    for (const char* token : kTokens) s += std::string("\"") + token + "\", ";
    s += "}) do bodies[i] = \"marker=\" .. t end\n";
    s += "local n = 0\n"
         "request = function()\n"
         "  n = n + 1\n"
         "  return wrk.format(nil, nil, nil, bodies[n % #bodies + 1])\n"
         "end\n";
  }
  s += "wrk.headers[\"X-Mutual-Passthru\"] = \"enable\"\n";
  s += "done = function(summary, latency, requests)\n"
       "  local e = summary.errors\n"
       "  io.write(string.format(\"FIGURES %d %d %d %d %d\\n\", summary.requests, summary.duration,\n"
       "    latency:percentile(50), latency:percentile(99),\n"
       "    e.connect + e.read + e.write + e.timeout + e.status))\n"
       "end\n";
  return s;
}

std::optional<Figures> RunWrk(const std::string& wrk, const std::string& script, const std::string& url,
                              int connections, int seconds) {
  bench::Child child;
  const std::vector<std::string> argv = {wrk,
                                         "-t",
                                         connections == 1 ? "1" : "2",
                                         "-c",
                                         std::to_string(connections),
                                         "-d",
                                         std::to_string(seconds) + "s",
                                         "--timeout",
                                         "5s",
                                         "-s",
                                         script,
                                         url};
  if (!child.Start(argv, {}, true)) return std::nullopt;
  std::string line;
  std::optional<Figures> out;
  while (child.ReadLine(line, (seconds + 15) * 1000)) {
    long requests = 0, durationUs = 0, p50 = 0, p99 = 0, errors = 0;
    if (std::sscanf(line.c_str(), "FIGURES %ld %ld %ld %ld %ld", &requests, &durationUs, &p50, &p99, &errors) == 5) {
      Figures f;
      f.requests = requests;
      f.requestsPerSecond = durationUs > 0 ? static_cast<double>(requests) * 1e6 / static_cast<double>(durationUs) : 0;
      f.p50Us = static_cast<double>(p50);
      f.p99Us = static_cast<double>(p99);
      f.errors = errors;
      out = f;
    }
  }
  child.Wait(SIGTERM);
  return out;
}

std::string Latency(double us) {
  char b[32];
  if (us < 1000) {
    std::snprintf(b, sizeof b, "%.0f us", us);
  } else {
    std::snprintf(b, sizeof b, "%.2f ms", us / 1000);
  }
  return b;
}

std::optional<std::string> Fetch(int port, const std::string& caFile, bool subject) {
  net::HttpClient client(nullptr, caFile);
  client.SetDirect(true);
  client.Connect(u"127.0.0.1", static_cast<std::uint16_t>(port));
  net::HttpReply reply;
  if (subject) {
    net::FormFields form;
    net::AddField(form, std::string("marker"), std::string(kToken));
    reply = client.PostForm(u"/a/get_subject", &form);
  } else {
    reply = client.Get(u"/a/get_version");
  }
  if (reply.status != 200 || !reply.body) return std::nullopt;
  return reply.body->ReadAllText();
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::clamp(std::atoi(argv[1]), 1, 30) : 3;
  const std::string wrk = bench::Which("wrk");
  if (wrk.empty()) {
    std::printf("wrk is not installed (scripts/install-deps.sh installs it): nothing measured\n");
    return 0;
  }
  test::TempDir dir;
  test::ReferenceSystem refSystem(dir.Path());
  if (!bench::StartReferenceProgram(refSystem, ORVANE_REQUEST_SYSTEM)) return 1;
  const std::string state = refSystem.StateDir();
  const int port = refSystem.Port();
  const std::string caFile = refSystem.TlsCaFile();
  const auto version = Fetch(port, caFile, false);
  const auto subject = Fetch(port, caFile, true);
  if (!version || !subject) {
    std::fprintf(stderr, "the reference request system did not answer\n");
    return 1;
  }

  const std::string getScript = dir.Path() + "/get.lua", postScript = dir.Path() + "/post.lua";
  std::ofstream(getScript) << WrkScript(false);
  std::ofstream(postScript) << WrkScript(true);

  struct Target {
    std::string name;
    int port;
  };
  std::vector<Target> targets = {{"reference system", port}};

  // The anchor: nginx from Debian with a temporary configuration in the temporary folder.
  bench::NginxAnchor nginx;
  const std::string why =
      nginx.Start(dir.Path(), state + "/tls", {{"/a/get_version", *version}, {"/a/get_subject", *subject}});
  if (why.empty()) {
    targets.push_back({"nginx (anchor)", nginx.Port()});
  } else {
    std::printf("%s: the anchor is skipped\n", why.c_str());
  }

  std::printf("wrk, %d s per case, TLS on loopback, keep-alive connections\n", seconds);
  std::printf("%-18s %-16s %5s %12s %10s %10s %8s\n", "server", "path", "conn", "requests/s", "p50", "p99", "errors");
  std::optional<Figures> oneVersion;
  std::vector<std::pair<std::string, Figures>> many;  // the reference system's 64-connection cases
  std::map<std::string, double> anchorMany;           // nginx's requests/s on 64 connections, by path
  bool allRan = true;
  for (const auto& target : targets) {
    for (const bool post : {false, true}) {
      const std::string path = post ? "/a/get_subject" : "/a/get_version";
      for (const int connections : {1, 16, 64, 100}) {
        const auto f = RunWrk(wrk, post ? postScript : getScript,
                              "https://127.0.0.1:" + std::to_string(target.port) + path, connections, seconds);
        if (!f) {
          std::printf("%-18s %-16s %5d   wrk gave no figures\n", target.name.c_str(), path.c_str(), connections);
          allRan = false;
          continue;
        }
        std::printf("%-18s %-16s %5d %12.0f %10s %10s %8ld\n", target.name.c_str(), path.c_str(), connections,
                    f->requestsPerSecond, Latency(f->p50Us).c_str(), Latency(f->p99Us).c_str(), f->errors);
        std::fflush(stdout);
        if (&target == &targets.front() && !post && connections == 1) oneVersion = f;
        if (&target == &targets.front() && connections == 64) many.emplace_back(path, *f);
        if (&target != &targets.front() && connections == 64) anchorMany[path] = f->requestsPerSecond;
      }
    }
  }
  nginx.Stop();
  refSystem.Stop();

  if (oneVersion) {
    std::printf("goal: /a/get_version on one keep-alive connection p50 < 1 ms: %s (%s)\n",
                Latency(oneVersion->p50Us).c_str(), oneVersion->p50Us < 1000 ? "met" : "NOT met");
  }
  for (const auto& [path, f] : many) {
    std::printf("goal: %s on 64 connections >= 3000 requests/s, 0 errors: %.0f requests/s, %ld errors (%s)\n",
                path.c_str(), f.requestsPerSecond, f.errors,
                f.requestsPerSecond >= 3000 && f.errors == 0 ? "met" : "NOT met");
  }
  for (const auto& [path, f] : many) {
    const auto anchor = anchorMany.find(path);
    if (anchor == anchorMany.end() || anchor->second <= 0) continue;
    const double ratio = f.requestsPerSecond / anchor->second;
    std::printf("goal: %s on 64 connections >= 0.5 x nginx's requests/s: %.2f x (%s)\n", path.c_str(), ratio,
                ratio >= 0.5 ? "met" : "NOT met");
  }
  return allRan ? 0 : 1;
}
