#pragma once

// The check of names that are not UTF-8, shared by the tests of the three back ends against
// their real servers: a folder laid out on the server's disk, then the page's commands run on
// the names and URIs its listing showed.

#include "core/unicode.hpp"
#include "platform/fake/fake_launcher.hpp"
#include "remote/registry.hpp"
#include "remote/remote_cmd.hpp"
#include "state/state_cmd.hpp"
#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace corvane::remote {

/// A name that is not UTF-8, and the text the page is shown for it, which is also a valid name
/// of its own (the decoy).
inline const std::string raw_name = "bad\xff\xfename.txt";
inline const std::string shown_name = "bad\xEF\xBF\xBD\xEF\xBF\xBDname.txt";
inline const std::string raw_folder = "sub\xff";
inline const std::string shown_folder = "sub\xEF\xBF\xBD";

/// Saves `conn` as the only connection of the app's state, so commands find it by its name;
/// answers the id it was saved under, which its password must be stored with.
inline std::string save_only(shell::App& app, const RemoteConn& conn) {
    std::filesystem::remove_all(*app.folder(shell::Folder::AppData));
    state::StateStore store = state::store_for(app);
    auto saved = remote_add(store, conn);
    EXPECT_TRUE(saved.has_value()) << saved.error().text();
    return saved ? saved->remote_conns.back().id : std::string();
}

/// Lays out in `disk`, the folder as the server has it on disk: the raw-named file ("raw"), a
/// raw-named folder holding "in.txt", and "dup" holding the raw-named file beside the decoy.
/// `own` is called on every path made, before anything is put inside it.
inline void lay_out_shown_names(const std::filesystem::path& disk,
                                const std::function<void(const std::filesystem::path&)>& own) {
    namespace fs = std::filesystem;
    const auto file = [&](const fs::path& p, const std::string& data) {
        std::ofstream(p, std::ios::binary) << data;
        own(p);
    };
    const auto folder = [&](const fs::path& p) {
        fs::create_directories(p);
        own(p);
    };
    folder(disk);
    file(disk / raw_name, "raw");
    folder(disk / raw_folder);
    file(disk / raw_folder / "in.txt", "in");
    folder(disk / "dup");
    file(disk / "dup" / raw_name, "raw in dup");
    file(disk / "dup" / shown_name, "decoy");
}

/// Runs the page's listing, transfer and rename commands through `backends` on the folder at
/// `uri` (no trailing "/"), laid out at `disk`, with `local` an empty local folder: each acts on
/// the entry it was shown, and where two entries show alike ("dup") each is refused with
/// "ambiguous name" and nothing is touched; the same holds for local paths shown so.
inline void check_shown_names(shell::App& app, remote_cmd::Backends backends,
                              const std::string& uri, const std::filesystem::path& disk,
                              const std::filesystem::path& local) {
    namespace fs = std::filesystem;
    const auto run = [](auto task) { return runtime::global().block_on(std::move(task)); };
    const auto list = [&](const std::string& at) {
        std::vector<std::pair<std::string, std::string>> out;
        auto listed = run(remote_cmd::remote_list(app, backends, at, true, "name", "asc"));
        EXPECT_TRUE(listed.has_value()) << at << ": " << listed.error().message;
        for (const fscore::Entry& e : listed ? listed->entries : std::vector<fscore::Entry>{}) {
            out.emplace_back(e.name, e.path);
        }
        return out;
    };
    using Listed = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(list(uri), (Listed{{shown_name, uri + "/" + shown_name},
                                 {"dup", uri + "/dup"},
                                 {shown_folder, uri + "/" + shown_folder}}));
    // The raw-named folder lists what it holds, under the path it was shown.
    const std::string inner = uri + "/" + shown_folder;
    EXPECT_EQ(list(inner), (Listed{{"in.txt", inner + "/in.txt"}}));

    // A download fetches the raw-named file under its own name and answers that path as text.
    auto fetched = run(
        remote_cmd::remote_transfer(app, backends, uri + "/" + shown_name, local.string(), "copy"));
    ASSERT_TRUE(fetched.has_value()) << fetched.error().message;
    EXPECT_EQ(*fetched, (local / shown_name).string());
    EXPECT_EQ(testing::read_file(local / raw_name), "raw");

    // An upload lands in the raw-named folder; a move out of it removes its source there.
    std::ofstream(local / "up.txt") << "up";
    auto sent =
        run(remote_cmd::remote_transfer(app, backends, (local / "up.txt").string(), inner, "copy"));
    ASSERT_TRUE(sent.has_value()) << sent.error().message;
    EXPECT_EQ(*sent, parse_uri(inner)->path + "/up.txt");
    EXPECT_EQ(testing::read_file(disk / raw_folder / "up.txt"), "up");
    fs::create_directory(local / "moved");
    auto moved = run(remote_cmd::remote_transfer(app, backends, inner + "/in.txt",
                                                 (local / "moved").string(), "move"));
    ASSERT_TRUE(moved.has_value()) << moved.error().message;
    EXPECT_EQ(testing::read_file(local / "moved/in.txt"), "in");
    EXPECT_FALSE(fs::exists(disk / raw_folder / "in.txt"));

    // A rename renames the raw-named file.
    auto renamed = run(remote_cmd::remote_rename(app, backends, uri, shown_name, "renamed.txt"));
    ASSERT_TRUE(renamed.has_value()) << renamed.error().message;
    EXPECT_EQ(*renamed, uri + "/renamed.txt");
    EXPECT_EQ(testing::read_file(disk / "renamed.txt"), "raw");
    EXPECT_FALSE(fs::exists(disk / raw_name));

    // Two entries show alike: every action on the name is refused and nothing is touched.
    const std::string dup = uri + "/dup";
    fs::create_directory(local / "dup");
    const std::string refusal =
        "io: ambiguous name: more than one entry is shown as \"" + shown_name + "\"";
    std::vector<Result<std::string, CmdError>> refused;
    refused.push_back(run(remote_cmd::remote_transfer(app, backends, dup + "/" + shown_name,
                                                      (local / "dup").string(), "move")));
    refused.push_back(
        run(remote_cmd::remote_rename(app, backends, dup, shown_name, "renamed.txt")));
    for (const auto& r : refused) {
        ASSERT_FALSE(r.has_value()) << *r;
        EXPECT_EQ(r.error().code, "io");
        EXPECT_EQ(r.error().message, refusal);
    }
    auto opened = run(remote_cmd::remote_open(app, backends, dup + "/" + shown_name));
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error().message, refusal);
    EXPECT_TRUE(fs::is_empty(local / "dup"));
    EXPECT_EQ(testing::read_file(disk / "dup" / raw_name), "raw in dup");
    EXPECT_EQ(testing::read_file(disk / "dup" / shown_name), "decoy");
    EXPECT_FALSE(fs::exists(disk / "dup/renamed.txt"));

    // The local side too is a path as shown: each transfer reaches the one local entry it
    // stands for, and where two show alike it is refused before anything moves.
    const fs::path mine = local / "mine";
    fs::create_directory(mine);
    for (const auto& [rel, data] :
         std::vector<std::pair<std::string, std::string>>{{"up\xff.txt", "up raw"},
                                                          {"mv\xff.txt", "mv raw"},
                                                          {"twin\xff", "first"},
                                                          {"twin\xfe", "second"}}) {
        std::ofstream(mine / rel, std::ios::binary) << data;
    }
    for (const char* rel : {"into\xff", "box\xff", "box\xfe"}) {
        fs::create_directory(mine / rel);
    }
    const std::string fffd = "\uFFFD";
    const std::string shown_mine = mine.string() + "/";
    const std::string remote_dir = parse_uri(uri)->path + "/";
    // What the server holds under a name shown as `shown`; "" for nothing.
    const auto served = [&](const std::string& shown) {
        for (const auto& e : fs::directory_iterator(disk)) {
            if (unicode::decode_lossy(e.path().filename().string()) == shown) {
                return testing::read_file(e.path());
            }
        }
        return std::string();
    };
    // The answer, or the error's code and message.
    struct Case {
        std::string src, dest, action, outcome;
    };
    const std::string ambiguous = "io io: ambiguous name: more than one entry is shown as \"";
    const std::vector<Case> cases = {
        {shown_mine + "up" + fffd + ".txt", uri, "copy", remote_dir + "up" + fffd + ".txt"},
        {shown_mine + "mv" + fffd + ".txt", uri, "move", remote_dir + "mv" + fffd + ".txt"},
        {uri + "/renamed.txt", shown_mine + "into" + fffd, "move",
         shown_mine + "into" + fffd + "/renamed.txt"},
        {shown_mine + "twin" + fffd, uri, "move", ambiguous + "twin" + fffd + "\""},
        {uri + "/up" + fffd + ".txt", shown_mine + "box" + fffd, "move",
         ambiguous + "box" + fffd + "\""},
    };
    for (const Case& c : cases) {
        auto done = run(remote_cmd::remote_transfer(app, backends, c.src, c.dest, c.action));
        EXPECT_EQ(done ? *done : done.error().code + " " + done.error().message, c.outcome)
            << c.src << " -> " << c.dest;
    }
    EXPECT_EQ(served("up" + fffd + ".txt"), "up raw");
    EXPECT_EQ(served("mv" + fffd + ".txt"), "mv raw");
    EXPECT_EQ(served("twin" + fffd), "");
    EXPECT_FALSE(fs::exists(disk / "renamed.txt"));
    EXPECT_EQ(testing::read_file(mine / "up\xff.txt"), "up raw");
    EXPECT_FALSE(fs::exists(mine / "mv\xff.txt"));
    EXPECT_EQ(testing::read_file(mine / "into\xff/renamed.txt"), "raw");
    EXPECT_EQ(testing::read_file(mine / "twin\xff"), "first");
    EXPECT_EQ(testing::read_file(mine / "twin\xfe"), "second");
    EXPECT_TRUE(fs::is_empty(mine / "box\xff"));
    EXPECT_TRUE(fs::is_empty(mine / "box\xfe"));

    // An opened file is cached and handed to the desktop by its real bytes, even beside a
    // cached copy of another file shown alike.
    auto launcher = std::make_shared<platform::FakeLauncher>();
    ASSERT_TRUE(app.manage<platform::Launcher>(launcher));
    for (const auto& [rel, data] : std::vector<std::pair<fs::path, std::string>>{
             {fs::path("one") / raw_name, "raw one"},
             {fs::path("two") / shown_name, "decoy two"}}) {
        fs::create_directory(disk / rel.parent_path());
        std::ofstream(disk / rel, std::ios::binary) << data;
    }
    const auto cache = remote_cmd::open_cache_dir(app, parse_uri(uri)->conn);
    ASSERT_TRUE(cache.has_value());
    for (const std::string& at : {uri + "/one/", uri + "/two/"}) {
        auto opened = run(remote_cmd::remote_open(app, backends, at + shown_name));
        EXPECT_TRUE(opened.has_value()) << at << ": " << opened.error().message;
    }
    EXPECT_EQ(launcher->calls(), (std::vector<platform::FakeLauncher::Call>{
                                     {"open_path", (*cache / raw_name).string()},
                                     {"open_path", (*cache / shown_name).string()}}));
    EXPECT_EQ(testing::read_file(*cache / raw_name), "raw one");
    EXPECT_EQ(testing::read_file(*cache / shown_name), "decoy two");
}

} // namespace corvane::remote
