/*
 * Fetches one URL with libcurl on the calling thread, under limits on size, idle time and total
 * time. http_fetch checks the URL, hands libcurl three callbacks that share one Transfer on its
 * stack, and blocks in curl_easy_perform. Header lines fill in type and length, body chunks go to
 * the sink or into the response, and the progress callback stops a transfer that stalls or runs
 * late. A callback can only make libcurl give up, so one that hits a limit first leaves a flag in
 * the Transfer, from which http_fetch words the error.
 */
#include "http/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

namespace velto::http {

namespace {

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string lower_ascii(std::string_view text) {
  std::string result(text);
  for (auto& c : result) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return result;
}

bool loopback_host(std::string_view host) {
  if (host == "localhost" || host == "[::1]" || host == "::1") return true;
  return host.starts_with("127.") && host.find_first_not_of("0123456789.") == std::string_view::npos;
}

// Lives on http_fetch's stack, with sink and limits borrowed from its arguments, so no callback
// may run after it returns.
struct Transfer {
  const ChunkSink* sink = nullptr;
  const HttpLimits* limits = nullptr;
  HttpResponse response;
  // Set by the first body chunk, not by the end of the head: an answer without a body leaves it
  // false.
  bool head_done = false;
  bool aborted_by_sink = false;
  bool over_cap = false;
  bool past_deadline = false;
  bool idle_too_long = false;
  std::uint64_t received = 0;    // bytes of body
  std::uint64_t head_bytes = 0;  // bytes of head lines
  CURL* curl = nullptr;
  std::optional<GrowingDeadline> deadline;
  std::function<std::chrono::steady_clock::time_point()> clock;
  std::chrono::steady_clock::time_point started;
  // When the last byte went either way (or the transfer started), and how many had gone by then.
  std::chrono::steady_clock::time_point last_byte;
  std::uint64_t bytes_seen = 0;
};

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t uploaded) {
  auto& transfer = *static_cast<Transfer*>(user);
  const auto now = transfer.clock();
  // Head lines count too (a server that sends its head and then nothing is idle from its last line),
  // and so do the bytes of a request body that the server takes.
  const auto bytes = transfer.head_bytes + transfer.received + static_cast<std::uint64_t>(std::max<curl_off_t>(uploaded, 0));
  if (bytes != transfer.bytes_seen) {
    transfer.bytes_seen = bytes;
    transfer.last_byte = now;
  }
  if (now - transfer.last_byte > transfer.limits->idle_timeout) {
    transfer.idle_too_long = true;
    // A non-zero return makes libcurl abort the transfer with a generic callback error; the flag
    // keeps the real cause.
    return 1;
  }
  // Only the bytes that came buy time: an announced length is the server's word, not its work.
  if (transfer.deadline && now - transfer.started > allowed_time(*transfer.deadline, transfer.received)) {
    transfer.past_deadline = true;
    return 1;
  }
  return 0;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const std::string_view line(data, size * count);
  transfer.head_bytes += line.size();
  if (line.starts_with("HTTP/")) {
    // A new answer (after a redirect or a 100 Continue): its head replaces the last one's.
    transfer.response.content_type.reset();
    transfer.response.content_length.reset();
    return size * count;
  }
  const auto colon = line.find(':');
  if (colon == std::string_view::npos) return size * count;
  // Header names are case-insensitive, so Content-Length and content-length must match alike. A
  // repeated header overwrites the earlier value.
  const auto name = lower_ascii(line.substr(0, colon));
  auto value = line.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' ' || value.back() == '\t')) {
    value.remove_suffix(1);
  }
  if (name == "content-type") transfer.response.content_type = std::string(value);
  if (name == "content-length") transfer.response.content_length = parse_content_length(value);
  return size * count;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  if (!transfer.head_done) {
    // The status is read here and not from the head so that it is the final answer's, and so that
    // the sink already finds it in the response on its first chunk.
    curl_easy_getinfo(transfer.curl, CURLINFO_RESPONSE_CODE, &transfer.response.status);
    transfer.head_done = true;
  }
  transfer.received += length;
  // Tested before the chunk is passed on, so neither the sink nor the body gets more than the cap:
  // with a cap of 10, chunks of 6 and 5 bytes deliver 6. Exactly 10 is allowed.
  if (transfer.received > transfer.limits->max_body_bytes) {
    transfer.over_cap = true;
    return 0;
  }
  const bool success = transfer.response.status >= 200 && transfer.response.status <= 299;
  // An error answer's body is gathered in the response even when there is a sink, so the sink gets
  // 2xx bodies alone and the caller can read what the server said.
  if (transfer.sink && *transfer.sink && success) {
    const std::span<const std::uint8_t> chunk(reinterpret_cast<const std::uint8_t*>(data), length);
    if (!(*transfer.sink)(transfer.response, chunk)) {
      transfer.aborted_by_sink = true;
      return 0;
    }
    return length;
  }
  transfer.response.body.insert(transfer.response.body.end(), data, data + length);
  return length;
}

using CurlHandle = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;
using HeaderList = std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)>;

}  // namespace

std::chrono::milliseconds allowed_time(const GrowingDeadline& deadline, std::uint64_t received) {
  // Bounded on both sides, so that no length or speed overflows the sum: a century is beyond any
  // transfer, and a speed above a terabyte a second asks nothing of a body.
  constexpr std::uint64_t kLongestSeconds = 100ull * 365 * 24 * 3600;
  // At least 1, or a minimum speed of 0 would divide by zero.
  const std::uint64_t speed = std::clamp<std::uint64_t>(deadline.min_bytes_per_second, 1, 1'000'000'000'000ull);
  const std::uint64_t seconds = std::min(received / speed, kLongestSeconds);
  // The fraction of a second: 2,500 bytes at 1,000 a second give 2 s above and 500 * 1000 / 1000 =
  // 500 ms here. The remainder is below 10^12, so its product with 1000 fits 64 bits.
  const std::uint64_t rest_ms = received % speed * 1000 / speed;
  return deadline.base + std::chrono::seconds(seconds) + std::chrono::milliseconds(rest_ms);
}

std::optional<std::uint64_t> parse_content_length(std::string_view value) {
  if (std::any_of(value.begin(), value.end(), [](char c) { return c < 0x21 || c > 0x7e; })) return std::nullopt;
  // One plus sign is tolerated: +12 reads as 12, while ++12 and a lone + fail the test below.
  if (value.starts_with('+')) value.remove_prefix(1);
  if (value.empty() || value.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  std::uint64_t length = 0;
  const auto [end, failure] = std::from_chars(value.data(), value.data() + value.size(), length);
  // The text is all digits by now, so what can still fail is the range: 18446744073709551616, one
  // above the 64-bit maximum, gives nothing and does not wrap.
  if (failure != std::errc{} || end != value.data() + value.size()) return std::nullopt;
  return length;
}

std::expected<void, std::string> check_fetchable_url(const std::string& url) {
  global_init();
  CURLU* parsed = curl_url();
  std::string scheme;
  std::string host;
  // The flag lets schemes that libcurl does not know parse too, so they end as a refused scheme
  // and not as an invalid URL. Text that does not parse leaves scheme empty.
  if (curl_url_set(parsed, CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK) {
    char* part = nullptr;
    if (curl_url_get(parsed, CURLUPART_SCHEME, &part, 0) == CURLUE_OK && part) scheme = part;
    curl_free(part);
    part = nullptr;
    if (curl_url_get(parsed, CURLUPART_HOST, &part, 0) == CURLUE_OK && part) host = part;
    curl_free(part);
  }
  curl_url_cleanup(parsed);
  if (scheme.empty()) return std::unexpected("invalid URL: " + url);
  if (scheme == "https") return {};
  if (scheme == "http" && loopback_host(lower_ascii(host))) return {};
  return std::unexpected("refused URL scheme " + scheme + " (only https, or http to this computer)");
}

std::expected<HttpResponse, HttpError> http_fetch(const HttpRequest& request, const HttpLimits& limits,
                                                   const ChunkSink& sink) {
  if (auto fetchable = check_fetchable_url(request.url); !fetchable) {
    return std::unexpected(HttpError{HttpError::Kind::refused, fetchable.error()});
  }
  global_init();
  CurlHandle curl(curl_easy_init(), &curl_easy_cleanup);
  if (!curl) return std::unexpected(HttpError{HttpError::Kind::send, "could not create an HTTP client"});
  HeaderList headers(nullptr, &curl_slist_free_all);
  for (const auto& header : request.headers) {
    // Appending to a non-empty list returns the same head, so the owner has to release it before
    // taking it back; a plain reset would free the list in use. On failure the old list is
    // untouched and still owned.
    curl_slist* longer = curl_slist_append(headers.get(), header.c_str());
    if (!longer) return std::unexpected(HttpError{HttpError::Kind::send, "out of memory"});
    (void)headers.release();
    headers.reset(longer);
  }
  Transfer transfer;
  transfer.sink = &sink;
  transfer.limits = &limits;
  transfer.curl = curl.get();
  char error_buffer[CURL_ERROR_SIZE] = {};
  CURL* handle = curl.get();
  curl_easy_setopt(handle, CURLOPT_URL, request.url.c_str());
  // Keeps libcurl from using signals for its time-outs, which does not suit a program with several
  // threads.
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(handle, CURLOPT_MAXREDIRS, 5L);
  // Narrower than the first request: a redirect from http on this computer can lead to https only.
  curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, static_cast<long>(limits.connect_timeout.count()));
  curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(limits.low_speed_bytes_per_second));
  curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, static_cast<long>(limits.low_speed_time.count()));
  curl_easy_setopt(handle, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits.max_body_bytes));
  if (request.total_timeout) {
    // 0 would mean no time-out at all to libcurl.
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<std::int64_t>(request.total_timeout->count(), 1)));
  }
  transfer.deadline = request.growing_deadline;
  transfer.clock = request.clock ? request.clock : [] { return std::chrono::steady_clock::now(); };
  transfer.started = transfer.clock();
  // Idle time counts from the start, so a connection that never yields a byte is cut off too.
  transfer.last_byte = transfer.started;
  // libcurl calls this about once a second while nothing comes, and with every chunk.
  curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, &on_progress);
  curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &transfer);
  if (limits.ca_file) curl_easy_setopt(handle, CURLOPT_CAINFO, limits.ca_file->c_str());
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(handle, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &transfer);
  if (request.post_body) {
    curl_easy_setopt(handle, CURLOPT_POST, 1L);
    // libcurl keeps this pointer without copying, so the body must stay in place until the
    // transfer ends. The explicit size lets it contain zero bytes.
    curl_easy_setopt(handle, CURLOPT_POSTFIELDS, request.post_body->data());
    curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.post_body->size()));
  }
  const CURLcode result = curl_easy_perform(handle);
  // No chunk came, as with an empty body or an early failure, so on_body never read the status; it
  // stays 0 when no answer arrived.
  if (!transfer.head_done) curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &transfer.response.status);
  if (result != CURLE_OK) {
    // An announced length over the cap is refused by libcurl before any byte of the body.
    const bool too_large = transfer.over_cap || result == CURLE_FILESIZE_EXCEEDED;
    std::string text = curl_easy_strerror(result);
    // The causes found here come before libcurl's text, which for these limits would speak only of
    // an aborted callback or a failed write.
    if (too_large) {
      text = "answer larger than " + std::to_string(limits.max_body_bytes) + " bytes";
    } else if (transfer.idle_too_long) {
      text = "no byte came for " + std::to_string(limits.idle_timeout.count()) + " ms (" +
             std::to_string(transfer.received) + " bytes of body received)";
    } else if (transfer.past_deadline) {
      text = "answer not complete within its deadline (" + std::to_string(transfer.received) + " bytes received)";
    } else if (error_buffer[0] != '\0') {
      text += std::string(": ") + error_buffer;
    }
    if (too_large) return std::unexpected(HttpError{HttpError::Kind::too_large, std::move(text)});
    // A refused redirect is a request that could not be sent; a failure after the head of the final
    // answer is a body that could not be read.
    const long status = transfer.response.status;
    // Status 0 and a 302 whose target was refused give send; a 200 or 500 broken off in its body
    // gives read.
    const bool head_arrived = status != 0 && (status < 300 || status > 399);
    return std::unexpected(HttpError{head_arrived ? HttpError::Kind::read : HttpError::Kind::send, std::move(text)});
  }
  // Any complete answer is a success here, 404 and 500 included; the caller has to look at the
  // status.
  return std::move(transfer.response);
}

std::string status_text(long status) {
  static const std::map<long, const char*> phrases = {
      {100, "Continue"}, {101, "Switching Protocols"}, {102, "Processing"}, {103, "Early Hints"},
      {200, "OK"}, {201, "Created"}, {202, "Accepted"}, {203, "Non Authoritative Information"},
      {204, "No Content"}, {205, "Reset Content"}, {206, "Partial Content"}, {207, "Multi-Status"},
      {208, "Already Reported"}, {226, "IM Used"}, {300, "Multiple Choices"}, {301, "Moved Permanently"},
      {302, "Found"}, {303, "See Other"}, {304, "Not Modified"}, {305, "Use Proxy"},
      {307, "Temporary Redirect"}, {308, "Permanent Redirect"}, {400, "Bad Request"}, {401, "Unauthorized"},
      {402, "Payment Required"}, {403, "Forbidden"}, {404, "Not Found"}, {405, "Method Not Allowed"},
      {406, "Not Acceptable"}, {407, "Proxy Authentication Required"}, {408, "Request Timeout"},
      {409, "Conflict"}, {410, "Gone"}, {411, "Length Required"}, {412, "Precondition Failed"},
      {413, "Payload Too Large"}, {414, "URI Too Long"}, {415, "Unsupported Media Type"},
      {416, "Range Not Satisfiable"}, {417, "Expectation Failed"}, {418, "I'm a teapot"},
      {421, "Misdirected Request"}, {422, "Unprocessable Entity"}, {423, "Locked"}, {424, "Failed Dependency"},
      {426, "Upgrade Required"}, {428, "Precondition Required"}, {429, "Too Many Requests"},
      {431, "Request Header Fields Too Large"}, {451, "Unavailable For Legal Reasons"},
      {500, "Internal Server Error"}, {501, "Not Implemented"}, {502, "Bad Gateway"},
      {503, "Service Unavailable"}, {504, "Gateway Timeout"}, {505, "HTTP Version Not Supported"},
      {506, "Variant Also Negotiates"}, {507, "Insufficient Storage"}, {508, "Loop Detected"},
      {510, "Not Extended"}, {511, "Network Authentication Required"},
  };
  const auto found = phrases.find(status);
  // A number outside the table, such as 599, still comes out, followed by the placeholder phrase.
  return std::to_string(status) + " " + (found != phrases.end() ? found->second : "<unknown status code>");
}

}  // namespace velto::http
