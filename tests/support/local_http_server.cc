#include "support/local_http_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <stdexcept>

namespace velto::testing {

namespace {

bool send_all(int fd, const std::string& data) {
  std::size_t sent = 0;
  while (sent < data.size()) {
    const ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

HttpReply http_reply(int status, std::string reason, std::string body, std::vector<std::string> headers) {
  HttpReply reply;
  reply.status = status;
  reply.reason = std::move(reason);
  reply.headers = std::move(headers);
  reply.chunks = {std::move(body)};
  return reply;
}

LocalHttpServer::LocalHttpServer() {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  if (listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listen_fd_, 16) != 0 || ::pipe2(wake_, O_CLOEXEC) != 0) {
    throw std::runtime_error("local HTTP server could not listen");
  }
  socklen_t length = sizeof address;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
  acceptor_ = std::thread([this] { serve(); });
}

LocalHttpServer::~LocalHttpServer() {
  (void)!::write(wake_[1], "x", 1);
  acceptor_.join();
  for (auto& connection : connections_) connection.join();
  ::close(listen_fd_);
  ::close(wake_[0]);
  ::close(wake_[1]);
}

std::string LocalHttpServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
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

HttpReply LocalHttpServer::reply_for(const std::string& target) const {
  std::lock_guard lock(mutex_);
  const HttpReply* best = nullptr;
  std::size_t best_length = 0;
  for (const auto& [path, reply] : routes_) {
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
    if (fds[1].revents) return;
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    connections_.emplace_back([this, fd] {
      answer(fd);
      ::close(fd);
    });
  }
}

void LocalHttpServer::answer(int fd) {
  std::string data;
  char buffer[4096];
  std::size_t head_end = std::string::npos;
  std::size_t body_length = 0;
  while (true) {
    if (head_end != std::string::npos && data.size() >= head_end + 4 + body_length) break;
    pollfd fds[2] = {{fd, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    ::poll(fds, 2, -1);
    if (fds[1].revents) return;
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return;
    data.append(buffer, static_cast<std::size_t>(n));
    if (head_end == std::string::npos && (head_end = data.find("\r\n\r\n")) != std::string::npos) {
      std::string lower = data.substr(0, head_end);
      for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (const auto at = lower.find("content-length:"); at != std::string::npos) {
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
  seen.target = request_line.substr(first_space + 1, second_space - first_space - 1);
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
      seen.headers[name] = value;
    }
    at = end + 2;
  }
  seen.body = data.substr(head_end + 4, body_length);
  const HttpReply reply = reply_for(seen.target);
  {
    std::lock_guard lock(mutex_);
    seen_.push_back(std::move(seen));
  }
  std::size_t total = 0;
  for (const auto& chunk : reply.chunks) total += chunk.size();
  std::string response = "HTTP/1.1 " + std::to_string(reply.status) + " " + reply.reason + "\r\nConnection: close\r\n";
  for (const auto& header : reply.headers) response += header + "\r\n";
  // A body cut short announces the whole length, so the client knows it lost bytes.
  if (!reply.no_length) {
    const auto announced = reply.behaviour == HttpReply::Behaviour::close_mid_body ? total * 2 + 1 : total;
    response += "Content-Length: " + std::to_string(announced) + "\r\n";
  }
  response += "\r\n";
  if (!send_all(fd, response)) return;
  if (reply.behaviour == HttpReply::Behaviour::stall_after_head) {
    pollfd wake{wake_[0], POLLIN, 0};
    ::poll(&wake, 1, -1);
    return;
  }
  for (const auto& chunk : reply.chunks) {
    if (!send_all(fd, chunk)) return;
  }
}

}  // namespace velto::testing
