#pragma once

// The configuration the program carries from build time: identity, the main window, the
// shell's permission rule and page security, the update settings, the icons and the page.
// Nothing of it is read from disk or the environment at run time.

#include "context/assets.hpp"
#include "core/command_row.hpp"
#include "core/json/codec.hpp"
#include "core/result.hpp"
#include "shell/shell.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace corvane::context {

/// A semantic version, MAJOR.MINOR.PATCH with optional pre-release and build parts.
struct SemVer {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::string pre;   ///< text after "-", empty when none
    std::string build; ///< text after "+", empty when none
};

/// The link targets of the About page: two web pages and two mail links to the support address.
struct AboutLinks {
    std::string terms;
    std::string privacy;
    std::string contact; ///< "mailto:" and the support address
    std::string report;  ///< the contact link with the subject "Corvane Report"
};

inline constexpr auto json_record(json::tag<AboutLinks>) {
    return json::record<AboutLinks>("AboutLinks", json::field("terms", &AboutLinks::terms),
                                    json::field("privacy", &AboutLinks::privacy),
                                    json::field("contact", &AboutLinks::contact),
                                    json::field("report", &AboutLinks::report));
}

/// The About page's links as the build set them.
[[nodiscard]] AboutLinks about_links();

/// Command "about_links_cmd": the About page's links.
[[nodiscard]] AboutLinks about_links_cmd(shell::App& app);

/// Parses a version text; the error names what is wrong, repeating the text as
/// `version_echo` gives it.
[[nodiscard]] Result<SemVer, std::string> parse_semver(std::string_view text);

/// A version text as an error message repeats it: a feed's version text may be of any length,
/// so as `unicode::echo` cuts it.
[[nodiscard]] std::string version_echo(std::string_view text);

struct Identity {
    std::string product_name; ///< "Corvane", also the main window's title
    std::string package_name; ///< "corvane"
    std::string version;      ///< "0.1.0"
    std::string identifier;   ///< "com.corvane.app"
    std::string description;
};

/// The self-update component's settings.
struct UpdaterSettings {
    std::vector<std::string> endpoints; ///< one HTTPS address ending "/updates/corvane/latest.json"
    std::string pubkey;                 ///< minisign public key, Base64 of the 114-byte key file
};

struct Plugins {
    /// Named for an installer to register; nothing in the program handles it.
    std::vector<std::string> deep_link_schemes;
    UpdaterSettings updater;
};

struct AppContext {
    Identity identity;
    SemVer version;
    std::vector<shell::WindowConfig> windows;
    /// Windows admitted to the shell's window and event operations ("main" only).
    std::vector<std::string> shell_operation_windows;
    /// Content-security policy sent with every page file.
    std::string content_security_policy;
    Plugins plugins;
    /// Installer icon files, relative to the back end's folder.
    std::vector<std::string> bundle_icons;
    /// The windows' icon: 32 x 32 raw RGBA pixels.
    std::span<const unsigned char> window_icon;
    AssetTable assets;
};

/// The update feed of the build setting `configured`, which must be an https address ending in
/// "/updates/corvane/latest.json": none for a placeholder (a host under ".invalid", which never
/// resolves), so such a build has no updater and sends no request at all; else that address.
[[nodiscard]] Result<std::vector<std::string>, std::string>
update_endpoints(std::string_view configured);

/// Builds the complete context from the values fixed at build time.
[[nodiscard]] Result<AppContext, std::string> build_context();

/// The decoded minisign public key: its 8-byte key id and 32-byte Ed25519 key.
struct MinisignKey {
    std::array<unsigned char, 8> key_id{};
    std::array<unsigned char, 32> public_key{};
};

/// Checks a minisign public-key text (Base64 of the key file, or its bare key line) and decodes it.
[[nodiscard]] Result<MinisignKey, std::string> parse_minisign_pubkey(std::string_view text);

/// The shell's configuration for this context: windows, permission rule, security policy,
/// icon, and the page files with their fallbacks. The context must outlive the shell.
[[nodiscard]] shell::ShellConfig shell_config(const AppContext& context);

// ---- The rows of the command table ----

/// These commands as rows of the command table.
inline constexpr auto command_rows = std::tuple{
    command::on_loop<&about_links_cmd>("about_links_cmd"),
};

} // namespace corvane::context
