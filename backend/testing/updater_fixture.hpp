#pragma once

// Test helpers of the updater: minisign keys and signatures made with Debian's minisign, Base64,
// and settings pointed at a local feed server.

#include "core/json/codec.hpp"
#include "testing/feed_server.hpp"
#include "testing/process.hpp"
#include "testing/temp_dir.hpp"
#include "update/feed.hpp"

#include <sodium.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace corvane::updater::test {

inline std::string base64(std::string_view bytes) {
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                      bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1); // the terminating NUL
    return out;
}

inline std::string unbase64(std::string_view text) {
    std::string out(text.size(), '\0');
    std::size_t len = 0;
    sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                      text.size(), nullptr, &len, nullptr, sodium_base64_VARIANT_ORIGINAL);
    out.resize(len);
    return out;
}

inline std::vector<std::uint8_t> bytes_of(std::string_view text) {
    return {text.begin(), text.end()};
}

/// `text` as a JSON string, for building routes.
inline std::string quoted(const std::string& text) {
    return json::write_text(text);
}

/// A minisign key pair without a password, made in its own folder.
class Keys {
public:
    explicit Keys(const testing::TempDir& dir, const std::string& name)
        : m_pub(dir / (name + ".pub")), m_sec(dir / (name + ".key")) {
        m_ok = testing::run_program(
                   {"minisign", "-G", "-W", "-f", "-p", m_pub.string(), "-s", m_sec.string()})
                   .exit_code == 0;
    }

    [[nodiscard]] bool ok() const { return m_ok; }
    /// The setting's form: Base64 of the public-key file.
    [[nodiscard]] std::string pubkey() const { return base64(testing::read_file(m_pub)); }

    /// Base64 of the signature file of `file`; a trusted comment when given (minisign writes
    /// its own, without a version, otherwise); the legacy form on request.
    [[nodiscard]] std::string sign(const std::filesystem::path& file,
                                   std::optional<std::string> comment = std::nullopt,
                                   bool legacy = false) const {
        const auto sig = std::filesystem::path(file.string() + ".minisig");
        std::vector<std::string> argv = {"minisign", "-S",          "-s", m_sec.string(),
                                         "-m",       file.string(), "-x", sig.string()};
        if (comment) {
            argv.insert(argv.end(), {"-t", *comment});
        }
        if (legacy) {
            argv.emplace_back("-l");
        }
        if (testing::run_program(argv).exit_code != 0) {
            return {};
        }
        return base64(testing::read_file(sig));
    }

private:
    std::filesystem::path m_pub;
    std::filesystem::path m_sec;
    bool m_ok = false;
};

/// Settings for a feed on `server` at the usual path, trusting the test CA, running 0.1.0,
/// with limits short enough for stalls to end quickly.
inline std::shared_ptr<Settings> settings_for(const testing::FeedServer& server,
                                              const std::string& pubkey) {
    auto s = std::make_shared<Settings>();
    s->endpoints = {server.url("/updates/corvane/latest.json")};
    s->pubkey = pubkey;
    s->current_version = "0.1.0";
    s->ca_file = testing::FeedServer::ca_file();
    s->feed_limits.connect = std::chrono::seconds(5);
    s->feed_limits.total = std::chrono::seconds(5);
    s->download_limits.connect = std::chrono::seconds(5);
    s->download_limits.low_speed_time = std::chrono::seconds(1);
    s->temp_dir = testing::test_home() / "tmp";
    return s;
}

/// A manifest offering `version` with a package at `url` for the first Linux key.
inline std::string manifest(const std::string& version, const std::string& url,
                            const std::string& signature) {
    return R"({"version":")" + version +
           R"(","notes":"Fixes","platforms":{"linux-x86_64-installer":{"url":")" + url +
           R"(","signature":")" + signature + R"("}}})";
}

} // namespace corvane::updater::test
