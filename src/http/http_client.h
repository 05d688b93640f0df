// One HTTP request over libcurl, made on a thread that may block. Only https is fetched, and http only to
// a loopback address; a redirect is followed only to https. Every request has a connect time-out,
// a low-speed limit, an idle limit and a cap on the body size (HttpLimits), so a stalled or endless
// answer ends.
#pragma once

#include <chrono>
#include <filesystem>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>


namespace velto::http {

// Limits every request carries, so that no stalled or hostile server can hold a command (and its
// busy flag) or memory without bound.
struct HttpLimits {
  std::chrono::seconds connect_timeout{10};
  std::uint32_t low_speed_bytes_per_second = 1024;
  std::chrono::seconds low_speed_time{30};
  // The longest time without a byte either way: of the request's body sent, or of the answer's head
  // or body received.
  std::chrono::milliseconds idle_timeout{30000};
  std::uint64_t max_body_bytes = 512ull * 1024 * 1024;
  // A CA bundle to trust instead of the system's (tests with their own certificate authority).
  std::optional<std::filesystem::path> ca_file;
};


// A deadline that grows with the answer: `base`, plus the time the bytes received so far need at
// `min_bytes_per_second`. A large body is given its time as long as it keeps coming at that speed on
// average; a server that sends more slowly ends, whatever length it announces (an announced length
// buys no time, and the bytes that do are bounded by the body cap).
struct GrowingDeadline {
  std::chrono::milliseconds base{0};
  std::uint64_t min_bytes_per_second = 1;
};

struct HttpRequest {
  std::string url;
  std::vector<std::string> headers;      // "Name: value"
  std::optional<std::string> post_body;  // a POST with this body; a GET without
  std::optional<std::chrono::milliseconds> total_timeout;
  std::optional<GrowingDeadline> growing_deadline;
  // The clock the idle limit and the growing deadline are read on; the steady clock when empty
  // (tests move time themselves).
  std::function<std::chrono::steady_clock::time_point()> clock;
};

struct HttpResponse {
  long status = 0;
  std::optional<std::string> content_type;
  std::optional<std::uint64_t> content_length;
  std::vector<std::uint8_t> body;  // empty when the caller took the chunks itself
};

struct HttpError {
  // send: before the answer's head arrived; read: after it. refused: the address may not be fetched
  // at all (no request left this computer). too_large: the body is over the cap (announced or read).
  enum class Kind { send, read, refused, too_large } kind = Kind::send;
  std::string text;
};

// Called with each chunk of a 2xx answer's body, the head already known; false aborts the transfer.
using ChunkSink = std::function<bool(const HttpResponse& head, std::span<const std::uint8_t> chunk)>;

// Whether the address may be fetched at all: https, or http to 127.0.0.0/8, ::1 or localhost.
std::expected<void, std::string> check_fetchable_url(const std::string& url);

// Sends the request and reads the answer. With a sink, the body of a 2xx answer goes to the sink
// and is not kept; the body of any other answer is kept (within the cap).
std::expected<HttpResponse, HttpError> http_fetch(const HttpRequest& request, const HttpLimits& limits,
                                                   const ChunkSink& sink = {});

// The time a growing deadline allows once `received` bytes of body have come.
std::chrono::milliseconds allowed_time(const GrowingDeadline& deadline, std::uint64_t received);

// "404 Not Found", or "599 <unknown status code>" for a code without a standard reason phrase.
std::string status_text(long status);

// A Content-Length value: visible ASCII, an optional "+", digits only, no overflow.
std::optional<std::uint64_t> parse_content_length(std::string_view value);

}  // namespace velto::http
