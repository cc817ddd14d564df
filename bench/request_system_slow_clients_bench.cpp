// The reference request system beside clients that hold connections without finishing a
// request: 200 that send a request head one byte every half second after the TLS handshake,
// 100 that connect and send nothing, 100 kept alive after one answer. Meanwhile a normal
// client (our HttpClient, a new TLS connection each time, as the wizard makes them) asks for
// "/a/get_version" every 100 ms. Printed: its median and longest answer time alone, beside the
// slow clients, and beside slow clients that reconnect as soon as they are closed (a
// persistent attacker; it includes the moments when hundreds of them reconnect at once); how
// long the server let each kind of slow connection live; and how long 100 clients connecting
// at the same moment take to be connected (a short listen backlog drops SYNs, which the
// clients repeat only after a second).
//   request_system_slow_clients_bench [--trickling N] [--silent N] [--idle N] [--server PATH]
// (--server: another build of orvane-request-system, e.g. an older one to compare with.)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "bench_process.h"
#include "net/http_client.h"
#include "reference_peer.h"
#include "support/slow_tls_clients.h"
#include "support/tls_test_server.h"
#include "unique_fd.h"

using namespace orvane;
using namespace std::chrono_literals;

namespace {

struct Answers {
  std::vector<double> ms;  // answer times of the answered requests
  int failed = 0;          // no 200 within the client's 10 s
};

// "/a/get_version" on a new connection every 100 ms for the given time (at least 3 requests).
Answers Probe(int port, const std::string& caFile, std::chrono::milliseconds duration) {
  Answers out;
  const auto end = bench::Clock::now() + duration;
  for (int i = 0; i < 3 || bench::Clock::now() < end; ++i) {
    net::HttpClient client(nullptr, caFile);
    client.SetDirect(true);
    client.SetDeadline(10s);
    client.Connect(u"127.0.0.1", static_cast<std::uint16_t>(port));
    const auto start = bench::Clock::now();
    const auto reply = client.Get(u"/a/get_version");
    if (reply.status == 200) {
      out.ms.push_back(bench::Ms(bench::Clock::now() - start));
    } else {
      ++out.failed;
    }
    std::this_thread::sleep_until(start + 100ms);
  }
  return out;
}

double Max(const std::vector<double>& v) {
  return v.empty() ? 0 : *std::max_element(v.begin(), v.end());
}

void PrintAnswers(const char* what, const Answers& a) {
  std::printf("%-52s %5zu %10.1f %10.1f %7d\n", what, a.ms.size(), bench::Median(a.ms), Max(a.ms), a.failed);
  std::fflush(stdout);
}

void PrintLifetimes(const char* kind, const test::SlowClients::Kind& k) {
  std::printf("  %-10s established %4d, closed by the server %4d, lifetime median %7.0f ms, longest %7.0f ms\n", kind,
              k.established, k.closed, bench::Median(k.lifetimesMs), Max(k.lifetimesMs));
}

// n clients connect (TCP) at the same moment; the milliseconds each took to be connected (10 s
// for one that was not).
std::vector<double> ConnectBurst(int port, int n) {
  std::vector<tools::UniqueFd> fds;
  std::vector<double> ms(static_cast<std::size_t>(n), 10000);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  const auto start = bench::Clock::now();
  std::vector<pollfd> polls;
  for (int i = 0; i < n; ++i) {
    fds.emplace_back(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    ::connect(fds.back().Get(), reinterpret_cast<sockaddr*>(&a), sizeof a);
    polls.push_back({fds.back().Get(), POLLOUT, 0});
  }
  int left = n;
  while (left > 0 && bench::Clock::now() - start < 10s) {
    if (::poll(polls.data(), polls.size(), 100) <= 0) continue;
    for (std::size_t i = 0; i < polls.size(); ++i) {
      if (polls[i].fd < 0 || polls[i].revents == 0) continue;
      ms[i] = bench::Ms(bench::Clock::now() - start);
      polls[i].fd = -1;
      --left;
    }
  }
  return ms;
}

}  // namespace

int main(int argc, char** argv) {
  test::SlowClients::Plan plan;
  plan.trickling = 200;
  plan.silent = 100;
  plan.idle = 100;
  plan.byteInterval = 500ms;
  std::string server = ORVANE_REQUEST_SYSTEM;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string arg = argv[i];
    const int n = std::clamp(std::atoi(argv[i + 1]), 0, 2000);
    if (arg == "--trickling") {
      plan.trickling = n;
    } else if (arg == "--silent") {
      plan.silent = n;
    } else if (arg == "--idle") {
      plan.idle = n;
    } else if (arg == "--server") {
      server = argv[i + 1];
    } else {
      std::fprintf(stderr, "unknown option %s\n", arg.c_str());
      return 2;
    }
  }
  test::TempDir dir;
  test::ReferenceSystem refSystem(dir.Path());
  if (!bench::StartReferenceProgram(refSystem, server)) return 1;
  const std::string caFile = refSystem.TlsCaFile();
  const auto port = refSystem.Port();

  std::printf("slow clients: %d trickling a request head (a byte per %lld ms), %d silent, %d idle kept-alive\n",
              plan.trickling, static_cast<long long>(plan.byteInterval.count()), plan.silent, plan.idle);
  std::printf("%-52s %5s %10s %10s %7s\n", "normal client, GET /a/get_version (new connection)", "n", "p50 ms",
              "max ms", "failed");
  PrintAnswers("alone", Probe(port, caFile, 2s));

  Answers beside;
  {
    test::SlowClients slow(port, caFile, plan);
    const auto opened = bench::Clock::now();
    const bool all = slow.WaitEstablished(10s);
    std::printf("  (slow clients %s after %.0f ms)\n", all ? "all established" : "NOT all established",
                bench::Ms(bench::Clock::now() - opened));
    // Until just before the first head deadline (5 s from the connections' start).
    beside =
        Probe(port, caFile, std::chrono::duration_cast<std::chrono::milliseconds>(opened + 4s - bench::Clock::now()));
    PrintAnswers("beside the slow clients", beside);
    std::this_thread::sleep_until(opened + 8s);
    const auto counts = slow.Snapshot();
    std::printf("  after 8 s:\n");
    PrintLifetimes("trickling", counts.trickling);
    PrintLifetimes("silent", counts.silent);
    PrintLifetimes("idle", counts.idle);
  }
  {
    plan.reopen = true;
    test::SlowClients slow(port, caFile, plan);
    slow.WaitEstablished(10s);
    PrintAnswers("beside slow clients that reconnect at once (8 s)", Probe(port, caFile, 8s));
  }
  std::this_thread::sleep_for(1s);  // the last slow connections closed by the server
  const auto burst = ConnectBurst(port, 100);
  std::printf("100 clients connecting at once: connected after p50 %.1f ms, max %.1f ms\n", bench::Median(burst),
              Max(burst));
  refSystem.Stop();

  const double worst = beside.failed > 0 ? 1e9 : Max(beside.ms);
  std::printf("goal: normal client answered within 100 ms beside the slow clients: longest %s (%s)\n",
              beside.failed > 0 ? "no answer" : (std::to_string(static_cast<int>(worst + 0.5)) + " ms").c_str(),
              worst < 100 ? "met" : "NOT met");
  std::printf("goal: 100 simultaneous connects within 100 ms: longest %.1f ms (%s)\n", Max(burst),
              Max(burst) < 100 ? "met" : "NOT met");
  return 0;
}
