#pragma once

// The update feed: the updater's settings, semantic versions, the manifest the feed answers
// with, and one check that tells whether a newer version is offered.

#include "core/result.hpp"
#include "update/http.hpp"

#include <compare>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::updater {

// ---- versions -----------------------------------------------------------------------------

/// A semantic version: MAJOR.MINOR.PATCH, an optional pre-release after "-" and an optional
/// build part after "+".
struct Version {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    /// Dot-separated pre-release identifiers; empty for a release.
    std::vector<std::string> pre;
    /// Dot-separated build identifiers; never part of the order.
    std::vector<std::string> build;

    /// Equal in every part, build included.
    friend bool operator==(const Version&, const Version&) = default;
};

/// Parses a version text strictly (no leading zeros in numbers, no empty identifiers).
/// The error names what is wrong.
[[nodiscard]] Result<Version, std::string> parse_version(std::string_view text);

/// The precedence order of semantic versions: numbers, then a release above its pre-releases,
/// then the pre-release identifiers one by one. The build part is ignored.
[[nodiscard]] std::strong_ordering precedence(const Version& a, const Version& b);

/// The text without its leading "v" letters.
[[nodiscard]] std::string_view strip_v(std::string_view text);

// ---- settings -----------------------------------------------------------------------------

/// Everything the updater is built from. The program fills it from the application context;
/// tests inject their own.
struct Settings {
    /// Feed addresses, asked in order.
    std::vector<std::string> endpoints;
    /// Base64 of the minisign public-key file that packages must be signed with.
    std::string pubkey;
    /// The running program's version.
    std::string current_version;
    /// Keys looked up in the manifest's `platforms`, in order.
    std::vector<std::string> platform_keys = {"linux-x86_64-installer", "linux-x86_64"};
    /// Trust only this CA file (tests); the product leaves it empty for the system's store.
    std::optional<std::filesystem::path> ca_file;
    /// Bounds of the feed request and of the package download.
    http::Limits feed_limits = default_feed_limits();
    http::Limits download_limits = default_download_limits();
    /// Where the installer's private folder is made.
    std::filesystem::path temp_dir;
    /// Where it is made instead when programs may not run in `temp_dir`, or other users could
    /// change what is in it: the user's own cache folder.
    std::optional<std::filesystem::path> cache_dir;
    /// The program's own start-up arguments, passed on to the installer.
    std::vector<std::string> program_args;
    /// The application's clean-up, run before the installer starts.
    std::function<void()> before_exit;
    /// Tests only: run by a check that found an update and saw no download under way, just
    /// before it stores its offer (where a download started meanwhile must still be noticed).
    std::function<void()> before_offer;

    /// 15 s to connect, 60 s in all, 1 MiB.
    [[nodiscard]] static http::Limits default_feed_limits();
    /// 15 s to connect, under 1 KiB/s for 60 s fails, 512 MiB.
    [[nodiscard]] static http::Limits default_download_limits();
};

/// The User-Agent of every request: the updater's name and the program's version.
[[nodiscard]] std::string user_agent(const Settings& settings);

// ---- manifest -------------------------------------------------------------------------------

/// Where one platform's package lies.
struct PlatformEntry {
    std::optional<std::string> url;
    std::optional<std::string> signature;
};

/// The feed's answer, as read.
struct Manifest {
    /// The offered version text, leading "v" letters removed.
    std::string version;
    Version parsed;
    std::optional<std::string> notes;
    std::optional<std::string> pub_date;
    std::optional<std::map<std::string, PlatformEntry>> platforms;
    std::optional<std::string> url;
    std::optional<std::string> signature;
};

/// Reads a manifest from the feed's body; fails with the JSON reader's text, a version's
/// parse error, or one of the missing `url` / `signature` texts.
[[nodiscard]] Result<Manifest, std::string> parse_manifest(std::string_view body);

/// The package of this platform: top-level `url` and `signature`, else the first of
/// `keys` in `platforms` that has both; fails with the fallback-platforms text.
[[nodiscard]] Result<PlatformEntry, std::string>
select_package(const Manifest& manifest, const std::vector<std::string>& keys);

// ---- the check ------------------------------------------------------------------------------

/// A newer version the feed offered: what the page is told and what a download needs. It
/// keeps the settings it was found with, so the download never asks the feed again.
struct Update {
    std::string version;
    std::optional<std::string> notes;
    std::optional<std::string> pub_date;
    std::string url;
    /// Base64 of the package's minisign signature file.
    std::string signature;
    std::shared_ptr<const Settings> settings;
};

/// The updater obtained from the settings for one check.
class Feed {
public:
    /// Fails without endpoints or when one is not https.
    [[nodiscard]] static Result<Feed, std::string> make(std::shared_ptr<const Settings> settings);

    /// Asks the endpoints in order: an update when the offered version is strictly greater
    /// than the running one, nothing when it is not (or the feed answers 204), or an error.
    [[nodiscard]] Result<std::optional<Update>, std::string> check() const;

private:
    explicit Feed(std::shared_ptr<const Settings> settings) : m_settings(std::move(settings)) {}
    std::shared_ptr<const Settings> m_settings;
};

} // namespace corvane::updater
