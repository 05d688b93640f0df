/*
 * Builds minisign key and signature texts with libsodium for the verifier to read. A Signer makes
 * its key pair and key id once, on construction, and both text methods use them, so texts from one
 * object belong together. Signing makes two signatures: one over the payload or its digest, and
 * one over that signature followed by the trusted comment. The options that spoil a part act after
 * the signature concerned is made, so the rest stays valid.
 */
#include "signer.h"

#include <sodium.h>

#include <cstdlib>
#include <vector>

namespace velto::updater::testing {

std::string base64(std::string_view bytes) {
  std::string text(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(text.data(), text.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  text.pop_back();  // the terminating NUL
  return text;
}

Signer::Signer() {
  // sodium_init gives 0 the first time and 1 after that, so more Signers can be built in one
  // process; just a negative result means failure.
  if (sodium_init() < 0) std::abort();
  crypto_sign_keypair(public_key_.data(), secret_key_.data());
  randombytes_buf(key_id_.data(), key_id_.size());
}

std::string Signer::public_key_b64() const {
  // Two bytes of tag, 8 of key id and 32 of key make 42, encoded once on their own and again with
  // the text around them.
  std::string line = "Ed";
  line.append(reinterpret_cast<const char*>(key_id_.data()), key_id_.size());
  line.append(reinterpret_cast<const char*>(public_key_.data()), public_key_.size());
  return base64("untrusted comment: minisign public key\n" + base64(line) + "\n");
}

std::string Signer::sign_b64(std::string_view payload, const SignOptions& options) const {
  std::vector<unsigned char> message(payload.begin(), payload.end());
  if (options.prehashed) {
    std::vector<unsigned char> digest(crypto_generichash_BYTES_MAX);
    crypto_generichash(digest.data(), digest.size(), message.data(), message.size(), nullptr, 0);
    message = digest;
  }
  std::array<unsigned char, crypto_sign_BYTES> signature{};
  crypto_sign_detached(signature.data(), nullptr, message.data(), message.size(), secret_key_.data());
  auto key_id = key_id_;
  // XOR with 0xFF changes the byte whatever its value, so the id is sure to differ.
  if (options.wrong_key_id) key_id[0] ^= 0xFF;
  std::string line = options.prehashed ? "ED" : "Ed";
  line.append(reinterpret_cast<const char*>(key_id.data()), key_id.size());
  line.append(reinterpret_cast<const char*>(signature.data()), signature.size());
  std::vector<unsigned char> global_message(signature.begin(), signature.end());
  global_message.insert(global_message.end(), options.trusted_comment.begin(), options.trusted_comment.end());
  std::array<unsigned char, crypto_sign_BYTES> global{};
  crypto_sign_detached(global.data(), nullptr, global_message.data(), global_message.size(), secret_key_.data());
  const auto& comment = options.tamper_trusted_comment.empty() ? options.trusted_comment : options.tamper_trusted_comment;
  const std::string text = "untrusted comment: signature from minisign secret key\n" + base64(line) +
                           "\ntrusted comment: " + comment + "\n" +
                           base64(std::string_view(reinterpret_cast<const char*>(global.data()), global.size())) + "\n";
  return base64(text);
}

SignOptions for_file(std::string_view file) {
  SignOptions options;
  options.trusted_comment = "timestamp:1700000000\tfile:" + std::string(file);
  return options;
}

// Without a slash rfind gives npos, and adding 1 wraps to 0, so the whole path comes back.
std::string file_of(std::string_view path) { return std::string(path.substr(path.rfind('/') + 1)); }

}  // namespace velto::updater::testing
