// A small HTTP/1.1 server on 127.0.0.1 for tests of network clients: each path answers a scripted
// reply (status, headers, body sent in chosen chunks), or misbehaves on purpose (closes the
// connection mid-body, drips, sends its head and then nothing, or nothing at all until the server
// stops). Every connection is closed after one answer; the server records each request it read.
// Given a TLS identity, it speaks https instead, so clients can be tested against their own
// certificate authority.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace velto::testing {

struct HttpReply {
  // drip: after the head, the chunks go out one at a time, `drip_pause` apart, over and over, until
  // the client leaves or the server stops; the head announces `drip_length` bytes (none when 0).
  // silent: the request is read and nothing is sent back until the server stops.
  enum class Behaviour { normal, close_mid_body, stall_after_head, drip, silent };
  int status = 200;
  std::string reason = "OK";
  std::vector<std::string> headers;  // "Name: value"; Content-Length is added unless `no_length`
  std::vector<std::string> chunks;   // the body, written piece by piece
  bool no_length = false;
  Behaviour behaviour = Behaviour::normal;
  std::chrono::milliseconds drip_pause{10};
  std::uint64_t drip_length = 0;
};

struct HttpRequestSeen {
  std::string method;
  std::string target;
  std::map<std::string, std::string> headers;  // names lower-cased
  std::string body;
};

// A self-signed certificate for 127.0.0.1 and localhost with its private key, both PEM; the
// certificate is also the authority a client must trust to accept the server.
struct TlsIdentity {
  std::string certificate_pem;
  std::string key_pem;
};
TlsIdentity make_self_signed_identity();

class LocalHttpServer {
 public:
  explicit LocalHttpServer(std::optional<TlsIdentity> tls = std::nullopt);
  ~LocalHttpServer();
  LocalHttpServer(const LocalHttpServer&) = delete;
  LocalHttpServer& operator=(const LocalHttpServer&) = delete;

  // "http://127.0.0.1:<port>" + path ("https://" with a TLS identity).
  std::string url(const std::string& path) const;
  // The reply for requests whose target (path and query) begins with `path`; the longest wins.
  void route(const std::string& path, HttpReply reply);
  std::vector<HttpRequestSeen> requests() const;
  std::size_t request_count(const std::string& path_prefix) const;

 private:
  void serve();
  struct Tls;
  struct Stream;
  void answer(Stream& stream);
  HttpReply reply_for(const std::string& target) const;

  int listen_fd_ = -1;
  int wake_[2] = {-1, -1};
  std::uint16_t port_ = 0;
  std::unique_ptr<Tls> tls_;
  mutable std::mutex mutex_;
  std::map<std::string, HttpReply> routes_;
  std::vector<HttpRequestSeen> seen_;
  std::vector<std::thread> connections_;
  std::thread acceptor_;
};

// A reply with one body chunk.
HttpReply http_reply(int status, std::string reason, std::string body, std::vector<std::string> headers = {});

}  // namespace velto::testing
