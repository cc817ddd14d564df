// Administration for tests and the demo ("/admin/": faults, certificates for operators; the
// secret is checked before these handlers run) and the test CA's roots ("/ca/roots.pem").
#include "server_impl.h"
#include "text/text.h"

namespace orvane::refsys {

void Server::Impl::AdminFault(const Request& req, Response& res) {
  std::lock_guard lock(mutex);
  if (req.Param("mode").empty()) {
    adminFaults.erase(req.Param("op"));
  } else {
    adminFaults[req.Param("op")] = Fault{req.Param("mode"), req.Param("body")};
  }
  Reply(res, 200, "");
  Log(req, res, "");
}

void Server::Impl::AdminIssue(const Request& req, Response& res) {
  std::lock_guard lock(mutex);
  const auto der = text::Base64Decode(req.Param("request"));
  std::string error;
  const auto cert = der ? ca->Issue(*der, IssuerAddresses(), error) : std::nullopt;
  if (!cert) {
    Reply(res, 400, error.empty() ? "Запрос не передан" : error);
  } else {
    Reply(res, 200, text::Base64Encode(*cert));
  }
  Log(req, res, "");
}

void Server::Impl::CaRoots(const Request& req, Response& res) {
  Reply(res, 200, ca->RootsPem(), "application/x-pem-file");
  Log(req, res, "");
}

}  // namespace orvane::refsys
