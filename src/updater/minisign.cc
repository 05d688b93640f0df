/*
 * Decides whether a package's bytes carry a genuine signature for the announced file, and supplies
 * the SHA-256 and Base64 helpers this takes. verify_signature runs the chain: it decodes key and
 * signature from Base64, checks that both are UTF-8 text, parses them, passes the results to
 * verify for the cryptography, and last compares the signed file name with the announced one. That
 * order matters, because the trusted comment proves nothing until verify has accepted the global
 * signature over it. The parsing helpers return error texts, which verify_signature logs while its
 * caller gets a single error code.
 */
#include "updater/minisign.h"

#include "updater/body_text.h"

#include <sodium.h>

#include <array>
#include <cstring>
#include <vector>

namespace velto::updater {

namespace {

constexpr std::size_t kKeyIdBytes = 8;

// Twelve hexadecimal characters stand for the first 6 bytes of the digest: enough to tell two keys
// or signatures apart in the log, not a value to base a check on.
std::string sha12(std::string_view bytes) {
  return sha256_hex(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size())).substr(0, 12);
}

// Shown in the log between quotes, cut short: the comment is signed but its length is not bounded.
std::string in_quotes(std::string_view text) { return "\"" + truncate_chars(text, 200) + "\""; }

// Walks the text one code point at a time; the lead byte gives the sequence length, and 0 marks a
// byte that cannot start one. A sequence cut off by the end of the text is rejected before its
// missing bytes would be read.
bool valid_utf8(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size()) {
    const auto lead = static_cast<unsigned char>(text[at]);
    std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
    if (length == 0 || at + length > text.size()) return false;
    // The mask keeps the payload bits of the lead byte: 0x1F for two bytes, 0x0F for three, 0x07
    // for four. For C3 A9 that gives 3, and the loop then makes (3 << 6) | 0x29 = 0xE9.
    std::uint32_t code = length == 1 ? lead : lead & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) {
      const auto next = static_cast<unsigned char>(text[at + i]);
      if ((next & 0xC0) != 0x80) return false;
      code = (code << 6) | (next & 0x3F);
    }
    // Indexed by sequence length, the smallest code point that needs that many bytes. It rejects
    // overlong forms: C0 80 decodes to 0 in two bytes, which is below 0x80.
    static constexpr std::uint32_t kMinimum[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < kMinimum[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    at += length;
  }
  return true;
}

// Accepts LF and CRLF endings. A final newline adds no empty line, but blank lines in between are
// kept and count, so they shift the fixed line positions the parsers rely on.
std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    auto end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string line(text.substr(start, end - start));
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    start = end + 1;
  }
  return lines;
}

struct PublicKey {
  std::array<std::uint8_t, kKeyIdBytes> key_id{};
  std::array<std::uint8_t, crypto_sign_PUBLICKEYBYTES> key{};
};

// `signature` covers the package or its hash, depending on `prehashed`; `global_signature` covers
// `signature` followed by `trusted_comment`, which is held without its "trusted comment: " label.
struct Signature {
  bool prehashed = false;
  std::array<std::uint8_t, kKeyIdBytes> key_id{};
  std::array<std::uint8_t, crypto_sign_BYTES> signature{};
  std::string trusted_comment;
  std::array<std::uint8_t, crypto_sign_BYTES> global_signature{};
};

// Lines after the second are ignored. The decoded key line is 2 algorithm bytes, 8 key id bytes
// and 32 key bytes, 42 in total; the exact size check is what keeps the two copies below inside
// the buffer.
std::expected<PublicKey, std::string> parse_public_key(std::string_view text) {
  const auto lines = lines_of(text);
  if (lines.size() < 2 || !lines[0].starts_with("untrusted comment:")) {
    return std::unexpected(std::string("expected an untrusted comment line and a key line"));
  }
  auto raw = base64_decode(lines[1]);
  if (!raw) return std::unexpected("key line: " + raw.error());
  if (raw->size() != 2 + kKeyIdBytes + crypto_sign_PUBLICKEYBYTES) {
    return std::unexpected("key line has " + std::to_string(raw->size()) + " bytes, expected 42");
  }
  // A key is marked "Ed" whichever signature form it is used with; the "ED" form appears in
  // signatures alone.
  if (raw->compare(0, 2, "Ed") != 0) return std::unexpected(std::string("unsupported key algorithm"));
  PublicKey key;
  std::memcpy(key.key_id.data(), raw->data() + 2, kKeyIdBytes);
  std::memcpy(key.key.data(), raw->data() + 2 + kKeyIdBytes, key.key.size());
  return key;
}

std::expected<Signature, std::string> parse_signature(std::string_view text) {
  const auto lines = lines_of(text);
  if (lines.size() < 4) return std::unexpected(std::string("expected four lines"));
  if (!lines[0].starts_with("untrusted comment:")) return std::unexpected(std::string("missing untrusted comment"));
  auto raw = base64_decode(lines[1]);
  if (!raw) return std::unexpected("signature line: " + raw.error());
  // 2 algorithm bytes, 8 key id bytes and 64 signature bytes make 74. As with the key, the copies
  // below depend on this exact size.
  if (raw->size() != 2 + kKeyIdBytes + crypto_sign_BYTES) {
    return std::unexpected("signature line has " + std::to_string(raw->size()) + " bytes, expected 74");
  }
  Signature signature;
  const std::string algorithm = raw->substr(0, 2);
  if (algorithm == "ED") {
    signature.prehashed = true;
  } else if (algorithm != "Ed") {
    return std::unexpected(std::string("unsupported signature algorithm"));
  }
  std::memcpy(signature.key_id.data(), raw->data() + 2, kKeyIdBytes);
  std::memcpy(signature.signature.data(), raw->data() + 2 + kKeyIdBytes, crypto_sign_BYTES);
  // The space after the colon belongs to the label. The global signature covers the text behind
  // it, so one character more or less here would make a genuine comment fail in verify.
  constexpr std::string_view kTrusted = "trusted comment: ";
  if (!lines[2].starts_with(kTrusted)) return std::unexpected(std::string("missing trusted comment"));
  signature.trusted_comment = lines[2].substr(kTrusted.size());
  auto global = base64_decode(lines[3]);
  if (!global) return std::unexpected("global signature line: " + global.error());
  if (global->size() != crypto_sign_BYTES) return std::unexpected(std::string("global signature has the wrong length"));
  std::memcpy(signature.global_signature.data(), global->data(), crypto_sign_BYTES);
  return signature;
}

// Needs libsodium initialised, which it does not do itself: verify_signature gets here only after
// base64_decode has succeeded, and that calls sodium_init first.
std::expected<void, std::string> verify(const PublicKey& key, const Signature& signature,
                                        std::span<const std::uint8_t> payload) {
  // Compares plain identifiers, so a package signed with another key gets a clear message. The id
  // is not covered by either signature; the proof comes from the two checks below.
  if (key.key_id != signature.key_id) return std::unexpected(std::string("signature key id does not match the key"));
  // Declared outside the `if` because `message` may point into it until the signature check is
  // done. Its 64 bytes also select the BLAKE2b output length, which is part of the hash: a shorter
  // digest would match no "ED" signature.
  std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
  std::span<const std::uint8_t> message = payload;
  if (signature.prehashed) {
    crypto_generichash(digest.data(), digest.size(), payload.data(), payload.size(), nullptr, 0);
    message = digest;
  }
  if (crypto_sign_verify_detached(signature.signature.data(), message.data(), message.size(), key.key.data()) != 0) {
    return std::unexpected(std::string("signature does not match the package"));
  }
  // Rebuilds the signed bytes in their order: the 64 raw signature bytes, then the comment text.
  // Including the signature ties the comment to this package, so a comment taken from another
  // signature file fails.
  std::vector<std::uint8_t> global(signature.signature.begin(), signature.signature.end());
  global.insert(global.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
  if (crypto_sign_verify_detached(signature.global_signature.data(), global.data(), global.size(), key.key.data()) != 0) {
    return std::unexpected(std::string("global signature does not match the trusted comment"));
  }
  return {};
}

}  // namespace

std::string sha256_hex(std::span<const std::uint8_t> bytes) {
  // sodium_init may be called repeatedly and returns a negative value only on failure. The result
  // is then an empty string, so a caller must not take two equal results as proof of equal data.
  if (sodium_init() < 0) return {};
  std::array<std::uint8_t, crypto_hash_sha256_BYTES> digest{};
  crypto_hash_sha256(digest.data(), bytes.data(), bytes.size());
  // 32 digest bytes give 64 characters, plus one for the terminating zero that sodium_bin2hex
  // writes; pop_back removes it again.
  std::string hex(digest.size() * 2 + 1, '\0');
  sodium_bin2hex(hex.data(), hex.size(), digest.data(), digest.size());
  hex.pop_back();
  return hex;
}

std::expected<std::string, std::string> base64_decode(std::string_view text) {
  if (sodium_init() < 0) return std::unexpected(std::string("crypto library unavailable"));
  if (text.size() % 4 != 0) return std::unexpected("invalid length " + std::to_string(text.size()));
  // An upper bound, as padding makes the result shorter: "TQ==" reserves 3 bytes and decodes to 1,
  // and the resize below trims the rest.
  std::string bytes(text.size() / 4 * 3, '\0');
  std::size_t length = 0;
  const char* end = nullptr;
  // No characters are set to be ignored, so a line break inside the text is an error. When an end
  // pointer is passed, libsodium leaves it to the caller to notice unread input, hence the
  // comparison with the end of the text.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), text.data(), text.size(),
                        nullptr, &length, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    const auto at = end ? static_cast<std::size_t>(end - text.data()) : 0;
    return std::unexpected("invalid symbol at offset " + std::to_string(at));
  }
  bytes.resize(length);
  return bytes;
}

// Takes the first field that starts with "file:". In "timestamp:1\tfile:a.run" the first field is
// skipped and "a.run" returned. A bare "file:" gives an empty string, not none.
std::optional<std::string> trusted_comment_file(std::string_view trusted_comment) {
  constexpr std::string_view kFile = "file:";
  while (true) {
    const auto tab = trusted_comment.find('\t');
    const auto field = trusted_comment.substr(0, tab);
    if (field.starts_with(kFile)) return std::string(field.substr(kFile.size()));
    if (tab == std::string_view::npos) return std::nullopt;
    trusted_comment.remove_prefix(tab + 1);
  }
}

std::expected<void, UpdaterError> verify_signature(UpdaterLog& log, std::span<const std::uint8_t> payload,
                                                   std::string_view signature_b64, std::string_view pubkey_b64,
                                                   std::string_view announced_file) {
  // Keeps the reason in the log and gives the caller the same error whatever went wrong.
  const auto fail = [&](const std::string& line) -> std::expected<void, UpdaterError> {
    log.line("[Updater] signature verify failed: " + line);
    return std::unexpected(error(kInvalidSignature));
  };
  const std::string payload_sha = sha256_hex(payload);
  auto key_raw = base64_decode(pubkey_b64);
  if (!key_raw) {
    return fail("pubkey base64 decode error: " + key_raw.error() + " (len=" + std::to_string(pubkey_b64.size()) + ")");
  }
  const std::string key_sha = sha12(*key_raw);
  if (!valid_utf8(*key_raw)) return fail("pubkey utf8 decode error: invalid utf-8 sequence");
  auto key = parse_public_key(*key_raw);
  if (!key) return fail("pubkey parse error: " + key.error());
  auto signature_raw = base64_decode(signature_b64);
  if (!signature_raw) {
    return fail("signature base64 decode error: " + signature_raw.error() + " (len=" +
                std::to_string(signature_b64.size()) + ")");
  }
  const std::string signature_sha = sha12(*signature_raw);
  if (!valid_utf8(*signature_raw)) return fail("signature utf8 decode error: invalid utf-8 sequence");
  // Written before the signature text is parsed, so that a malformed or mismatching signature
  // still leaves the hashes and lengths needed to compare both sides. The raw and text hashes are
  // equal because the text is the same bytes once they pass as UTF-8.
  log.line("[Updater] signature verify context: payload_sha256=" + payload_sha + " bytes=" +
           std::to_string(payload.size()) + " pubkey_b64_len=" + std::to_string(pubkey_b64.size()) +
           " pubkey_raw_len=" + std::to_string(key_raw->size()) + " pubkey_raw_sha12=" + key_sha +
           " pubkey_text_sha12=" + key_sha + " signature_b64_len=" + std::to_string(signature_b64.size()) +
           " signature_raw_len=" + std::to_string(signature_raw->size()) + " signature_raw_sha12=" + signature_sha +
           " signature_text_sha12=" + signature_sha);
  auto signature = parse_signature(*signature_raw);
  if (!signature) return fail("signature parse error: " + signature.error());
  if (auto verified = verify(*key, *signature, payload); !verified) {
    return fail("verify error: " + verified.error() + " payload_sha256=" + payload_sha);
  }
  // The comment is signed but says which package was signed: an older package with its own genuine
  // signature names its own file, not the one announced.
  const auto signed_file = trusted_comment_file(signature->trusted_comment);
  if (!signed_file) {
    return fail("trusted comment names no file (the manifest announced " + in_quotes(announced_file) + ")");
  }
  // The empty check is needed on its own: a signed comment with a bare "file:" would otherwise
  // equal an empty announced name and pass.
  if (announced_file.empty() || *signed_file != announced_file) {
    return fail("trusted comment names file " + in_quotes(*signed_file) + ", the manifest announced " +
                in_quotes(announced_file));
  }
  return {};
}

}  // namespace velto::updater
