/*
 * Runs the updater's hashing, Base64 decoding and minisign verification against fixed answers and
 * against signatures made on the spot. Each verification case carries one function that builds the
 * signature text and one that builds the key text; a single parameterised body hands both to
 * verify_signature along with a log in a fresh temporary folder. It then checks the outcome and
 * reads the log back, so the beginning of the expected failure line is pinned as well as the
 * error. Keys are newly generated for each case, so signatures are never compared with stored
 * text.
 */
#include "updater/minisign.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "signer.h"
#include "support/temp_dir.h"

namespace velto::updater {
namespace {

using testing::SignOptions;
using testing::Signer;

std::span<const std::uint8_t> bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Tests call this while the log object is still alive, so a line has to reach the file before the
// log is destroyed. A file that can't be opened reads as an empty string.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(Sha256HexTest, KnownDigests) {
  EXPECT_EQ(sha256_hex(bytes("")), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex(bytes("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Base64DecodeTest, StandardAlphabetWithPaddingRequired) {
  EXPECT_EQ(base64_decode("aGk=").value(), "hi");
  // '+', '/' and '8' stand for 62, 63 and 60: the bits 111110 111111 111100 regroup into 0xFB
  // 0xFF, and the last two zero bits are dropped.
  EXPECT_EQ(base64_decode("+/8=").value(), std::string("\xfb\xff"));
  EXPECT_FALSE(base64_decode("aGk").has_value());    // padding left off
  EXPECT_FALSE(base64_decode("-_8=").has_value());   // URL alphabet
  EXPECT_FALSE(base64_decode("aG!=").has_value());
}

struct VerifyCase {
  const char* name;
  std::function<std::string(const Signer& signer, const Signer& other, std::string_view payload)> signature;
  std::function<std::string(const Signer& signer)> key;
  bool accepted;
  const char* line;  // the failure line's beginning
};

SignOptions legacy() {
  SignOptions options;
  options.prehashed = false;
  return options;
}
SignOptions wrong_key_id() {
  SignOptions options;
  options.wrong_key_id = true;
  return options;
}
SignOptions comment(std::string text) {
  SignOptions options;
  options.trusted_comment = std::move(text);
  return options;
}
// The signer signs the default comment and writes this one in its place, so the payload's
// signature stays good and just the second one, which covers the comment, fails.
SignOptions tampered_comment() {
  SignOptions options;
  options.tamper_trusted_comment = "timestamp:1\tfile:evil";
  return options;
}

// googletest finds this by argument-dependent lookup, so it has to stay in the namespace of
// VerifyCase; without it a failing case would print as raw bytes.
void PrintTo(const VerifyCase& c, std::ostream* out) { *out << c.name; }

class VerifySignatureTest : public ::testing::TestWithParam<VerifyCase> {};

TEST_P(VerifySignatureTest, AcceptsOnlyAnIntactSignatureOfThisKey) {
  const auto& c = GetParam();
  velto::testing::TempDir dir;
  UpdaterLog log(dir / "updater.log");
  const Signer signer;
  // A second signer has its own random key id as well as its own key, so the case that uses it
  // expects nothing more precise than "verify error: ".
  const Signer other;
  const std::string payload = "installer bytes \x01\x02\x03";
  // The signer names this file in its trusted comment unless a case says otherwise.
  const auto result =
      verify_signature(log, bytes(payload), c.signature(signer, other, payload), c.key(signer), "velto-installer.run");
  EXPECT_EQ(result.has_value(), c.accepted);
  const auto text = read_file(dir / "updater.log");
  if (c.accepted) {
    EXPECT_EQ(text.find("verify failed"), std::string::npos) << text;
  } else {
    EXPECT_EQ(result.error(), error(kInvalidSignature));
    EXPECT_NE(text.find(std::string("[Updater] signature verify failed: ") + c.line), std::string::npos) << text;
  }
}

const auto kKey = [](const Signer& signer) { return signer.public_key_b64(); };

// Each refused case spoils one input and keeps the others genuine, so the expected line shows
// which check stopped it. The names become suffixes of the test names, which is why they must be
// unique and hold just letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, VerifySignatureTest,
    ::testing::Values(
        VerifyCase{"prehashed", [](auto& s, auto&, auto p) { return s.sign_b64(p); }, kKey, true, ""},
        VerifyCase{"legacy", [](auto& s, auto&, auto p) { return s.sign_b64(p, legacy()); },
                   kKey, true, ""},
        VerifyCase{"other_key", [](auto&, auto& o, auto p) { return o.sign_b64(p); }, kKey, false, "verify error: "},
        VerifyCase{"key_id_mismatch",
                   [](auto& s, auto&, auto p) { return s.sign_b64(p, wrong_key_id()); }, kKey,
                   false, "verify error: signature key id"},
        VerifyCase{"tampered_trusted_comment",
                   [](auto& s, auto&, auto p) {
                     return s.sign_b64(p, tampered_comment());
                   },
                   kKey, false, "verify error: global signature"},
        // A genuine signature of another package: its signed comment names its own file.
        VerifyCase{"comment_names_an_older_package",
                   [](auto& s, auto&, auto p) { return s.sign_b64(p, comment("timestamp:1600000000\tfile:velto-0.0.1-Linux.sh")); },
                   kKey, false,
                   "trusted comment names file \"velto-0.0.1-Linux.sh\", the manifest announced \"velto-installer.run\""},
        VerifyCase{"comment_names_a_longer_name",
                   [](auto& s, auto&, auto p) { return s.sign_b64(p, comment("file:velto-installer.run.old")); }, kKey,
                   false, "trusted comment names file \"velto-installer.run.old\""},
        VerifyCase{"comment_names_no_file",
                   [](auto& s, auto&, auto p) { return s.sign_b64(p, comment("timestamp:1700000000")); }, kKey, false,
                   "trusted comment names no file (the manifest announced \"velto-installer.run\")"},
        VerifyCase{"comment_with_the_name_among_other_fields",
                   [](auto& s, auto&, auto p) {
                     // The name ends at the tab and more text follows, yet it is accepted, while
                     // "velto-installer.run.old" is refused: the whole field has to match, not its
                     // beginning.
                     return s.sign_b64(p, comment("timestamp:1700000000\tfile:velto-installer.run\thashed"));
                   },
                   kKey, true, ""},
        VerifyCase{"other_payload", [](auto& s, auto&, auto) { return s.sign_b64("something else"); }, kKey, false,
                   "verify error: "},
        VerifyCase{"signature_not_base64", [](auto&, auto&, auto) { return std::string("not base64!"); }, kKey, false,
                   "signature base64 decode error: "},
        VerifyCase{"signature_not_minisign",
                   [](auto&, auto&, auto) { return testing::base64("just\ntwo lines\n"); }, kKey, false,
                   "signature parse error: "},
        VerifyCase{"key_not_base64", [](auto& s, auto&, auto p) { return s.sign_b64(p); },
                   [](const Signer&) { return std::string("@@@@"); }, false, "pubkey base64 decode error: "},
        VerifyCase{"key_not_utf8", [](auto& s, auto&, auto p) { return s.sign_b64(p); },
                   [](const Signer&) { return testing::base64("\xff\xfe untrusted"); }, false,
                   "pubkey utf8 decode error: "},
        VerifyCase{"key_not_minisign", [](auto& s, auto&, auto p) { return s.sign_b64(p); },
                   [](const Signer&) { return testing::base64("hello\n"); }, false, "pubkey parse error: "}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(VerifySignatureTest, ContextLineCarriesOnlyLengthsAndDigestPrefixes) {
  velto::testing::TempDir dir;
  UpdaterLog log(dir / "updater.log");
  const Signer signer;
  const std::string payload = "abc";
  const auto key = signer.public_key_b64();
  const auto signature = signer.sign_b64(payload);
  // The context line is written on success too, so the test takes a signature that verifies;
  // ASSERT stops here if it doesn't, before the log is searched.
  ASSERT_TRUE(verify_signature(log, bytes(payload), signature, key, "velto-installer.run").has_value());
  const auto text = read_file(dir / "updater.log");
  EXPECT_NE(text.find("[Updater] signature verify context: payload_sha256="
                      "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad bytes=3 pubkey_b64_len=" +
                      std::to_string(key.size())),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find(key), std::string::npos);
  EXPECT_EQ(text.find(signature), std::string::npos);
}

}  // namespace
}  // namespace velto::updater
