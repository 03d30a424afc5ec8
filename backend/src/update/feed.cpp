/*
 * Finds out whether a newer release is on offer. Feed::make accepts settings whose endpoints all
 * use https, and Feed::check then asks the endpoints in turn until one gives a readable manifest
 * or says there is no update. The manifest's version is ranked against the running one by
 * precedence, and select_package picks the url and signature for this platform. The resulting
 * Update carries the shared settings along for the download.
 */
#include "update/feed.hpp"

#include "context/app_context.hpp"
#include "core/json/codec.hpp"

#include <algorithm>
#include <charconv>

namespace corvane::updater {

// ---- versions -----------------------------------------------------------------------------

namespace {

// An empty text is not a number, and only ASCII digits count, whatever the locale.
bool is_digits(std::string_view s) {
    return !s.empty() &&
           std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "rc.1" becomes "rc" and "1". An empty text gives an empty list, which precedence takes to mean a
// release without a pre-release part.
std::vector<std::string> split_identifiers(std::string_view s) {
    std::vector<std::string> parts;
    while (!s.empty()) {
        const auto cut = s.find('.');
        parts.emplace_back(s.substr(0, cut));
        if (cut == std::string_view::npos) {
            break;
        }
        s.remove_prefix(cut + 1);
    }
    return parts;
}

} // namespace

// Build identifiers are kept in the Version, but precedence does not look at them.
Result<Version, std::string> parse_version(std::string_view text) {
    auto parsed = context::parse_semver(text);
    if (!parsed) {
        return fail(std::move(parsed.error()));
    }
    Version v{parsed->major, parsed->minor, parsed->patch, split_identifiers(parsed->pre),
              split_identifiers(parsed->build)};
    for (const std::string& id : v.pre) {
        // Numeric pre-release identifiers are compared as numbers, so "01" would be ambiguous.
        if (id.size() > 1 && id.front() == '0' && is_digits(id)) {
            return fail("leading zero in pre-release identifier of `" +
                        context::version_echo(text) + "`");
        }
    }
    return v;
}

// Compares the three numbers, then whether there is a pre-release part, then its identifiers from
// left to right. Two versions that differ only in build identifiers come out equal.
std::strong_ordering precedence(const Version& a, const Version& b) {
    if (auto c = std::tie(a.major, a.minor, a.patch) <=> std::tie(b.major, b.minor, b.patch);
        std::is_neq(c)) {
        return c;
    }
    // A release ranks above every pre-release of the same numbers.
    if (a.pre.empty() || b.pre.empty()) {
        // Compares two bools, where true is the greater: 1.0.0 against 1.0.0-rc.1 is true against
        // false, so the release wins. Two releases are equal.
        return a.pre.empty() <=> b.pre.empty();
    }
    for (std::size_t i = 0; i < a.pre.size() && i < b.pre.size(); ++i) {
        const std::string& x = a.pre[i];
        const std::string& y = b.pre[i];
        const bool xn = is_digits(x);
        const bool yn = is_digits(y);
        // Comparing length and then text avoids converting to an integer, so no number is too
        // large. "2" is below "10" because one digit is fewer than two, although as plain text "2"
        // would come later.
        if (xn && yn) {
            // No leading zeros, so the longer number is the larger one.
            if (auto c = std::make_pair(x.size(), std::string_view(x)) <=>
                         std::make_pair(y.size(), std::string_view(y));
                std::is_neq(c)) {
                return c;
            }
        } else if (xn != yn) {
            // A numeric identifier ranks below one with letters: 1.0.0-1 comes before 1.0.0-beta.
            return xn ? std::strong_ordering::less : std::strong_ordering::greater;
        } else if (auto c = x.compare(y); c != 0) {
            return c < 0 ? std::strong_ordering::less : std::strong_ordering::greater;
        }
    }
    // All shared identifiers are equal here, so the longer list ranks higher: alpha comes before
    // alpha.1.
    return a.pre.size() <=> b.pre.size();
}

// Removes every leading lower-case v, so "vv1.2.0" becomes "1.2.0"; a capital V stays.
std::string_view strip_v(std::string_view text) {
    while (text.starts_with('v')) {
        text.remove_prefix(1);
    }
    return text;
}

// ---- settings -----------------------------------------------------------------------------

http::Limits Settings::default_feed_limits() {
    // A manifest is small, so the whole request gets 60 s and the body at most 1 MiB.
    http::Limits l;
    l.connect = std::chrono::seconds(15);
    l.total = std::chrono::seconds(60);
    l.max_bytes = 1024 * 1024;
    return l;
}

http::Limits Settings::default_download_limits() {
    // Sets no total time, since a large package may take long on a slow line. Instead a transfer
    // fails when it stays below 1024 bytes a second for 60 s. The body may be at most 512 MiB.
    http::Limits l;
    l.connect = std::chrono::seconds(15);
    l.low_speed_bytes = 1024;
    l.low_speed_time = std::chrono::seconds(60);
    l.max_bytes = std::uint64_t{512} * 1024 * 1024;
    return l;
}

std::string user_agent(const Settings& settings) {
    return "corvane-updater/" + settings.current_version;
}

// ---- manifest -------------------------------------------------------------------------------

namespace {

// The manifest as the JSON reader sees it, before the version and package rules.
struct ManifestDoc {
    // The only field the reader insists on. The others are optional here because which of them are
    // needed depends on whether platforms is present, which parse_manifest decides.
    std::string version;
    std::optional<std::string> notes;
    std::optional<std::string> pub_date;
    std::optional<std::map<std::string, PlatformEntry>> platforms;
    std::optional<std::string> url;
    std::optional<std::string> signature;
};

} // namespace

inline constexpr auto json_record(json::tag<PlatformEntry>) {
    return json::record<PlatformEntry>("PlatformEntry", json::field("url", &PlatformEntry::url),
                                       json::field("signature", &PlatformEntry::signature));
}

namespace {
inline constexpr auto json_record(json::tag<ManifestDoc>) {
    return json::record<ManifestDoc>(
        "Manifest", json::required("version", &ManifestDoc::version),
        json::field("notes", &ManifestDoc::notes), json::field("pub_date", &ManifestDoc::pub_date),
        json::field("platforms", &ManifestDoc::platforms), json::field("url", &ManifestDoc::url),
        json::field("signature", &ManifestDoc::signature));
}
} // namespace

// Passes through three stages, each of which can fail with its own text: JSON syntax, field types,
// then the version and package rules.
Result<Manifest, std::string> parse_manifest(std::string_view body) {
    auto value = json::parse(body);
    if (!value) {
        return fail(value.error().text());
    }
    // The reader's messages repeat at most a short part of a value of the wrong type.
    auto doc = json::read<ManifestDoc>(*value, json::Mode::text);
    if (!doc) {
        return fail(doc.error().text());
    }
    Manifest m;
    // Kept without the leading v, because this text goes into the Update and from there into the
    // signature check: "v0.2.0" is stored as "0.2.0".
    m.version = std::string(strip_v(doc->version));
    auto parsed = parse_version(m.version);
    if (!parsed) {
        return fail(std::move(parsed.error()));
    }
    m.parsed = std::move(*parsed);
    m.notes = std::move(doc->notes);
    m.pub_date = std::move(doc->pub_date);
    m.platforms = std::move(doc->platforms);
    m.url = std::move(doc->url);
    m.signature = std::move(doc->signature);
    // Without a platforms object the top-level url and signature are the only source of a package,
    // so both must be there. With one, a missing entry is left for select_package to report.
    if (!m.platforms) {
        if (!m.url) {
            return fail(std::string("the `url` field was not set on the updater response"));
        }
        if (!m.signature) {
            return fail(std::string("the `signature` field was not set on the updater response"));
        }
    }
    return m;
}

// A complete top-level pair wins even when platforms is present. Otherwise the keys are tried in
// the order given, and an entry lacking its url or signature is passed over for the next key. A
// returned entry therefore has both fields set, which Feed::check relies on.
Result<PlatformEntry, std::string> select_package(const Manifest& manifest,
                                                  const std::vector<std::string>& keys) {
    if (manifest.url && manifest.signature) {
        return PlatformEntry{manifest.url, manifest.signature};
    }
    if (manifest.platforms) {
        for (const std::string& key : keys) {
            const auto it = manifest.platforms->find(key);
            if (it != manifest.platforms->end() && it->second.url && it->second.signature) {
                return it->second;
            }
        }
    }
    // Lists the keys that were tried in the form ["a", "b"]; no keys give [].
    std::string list = "[";
    for (std::size_t i = 0; i < keys.size(); ++i) {
        list += (i == 0 ? "\"" : ", \"") + keys[i] + "\"";
    }
    list += "]";
    return fail("None of the fallback platforms `" + list +
                "` were found in the response `platforms` object");
}

// ---- the check ------------------------------------------------------------------------------

namespace {
bool has_https_scheme(std::string_view url) {
    constexpr std::string_view scheme = "https://";
    return url.size() >= scheme.size() &&
           std::equal(scheme.begin(), scheme.end(), url.begin(), [](char a, char b) {
               return a == (b >= 'A' && b <= 'Z' ? static_cast<char>(b - 'A' + 'a') : b);
           });
}
} // namespace

// One endpoint without https refuses the whole configuration, even if others would do. The
// settings pointer must not be null.
Result<Feed, std::string> Feed::make(std::shared_ptr<const Settings> settings) {
    if (settings->endpoints.empty()) {
        return fail(std::string("Updater does not have any endpoints set."));
    }
    for (const std::string& endpoint : settings->endpoints) {
        if (!has_https_scheme(endpoint)) {
            return fail(std::string(
                "The configured updater endpoint must use a secure protocol like `https`."));
        }
    }
    return Feed(std::move(settings));
}

// Yields an Update, an empty optional when nothing newer is offered, or an error text.
Result<std::optional<Update>, std::string> Feed::check() const {
    const Settings& s = *m_settings;
    // Done before any request, so an unreadable current version fails without touching the
    // network.
    auto current = parse_version(strip_v(s.current_version));
    if (!current) {
        return fail(std::move(current.error()));
    }
    // Holds the latest transport or manifest error. A bad status leaves it alone: a timeout
    // followed by a 500 reports the timeout, and if every endpoint answers 500 the general text
    // below is used.
    std::optional<std::string> remembered;
    std::optional<Manifest> manifest;
    for (const std::string& endpoint : s.endpoints) {
        http::Request request{
            endpoint, {{"Accept", "application/json"}}, user_agent(s), s.feed_limits, s.ca_file};
        auto response = http::get_text(request);
        if (!response) {
            remembered = std::move(response.error());
            continue;
        }
        // Has to come before the manifest is read, since 204 has no body to parse. It ends the
        // search, so later endpoints are not asked.
        if (response->head.status == 204) {
            return std::optional<Update>();
        }
        if (!response->head.success()) {
            continue;
        }
        auto read = parse_manifest(response->body);
        if (!read) {
            remembered = std::move(read.error());
            continue;
        }
        manifest = std::move(*read);
        // The first readable manifest decides, even if a later endpoint would offer a newer
        // version.
        break;
    }
    if (!manifest) {
        return fail(remembered
                        ? std::move(*remembered)
                        : std::string("Could not fetch a valid release JSON from the remote"));
    }
    // Strictly greater, so the same version, or one that differs only in build identifiers, is no
    // update.
    const bool newer = std::is_gt(precedence(manifest->parsed, *current));
    // The package is looked up even for an older version, so a feed without this platform
    // fails the same way whatever it offers.
    auto package = select_package(*manifest, s.platform_keys);
    if (!package) {
        return fail(std::move(package.error()));
    }
    if (!newer) {
        return std::optional<Update>();
    }
    // Sharing m_settings lets the Update outlive this Feed and still be downloaded.
    return std::optional<Update>(Update{manifest->version, manifest->notes, manifest->pub_date,
                                        *package->url, *package->signature, m_settings});
}

} // namespace corvane::updater
