// Minisign signatures checked with libsodium: the key line and signature line with their key id,
// Ed25519 over the BLAKE2b-512 hash of the package ("ED") or over the package itself (legacy "Ed"),
// and the global signature over the signature and the trusted comment, so that a changed trusted
// comment fails too.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "updater/updater_state.h"

namespace velto::updater {

// SHA-256 as 64 lower-case hexadecimal characters.
std::string sha256_hex(std::span<const std::uint8_t> bytes);

// Standard Base64 with its "=" padding required; an error text otherwise.
std::expected<std::string, std::string> base64_decode(std::string_view text);

// Checks the payload against the signature text with the public-key text (both given as the
// Base64 of the minisign texts, as the release service and the settings hold them), and that the
// signed trusted comment's "file:" field names `announced_file`, the package the manifest offers:
// a genuine signature of an older package must not pass for the release announced. Logs one
// "[Updater] signature verify ..." line per failure; UPDATER_INVALID_SIGNATURE on any failure.
std::expected<void, UpdaterError> verify_signature(UpdaterLog& log, std::span<const std::uint8_t> payload,
                                                   std::string_view signature_b64, std::string_view pubkey_b64,
                                                   std::string_view announced_file);

// The value of the "file:" field of a minisign trusted comment ("timestamp:<t>\tfile:<name>..."),
// fields separated by tabs; none when no field is named so.
std::optional<std::string> trusted_comment_file(std::string_view trusted_comment);

}  // namespace velto::updater
