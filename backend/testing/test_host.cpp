// The program as the end-to-end tests run it: the same assembly, with the self-update pointed at
// a test feed by a settings file named on the command line. Never installed or shipped.
//   corvane-test-host [--update-settings FILE]
// FILE: {"endpoints": [...], "pubkey": "...", "currentVersion": "...", "caFile": "..."}

#include "core/json/parse.hpp"
#include "lib.hpp"
#include "update/updater.hpp"

#include <cstdio>
#include <exception>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

namespace {

using namespace corvane;

std::string text_of(const json::Value& root, std::string_view key) {
    const json::Value* v = root.find(key);
    return v && v->is_string() ? v->as_string() : std::string();
}

bool read_update_settings(const char* file, updater::Settings& out) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    auto root = json::parse(text.str());
    if (!in || !root || !root->is_object()) {
        return false;
    }
    if (const json::Value* list = root->find("endpoints"); list && list->is_array()) {
        for (const json::Value& e : list->as_array()) {
            if (e.is_string()) {
                out.endpoints.push_back(e.as_string());
            }
        }
    }
    out.pubkey = text_of(*root, "pubkey");
    out.current_version = text_of(*root, "currentVersion");
    if (std::string ca = text_of(*root, "caFile"); !ca.empty()) {
        out.ca_file = ca;
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    RunOptions options;
    // Reading the settings can only throw for want of memory; say so rather than abort.
    try {
        if (argc == 3 && std::string_view(argv[1]) == "--update-settings") {
            updater::Settings base;
            if (!read_update_settings(argv[2], base)) {
                std::fprintf(stderr, "corvane-test-host: unreadable settings file %s\n", argv[2]);
                return 2;
            }
            options.update_settings = [base](const shell::App& app) {
                auto s = updater::product_settings(
                    base.endpoints, base.pubkey, app.folder(shell::Folder::Temp).value_or("/tmp"));
                auto own = std::make_shared<updater::Settings>(*s);
                own->current_version = base.current_version;
                own->ca_file = base.ca_file;
                return std::shared_ptr<const updater::Settings>(std::move(own));
            };
        } else if (argc != 1) {
            std::fprintf(stderr, "usage: corvane-test-host [--update-settings FILE]\n");
            return 2;
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "corvane-test-host: %s\n", e.what());
        return 2;
    }
    return run(std::move(options));
}
