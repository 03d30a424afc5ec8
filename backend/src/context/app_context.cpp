/*
 * Turns the values fixed at build time into the program's context, and that context into the
 * shell's configuration. build_context parses the version, the update address and the update key
 * in that order and returns the first error, so a context exists only when all three are well
 * formed. The parsers take text and return a value or a message; where a message repeats version
 * text, it goes through version_echo. shell_config copies most of its settings but reaches the
 * page files through a pointer into the context.
 */
#include "context/app_context.hpp"

#include "context/build_settings.hpp"
#include "core/unicode.hpp"

#include <charconv>

namespace corvane::context {

namespace {

// Both the ending that update_endpoints demands and the text its error message quotes.
constexpr std::string_view update_path = "/updates/corvane/latest.json";

// Scripts and styles come from the page's own origin only; inline styles stay allowed for the
// popup page's style block and the components' style attributes.
constexpr const char* csp = "default-src 'self'; script-src 'self'; "
                            "style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; "
                            "font-src 'self' data:; connect-src 'self'; object-src 'none'; "
                            "frame-src 'none'; base-uri 'none'; form-action 'none'";

// Reads one of the three version numbers; `what` names it in the error message.
Result<std::uint64_t, std::string> parse_number(std::string_view part, std::string_view what) {
    if (part.empty()) {
        return fail("empty " + std::string(what) + " number");
    }
    // A lone "0" is a valid number, while "01" is not.
    if (part.size() > 1 && part.front() == '0') {
        return fail("leading zero in " + std::string(what) + " number");
    }
    std::uint64_t n = 0;
    auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), n);
    // from_chars stops at the first character that is not a digit, so "3x" is caught by the end
    // check. A number too large for 64 bits is caught by the error code.
    if (ec != std::errc() || end != part.data() + part.size()) {
        return fail("invalid " + std::string(what) + " number `" + version_echo(part) + "`");
    }
    return n;
}

// Checks dot-separated identifiers of letters, digits and hyphens. An empty one fails wherever it
// stands, so "a..b", ".a" and "a." are all refused.
bool valid_identifiers(std::string_view s) {
    if (s.empty()) {
        return false;
    }
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = s.find('.', start);
        const std::string_view id =
            s.substr(start, dot == std::string_view::npos ? s.npos : dot - start);
        if (id.empty()) {
            return false;
        }
        for (char c : id) {
            // isalnum is undefined for negative values, which a plain char can have for bytes
            // above 127; hence the cast.
            if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-')) {
                return false;
            }
        }
        if (dot == std::string_view::npos) {
            return true;
        }
        start = dot + 1;
    }
}

// Strict decoding: the length must be a multiple of four, and line breaks or other characters
// outside the alphabet give none.
std::optional<std::string> base64_decode(std::string_view text) {
    static constexpr std::string_view alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    if (text.size() % 4 != 0) {
        return std::nullopt;
    }
    std::string out;
    std::uint32_t acc = 0;
    int bits = 0;
    std::size_t pad = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '=') {
            // Padding may stand only in the last two places: in a text of four characters, at
            // index 2 or 3.
            if (i + 2 < text.size()) {
                return std::nullopt;
            }
            ++pad;
            continue;
        }
        // Refuses data after padding, such as "QQ=A".
        if (pad > 0) {
            return std::nullopt;
        }
        const auto v = alphabet.find(c);
        if (v == std::string_view::npos) {
            return std::nullopt;
        }
        // Only the lowest `bits` bits are still to be written. Older ones move up and drop out of
        // the 32-bit value, which is well defined for an unsigned type.
        acc = (acc << 6) | static_cast<std::uint32_t>(v);
        bits += 6;
        // Four characters give three bytes: the bit count runs 6, 12 to 4, 10 to 2, 8 to 0. "QUJD"
        // becomes "ABC".
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((acc >> bits) & 0xFF);
        }
    }
    return out;
}

} // namespace

std::string version_echo(std::string_view text) {
    return std::string(unicode::echo(text));
}

Result<SemVer, std::string> parse_semver(std::string_view text) {
    SemVer v;
    // The build part must be cut off first because it may contain hyphens: in "1.2.3+a-b" the
    // hyphen belongs to the build, not to a pre-release.
    if (auto plus = text.find('+'); plus != std::string_view::npos) {
        v.build = std::string(text.substr(plus + 1));
        if (!valid_identifiers(v.build)) {
            return fail("invalid build metadata in `" + version_echo(text) + "`");
        }
        text = text.substr(0, plus);
    }
    // Kept for the later messages, since `text` is shortened again below; the build part is
    // already gone from it.
    const std::string whole(text);
    // The first hyphen splits, so a pre-release may contain more of them. In "-1.2.3" it stands at
    // the front, which leaves no numbers before it, and the dot check below refuses the text.
    if (auto dash = text.find('-'); dash != std::string_view::npos) {
        v.pre = std::string(text.substr(dash + 1));
        if (!valid_identifiers(v.pre)) {
            return fail("invalid pre-release in `" + version_echo(whole) + "`");
        }
        text = text.substr(0, dash);
    }
    const auto d1 = text.find('.');
    const auto d2 = d1 == std::string_view::npos ? d1 : text.find('.', d1 + 1);
    // Exactly two dots are allowed. For "1.20.3" they are at 1 and 4, so the minor number is the
    // two characters from index 2.
    if (d2 == std::string_view::npos || text.find('.', d2 + 1) != std::string_view::npos) {
        return fail("version `" + version_echo(whole) + "` is not MAJOR.MINOR.PATCH");
    }
    auto major = parse_number(text.substr(0, d1), "major");
    auto minor = parse_number(text.substr(d1 + 1, d2 - d1 - 1), "minor");
    auto patch = parse_number(text.substr(d2 + 1), "patch");
    // With several bad numbers, the first in the order major, minor, patch is reported.
    for (auto* r : {&major, &minor, &patch}) {
        if (!r->has_value()) {
            return fail(r->error());
        }
    }
    v.major = *major;
    v.minor = *minor;
    v.patch = *patch;
    return v;
}

Result<MinisignKey, std::string> parse_minisign_pubkey(std::string_view text) {
    // Both accepted forms are Base64 on the outside. A bare key line of 56 characters decodes
    // straight to the 42 key bytes; a whole key file decodes to text whose second line needs
    // decoding again.
    auto file = base64_decode(text);
    if (!file) {
        return fail(std::string("update public key is not Base64"));
    }
    // The full form is the key file: a comment line, then the Base64 key line.
    std::string key_line = *file;
    if (file->starts_with("untrusted comment:")) {
        const auto nl = file->find('\n');
        if (nl == std::string::npos) {
            return fail(std::string("update public key file has no key line"));
        }
        key_line = file->substr(nl + 1);
        // The decoder refuses line breaks, so the ones that end the file have to go first.
        while (!key_line.empty() && (key_line.back() == '\n' || key_line.back() == '\r')) {
            key_line.pop_back();
        }
        auto decoded = base64_decode(key_line);
        if (!decoded) {
            return fail(std::string("update public key line is not Base64"));
        }
        key_line = *decoded;
    }
    // 42 bytes are the two letters "Ed", the 8-byte key id and the 32-byte key. The copies below
    // rely on this exact size to fill both arrays without overrunning them.
    if (key_line.size() != 42 || !key_line.starts_with("Ed")) {
        return fail(std::string("update public key is not an Ed25519 minisign key"));
    }
    MinisignKey key;
    std::copy(key_line.begin() + 2, key_line.begin() + 10, key.key_id.begin());
    std::copy(key_line.begin() + 10, key_line.end(), key.public_key.begin());
    return key;
}

Result<std::vector<std::string>, std::string> update_endpoints(std::string_view configured) {
    constexpr std::string_view scheme = "https://";
    if (!configured.starts_with(scheme) || !configured.ends_with(update_path)) {
        return fail("update endpoint must be an https address ending in " +
                    std::string(update_path));
    }
    std::string_view host = configured.substr(scheme.size());
    host = host.substr(0, host.find('/'));
    // Drops user information before the host. Without an "@" rfind gives npos, and adding 1 wraps
    // to 0, which keeps the whole text.
    host = host.substr(host.rfind('@') + 1);
    // A bracketed IPv6 address has colons of its own, so its port is left on; it cannot match the
    // name test below either way.
    if (!host.starts_with('[')) {
        host = host.substr(0, host.find(':'));
    }
    // The dot of a fully qualified name comes off after the port, so that "feed.invalid." is
    // recognised too.
    if (host.ends_with('.')) {
        host.remove_suffix(1);
    }
    // A name under ".invalid" never resolves: a placeholder, not a feed to ask.
    const std::string name = unicode::to_ascii_lower(host);
    // The dot in the suffix keeps a name such as "myinvalid" an ordinary host. The comparison is
    // in lower case because host names ignore case.
    if (name == "invalid" || name.ends_with(".invalid")) {
        return std::vector<std::string>{};
    }
    return std::vector<std::string>{std::string(configured)};
}

AboutLinks about_links() {
    const std::string mail = std::string("mailto:") + build::support_email;
    return {.terms = build::terms_url,
            .privacy = build::privacy_url,
            .contact = mail,
            .report = mail + "?subject=Corvane%20Report"};
}

AboutLinks about_links_cmd(shell::App&) {
    return about_links();
}

Result<AppContext, std::string> build_context() {
    auto version = parse_semver(build::version);
    if (!version) {
        return fail("invalid program version: " + version.error());
    }
    auto endpoints = update_endpoints(build::update_endpoint);
    if (!endpoints) {
        return fail(std::move(endpoints.error()));
    }
    // Only checks that the key can be decoded; the context carries its text, not the decoded
    // bytes.
    if (auto key = parse_minisign_pubkey(build::update_pubkey); !key) {
        return fail(key.error());
    }

    AppContext c{
        .identity =
            {
                .product_name = "Corvane",
                .package_name = "corvane",
                .version = build::version,
                .identifier = build::identifier,
                .description = "A multi-pane file manager for local folders and remote servers",
            },
        .version = *version,
        .windows = {shell::WindowConfig{
            .label = "main",
            .url = "index.html",
            .title = "Corvane",
            .width = 960,
            .height = 640,
            .min_width = 640,
            .min_height = 420,
            .decorations = false,
            .resizable = true,
            .visible = true,
        }},
        .shell_operation_windows = {"main"},
        .content_security_policy = csp,
        .plugins = {.deep_link_schemes = {"corvane"},
                    .updater = {.endpoints = std::move(*endpoints),
                                .pubkey = build::update_pubkey}},
        .bundle_icons = {"icons/32x32.png", "icons/64x64.png", "icons/128x128.png",
                         "icons/128x128@2x.png", "icons/256x256.png"},
        .window_icon = window_icon_rgba(),
        .assets = AssetTable(embedded_assets()),
    };
    return c;
}

shell::ShellConfig shell_config(const AppContext& context) {
    shell::ShellConfig config;
    config.identifier = context.identity.identifier;
    config.windows = context.windows;
    // The callback keeps this address, so the context must also stay where it is: after a move to
    // another object the pointer would still lead to the old one.
    const AssetTable* table = &context.assets;
    config.assets = [table](std::string_view path) { return table->resolve(path); };
    config.shell_operation_windows = context.shell_operation_windows;
    config.content_security_policy = context.content_security_policy;
    // An icon of any other size than 4096 bytes is left out, and config.icon keeps its default.
    if (context.window_icon.size() == 32 * 32 * 4) {
        config.icon = shell::Icon{32, 32, context.window_icon};
    }
    return config;
}

} // namespace corvane::context
