// libFuzzer entry: the public key and signature files an update comes with. The input is three
// parts split at NUL bytes: the Base64 of the key file, the Base64 of the signature file, and the
// signed package.
#include "update/minisign.hpp"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace {

std::string_view cut_part(std::string_view& rest) {
    const auto end = rest.find('\0');
    const std::string_view part = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    return part;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace corvane::updater;
    std::string_view rest(reinterpret_cast<const char*>(data), size);
    const std::string_view key_text = cut_part(rest);
    const std::string_view sig_text = cut_part(rest);
    const auto package = std::span(reinterpret_cast<const std::uint8_t*>(rest.data()), rest.size());
    auto key = minisign::decode_public_key(key_text);
    auto signature = minisign::decode_signature(sig_text);
    if (signature) {
        (void)minisign::check_signed_version(signature->trusted_comment, "0.1.0");
    }
    if (key && signature) {
        (void)minisign::verify(*key, *signature, package);
    }
    (void)minisign::verify_package(key_text, sig_text, package, "0.1.0");
    return 0;
}
