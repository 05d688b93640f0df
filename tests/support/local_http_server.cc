/*
 * Answers HTTP requests on a loopback port with prepared replies, over TLS if given an identity,
 * and records what the clients sent. One thread accepts connections and gives each its own thread,
 * which reads a single request, picks a reply by path prefix and then sends, stalls or breaks off
 * as that reply demands. Routes and recorded requests are shared with the test's thread under
 * mutex_. For shutdown a byte is written to the wake_ pipe and never read, so each poll watching
 * the pipe returns from then on.
 */
#include "support/local_http_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cctype>
#include <stdexcept>

namespace velto::testing {

namespace {

// Turns an OpenSSL free function into a deleter type, so the owning pointers below need no deleter
// passed to them and release their object on an exception too.
template <typename T, void (*Free)(T*)>
struct OpenSslFree {
  void operator()(T* p) const { Free(p); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, OpenSslFree<EVP_PKEY, EVP_PKEY_free>>;
using CertPtr = std::unique_ptr<X509, OpenSslFree<X509, X509_free>>;
using BioPtr = std::unique_ptr<BIO, OpenSslFree<BIO, BIO_free_all>>;
using ExtensionPtr = std::unique_ptr<X509_EXTENSION, OpenSslFree<X509_EXTENSION, X509_EXTENSION_free>>;

// Reports the oldest error in this thread's OpenSSL queue, which is usually the cause of those
// after it.
[[noreturn]] void fail(const std::string& what) {
  char detail[256] = {};
  ERR_error_string_n(ERR_get_error(), detail, sizeof detail);
  throw std::runtime_error("local HTTPS server: " + what + ": " + detail);
}

std::string bio_text(BIO* bio) {
  char* data = nullptr;
  const long length = BIO_get_mem_data(bio, &data);
  // The bytes belong to the BIO and have no terminating zero, so they are copied by length while
  // the BIO is alive.
  return std::string(data, static_cast<std::size_t>(length));
}

void add_extension(X509* certificate, int nid, const char* value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  // Subject and issuer are the same certificate, as it signs itself. The key identifier is hashed
  // from the public key, so the key must be set before extensions are added.
  X509V3_set_ctx(&context, certificate, certificate, nullptr, nullptr, 0);
  ExtensionPtr extension(X509V3_EXT_conf_nid(nullptr, &context, nid, value));
  if (!extension || X509_add_ext(certificate, extension.get(), -1) != 1) fail("certificate extension");
}

}  // namespace

TlsIdentity make_self_signed_identity() {
  KeyPtr key(EVP_EC_gen("P-256"));
  if (!key) fail("key generation");
  CertPtr certificate(X509_new());
  if (!certificate) fail("certificate");
  X509_set_version(certificate.get(), X509_VERSION_3);
  ASN1_INTEGER_set(X509_get_serialNumber(certificate.get()), 1);
  // Valid from an hour ago until a day ahead, so a client whose clock runs slightly behind does
  // not find it not yet valid.
  X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(certificate.get()), 24 * 3600);
  X509_set_pubkey(certificate.get(), key.get());
  X509_NAME* name = X509_get_subject_name(certificate.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0);
  X509_set_issuer_name(certificate.get(), name);
  // The certificate is its own authority, so the client's CA file holds exactly it.
  add_extension(certificate.get(), NID_basic_constraints, "critical,CA:TRUE");
  add_extension(certificate.get(), NID_subject_key_identifier, "hash");
  // url() addresses the server by number, and clients check a numeric host against the IP entry,
  // not against the common name.
  add_extension(certificate.get(), NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
  // The signature covers everything set above, so a field changed after this point would make the
  // certificate invalid.
  if (X509_sign(certificate.get(), key.get(), EVP_sha256()) == 0) fail("signing");
  BioPtr certificate_bio(BIO_new(BIO_s_mem()));
  BioPtr key_bio(BIO_new(BIO_s_mem()));
  if (PEM_write_bio_X509(certificate_bio.get(), certificate.get()) != 1 ||
      PEM_write_bio_PrivateKey(key_bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1) {
    fail("PEM output");
  }
  return {bio_text(certificate_bio.get()), bio_text(key_bio.get())};
}

struct LocalHttpServer::Tls {
  std::unique_ptr<SSL_CTX, OpenSslFree<SSL_CTX, SSL_CTX_free>> context;
};

// One accepted connection, plain or TLS; reads and writes go through it.
struct LocalHttpServer::Stream {
  int fd = -1;
  SSL* ssl = nullptr;

  // Bytes that OpenSSL has already taken off the socket are invisible to poll; without this
  // question answer() could wait for data it already has.
  bool buffered() const { return ssl && SSL_pending(ssl) > 0; }
  ssize_t receive(char* buffer, std::size_t size) {
    if (!ssl) return ::recv(fd, buffer, size, 0);
    return SSL_read(ssl, buffer, static_cast<int>(size));
  }
  // A write may take only part of the data, so the loop goes on from what was sent. MSG_NOSIGNAL
  // turns a vanished client into an error on plain sockets; the TLS thread blocks the signal
  // instead.
  bool send_all(const std::string& data) {
    std::size_t sent = 0;
    while (sent < data.size()) {
      const ssize_t n = ssl ? SSL_write(ssl, data.data() + sent, static_cast<int>(data.size() - sent))
                            : ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return false;
      sent += static_cast<std::size_t>(n);
    }
    return true;
  }
};

HttpReply http_reply(int status, std::string reason, std::string body, std::vector<std::string> headers) {
  HttpReply reply;
  reply.status = status;
  reply.reason = std::move(reason);
  reply.headers = std::move(headers);
  reply.chunks = {std::move(body)};
  return reply;
}

LocalHttpServer::LocalHttpServer(std::optional<TlsIdentity> tls) {
  if (tls) {
    tls_ = std::make_unique<Tls>();
    tls_->context.reset(SSL_CTX_new(TLS_server_method()));
    BioPtr certificate_bio(BIO_new_mem_buf(tls->certificate_pem.data(), static_cast<int>(tls->certificate_pem.size())));
    BioPtr key_bio(BIO_new_mem_buf(tls->key_pem.data(), static_cast<int>(tls->key_pem.size())));
    CertPtr certificate(PEM_read_bio_X509(certificate_bio.get(), nullptr, nullptr, nullptr));
    KeyPtr key(PEM_read_bio_PrivateKey(key_bio.get(), nullptr, nullptr, nullptr));
    // The context takes its own references to the certificate and key, so the local owners may
    // release theirs at the end of the block.
    if (!tls_->context || !certificate || !key || SSL_CTX_use_certificate(tls_->context.get(), certificate.get()) != 1 ||
        SSL_CTX_use_PrivateKey(tls_->context.get(), key.get()) != 1) {
      fail("TLS identity");
    }
  }
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose a free port, so servers in parallel tests do not collide; the
  // choice is read back below for url().
  address.sin_port = 0;
  if (listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listen_fd_, 16) != 0 || ::pipe2(wake_, O_CLOEXEC) != 0) {
    throw std::runtime_error("local HTTP server could not listen");
  }
  socklen_t length = sizeof address;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
  // Last, because the thread uses the socket, the pipe and the TLS context at once.
  acceptor_ = std::thread([this] { serve(); });
}

LocalHttpServer::~LocalHttpServer() {
  (void)!::write(wake_[1], "x", 1);
  // The acceptor is joined first: it appends to connections_, which may be walked only once
  // nothing can be added.
  acceptor_.join();
  for (auto& connection : connections_) connection.join();
  ::close(listen_fd_);
  ::close(wake_[0]);
  ::close(wake_[1]);
}

std::string LocalHttpServer::url(const std::string& path) const {
  return (tls_ ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(port_) + path;
}

void LocalHttpServer::route(const std::string& path, HttpReply reply) {
  std::lock_guard lock(mutex_);
  routes_[path] = std::move(reply);
}

std::vector<HttpRequestSeen> LocalHttpServer::requests() const {
  std::lock_guard lock(mutex_);
  return seen_;
}

std::size_t LocalHttpServer::request_count(const std::string& path_prefix) const {
  std::lock_guard lock(mutex_);
  std::size_t count = 0;
  for (const auto& request : seen_) count += request.target.starts_with(path_prefix) ? 1 : 0;
  return count;
}

// Returns a copy, so the reply can be sent slowly without holding the lock while a test changes
// the routes.
HttpReply LocalHttpServer::reply_for(const std::string& target) const {
  std::lock_guard lock(mutex_);
  const HttpReply* best = nullptr;
  std::size_t best_length = 0;
  for (const auto& [path, reply] : routes_) {
    // The longest matching prefix wins whatever the order of the routes: with "/a" and "/a/b", the
    // target "/a/b?x=1" gets the reply of "/a/b".
    if (target.starts_with(path) && (!best || path.size() > best_length)) {
      best = &reply;
      best_length = path.size();
    }
  }
  return best ? *best : http_reply(404, "Not Found", "no route");
}

void LocalHttpServer::serve() {
  while (true) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) continue;
    // Checked before accepting, so a client still in the queue at shutdown is not served.
    if (fds[1].revents) return;
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    connections_.emplace_back([this, fd] {
      Stream stream{fd, nullptr};
      if (!tls_) {
        answer(stream);
        ::close(fd);
        return;
      }
      // OpenSSL writes with write(2): a client that hangs up must not end the test run by SIGPIPE.
      sigset_t pipe_signal;
      sigemptyset(&pipe_signal);
      sigaddset(&pipe_signal, SIGPIPE);
      pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
      // The handshake blocks outside the wake-up poll; a silent client must not hold the server forever.
      const timeval limit{10, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
      ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
      stream.ssl = SSL_new(tls_->context.get());
      if (stream.ssl && SSL_set_fd(stream.ssl, fd) == 1 && SSL_accept(stream.ssl) == 1) {
        answer(stream);
        // Tells the client that the data ended on purpose, which matters for a body whose end is
        // marked only by the close.
        SSL_shutdown(stream.ssl);
      }
      // SSL_free accepts null, so a failed SSL_new needs no branch. It leaves the descriptor set
      // by SSL_set_fd open, hence the separate close.
      SSL_free(stream.ssl);
      ::close(fd);
    });
  }
}

// Handles one request and returns; the caller closes the connection, as the reply's header
// announces.
void LocalHttpServer::answer(Stream& stream) {
  const int fd = stream.fd;
  std::string data;
  char buffer[4096];
  std::size_t head_end = std::string::npos;
  std::size_t body_length = 0;
  while (true) {
    // The 4 is the blank line's "\r\n\r\n". A head of 60 bytes with a content length of 10 is
    // complete at 74 bytes; without that header the length stays 0.
    if (head_end != std::string::npos && data.size() >= head_end + 4 + body_length) break;
    if (!stream.buffered()) {
      pollfd fds[2] = {{fd, POLLIN, 0}, {wake_[0], POLLIN, 0}};
      ::poll(fds, 2, -1);
      if (fds[1].revents) return;
    }
    const ssize_t n = stream.receive(buffer, sizeof buffer);
    if (n <= 0) return;
    data.append(buffer, static_cast<std::size_t>(n));
    // Searches all the data so far, since the blank line may be split between two reads.
    if (head_end == std::string::npos && (head_end = data.find("\r\n\r\n")) != std::string::npos) {
      std::string lower = data.substr(0, head_end);
      for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (const auto at = lower.find("content-length:"); at != std::string::npos) {
        // Skips the 15 characters of the header's name and colon; stoul passes over the space and
        // stops at the line end.
        body_length = std::stoul(lower.substr(at + 15));
      }
    }
  }
  HttpRequestSeen seen;
  const std::string head = data.substr(0, head_end);
  std::size_t line_end = head.find("\r\n");
  const std::string request_line = head.substr(0, line_end);
  const auto first_space = request_line.find(' ');
  const auto second_space = request_line.find(' ', first_space + 1);
  seen.method = request_line.substr(0, first_space);
  // For "GET /a?b=1 HTTP/1.1" the spaces are at 3 and 10, so the target is the 6 characters from
  // position 4.
  seen.target = request_line.substr(first_space + 1, second_space - first_space - 1);
  // A request without headers has no line end left in its head, so the loop below is skipped.
  std::size_t at = line_end == std::string::npos ? head.size() : line_end + 2;
  while (at < head.size()) {
    auto end = head.find("\r\n", at);
    if (end == std::string::npos) end = head.size();
    const std::string line = head.substr(at, end - at);
    const auto colon = line.find(':');
    if (colon != std::string::npos) {
      std::string name = line.substr(0, colon);
      for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      std::string value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.erase(0, 1);
      // Names are stored in lower case, so tests must look them up that way; a repeated header
      // keeps its last value.
      seen.headers[name] = value;
    }
    at = end + 2;
  }
  seen.body = data.substr(head_end + 4, body_length);
  const HttpReply reply = reply_for(seen.target);
  {
    // Recorded before anything is sent, so a test that has its reply already finds the request.
    // The reply was fetched outside this block because reply_for takes the same lock.
    std::lock_guard lock(mutex_);
    seen_.push_back(std::move(seen));
  }
  if (reply.behaviour == HttpReply::Behaviour::silent) {
    pollfd wake{wake_[0], POLLIN, 0};
    ::poll(&wake, 1, -1);
    return;
  }
  std::size_t total = 0;
  for (const auto& chunk : reply.chunks) total += chunk.size();
  std::string response = "HTTP/1.1 " + std::to_string(reply.status) + " " + reply.reason + "\r\nConnection: close\r\n";
  for (const auto& header : reply.headers) response += header + "\r\n";
  // A body cut short announces the whole length, so the client knows it lost bytes.
  if (reply.behaviour == HttpReply::Behaviour::drip) {
    // With a drip length of 0 no length is announced, and the body lasts until the connection
    // closes.
    if (reply.drip_length != 0) response += "Content-Length: " + std::to_string(reply.drip_length) + "\r\n";
  } else if (!reply.no_length) {
    // Twice the size plus one exceeds what is sent even for an empty body: 100 bytes are announced
    // as 201, none as 1.
    const auto announced = reply.behaviour == HttpReply::Behaviour::close_mid_body ? total * 2 + 1 : total;
    response += "Content-Length: " + std::to_string(announced) + "\r\n";
  }
  response += "\r\n";
  if (!stream.send_all(response)) return;
  if (reply.behaviour == HttpReply::Behaviour::stall_after_head) {
    pollfd wake{wake_[0], POLLIN, 0};
    ::poll(&wake, 1, -1);
    return;
  }
  if (reply.behaviour == HttpReply::Behaviour::drip) {
    // Repeats the chunks in a circle without an end of its own; a failed send or the shutdown
    // stops it.
    for (std::size_t next = 0; !reply.chunks.empty(); next = (next + 1) % reply.chunks.size()) {
      if (!stream.send_all(reply.chunks[next])) return;
      pollfd wake{wake_[0], POLLIN, 0};
      // The poll doubles as the pause: 0 means that the time passed quietly, anything else ends
      // the reply.
      if (::poll(&wake, 1, static_cast<int>(reply.drip_pause.count())) != 0) return;
    }
    return;
  }
  // A body to be cut short is sent here like a normal one; the close that follows is what breaks
  // the announced length.
  for (const auto& chunk : reply.chunks) {
    if (!stream.send_all(chunk)) return;
  }
}

}  // namespace velto::testing
