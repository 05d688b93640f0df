// Minisign keys and signatures made in the test with libsodium, in the published text format, and
// given as the Base64 texts that the settings and the release service carry. Each part can be
// spoiled on purpose to show that the verifier catches it.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace velto::updater::testing {

struct SignOptions {
  bool prehashed = true;               // "ED"; false makes a legacy "Ed" signature
  std::string trusted_comment = "timestamp:1700000000\tfile:velto-installer.run";
  std::string tamper_trusted_comment;  // when set, replaces the comment after signing
  bool wrong_key_id = false;
};

class Signer {
 public:
  Signer();
  // Base64 of "untrusted comment: ...\n<key line>\n".
  std::string public_key_b64() const;
  // Base64 of the four-line signature text.
  std::string sign_b64(std::string_view payload, const SignOptions& options = {}) const;

 private:
  std::array<std::uint8_t, 8> key_id_{};
  std::array<std::uint8_t, 32> public_key_{};
  std::array<std::uint8_t, 64> secret_key_{};
};

std::string base64(std::string_view bytes);

// Options whose trusted comment names `file`, as minisign writes it when it signs that file.
SignOptions for_file(std::string_view file);

// The last path piece of `path` ("/pkg/velto.run" gives "velto.run").
std::string file_of(std::string_view path);

}  // namespace velto::updater::testing
