// The client's trust in a server comes from the certificate authorities it is given: a server with a
// self-signed certificate is accepted when the CA file holds that certificate, and refused otherwise.
#include <gtest/gtest.h>

#include <fstream>

#include "http/http_client.h"
#include "support/local_http_server.h"
#include "support/temp_dir.h"

namespace {

using velto::http::HttpError;
using velto::http::HttpLimits;
using velto::http::HttpRequest;

// Each test gets a new fixture, so the key pair, the server and the directory are never shared and
// `requests()` starts empty.
class HttpsTest : public ::testing::Test {
 protected:
  // Members are built in the order of their declaration, so `identity_` must stay above `server_`,
  // which is constructed from it.
  HttpsTest() : identity_(velto::testing::make_self_signed_identity()), server_(identity_) {
    server_.route("/latest.json", velto::testing::http_reply(200, "OK", R"({"version":"9.9.9"})"));
  }

  // The stream is a temporary that closes at the end of its statement, so the PEM text is on disk
  // before the path goes to the client.
  std::filesystem::path write_ca_file(const std::string& name, const std::string& pem) const {
    const auto path = dir_ / name;
    std::ofstream(path) << pem;
    return path;
  }

  HttpLimits limits(std::optional<std::filesystem::path> ca_file) const {
    HttpLimits result;
    result.ca_file = std::move(ca_file);
    return result;
  }

  // The 20 s bound the whole exchange, so a handshake that hangs fails the test instead of
  // blocking it.
  HttpRequest request() const { return {server_.url("/latest.json"), {}, std::nullopt, std::chrono::seconds{20}}; }

  velto::testing::TempDir dir_;
  velto::testing::TlsIdentity identity_;
  velto::testing::LocalHttpServer server_;
};

TEST_F(HttpsTest, ServerIsTrustedThroughTheCaFileHoldingItsCertificate) {
  ASSERT_TRUE(server_.url("/").starts_with("https://127.0.0.1:"));
  const auto answer = velto::http::http_fetch(request(), limits(write_ca_file("ca.pem", identity_.certificate_pem)));
  ASSERT_TRUE(answer.has_value()) << answer.error().text;
  EXPECT_EQ(answer->status, 200);
  EXPECT_EQ(std::string(answer->body.begin(), answer->body.end()), R"({"version":"9.9.9"})");
  // Asserted, not expected, because the next line indexes the first request.
  ASSERT_EQ(server_.requests().size(), 1u);
  EXPECT_EQ(server_.requests()[0].target, "/latest.json");
}

TEST_F(HttpsTest, ServerIsRefusedWithoutItsCertificateAndTheCauseIsKept) {
  struct Case {
    const char* name;
    std::optional<std::filesystem::path> ca_file;
  };
  // The second case makes a fresh identity, so its CA file is well formed but holds a certificate
  // other than the server's.
  const Case cases[] = {
      {"the system's authorities", std::nullopt},
      {"another authority", write_ca_file("other.pem", velto::testing::make_self_signed_identity().certificate_pem)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto answer = velto::http::http_fetch(request(), limits(c.ca_file));
    ASSERT_FALSE(answer.has_value()) << "status " << answer->status;
    // The failure comes before any answer, hence `send`, not `read`.
    EXPECT_EQ(answer.error().kind, HttpError::Kind::send);
    // curl's class of failure, then the verifier's reason.
    EXPECT_NE(answer.error().text.find("SSL peer certificate"), std::string::npos) << answer.error().text;
    EXPECT_NE(answer.error().text.find("certificate problem"), std::string::npos) << answer.error().text;
  }
  // The handshake failed before any request was sent.
  EXPECT_EQ(server_.request_count("/"), 0u);
}

}  // namespace
