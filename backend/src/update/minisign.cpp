/*
 * Decodes minisign keys and signatures and decides whether a package may be accepted for an
 * offered version. A signature file arrives as Base64 around a text of four lines, two of which
 * are Base64 again, so decoding has two layers. verify_package runs the steps in a fixed order:
 * key, signature, cryptographic checks, then the version named in the trusted comment. That
 * comment proves nothing until verify has checked the global signature, so the version rule must
 * stay last. The first failing step ends the work with its own text.
 */
#include "update/minisign.hpp"

#include "context/app_context.hpp"
#include "update/feed.hpp"

#include <sodium.h>

#include <cstring>
#include <optional>
#include <vector>

namespace corvane::updater::minisign {

namespace {

constexpr std::string_view untrusted_prefix = "untrusted comment: ";
constexpr std::string_view trusted_prefix = "trusted comment: ";

// sodium_init returns 0 the first time, 1 when already initialised and -1 on failure. The static
// runs it once, also with several threads, and a failure is remembered for the rest of the run.
bool sodium_ready() {
    static const bool ready = sodium_init() >= 0;
    return ready;
}

// Standard Base64 with padding; `ignore` lists characters skipped between groups.
std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text,
                                                       const char* ignore = nullptr) {
    // An upper bound: three bytes for each four characters, plus three for an incomplete group. A
    // signature line of 100 characters gets 25 * 3 + 3 = 78 bytes, of which 74 are used.
    std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
    std::size_t len = 0;
    const char* end = nullptr;
    // Because an end pointer is passed, libsodium reports success even when it stops at a foreign
    // character. Comparing the end with the text's own is what refuses trailing characters.
    if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), ignore, &len, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size()) {
        return std::nullopt;
    }
    out.resize(len);
    return out;
}

// The lines of a decoded file, without their line ends.
std::vector<std::string_view> lines_of(std::string_view text) {
    // The views point into the caller's text, which must outlive them. A final line end adds no
    // empty line ("a\nb\n" gives two), but an empty line in the middle is kept.
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const auto cut = text.find('\n');
        std::string_view line = text.substr(0, cut);
        if (line.ends_with('\r')) {
            line.remove_suffix(1);
        }
        lines.push_back(line);
        if (cut == std::string_view::npos) {
            break;
        }
        text.remove_prefix(cut + 1);
    }
    return lines;
}

Result<std::string, std::string> decode_file(std::string_view base64_file, std::string_view what) {
    // Only this outer layer may contain white space, such as line wraps; the inner lines are
    // decoded without that allowance.
    auto bytes = base64_decode(base64_file, " \t\r\n");
    if (!bytes) {
        return fail("the " + std::string(what) + " is not valid Base64");
    }
    return std::string(bytes->begin(), bytes->end());
}

// The count comes from the target array and the source is not measured, so callers check its size
// first.
template <std::size_t N> void copy_into(std::array<std::uint8_t, N>& to, const std::uint8_t* from) {
    std::memcpy(to.data(), from, N);
}

} // namespace

// Parsing is left to the context module, so a key refused there is refused here with the same
// text.
Result<PublicKey, std::string> decode_public_key(std::string_view base64_file) {
    return context::parse_minisign_pubkey(base64_file);
}

Result<Signature, std::string> decode_signature(std::string_view base64_file) {
    auto file = decode_file(base64_file, "signature");
    if (!file) {
        return fail(std::move(file.error()));
    }
    const auto lines = lines_of(*file);
    // The size test comes first because it guards the indexes. Lines after the fourth are ignored.
    if (lines.size() < 4 || !lines[0].starts_with(untrusted_prefix) ||
        !lines[2].starts_with(trusted_prefix)) {
        return fail(std::string("invalid signature: expected an untrusted comment, a signature, "
                                "a trusted comment and a global signature"));
    }
    // The 74 bytes are 2 for the algorithm, 8 for the key id and 64 for the signature, which gives
    // the offsets 2 and 10 below.
    auto raw = base64_decode(lines[1]);
    if (!raw || raw->size() != 74) {
        return fail(
            std::string("invalid signature: the signature line is not a minisign signature"));
    }
    Signature sig;
    if ((*raw)[0] == 'E' && (*raw)[1] == 'D') {
        sig.prehashed = true;
    } else if ((*raw)[0] == 'E' && (*raw)[1] == 'd') {
        sig.prehashed = false;
    } else {
        return fail(std::string("invalid signature: unsupported signature algorithm"));
    }
    copy_into(sig.key_id, raw->data() + 2);
    copy_into(sig.signature, raw->data() + 10);
    // Kept without its prefix, since the global signature covers only the text after it.
    sig.trusted_comment = std::string(lines[2].substr(trusted_prefix.size()));
    auto global = base64_decode(lines[3]);
    if (!global || global->size() != 64) {
        return fail(std::string("invalid signature: the global signature is malformed"));
    }
    copy_into(sig.global_signature, global->data());
    return sig;
}

Result<void, std::string> verify(const PublicKey& key, const Signature& signature,
                                 std::span<const std::uint8_t> data) {
    if (!sodium_ready()) {
        return fail(std::string("the signature checker could not start"));
    }
    // Compared before any cryptography, so that a wrong key gets its own message instead of the
    // general failure.
    if (key.key_id != signature.key_id) {
        return fail(
            std::string("The signature was created with a different key than the one provided"));
    }
    const std::string failed = "The signature verification failed";
    int rc = -1;
    if (signature.prehashed) {
        // The hash must be 64 bytes long: BLAKE2b mixes the output length into its result, so a
        // shorter one would not be a prefix of this. The null key makes it unkeyed.
        std::array<std::uint8_t, crypto_generichash_BYTES_MAX> hash{};
        crypto_generichash(hash.data(), hash.size(), data.data(), data.size(), nullptr, 0);
        rc = crypto_sign_verify_detached(signature.signature.data(), hash.data(), hash.size(),
                                         key.public_key.data());
    } else {
        rc = crypto_sign_verify_detached(signature.signature.data(), data.data(), data.size(),
                                         key.public_key.data());
    }
    if (rc != 0) {
        return fail(failed);
    }
    // The signed message is the 64 signature bytes followed by the comment; with "version:0.2.0"
    // that is 64 + 13 = 77 bytes. This ties the comment to this signature, so one taken from
    // another signature fails.
    std::vector<std::uint8_t> global(signature.signature.begin(), signature.signature.end());
    global.insert(global.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
    if (crypto_sign_verify_detached(signature.global_signature.data(), global.data(), global.size(),
                                    key.public_key.data()) != 0) {
        return fail(failed);
    }
    return {};
}

Result<void, std::string> check_signed_version(std::string_view trusted_comment,
                                               std::string_view offered) {
    constexpr std::string_view prefix = "version:";
    std::optional<std::string_view> signed_text;
    // For "timestamp:1\tversion:v0.2.0\tfile:package" the first round skips the timestamp and the
    // second finds "v0.2.0" and stops; later parts are not read.
    for (std::string_view rest = trusted_comment;;) {
        const auto cut = rest.find('\t');
        const std::string_view part = rest.substr(0, cut);
        if (part.starts_with(prefix)) {
            signed_text = part.substr(prefix.size());
            break;
        }
        if (cut == std::string_view::npos) {
            break;
        }
        rest.remove_prefix(cut + 1);
    }
    if (!signed_text) {
        return {};
    }
    const auto a = parse_version(strip_v(*signed_text));
    const auto b = parse_version(strip_v(offered));
    // When either side is no version, the texts are compared as given, with any leading "v" still
    // in place.
    const bool same = a && b ? *a == *b : *signed_text == offered;
    if (same) {
        return {};
    }
    return fail("The update was signed for version " + context::version_echo(*signed_text) +
                " but the update endpoint announced version " + context::version_echo(offered) +
                ". The endpoint response may have been tampered with to force installing a "
                "different release.");
}

Result<void, std::string> verify_package(std::string_view pubkey_base64,
                                         std::string_view signature_base64,
                                         std::span<const std::uint8_t> data,
                                         std::string_view offered_version) {
    auto key = decode_public_key(pubkey_base64);
    if (!key) {
        return fail(std::move(key.error()));
    }
    auto signature = decode_signature(signature_base64);
    if (!signature) {
        return fail(std::move(signature.error()));
    }
    if (auto ok = verify(*key, *signature, data); !ok) {
        return ok;
    }
    return check_signed_version(signature->trusted_comment, offered_version);
}

} // namespace corvane::updater::minisign
