#include "update/installer.hpp"

#include "context/app_context.hpp"
#include "update/minisign.hpp"

#include <algorithm>

namespace corvane::updater {

namespace {
constexpr std::string_view product_name = "Corvane";
}

std::optional<PackageKind> package_kind(std::span<const std::uint8_t> bytes) {
    const auto starts_with = [bytes](std::string_view magic) {
        return bytes.size() >= magic.size() &&
               std::equal(magic.begin(), magic.end(), bytes.begin(),
                          [](char m, std::uint8_t b) { return static_cast<std::uint8_t>(m) == b; });
    };
    if (starts_with("\x7f"
                    "ELF")) {
        return PackageKind::executable;
    }
    if (starts_with("#!")) {
        return PackageKind::script;
    }
    return std::nullopt;
}

std::vector<std::string> installer_args(const Settings& settings) {
    std::vector<std::string> args = {"--update", "--args"};
    args.insert(args.end(), settings.program_args.begin(), settings.program_args.end());
    return args;
}

Result<void, std::string> install(const Update& update, std::vector<std::uint8_t> bytes,
                                  platform::Installer& installer) {
    if (!package_kind(bytes)) {
        return fail(std::string("invalid updater binary format"));
    }
    const Settings& s = *update.settings;
    const std::string product(product_name);
    // A feed's version may be longer than a file name can be: the folder names as much of it
    // as an error repeats, and the file, which sits in that folder, none of it.
    auto program = platform::write_private_program(
        s.temp_dir, s.cache_dir,
        product + "-" + context::version_echo(update.version) + "-updater-", product + "-installer",
        bytes);
    // The file holds the package from here on; one copy of it is enough.
    bytes = {};
    if (!program) {
        return fail(std::move(program.error()));
    }
    // What starts is what the file holds, so that is what is verified.
    auto written = program->read();
    if (written) {
        if (auto ok =
                minisign::verify_package(s.pubkey, update.signature, *written, update.version);
            !ok) {
            written = fail(std::move(ok.error()));
        }
    }
    if (!written) {
        program->remove();
        return fail(std::move(written.error()));
    }
    written = {};
    // Clean-up comes before the start, so it has run whether or not the start succeeds.
    if (s.before_exit) {
        s.before_exit();
    }
    auto started = installer.start(*program, installer_args(s));
    if (!started) {
        // Each attempt makes its own folder: one that failed must not stay behind.
        program->remove();
    }
    return started;
}

} // namespace corvane::updater
