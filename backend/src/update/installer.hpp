#pragma once

// Installing a verified package: its kind, its private file and the start of the installer,
// after which the program is expected to end.

#include "core/result.hpp"
#include "platform/installer.hpp"
#include "update/feed.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace corvane::updater {

/// What a package is, by its first bytes.
enum class PackageKind {
    executable, ///< an ELF program
    script,     ///< a script starting with "#!"
};

/// The kind of a package, or nothing for one that is not an installer program.
[[nodiscard]] std::optional<PackageKind> package_kind(std::span<const std::uint8_t> bytes);

/// The installer's arguments: "--update", "--args" and the program's own start-up arguments,
/// one word each.
[[nodiscard]] std::vector<std::string> installer_args(const Settings& settings);

/// Writes the package into a new private folder of the settings' temporary folder (of the
/// user's cache folder where the temporary folder cannot take it), checks its signature again
/// from what that file holds, runs the application's clean-up and starts the installer by the
/// file's path, working in that folder. Fails with "invalid updater binary format" for a
/// package of another kind, with the signature check's text, with a text naming a folder that
/// failed its checks, or with the system's text; a failed attempt leaves nothing of its own in
/// the temporary folder.
[[nodiscard]] Result<void, std::string>
install(const Update& update, std::vector<std::uint8_t> bytes, platform::Installer& installer);

} // namespace corvane::updater
