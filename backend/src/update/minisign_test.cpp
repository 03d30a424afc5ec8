/*
 * Runs verify_package from end to end on signatures made during the test, first with combinations
 * that must pass, then with mismatches and malformed input. The fixture holds two key pairs, so a
 * well-formed but wrong key is at hand. Altered signatures are made by decoding the outer Base64,
 * editing the text and encoding it again.
 */
#include "update/minisign.hpp"

#include "testing/updater_fixture.hpp"

#include <gtest/gtest.h>

namespace corvane::updater::minisign {
namespace {

using test::base64;
using test::bytes_of;
using test::unbase64;

class Minisign : public ::testing::Test {
protected:
    // The checks are here and not in a constructor because a fatal assertion returns from its
    // function, which a constructor does not allow. The package is written to disk since signing
    // works on a file.
    void SetUp() override {
        ASSERT_TRUE(keys.ok() && other.ok());
        dir.write("package", package);
    }

    [[nodiscard]] std::filesystem::path file() const { return dir / "package"; }

    // Declared before the keys, which are constructed with it.
    testing::TempDir dir;
    test::Keys keys{dir, "release"};
    test::Keys other{dir, "other"};
    const std::string package = "#!/bin/sh\necho installed\n";
};

const std::string mismatch_text(const std::string& signed_version, const std::string& offered) {
    return "The update was signed for version " + signed_version +
           " but the update endpoint announced version " + offered +
           ". The endpoint response may have been tampered with to force installing a different "
           "release.";
}

TEST_F(Minisign, AcceptsPrehashedLegacyAndUnversionedSignatures) {
    struct Case {
        std::optional<std::string> comment;
        bool legacy;
        std::string offered;
    };
    // The rows cover both signature algorithms, a version part that is not the first, a leading
    // "v", and comments that name no version.
    const Case cases[] = {
        {"version:0.2.0", false, "0.2.0"},
        {"timestamp:1\tversion:v0.2.0\tfile:package", false, "0.2.0"},
        {"version:0.2.0", true, "0.2.0"},
        {std::nullopt, false, "0.2.0"},        // minisign's own comment names no version
        {"build 7", true, "0.2.0"},            // nor does this one
        {"version:nightly", false, "nightly"}, // no versions: compared as texts
    };
    for (const Case& c : cases) {
        const std::string sig = keys.sign(file(), c.comment, c.legacy);
        ASSERT_FALSE(sig.empty());
        auto r = verify_package(keys.pubkey(), sig, bytes_of(package), c.offered);
        // The streamed text is evaluated only on failure, so error() is not called on a success.
        EXPECT_TRUE(r) << c.comment.value_or("(default)") << ": " << r.error();
    }
}

TEST_F(Minisign, RefusesWhatDoesNotMatch) {
    const std::string sig = keys.sign(file(), "version:0.2.0");
    ASSERT_FALSE(sig.empty());

    // A flipped byte of the package.
    std::string flipped = package;
    // Turns the 'b' of "/bin" (0x62) into 'c' (0x63); the length stays the same.
    flipped[3] ^= 0x01;
    // The trusted comment edited after signing: the global signature no longer holds.
    std::string edited = unbase64(sig);
    const auto at = edited.find("version:0.2.0");
    // Without a match, replace would throw instead of failing the test cleanly.
    ASSERT_NE(at, std::string::npos);
    edited.replace(at, 13, "version:0.3.0");

    struct Case {
        const char* name;
        std::string pubkey;
        std::string signature;
        std::string data;
        std::string offered;
        std::string text;
    };
    // Each row breaks one thing. The edited comment is offered as 0.3.0, the version it now names,
    // so the version rule would pass and only the global signature can refuse it. The last three
    // rows have valid signatures and fail on the version alone.
    const Case cases[] = {
        {"another key", other.pubkey(), sig, package, "0.2.0",
         "The signature was created with a different key than the one provided"},
        {"flipped byte", keys.pubkey(), sig, flipped, "0.2.0", "The signature verification failed"},
        {"edited comment", keys.pubkey(), base64(edited), package, "0.3.0",
         "The signature verification failed"},
        {"other version", keys.pubkey(), sig, package, "0.3.0", mismatch_text("0.2.0", "0.3.0")},
        {"build differs", keys.pubkey(), keys.sign(file(), "version:0.2.0+1"), package, "0.2.0+2",
         mismatch_text("0.2.0+1", "0.2.0+2")},
        {"text versions", keys.pubkey(), keys.sign(file(), "version:nightly"), package, "v0.2.0",
         mismatch_text("nightly", "v0.2.0")},
    };
    for (const Case& c : cases) {
        auto r = verify_package(c.pubkey, c.signature, bytes_of(c.data), c.offered);
        ASSERT_FALSE(r) << c.name;
        // The exact text shows which check refused, not just that one did.
        EXPECT_EQ(r.error(), c.text) << c.name;
    }
}

TEST_F(Minisign, RefusesMalformedKeysAndSignatures) {
    const std::string sig = keys.sign(file());
    const std::string key_file = unbase64(keys.pubkey());
    const std::string key_line = key_file.substr(key_file.find('\n') + 1);
    // "AAAA" decodes to three bytes, too few for an eight-byte id and a 32-byte key. Cutting the
    // signature text to 60 characters ends it inside the 100-character signature line at the
    // latest, so fewer than four lines remain.
    const std::pair<std::string, std::string> bad[] = {
        {"not base64!", sig},
        {base64(key_line), sig}, // the key line alone, without its comment line
        {base64("untrusted comment: x\nAAAA\n"), sig},
        {keys.pubkey(), "not base64!"},
        {keys.pubkey(), base64("untrusted comment: x\n")},
        {keys.pubkey(), base64(unbase64(sig).substr(0, 60))},
    };
    // Only the refusal is checked here, as the rows fail at different decoding steps.
    for (const auto& [pubkey, signature] : bad) {
        EXPECT_FALSE(verify_package(pubkey, signature, bytes_of(package), "0.2.0"))
            << pubkey << " / " << signature;
    }
}

} // namespace
} // namespace corvane::updater::minisign
