#pragma once

// Verification of minisign signatures (Ed25519, prehashed with BLAKE2b-512 or over the bytes
// themselves) and the rule that a signed version must be the offered one.

#include "context/app_context.hpp"
#include "core/result.hpp"

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace corvane::updater::minisign {

/// A public key: its eight-byte id and the Ed25519 key.
using PublicKey = context::MinisignKey;

/// A signature file, decoded.
struct Signature {
    /// "ED": the signature is over the BLAKE2b-512 hash of the data; "Ed" (legacy): over the
    /// data itself.
    bool prehashed = true;
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 64> signature{};
    /// The text after "trusted comment: ".
    std::string trusted_comment;
    /// Signs the signature followed by the trusted comment.
    std::array<std::uint8_t, 64> global_signature{};
};

/// Decodes the Base64 text of a public-key file (untrusted comment line, key line), or of the
/// key line's bytes alone.
[[nodiscard]] Result<PublicKey, std::string> decode_public_key(std::string_view base64_file);

/// Decodes the Base64 text of a signature file (untrusted comment, signature line, trusted
/// comment, global signature).
[[nodiscard]] Result<Signature, std::string> decode_signature(std::string_view base64_file);

/// Checks the key id, the signature over `data` and the global signature over the trusted
/// comment.
[[nodiscard]] Result<void, std::string> verify(const PublicKey& key, const Signature& signature,
                                               std::span<const std::uint8_t> data);

/// The signed-version rule: the first tab-separated part of the trusted comment that begins
/// with "version:" must name `offered` (leading "v" letters ignored on both sides, equal as
/// semantic versions build included, or as texts when either is no version). A comment
/// without such a part passes.
[[nodiscard]] Result<void, std::string> check_signed_version(std::string_view trusted_comment,
                                                             std::string_view offered);

/// All of the above for a package: key and signature from their Base64 file texts.
[[nodiscard]] Result<void, std::string> verify_package(std::string_view pubkey_base64,
                                                       std::string_view signature_base64,
                                                       std::span<const std::uint8_t> data,
                                                       std::string_view offered_version);

} // namespace corvane::updater::minisign
