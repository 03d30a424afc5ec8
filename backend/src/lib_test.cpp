#include "lib.hpp"

#include "core/json/parse.hpp"
#include "core/json/shape.hpp"
#include "core/json/write.hpp"
#include "fs/watcher.hpp"
#include "platform/command_bound.hpp"
#include "platform/fake/fake_credentials.hpp"
#include "platform/fake/fake_launcher.hpp"
#include "platform/mount_calls.hpp"
#include "remote/ftp.hpp"
#include "remote/sftp.hpp"
#include "remote/webdav.hpp"
#include "state/state_cmd.hpp"
#include "testing/fake_app.hpp"
#include "testing/keyring.hpp"
#include "testing/process.hpp"
#include "testing/sshd.hpp"
#include "testing/stalling_fuse.hpp"
#include "testing/temp_dir.hpp"
#include "update/updater.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <typeindex>

namespace corvane {
namespace {

using namespace std::chrono_literals;

// Remembers the order in which shared objects were registered.
class RecordingApp : public testing::FakeApp {
public:
    std::vector<std::type_index> order;
    std::optional<std::filesystem::path> log_dir;
    bool resolvable = true;

    [[nodiscard]] std::optional<std::filesystem::path> folder(shell::Folder which) const override {
        if (!resolvable) {
            return std::nullopt;
        }
        if (which == shell::Folder::AppLog && log_dir) {
            return log_dir;
        }
        return FakeApp::folder(which);
    }

protected:
    bool register_object(std::type_index type, std::shared_ptr<void> object) override {
        order.push_back(type);
        return FakeApp::register_object(type, std::move(object));
    }
};

struct Answer {
    bool ok;
    std::string json;
    friend bool operator==(const Answer&, const Answer&) = default;
    friend std::ostream& operator<<(std::ostream& os, const Answer& a) {
        return os << (a.ok ? "ok " : "error ") << a.json;
    }
};

std::optional<Answer> send(const dispatch::Dispatcher& d, shell::App& app, std::string command,
                           std::string_view args, std::chrono::seconds limit = 5s) {
    auto parsed = json::parse(args);
    auto answer = std::make_shared<std::promise<Answer>>();
    auto got = answer->get_future();
    shell::PageCall call{"main", std::move(command),
                         std::make_shared<const json::Value>(std::move(*parsed)),
                         [answer](bool ok, const std::string& json) {
                             answer->set_value({ok, json});
                         }};
    if (!d(app, std::move(call))) {
        return std::nullopt;
    }
    if (got.wait_for(limit) != std::future_status::ready) {
        return Answer{false, "never answered"};
    }
    return got.get();
}

// Every entry below `root` with its content ("<dir>" for a folder), so a test sees any change.
std::map<std::string, std::string> tree_of(const std::filesystem::path& root) {
    std::map<std::string, std::string> out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
        out[std::filesystem::relative(e.path(), root).string()] =
            e.is_directory() ? "<dir>" : testing::read_file(e.path());
    }
    return out;
}

// Makes `dir` the working folder for the object's life.
class WorkingFolder {
public:
    explicit WorkingFolder(const std::filesystem::path& dir)
        : m_before(std::filesystem::current_path()) {
        std::filesystem::current_path(dir);
    }
    ~WorkingFolder() {
        std::error_code ec;
        std::filesystem::current_path(m_before, ec);
    }
    WorkingFolder(const WorkingFolder&) = delete;
    WorkingFolder& operator=(const WorkingFolder&) = delete;

private:
    std::filesystem::path m_before;
};

// The code of a refusal: a command error's "code", or a text's leading word.
std::string refusal_code(const Answer& a) {
    auto parsed = json::parse(a.json);
    if (!parsed) {
        return "unparsable: " + a.json;
    }
    if (const std::string* text = parsed->if_string()) {
        return text->substr(0, text->find(':'));
    }
    const json::Value* code = parsed->is_object() ? parsed->find("code") : nullptr;
    return code != nullptr && code->is_string() ? code->as_string() : a.json;
}

TEST(Startup, RegistersTheSelfUpdateAndTheSixSharedObjectsInOrder) {
    RecordingApp app;
    startup::register_objects(app);
    EXPECT_EQ(app.order, (std::vector<std::type_index>{
                             typeid(updater::SelfUpdatePlugin), typeid(updater::UpdaterState),
                             typeid(updater::PendingUpdate), typeid(updater::AvailableUpdate),
                             typeid(sftp::SftpBackend), typeid(ftp::FtpBackend),
                             typeid(webdav::WebdavBackend)}));
    EXPECT_EQ(updater::update_state(app), updater::UpdateState::idle("0.1.0"));
    EXPECT_TRUE(app.state<updater::PendingUpdate>()->empty());
    EXPECT_TRUE(app.state<updater::AvailableUpdate>()->empty());
}

TEST(Startup, SetupStartsLoggingInAFreshFolderAndThenRegistersTheWatchState) {
    // The watcher thread set-up starts runs until the process ends, as in the program, so the
    // app it was handed must outlive the test.
    auto& app = *new RecordingApp;
    app.resolvable = false;
    EXPECT_FALSE(startup::setup(app).has_value());
    EXPECT_EQ(app.state<watcher::WatchState>(), nullptr) << "set-up went on after its failure";

    testing::TempDir home;
    app.resolvable = true;
    app.log_dir = home / "state/com.corvane.app/logs"; // does not exist yet
    auto done = startup::setup(app);
    ASSERT_TRUE(done.has_value()) << done.error();
    std::vector<std::string> files;
    for (const auto& e : std::filesystem::directory_iterator(*app.log_dir)) {
        files.push_back(e.path().filename().string());
    }
    ASSERT_EQ(files.size(), 1U);
    EXPECT_EQ(files[0].rfind("corvane.log.", 0), 0U);
    EXPECT_NE(app.state<watcher::WatchState>(), nullptr);
    EXPECT_EQ(app.order.back(), std::type_index(typeid(watcher::WatchState)));
}

TEST(CommandTable, HoldsEachCommandOnce) {
    // The modules' rows joined: the contract file holds which commands there are and where each
    // runs.
    std::set<std::string_view> seen;
    for (const auto& row : startup::command_table()) {
        EXPECT_TRUE(seen.insert(row.name).second) << row.name << " twice";
    }
    EXPECT_FALSE(seen.empty());
}

// The command surface as the page reads it: one row a command, its name, where it runs, the
// shapes of its arguments in the order they are read, the argument keys it requires and the
// shape of its answer; then each event the back end sends with the shape of its payload; then
// the records and tagged enumerations those shapes name, one a row.
// CORVANE_WRITE_CONTRACT=1 writes the file from the table.
std::string contract_of(const std::vector<dispatch::Command>& table,
                        const std::vector<startup::EventRow>& events, json::ShapeBook& book) {
    std::string out = "{\"commands\": [\n";
    for (std::size_t i = 0; i < table.size(); ++i) {
        const auto& row = table[i];
        json::Writer w;
        w.begin_object().key("name").string(row.name);
        w.key("runs").string(row.runs == dispatch::Runs::loop ? "loop" : "task");
        w.key("args");
        row.args_shape(w, book, row.keys);
        w.key("required").begin_array();
        for (const auto key : row.required) {
            w.string(key);
        }
        w.end_array().key("answer");
        row.answer_shape(w, book);
        w.end_object();
        out += "  " + std::move(w).str() + (i + 1 < table.size() ? ",\n" : "\n");
    }
    out += "],\n\"events\": {\n";
    for (std::size_t i = 0; i < events.size(); ++i) {
        json::Writer w;
        w.string(events[i].name);
        out += "  " + std::move(w).str() + ": ";
        json::Writer payload;
        events[i].payload_shape(payload, book);
        out += std::move(payload).str() + (i + 1 < events.size() ? ",\n" : "\n");
    }
    out += "},\n\"records\": {\n";
    for (auto it = book.entries.begin(); it != book.entries.end(); ++it) {
        json::Writer w;
        w.string(it->first);
        out += "  " + std::move(w).str() + ": " + it->second.json +
               (std::next(it) != book.entries.end() ? ",\n" : "\n");
    }
    return out + "}}\n";
}

// The first line (a command or a record) where `held` parts from `made`, both shown; "" when
// the texts are the same.
std::string first_difference(std::string_view made, std::string_view held) {
    const auto next_line = [](std::string_view& text) {
        const auto cut = text.find('\n');
        const std::string_view line = text.substr(0, cut);
        text.remove_prefix(cut == std::string_view::npos ? text.size() : cut + 1);
        return line;
    };
    for (std::size_t number = 1; !made.empty() || !held.empty(); ++number) {
        const std::string_view want = next_line(made);
        const std::string_view got = next_line(held);
        if (want != got) {
            return "line " + std::to_string(number) + ": the table writes\n  " + std::string(want) +
                   "\nthe file holds\n  " + std::string(got);
        }
    }
    return {};
}

TEST(CommandContract, ThePagesContractFileIsTheCommandTable) {
    const std::filesystem::path file = CORVANE_CONTRACT_PATH;
    json::ShapeBook book;
    const std::string expected =
        contract_of(startup::command_table(), startup::event_table(), book);
    EXPECT_EQ(book.clashes, std::vector<std::string>{})
        << "records of one name, told apart by none";
    if (const char* write = std::getenv("CORVANE_WRITE_CONTRACT"); write && *write == '1') {
        std::ofstream(file, std::ios::binary) << expected;
    }
    EXPECT_EQ(first_difference(expected, testing::read_file(file)), "")
        << file << " differs from the command table; rerun with CORVANE_WRITE_CONTRACT=1 to "
        << "write it, then the page's api/wire.test.ts the same way to write api/wire.ts, and "
        << "update the page's api/, api/types.ts and its fake back end to match";
}

TEST(CommandContract, EveryAnswerHasADescribedShape) {
    json::ShapeBook book;
    for (const auto& row : startup::command_table()) {
        json::Writer w;
        row.answer_shape(w, book);
        const std::string shape = std::move(w).str();
        EXPECT_EQ(shape.find("handWritten"), std::string::npos)
            << row.name << " answers " << shape
            << ": describe the record beside its writer, and add a sample to the test below";
    }
}

// The keys the contract gives as required are those the dispatcher refuses to go without: a
// call that leaves out all of them is refused for the first, and one that gives only the
// required keys (each of the wrong type) is refused for that type, never for a key left out.
TEST(CommandContract, TheRequiredKeysAreThoseTheDispatcherRefusesToGoWithout) {
    RecordingApp app;
    startup::register_objects(app);
    runtime::Runtime rt({.workers = 1, .blocking = 1});
    dispatch::Dispatcher d(startup::command_table(), rt);
    std::size_t needy = 0;
    for (const auto& row : d.commands()) {
        const std::string command(row.name);
        if (row.required.empty()) {
            continue;
        }
        ++needy;
        const std::string first(row.required.front());
        EXPECT_EQ(send(d, app, command, "{}"),
                  (Answer{false, json::write_text(dispatch::invalid_args(
                                     first, command, dispatch::missing_key(command, first)))}));
        json::Writer given;
        given.begin_object();
        for (const auto key : row.required) {
            // No argument type reads an object holding an unknown key and a null at once.
            given.key(key).begin_array().null().end_array();
        }
        given.end_object();
        const auto answer = send(d, app, command, std::move(given).str());
        ASSERT_TRUE(answer.has_value()) << command;
        EXPECT_FALSE(answer->ok) << command;
        EXPECT_EQ(answer->json.find("missing required key"), std::string::npos)
            << command << " " << answer->json;
    }
    EXPECT_GT(needy, 50U);
}

// The main road's answers are written by hand for speed; each writer writes what its record's
// description gives, every key in order with its value's type. The table gives the samples of
// each such answer, made from its description: one at its defaults, one whose lists and
// optionals hold default items, and one whose every value differs from its default, so that a
// key dropped, renamed, moved, written as another type or left out at its default changes the
// text.
TEST(CommandContract, HandWrittenWritersWriteTheirDescriptions) {
    std::set<std::string_view> checked;
    for (const auto& row : startup::command_table()) {
        if (row.hand_written_samples == nullptr) {
            continue;
        }
        checked.insert(row.name);
        for (const auto& [own, described] : row.hand_written_samples()) {
            EXPECT_EQ(own, described) << row.name;
        }
    }
    // Not none: the folder listing's answer is one of them.
    EXPECT_TRUE(checked.contains("list_dir_cmd"));
}

TEST(CommandTable, ServesTheRealRowsThroughTheDispatcher) {
    RecordingApp app;
    startup::register_objects(app);
    runtime::Runtime rt({.workers = 1, .blocking = 1});
    dispatch::Dispatcher d(startup::command_table(), rt);

    EXPECT_EQ(send(d, app, "update_state", "{}"),
              (Answer{true, R"({"phase":"idle","version":null,"currentVersion":"0.1.0",)"
                            R"("percent":0.0,"error":null,"notes":null})"}));
    EXPECT_EQ(send(d, app, "update_version", R"({"ignored":1})"), (Answer{true, R"("0.1.0")"}));
    EXPECT_EQ(
        send(d, app, "about_links_cmd", "{}"),
        (Answer{true, R"({"terms":"https://corvane.invalid/terms",)"
                      R"("privacy":"https://corvane.invalid/privacy",)"
                      R"("contact":"mailto:support@corvane.invalid",)"
                      R"("report":"mailto:support@corvane.invalid?subject=Corvane%20Report"})"}));
    EXPECT_EQ(send(d, app, "update_download_start", "{}"),
              (Answer{false, R"("no available update to download")"}));
    EXPECT_EQ(send(d, app, "update_install", "{}"),
              (Answer{false, R"("no downloaded update to install")"}));
    // No context was built here, so the updater has no feed; the failure is in the result.
    EXPECT_EQ(send(d, app, "update_check_now", "{}"),
              (Answer{true, R"({"status":"error","version":null,"currentVersion":"0.1.0",)"
                            R"("error":"Updater does not have any endpoints set."})"}));
    for (const char* near : {"Update_state", "update_state ", "update_versio", "update"}) {
        EXPECT_EQ(send(d, app, near, "{}"), std::nullopt) << near;
    }

    EXPECT_EQ(send(d, app, "list_dir_cmd", "{}"),
              (Answer{false, R"("invalid args `path` for command `list_dir_cmd`: command )"
                             R"(list_dir_cmd missing required key path")"}));
    EXPECT_EQ(send(d, app, "open_path_cmd", R"({"path":"/nowhere","reveal":"yes"})"),
              (Answer{false, R"("invalid args `reveal` for command `open_path_cmd`: invalid )"
                             R"(type: string \"yes\", expected a boolean")"}));
    EXPECT_EQ(send(d, app, "parent_dir_cmd", R"({"path":"/"})"), (Answer{true, "null"}));

    // A record argument is refused with its reader's own message.
    EXPECT_EQ(send(d, app, "fs_transfer", R"({"args":["/a","/b"]})"),
              (Answer{false, R"("invalid args `args` for command `fs_transfer`: invalid length 2, )"
                             R"(expected struct FsTransferArgs with 4 elements")"}));

    // The menu's actions in both record forms; a blank path is refused before anything is queued.
    const auto menu = [&](std::string_view path, std::string_view actions) {
        return send(d, app, "shell_context_cmd",
                    R"({"path":")" + std::string(path) +
                        R"(","submenuLabel":"Corvane","actions":)" + std::string(actions) +
                        R"(,"paneId":2,"background":false})");
    };
    EXPECT_EQ(menu(" ", "[]"), (Answer{false, R"({"code":"invalidPath","message":"empty path"})"}));
    EXPECT_EQ(menu("/x", R"([["copy","Copy"],{"label":"Paste","action":"paste","extra":1}])"),
              (Answer{true, "null"}));
    EXPECT_EQ(menu("/x", R"([["copy"]])"),
              (Answer{false, R"("invalid args `actions` for command `shell_context_cmd`: invalid )"
                             R"(length 1, expected struct AppAction with 2 elements")"}));
    EXPECT_EQ(menu("/x", R"([["copy","Copy","more"]])"),
              (Answer{false, R"("invalid args `actions` for command `shell_context_cmd`: invalid )"
                             R"(length 3, expected fewer elements in array")"}));
    EXPECT_EQ(
        send(d, app, "tray_menu_items", "{}"),
        (Answer{true, R"([{"action":"settings","i18nKey":"tray.settings","danger":false},)"
                      R"({"action":"check-updates","i18nKey":"tray.checkUpdates","danger":false},)"
                      R"({"action":"quit","i18nKey":"tray.quit","danger":true}])"}));

    // Every preference is optional; an answer with the whole state is the state file's text.
    auto prefs = send(d, app, "state_prefs_cmd", "{}");
    ASSERT_TRUE(prefs.has_value());
    EXPECT_TRUE(prefs->ok) << prefs->json;
    EXPECT_EQ(prefs->json, state::write_state(state::state_get_cmd(app)));
    EXPECT_EQ(send(d, app, "state_log_cmd", R"({"max":null})"),
              send(d, app, "state_log_cmd", "{}"));
}

// One thread running posted jobs in order, as the shell's loop runs the synchronous commands.
class Loop {
public:
    Loop() : m_thread([this] { run(); }) {}
    Loop(const Loop&) = delete;
    Loop& operator=(const Loop&) = delete;
    ~Loop() {
        {
            const std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_wake.notify_all();
        m_thread.join();
    }

    /// Dispatches a call on the loop; its answer arrives through the future.
    std::future<Answer> send(const dispatch::Dispatcher& d, shell::App& app, std::string command,
                             std::string_view args) {
        auto answer = std::make_shared<std::promise<Answer>>();
        auto got = answer->get_future();
        auto parsed = json::parse(args);
        shell::PageCall call{"main", std::move(command),
                             std::make_shared<const json::Value>(std::move(*parsed)),
                             [answer](bool ok, const std::string& json) {
                                 answer->set_value({ok, json});
                             }};
        {
            const std::lock_guard lock(m_mutex);
            m_jobs.emplace_back(
                [&d, &app, call = std::move(call)]() mutable { (void)d(app, std::move(call)); });
        }
        m_wake.notify_all();
        return got;
    }

private:
    void run() {
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_wake.wait(lock, [&] { return m_stop || !m_jobs.empty(); });
            if (m_jobs.empty()) {
                return;
            }
            auto job = std::move(m_jobs.front());
            m_jobs.pop_front();
            lock.unlock();
            job();
            lock.lock();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_jobs;
    bool m_stop = false;
    std::thread m_thread;
};

// A mount that stops answering holds the loop no longer than a command's limit: every command
// on it answers, and a second client's calls queued behind each are answered within a second.
TEST(CommandTable, AStalledMountHoldsUpNoCommandOfTheLoop) {
    std::string why;
    if (!testing::enter_own_mounts(why)) {
        GTEST_SKIP() << why;
    }
    testing::TempDir dir;
    dir.write("home/a.txt", "a");
    const auto base = std::filesystem::canonical(dir.path());
    const std::string point = (base / "media/disk").string();
    const std::string home = (base / "home").string();
    std::filesystem::create_directories(point);
    std::filesystem::create_symlink(point, base / "home/to-disk");
    testing::FakeApp app;
    startup::register_objects(app);
    runtime::Runtime rt({.workers = 1, .blocking = 2});
    dispatch::Dispatcher d(startup::command_table(), rt);
    Loop loop;
    auto disk = testing::StallingFuse::mount(point, why);
    if (!disk) {
        GTEST_SKIP() << why;
    }
    disk->stall();
    // The mount is found not answering once, by a look that waits out its limit (a short
    // look of a listing does not make it so): from then on each command knows it at once.
    const auto looked = platform::within(
        point, std::chrono::seconds(5), [point]() -> Result<std::uint64_t, FsError> {
            auto info = platform::file_info(point, platform::Links::Follow);
            if (!info) {
                return fail(FsError::io("no status"));
            }
            return info->size;
        });
    ASSERT_FALSE(looked);
    ASSERT_TRUE(platform::stalled(point));
    const auto quoted = [](const std::string& text) { return json::write_text(text); };
    const std::string listing = R"(,"showHidden":false,"sortBy":"name","sortDir":"asc"})";
    const std::vector<std::pair<std::string, std::string>> calls = {
        {"list_dir_cmd", R"({"path":)" + quoted((base / "media").string()) + listing},
        {"list_dir_cmd", R"({"path":)" + quoted(home) + listing},
        {"list_dir_cmd", R"({"path":)" + quoted(point) + listing},
        {"list_dir_cmd", R"({"path":)" + quoted(home + "/to-disk") + listing},
        {"preview_cmd", R"({"path":)" + quoted(point + "/f.txt") + "}"},
        {"rename_cmd", R"({"parentDir":)" + quoted(point) + R"(,"oldName":"a","newName":"b"})"},
        {"fs_transfer", R"({"args":{"src":)" + quoted(home + "/a.txt") + R"(,"destDir":)" +
                            quoted(point) + R"(,"action":"copy"}})"},
        {"search_cmd", R"({"path":)" + quoted(point) + R"(,"query":"a","showHidden":false})"},
        {"sync_preview_cmd", R"({"args":{"left":)" + quoted(home) + R"(,"right":)" + quoted(point) +
                                 R"(,"direction":"ltr","deleteExtras":false}})"},
        {"trash_cmd", R"({"path":)" + quoted(point + "/f.txt") + "}"},
        {"open_path_cmd", R"({"path":)" + quoted(point + "/f.txt") + R"(,"reveal":false})"},
        {"shell_context_cmd",
         R"({"path":)" + quoted(point) +
             R"(,"submenuLabel":"","actions":[],"paneId":0,"background":true})"},
        {"rename_batch_preview",
         R"({"args":{"dir":)" + quoted(point) + R"(,"items":[],"rules":[]}})"},
        {"rename_batch_apply",
         R"({"args":{"dir":)" + quoted(point) + R"(,"items":[],"rules":[]}})"},
        {"template_create_cmd", R"({"dir":)" + quoted(point) + R"(,"name":"t.txt"})"},
        {"shelf_add_cmd", R"({"paths":[)" + quoted(home + "/to-disk/f.txt") + "]}"},
        {"side_group_item_add_cmd", R"({"id":"sg-1","path":)" + quoted(point) + "}"},
        {"quick_launch_open_cmd", R"({"path":)" + quoted(point) + R"(,"entryId":"c-stall"})"},
        {"fav_add_cmd", R"({"path":)" + quoted(point + "/f.txt ") + "}"},
    };
    auto entry = loop.send(d, app, "quick_launch_add_cmd",
                           R"({"entry":{"id":"c-stall","name":"t","program":"/bin/true","args":[],)"
                           R"("scope":"both"}})");
    ASSERT_TRUE(entry.get().ok);
    for (const auto& [command, args] : calls) {
        const auto sent = std::chrono::steady_clock::now();
        auto answer = loop.send(d, app, command, args);
        auto parent = loop.send(d, app, "parent_dir_cmd", R"({"path":)" + quoted(home) + "}");
        auto drives = loop.send(d, app, "list_drives_cmd", "{}");
        ASSERT_EQ(drives.wait_for(1s), std::future_status::ready) << command << " " << args;
        EXPECT_LT(std::chrono::steady_clock::now() - sent, 1s) << command << " " << args;
        EXPECT_EQ(parent.get(), (Answer{true, quoted((base).string())}));
        const auto got = answer.get();
        if (got.ok) {
            EXPECT_TRUE(command == "list_dir_cmd") << command << " " << got.json;
        } else {
            EXPECT_EQ(refusal_code(got), "timeout") << command << " " << got.json;
        }
    }
    EXPECT_EQ(disk->waiting(), 1);
}

// A keyring whose every call waits until the test lets it go, as one waits for its unlock
// prompt.
class WaitingKeyring final : public platform::CredentialStore {
public:
    Result<std::optional<std::string>, platform::CredentialError>
    get(std::string_view /*service*/, std::string_view /*account*/) override {
        wait();
        return std::optional<std::string>();
    }
    Result<void, platform::CredentialError> set(std::string_view /*service*/,
                                                std::string_view /*account*/,
                                                std::string_view /*secret*/) override {
        wait();
        return {};
    }
    Result<void, platform::CredentialError> remove(std::string_view /*service*/,
                                                   std::string_view /*account*/) override {
        wait();
        return {};
    }
    /// Lets every waiting call and every later one return (true), or holds later ones (false).
    void open(bool now) {
        {
            const std::lock_guard lock(m_mutex);
            m_open = now;
        }
        m_changed.notify_all();
    }
    /// Calls begun so far.
    [[nodiscard]] int asked() const {
        const std::lock_guard lock(m_mutex);
        return m_asked;
    }

private:
    void wait() {
        std::unique_lock lock(m_mutex);
        ++m_asked;
        m_changed.wait(lock, [&] { return m_open; });
    }
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_open = false;
    int m_asked = 0;
};

// Arguments for a call made of the shapes of its parameters: every text `text` (an id whose
// key is in `ids` that one instead), every word the first of its set, every list one item,
// every record whole, every number 0, every flag true.
void write_sample(json::Writer& w, const json::Value& shape, const json::Value& records,
                  const std::string& text, std::string_view key,
                  const std::map<std::string, std::string>& ids) {
    if (shape.is_string()) {
        const std::string& kind = shape.as_string();
        if (kind == "string") {
            const auto id = ids.find(std::string(key));
            w.string(id != ids.end() ? id->second : text);
        } else if (kind == "number") {
            w.number(0);
        } else if (kind == "boolean") {
            w.boolean(true);
        } else {
            w.null();
        }
        return;
    }
    if (shape.as_object().empty()) {
        w.null();
        return;
    }
    const auto* const member = &shape.as_object().front();
    if (member->key == "array") {
        w.begin_array();
        write_sample(w, member->value, records, text, key, ids);
        w.end_array();
    } else if (member->key == "nullable") {
        write_sample(w, member->value, records, text, key, ids);
    } else if (member->key == "enum") {
        w.string(member->value.as_array().front().as_string());
    } else if (member->key == "record") {
        const json::Value* spec = records.find(member->value.as_string());
        w.begin_object();
        for (const auto& field : spec->find("fields")->as_object()) {
            w.key(field.key);
            write_sample(w, field.value, records, text, field.key, ids);
        }
        w.end_object();
    } else if (member->key == "tagged") {
        const json::Value* spec = records.find(member->value.as_string());
        const auto& first = spec->find("alternatives")->as_object().front();
        w.begin_object().key(spec->find("tag")->as_string()).string(first.key);
        for (const auto& field : first.value.as_object()) {
            w.key(field.key);
            write_sample(w, field.value, records, text, field.key, ids);
        }
        w.end_object();
    } else {
        w.null(); // a map: none
    }
}

// Arguments for each row of a table made by write_sample, every text the one given.
class RowSamples {
public:
    explicit RowSamples(const dispatch::Dispatcher& d) {
        json::ShapeBook book;
        for (const auto& row : d.commands()) {
            json::Writer w;
            row.args_shape(w, book, row.keys);
            m_shapes.push_back(*json::parse(std::move(w).str()));
        }
        json::Writer records_text;
        records_text.begin_object();
        for (const auto& [name, held] : book.entries) {
            records_text.key(name).raw(held.json);
        }
        records_text.end_object();
        m_records = *json::parse(std::move(records_text).str());
    }

    /// The arguments of row `i`, every text `text` but the id of the launcher that starts in it.
    [[nodiscard]] std::string args(std::size_t i, const std::string& text) const {
        const std::map<std::string, std::string> ids = {{"entryId", "c-stall"}};
        json::Writer args;
        args.begin_object();
        for (const auto& arg : m_shapes[i].as_object()) {
            args.key(arg.key);
            write_sample(args, arg.value, m_records, text, arg.key, ids);
        }
        args.end_object();
        return std::move(args).str();
    }

private:
    std::vector<json::Value> m_shapes;
    json::Value m_records;
};

// Every row of the command table, each text of its arguments a path on a mount that stopped
// answering and that no call has met yet (a name ending in a space, which takes a look to
// read), PATH leading through it and the keyring waiting for its prompt: each row's call leaves
// the loop free, so a second client's calls queued behind it are answered within a second of
// the bound; a row that declares no bound looks at no path and never answers "timeout"; a row
// that waits on the keyring answers once the keyring does. A new row that looks at a user's
// path on the loop outside a bound fails here.
TEST(CommandTable, EveryRowOnAStalledMountLeavesTheLoopFree) {
    std::string why;
    if (!testing::enter_own_mounts(why)) {
        GTEST_SKIP() << why;
    }
    testing::TempDir dir;
    dir.write("home/a.txt", "a");
    const auto base = std::filesystem::canonical(dir.path());
    const std::string home = (base / "home").string();
    testing::FakeApp app;
    startup::register_objects(app);
    auto keyring = std::make_shared<WaitingKeyring>();
    ASSERT_TRUE(app.manage<platform::CredentialStore>(keyring));
    ASSERT_TRUE(app.manage<platform::Launcher>(std::make_shared<platform::FakeLauncher>()));
    ASSERT_TRUE(app.manage(std::make_shared<watcher::WatchState>()));
    runtime::Runtime rt({.workers = 1, .blocking = 2});
    dispatch::Dispatcher d(startup::command_table(), rt);
    // Each row meets a mount of its own that stalled unseen, so every look waits out the limit:
    // a short one keeps the rows quick.
    constexpr auto limit = 300ms;
    platform::set_look_limit(limit);
    Loop loop;
    // Gone before the loop, so that a call stuck on either lets the loop end.
    std::vector<std::unique_ptr<testing::StallingFuse>> mounts;
    const std::unique_ptr<WaitingKeyring, void (*)(WaitingKeyring*)> let_go(
        keyring.get(), [](WaitingKeyring* k) { k->open(true); });
    const char* const path_before = std::getenv("PATH");
    const std::string path_kept = path_before != nullptr ? path_before : "/usr/bin:/bin";
    std::string point;
    // A mount that stopped answering and that no call has been seen to wait on.
    const auto fresh_mount = [&] {
        if (!point.empty() && !platform::stalled(point)) {
            return true;
        }
        point = (base / "media" / std::to_string(mounts.size())).string();
        std::filesystem::create_directories(point);
        mounts.push_back(testing::StallingFuse::mount(point, why));
        if (!mounts.back()) {
            return false;
        }
        mounts.back()->stall();
        // PATH's first folder is a link moved onto each new mount, so PATH itself is set once.
        std::filesystem::create_symlink(point + "/bin", base / "path-bin.new");
        std::filesystem::rename(base / "path-bin.new", base / "path-bin");
        return true;
    };
    setenv("PATH", ((base / "path-bin").string() + ":" + path_kept).c_str(), 1);
    const auto quoted = [](const std::string& text) { return json::write_text(text); };
    auto entry = loop.send(d, app, "quick_launch_add_cmd",
                           R"({"entry":{"id":"c-stall","name":"t","program":"/bin/true",)"
                           R"("args":[],"scope":"both"}})");
    ASSERT_TRUE(entry.get().ok);

    const RowSamples samples(d);
    for (std::size_t i = 0; i < d.commands().size(); ++i) {
        const auto& row = d.commands()[i];
        if (!fresh_mount()) {
            GTEST_SKIP() << why;
        }
        const std::string sent_args = samples.args(i, point + "/a.txt ");
        const std::string what = std::string(row.name) + " " + sent_args;
        const int asked = keyring->asked();
        const std::size_t unbounded_before = platform::unbounded_looks();
        const auto sent = std::chrono::steady_clock::now();
        auto answer = loop.send(d, app, std::string(row.name), sent_args);
        auto parent = loop.send(d, app, "parent_dir_cmd", R"({"path":)" + quoted(home) + "}");
        auto version = loop.send(d, app, "update_version", "{}");
        ASSERT_EQ(version.wait_for(limit + 1s), std::future_status::ready) << what;
        EXPECT_LT(std::chrono::steady_clock::now() - sent, limit + 1s) << what;
        EXPECT_EQ(parent.get(), (Answer{true, quoted(base.string())})) << what;
        // A call that waits on the keyring answers only once the keyring does.
        const auto until = std::chrono::steady_clock::now() + 2s;
        while (answer.wait_for(10ms) != std::future_status::ready && keyring->asked() == asked &&
               std::chrono::steady_clock::now() < until) {
        }
        if (keyring->asked() > asked) {
            EXPECT_EQ(row.bound, command::Bound::off_loop) << what;
            EXPECT_NE(answer.wait_for(0s), std::future_status::ready)
                << what << ": answered before the keyring did";
            keyring->open(true);
        }
        ASSERT_EQ(answer.wait_for(2s), std::future_status::ready) << what;
        keyring->open(false);
        const auto got = answer.get();
        if (row.bound == command::Bound::none) {
            EXPECT_TRUE(got.ok || refusal_code(got) != "timeout") << what << " " << got.json;
        }
        EXPECT_EQ(platform::unbounded_looks(), unbounded_before) << what;
    }
    setenv("PATH", path_kept.c_str(), 1);
    platform::set_look_limit(command::look_limit);
}

// The real command table served on a loop thread of the test's own, in a mount namespace of
// its own, with a folder "home" holding "a.txt" and every look given `limit`.
struct MountedTable {
    explicit MountedTable(std::chrono::milliseconds limit) {
        dir.write("home/a.txt", "a");
        base = std::filesystem::canonical(dir.path());
        home = (base / "home").string();
        startup::register_objects(app);
        platform::set_look_limit(limit);
    }
    MountedTable(const MountedTable&) = delete;
    MountedTable& operator=(const MountedTable&) = delete;
    ~MountedTable() { platform::set_look_limit(command::look_limit); }

    /// A mount of the test's own at "media/NAME", made by `make(point)`; none, with the reason
    /// in `why`, where this process may not mount.
    template <class Make>
    std::unique_ptr<testing::StallingFuse> mount(const std::string& name, Make make) {
        const auto point = base / "media" / name;
        std::filesystem::create_directories(point);
        return make(point);
    }
    [[nodiscard]] std::string at(const std::string& name) const {
        return (base / "media" / name).string();
    }
    /// Whether another client is answered within a second.
    bool answers_another() {
        auto parent = loop.send(d, app, "parent_dir_cmd", R"({"path":)" + q(home) + "}");
        return parent.wait_for(std::chrono::seconds(1)) == std::future_status::ready &&
               parent.get() == Answer{true, q(base.string())};
    }
    static std::string q(const std::string& text) { return json::write_text(text); }

    std::string why;
    /// First, while the process has one thread: the namespace can be entered only then.
    bool entered = testing::enter_own_mounts(why);
    testing::TempDir dir;
    std::filesystem::path base;
    std::string home;
    testing::FakeApp app;
    runtime::Runtime rt{{.workers = 1, .blocking = 2}};
    dispatch::Dispatcher d{startup::command_table(), rt};
    Loop loop;
};

// Every row bound on paths, on a mount whose statuses answer while it holds its reads (a share
// answering from its attribute cache while its data path broke), and on one that holds its
// writes: another client is answered within a second throughout, and the row within its bound.
TEST(CommandTable, EveryPathRowOnAMountHoldingReadsOrWritesLeavesTheLoopFree) {
    constexpr auto limit = 300ms;
    MountedTable t(limit);
    if (!t.entered) {
        GTEST_SKIP() << t.why;
    }
    ASSERT_TRUE(t.app.manage<platform::Launcher>(std::make_shared<platform::FakeLauncher>()));
    ASSERT_TRUE(t.app.manage(std::make_shared<watcher::WatchState>()));
    std::vector<std::unique_ptr<testing::StallingFuse>> mounts;
    auto entry = t.loop.send(t.d, t.app, "quick_launch_add_cmd",
                             R"({"entry":{"id":"c-stall","name":"t","program":"/bin/true",)"
                             R"("args":[],"scope":"both"}})");
    ASSERT_TRUE(entry.get().ok);
    const RowSamples samples(t.d);
    for (const bool writes : {false, true}) {
        for (std::size_t i = 0; i < t.d.commands().size(); ++i) {
            const auto& row = t.d.commands()[i];
            if (!command::bounds_paths(row.bound)) {
                continue;
            }
            const std::string name = std::to_string(mounts.size());
            mounts.push_back(t.mount(name, [&](const std::filesystem::path& point) {
                return testing::StallingFuse::mount_with_file(point, 1U << 20U, -1, t.why);
            }));
            if (!mounts.back()) {
                GTEST_SKIP() << t.why;
            }
            if (writes) {
                mounts.back()->hold_writes();
            } else {
                mounts.back()->hold_reads();
            }
            const std::string what =
                (writes ? "writes held: " : "reads held: ") + std::string(row.name);
            auto answer = t.loop.send(t.d, t.app, std::string(row.name),
                                      samples.args(i, t.at(name) + "/data"));
            ASSERT_TRUE(t.answers_another()) << what;
            ASSERT_EQ(answer.wait_for(limit + 1s), std::future_status::ready) << what;
            (void)answer.get();
        }
    }
}

// Ten clients meeting ten mounts that stopped answering unseen, at once: none waits for another's
// limit, and an eleventh client is answered within a second meanwhile.
TEST(CommandTable, TenFreshDeadMountsMetAtOnceHoldNothingUp) {
    constexpr auto limit = 1s;
    MountedTable t(limit);
    if (!t.entered) {
        GTEST_SKIP() << t.why;
    }
    std::vector<std::unique_ptr<testing::StallingFuse>> mounts;
    std::vector<std::string> points;
    for (int i = 0; i < 10; ++i) {
        mounts.push_back(t.mount(std::to_string(i), [&](const std::filesystem::path& point) {
            return testing::StallingFuse::mount(point, t.why);
        }));
        if (!mounts.back()) {
            GTEST_SKIP() << t.why;
        }
        mounts.back()->stall();
        points.push_back(t.at(std::to_string(i)));
    }
    const auto q = MountedTable::q;
    const std::string& home = t.home;
    const std::string listing = R"(,"showHidden":false,"sortBy":"name","sortDir":"asc"})";
    const std::vector<std::pair<std::string, std::string>> calls = {
        {"list_dir_cmd", R"({"path":)" + q(points[0]) + listing},
        {"preview_cmd", R"({"path":)" + q(points[1] + "/f.txt") + "}"},
        {"fs_transfer", R"({"args":{"src":)" + q(home + "/a.txt") + R"(,"destDir":)" +
                            q(points[2]) + R"(,"action":"copy"}})"},
        {"search_cmd", R"({"path":)" + q(points[3]) + R"(,"query":"a","showHidden":false})"},
        {"rename_cmd", R"({"parentDir":)" + q(points[4]) + R"(,"oldName":"a","newName":"b"})"},
        {"shelf_add_cmd", R"({"paths":[)" + q(points[5] + "/f.txt") + "]}"},
        {"trash_cmd", R"({"path":)" + q(points[6] + "/f.txt") + "}"},
        {"sync_preview_cmd", R"({"args":{"left":)" + q(home) + R"(,"right":)" + q(points[7]) +
                                 R"(,"direction":"ltr","deleteExtras":false}})"},
        {"template_create_cmd", R"({"dir":)" + q(points[8]) + R"(,"name":"t.txt"})"},
        {"fs_devices_cmd", R"({"paths":[)" + q(points[9] + "/x") + "]}"},
    };
    const auto sent = std::chrono::steady_clock::now();
    std::vector<std::future<Answer>> answers;
    answers.reserve(calls.size());
    for (const auto& [command, args] : calls) {
        answers.push_back(t.loop.send(t.d, t.app, command, args));
    }
    ASSERT_TRUE(t.answers_another());
    for (std::size_t i = 0; i < calls.size(); ++i) {
        ASSERT_EQ(answers[i].wait_until(sent + limit + 1500ms), std::future_status::ready)
            << calls[i].first << ": the limits added up";
    }
}

// Twenty clients meeting one mount that stopped answering unseen, at once: the mount holds a
// few threads in its calls, every client is answered "timeout" naming it within the limit, and
// a listing of a folder that answers is answered at once meanwhile.
TEST(CommandTable, TwentyCommandsOnOneFreshDeadMountHoldAFewThreads) {
    constexpr auto limit = 1s;
    MountedTable t(limit);
    if (!t.entered) {
        GTEST_SKIP() << t.why;
    }
    auto disk = t.mount("disk", [&](const std::filesystem::path& point) {
        return testing::StallingFuse::mount(point, t.why);
    });
    if (!disk) {
        GTEST_SKIP() << t.why;
    }
    disk->stall();
    const auto q = MountedTable::q;
    const std::string point = t.at("disk");
    const std::string listing = R"(,"showHidden":false,"sortBy":"name","sortDir":"asc"})";
    // Looks, which wait for their mount on a call of their own, and long work, which moves
    // onto the mount as it goes.
    const std::vector<std::pair<std::string, std::string>> kinds = {
        {"list_dir_cmd", R"({"path":)" + q(point) + listing},
        {"preview_cmd", R"({"path":)" + q(point + "/f.txt") + "}"},
        {"fs_transfer", R"({"args":{"src":)" + q(t.home + "/a.txt") + R"(,"destDir":)" + q(point) +
                            R"(,"action":"copy"}})"},
        {"search_cmd", R"({"path":)" + q(point) + R"(,"query":"a","showHidden":false})"},
    };
    const auto sent = std::chrono::steady_clock::now();
    std::vector<std::future<Answer>> answers;
    for (int i = 0; i < 20; ++i) {
        const auto& [command, args] = kinds[static_cast<std::size_t>(i) % kinds.size()];
        answers.push_back(t.loop.send(t.d, t.app, command, args));
    }
    auto healthy = t.loop.send(t.d, t.app, "list_dir_cmd", R"({"path":)" + q(t.home) + listing);
    ASSERT_EQ(healthy.wait_for(1s), std::future_status::ready);
    EXPECT_TRUE(healthy.get().ok);
    ASSERT_TRUE(t.answers_another());
    for (std::size_t i = 0; i < answers.size(); ++i) {
        const auto& command = kinds[i % kinds.size()].first;
        ASSERT_EQ(answers[i].wait_until(sent + limit + 1500ms), std::future_status::ready)
            << command;
        const auto got = answers[i].get();
        EXPECT_EQ(refusal_code(got), "timeout") << command << " " << got.json;
        EXPECT_NE(got.json.find("disk"), std::string::npos) << command << " " << got.json;
    }
    EXPECT_LE(disk->waiting(), static_cast<int>(platform::SlowCalls::threads_per_key));
    EXPECT_LE(
        platform::slow_calls().in_calls(platform::mount_key(platform::mount_holding(point).id)),
        platform::SlowCalls::threads_per_key);
}

// A mount answering each request 1.5 s after it came: a listing that needs more than its 5 s
// answers "timeout", yet the mount is not taken for one that stopped, and a copy from it goes on
// while it makes steps, however long it takes, another client being answered meanwhile.
TEST(CommandTable, ASlowMountListedPastItsLimitIsStillCopiedFrom) {
    MountedTable t(command::look_limit);
    if (!t.entered) {
        GTEST_SKIP() << t.why;
    }
    auto slow = t.mount("slow", [&](const std::filesystem::path& point) {
        return testing::StallingFuse::mount_slow(point, 256U << 10U, 1500ms, t.why);
    });
    if (!slow) {
        GTEST_SKIP() << t.why;
    }
    const auto q = MountedTable::q;
    const std::string point = t.at("slow");
    auto listed = t.loop.send(t.d, t.app, "list_dir_cmd",
                              R"({"path":)" + q(point) +
                                  R"(,"showHidden":false,"sortBy":"name","sortDir":"asc"})");
    ASSERT_EQ(listed.wait_for(command::look_limit + 2s), std::future_status::ready);
    const Answer list_answer = listed.get();
    EXPECT_EQ(refusal_code(list_answer), "timeout") << list_answer.json;

    auto copied = t.loop.send(t.d, t.app, "fs_transfer",
                              R"({"args":{"src":)" + q(point + "/data") + R"(,"destDir":)" +
                                  q(t.home) + R"(,"action":"copy"}})");
    // The copy takes longer than a look's limit; the loop answers meanwhile.
    while (copied.wait_for(0s) != std::future_status::ready) {
        ASSERT_TRUE(t.answers_another());
        (void)copied.wait_for(500ms);
    }
    const Answer got = copied.get();
    EXPECT_TRUE(got.ok) << got.json;
    EXPECT_EQ(std::filesystem::file_size(t.base / "home/data"), 256U << 10U);
}

// A batch rename and a folder copy whose mount stalls midway answer "timeout"; when the mount
// answers again, the work makes no further change: no further name, no file placed.
TEST(CommandTable, WorkAnsweredTimeoutChangesNothingOnceItsMountAnswersAgain) {
    constexpr auto limit = 500ms;
    MountedTable t(limit);
    if (!t.entered) {
        GTEST_SKIP() << t.why;
    }
    const auto q = MountedTable::q;
    // Every stuck call returned: the work has done all it will.
    const auto settled = [] {
        const auto until = std::chrono::steady_clock::now() + 10s;
        while (platform::slow_calls().overdue() > 0 && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(10ms);
        }
        return platform::slow_calls().overdue() == 0;
    };

    auto names = t.mount("renamed", [&](const std::filesystem::path& point) {
        return testing::StallingFuse::mount_with_file(point, 16, -1, t.why);
    });
    if (!names) {
        GTEST_SKIP() << t.why;
    }
    names->hold_writes();
    const std::string renamed_at = t.at("renamed");
    auto batch = t.loop.send(t.d, t.app, "rename_batch_apply",
                             R"({"args":{"dir":)" + q(renamed_at) + R"(,"items":[{"path":)" +
                                 q(renamed_at + "/data") +
                                 R"(,"name":"data","isDir":false}],)"
                                 R"("rules":[["replace","data","new"]]}})");
    ASSERT_EQ(batch.wait_for(limit + 1s), std::future_status::ready);
    EXPECT_EQ(refusal_code(batch.get()), "timeout");
    names->resume();
    ASSERT_TRUE(settled());
    EXPECT_EQ(names->file_name(), "data") << "renamed after the batch answered";

    auto source = t.mount("copied", [&](const std::filesystem::path& point) {
        return testing::StallingFuse::mount_with_file(point, 1U << 20U, 2, t.why);
    });
    if (!source) {
        GTEST_SKIP() << t.why;
    }
    auto copy = t.loop.send(t.d, t.app, "fs_transfer",
                            R"({"args":{"src":)" + q(t.at("copied")) + R"(,"destDir":)" +
                                q(t.home) + R"(,"action":"copy"}})");
    ASSERT_EQ(copy.wait_for(limit + 1s), std::future_status::ready);
    EXPECT_EQ(refusal_code(copy.get()), "timeout");
    source->resume();
    ASSERT_TRUE(settled());
    EXPECT_EQ(tree_of(t.base / "home"),
              (std::map<std::string, std::string>{{"a.txt", "a"}, {"copied", "<dir>"}}))
        << "a file placed after the copy answered";
}

// Mounts that stop answering, made inside a tree while it is copied, hold neither the copy nor
// any other client: the copy leaves them behind or answers "timeout", within its bound.
TEST(CommandTable, AMountMadeInsideACopiedTreeHoldsNothingUp) {
    constexpr auto limit = 1s;
    MountedTable t(limit);
    if (!t.entered) {
        GTEST_SKIP() << t.why;
    }
    for (int f = 0; f < 40; ++f) {
        for (int i = 0; i < 100; ++i) {
            t.dir.write("tree/d" + std::to_string(f) + "/f" + std::to_string(i), "x");
        }
    }
    std::filesystem::create_directories(t.base / "out");
    std::vector<std::unique_ptr<testing::StallingFuse>> mounts;
    const auto q = MountedTable::q;
    auto copy =
        t.loop.send(t.d, t.app, "fs_transfer",
                    R"({"args":{"src":)" + q((t.base / "tree").string()) + R"(,"destDir":)" +
                        q((t.base / "out").string()) + R"(,"action":"copy"}})");
    // Once the copy has made its folder, its walk has taken the mount table.
    while (!std::filesystem::exists(t.base / "out/tree") &&
           copy.wait_for(0s) != std::future_status::ready) {
        std::this_thread::sleep_for(1ms);
    }
    for (const char* at : {"d37", "d38", "d39"}) {
        mounts.push_back(testing::StallingFuse::mount(t.base / "tree" / at, t.why));
        if (!mounts.back()) {
            GTEST_SKIP() << t.why;
        }
        mounts.back()->stall();
    }
    ASSERT_TRUE(t.answers_another());
    ASSERT_EQ(copy.wait_for(limit + 10s), std::future_status::ready);
    const Answer got = copy.get();
    EXPECT_TRUE(got.ok || refusal_code(got) == "timeout") << got.json;
}

// A loop device of the test's own, reading the file `backing` read-only; gone with the last of
// its users once the object goes.
class LoopDevice {
public:
    static std::optional<LoopDevice> attach(const std::filesystem::path& backing,
                                            std::string& why) {
        // Another program may take the free device first: then the next one is asked for.
        for (int attempt = 0; attempt < 8; ++attempt) {
            if (auto made = attach_once(backing, why); made || errno != EBUSY) {
                return made;
            }
        }
        return std::nullopt;
    }
    static std::optional<LoopDevice> attach_once(const std::filesystem::path& backing,
                                                 std::string& why) {
        const int control = ::open("/dev/loop-control", O_RDWR | O_CLOEXEC);
        const int number = control < 0 ? -1 : ::ioctl(control, LOOP_CTL_GET_FREE);
        if (control >= 0) {
            ::close(control);
        }
        if (number < 0) {
            why = std::string("no loop device: ") + std::strerror(errno);
            return std::nullopt;
        }
        LoopDevice made("/dev/loop" + std::to_string(number));
        made.m_fd = ::open(made.m_path.c_str(), O_RDONLY | O_CLOEXEC);
        const int file = ::open(backing.c_str(), O_RDONLY | O_CLOEXEC);
        loop_config config{};
        config.fd = static_cast<std::uint32_t>(file);
        config.info.lo_flags = LO_FLAGS_READ_ONLY | LO_FLAGS_AUTOCLEAR;
        const bool set =
            made.m_fd >= 0 && file >= 0 && ::ioctl(made.m_fd, LOOP_CONFIGURE, &config) == 0;
        const int err = errno;
        if (file >= 0) {
            ::close(file);
        }
        if (!set) {
            why = "cannot attach " + made.m_path + ": " + std::strerror(err);
            errno = err;
            return std::nullopt;
        }
        return made;
    }
    LoopDevice(LoopDevice&& other) noexcept
        : m_path(std::move(other.m_path)), m_fd(std::exchange(other.m_fd, -1)) {}
    LoopDevice(const LoopDevice&) = delete;
    LoopDevice& operator=(const LoopDevice&) = delete;
    LoopDevice& operator=(LoopDevice&&) = delete;
    ~LoopDevice() {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    [[nodiscard]] const std::string& path() const { return m_path; }

private:
    explicit LoopDevice(std::string path) : m_path(std::move(path)) {}
    std::string m_path;
    int m_fd = -1;
};

// ext4 on a loop device whose backing file lies on a mount that stopped answering and was then
// lazily unmounted, so the table shows ext4 only: its statuses come from cache while its reads
// hang. A listing of a folder not read yet and a copy out of it answer "timeout" within their
// bounds, and another client is answered throughout.
TEST(CommandTable, Ext4OverAStalledFileHoldsNothingUp) {
    constexpr auto limit = 1s;
    MountedTable t(limit);
    if (!t.entered) {
        GTEST_SKIP() << t.why;
    }
    for (int i = 0; i < 20; ++i) {
        t.dir.write("image/d" + std::to_string(i) + "/f.txt", std::string(8192, 'x'));
    }
    const auto image = t.base / "disk.img";
    const auto made = testing::run_program(
        {"mkfs.ext4", "-q", "-F", "-d", (t.base / "image").string(), image.string(), "8M"});
    ASSERT_EQ(made.exit_code, 0) << made.output;
    auto share = t.mount("share", [&](const std::filesystem::path& point) {
        return testing::StallingFuse::mount_over_file(point, image, t.why);
    });
    if (!share) {
        GTEST_SKIP() << t.why;
    }
    auto device = LoopDevice::attach(t.base / "media/share/data", t.why);
    if (!device) {
        GTEST_SKIP() << t.why;
    }
    const std::string disk = t.at("ext4");
    std::filesystem::create_directories(disk);
    if (::mount(device->path().c_str(), disk.c_str(), "ext4", MS_RDONLY, "noload") != 0) {
        GTEST_SKIP() << "cannot mount ext4 from a loop device: " << std::strerror(errno);
    }
    // The root's own entries were read by the mount; its folders' blocks were not.
    ASSERT_TRUE(std::filesystem::is_directory(disk + "/d7"));
    share->stall();
    ASSERT_EQ(::umount2((t.base / "media/share").c_str(), MNT_DETACH), 0);
    const auto q = MountedTable::q;
    // The copy first, while no call has found the disk not answering.
    const std::vector<std::pair<std::string, std::string>> calls = {
        {"fs_transfer", R"({"args":{"src":)" + q(disk + "/d5") + R"(,"destDir":)" + q(t.home) +
                            R"(,"action":"copy"}})"},
        {"list_dir_cmd", R"({"path":)" + q(disk + "/d3") +
                             R"(,"showHidden":false,"sortBy":"name","sortDir":"asc"})"},
    };
    for (const auto& [command, args] : calls) {
        auto answer = t.loop.send(t.d, t.app, command, args);
        ASSERT_TRUE(t.answers_another()) << command;
        ASSERT_EQ(answer.wait_for(limit + 2s), std::future_status::ready) << command;
        const Answer got = answer.get();
        EXPECT_EQ(refusal_code(got), "timeout") << command << " " << got.json;
    }
    // The disk goes first, then its share, which fails every read still waiting.
    ::umount2(disk.c_str(), MNT_DETACH);
    share.reset();
}

// Saving a password into a keyring whose collection is locked opens the desktop's unlock prompt;
// while it stays open, another client's calls are answered, and the save answers once the
// prompt is dismissed, naming the keyring. The keyring and its bus are this test's own.
TEST(CommandTable, AKeyringPromptHoldsUpNoOtherCommand) {
    testing::TempDir dir;
    // The desktop's own store, reached over the test's bus.
    setenv("DBUS_SESSION_BUS_ADDRESS", testing::LockedKeyring::address_for(dir / "keyring").c_str(),
           1);
    std::string why;
    auto keyring = testing::LockedKeyring::start(dir / "keyring", why);
    if (!keyring) {
        GTEST_SKIP() << why;
    }
    testing::FakeApp app;
    startup::register_objects(app);
    runtime::Runtime rt({.workers = 1, .blocking = 2});
    dispatch::Dispatcher d(startup::command_table(), rt);
    Loop loop;
    auto saved = loop.send(d, app, "remote_password_set_cmd",
                           R"({"connId":"c-locked","password":"hunter2"})");
    ASSERT_TRUE(keyring->wait_prompt(20s)) << "the keyring never asked for its prompt";
    auto parent = loop.send(d, app, "parent_dir_cmd", R"({"path":"/a/b"})");
    const bool answered = parent.wait_for(2s) == std::future_status::ready;
    const bool saved_early = saved.wait_for(0s) == std::future_status::ready;
    keyring->dismiss();
    ASSERT_TRUE(answered) << "a call waited behind the keyring's prompt";
    EXPECT_EQ(parent.get(), (Answer{true, R"("/a")"}));
    EXPECT_FALSE(saved_early) << "answered before the prompt was";
    ASSERT_EQ(saved.wait_for(20s), std::future_status::ready);
    const Answer got = saved.get();
    EXPECT_FALSE(got.ok);
    EXPECT_EQ(refusal_code(got), "io") << got.json;
    EXPECT_NE(got.json.find(R"("io: keyring set: )"), std::string::npos) << got.json;
    EXPECT_EQ(got.json.find("hunter2"), std::string::npos);
}

// Waits until `disk` holds a request of this process, 5 s at most.
bool holds_a_request(const testing::StallingFuse& disk) {
    const auto until = std::chrono::steady_clock::now() + 5s;
    while (disk.waiting() == 0 && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(5ms);
    }
    return disk.waiting() > 0;
}

// A change whose look waits on a mount comes before the changes of the calls that came after it
// and change the same part of the state, and holds no other call: an item added on a stalled
// mount and removed at once is gone once both answered.
TEST(CommandTable, ChangesOfOnePartOfTheStateKeepTheOrderOfTheirCalls) {
    MountedTable t(5s);
    if (!t.entered) {
        GTEST_SKIP() << t.why;
    }
    const auto q = MountedTable::q;
    auto disk = t.mount("held", [&](const std::filesystem::path& point) {
        return testing::StallingFuse::mount_with_file(point, 16, -1, t.why);
    });
    if (!disk) {
        GTEST_SKIP() << t.why;
    }
    const std::string item = t.at("held") + "/data";
    ASSERT_TRUE(t.loop.send(t.d, t.app, "side_group_add_cmd", R"({"name":"g"})").get().ok);
    struct Case {
        std::string add;
        std::string add_args;
        std::string remove;
        std::string remove_args;
        std::function<bool(const state::AppState&)> gone;
    };
    const std::vector<Case> cases = {
        // A name ending in a blank is looked at before it is kept.
        {"fav_add_cmd", R"({"path":)" + q(item + " ") + "}", "fav_remove_cmd",
         R"({"path":)" + q(item + " ") + "}",
         [](const state::AppState& s) { return s.favorites.empty(); }},
        {"shelf_add_cmd", R"({"paths":[)" + q(item) + "]}", "shelf_remove_cmd",
         R"({"paths":[)" + q(item) + "]}",
         [](const state::AppState& s) { return s.shelf.empty(); }},
        {"shelf_add_cmd", R"({"paths":[)" + q(item) + "]}", "shelf_clear_cmd", "{}",
         [](const state::AppState& s) { return s.shelf.empty(); }},
        {"side_group_item_add_cmd", R"({"id":"sg-1","path":)" + q(item) + "}",
         "side_group_item_remove_cmd", R"({"id":"sg-1","path":)" + q(item) + "}",
         [](const state::AppState& s) {
             return s.side_groups.size() == 1 && s.side_groups[0].items.empty();
         }},
    };
    for (const auto& c : cases) {
        disk->stall();
        auto added = t.loop.send(t.d, t.app, c.add, c.add_args);
        ASSERT_TRUE(holds_a_request(*disk)) << c.add;
        auto removed = t.loop.send(t.d, t.app, c.remove, c.remove_args);
        auto other = t.loop.send(t.d, t.app, "state_prefs_cmd", R"({"theme":"dark"})");
        ASSERT_EQ(other.wait_for(1s), std::future_status::ready) << c.add << ": held another part";
        EXPECT_TRUE(other.get().ok);
        EXPECT_TRUE(t.answers_another()) << c.add;
        EXPECT_NE(removed.wait_for(0s), std::future_status::ready)
            << c.remove << " went before the " << c.add << " that came first";
        disk->resume();
        ASSERT_EQ(added.wait_for(5s), std::future_status::ready) << c.add;
        ASSERT_EQ(removed.wait_for(5s), std::future_status::ready) << c.remove;
        const auto got = added.get();
        EXPECT_TRUE(got.ok) << c.add << " " << got.json;
        EXPECT_TRUE(removed.get().ok) << c.remove;
        EXPECT_TRUE(c.gone(state::state_get_cmd(t.app))) << c.add << " then " << c.remove;
    }
}

// Two quick changes of the watched set: the one that came last is watched, also when the first
// waited on a mount.
TEST(CommandTable, TheLastOfTwoQuickWatchSetsIsTheOneWatched) {
    MountedTable t(5s);
    if (!t.entered) {
        GTEST_SKIP() << t.why;
    }
    const auto q = MountedTable::q;
    auto watched = std::make_shared<watcher::WatchState>();
    ASSERT_TRUE(t.app.manage(watched));
    auto disk = t.mount("held", [&](const std::filesystem::path& point) {
        return testing::StallingFuse::mount(point, t.why);
    });
    if (!disk) {
        GTEST_SKIP() << t.why;
    }
    disk->stall();
    // A name ending in a blank is looked at before it is watched.
    auto first = t.loop.send(t.d, t.app, "watch_sync_cmd",
                             R"({"dirs":[)" + q(t.home) + "," + q(t.at("held") + "/x ") + "]}");
    ASSERT_TRUE(holds_a_request(*disk));
    const std::string last = (t.base / "media").string();
    auto second = t.loop.send(t.d, t.app, "watch_sync_cmd", R"({"dirs":[)" + q(last) + "]}");
    EXPECT_TRUE(t.answers_another());
    disk->resume();
    ASSERT_EQ(first.wait_for(5s), std::future_status::ready);
    ASSERT_EQ(second.wait_for(5s), std::future_status::ready);
    EXPECT_TRUE(first.get().ok);
    EXPECT_TRUE(second.get().ok);
    const std::lock_guard lock(watched->mutex);
    EXPECT_EQ(watched->targets, (std::set<std::filesystem::path>{last}));
}

// An app whose state folder is the test's.
class StateFolderApp : public testing::FakeApp {
public:
    std::filesystem::path data;
    [[nodiscard]] std::optional<std::filesystem::path> folder(shell::Folder which) const override {
        return which == shell::Folder::AppData ? std::optional(data) : FakeApp::folder(which);
    }
};

// A state command answers once its own save has ended, and the loop answers meanwhile: a save
// held by a state folder that stopped answering answers "timeout", one that fails an error.
TEST(CommandTable, AStateCommandAnswersAfterItsSaveAndHoldsNoOtherCall) {
    std::string why;
    if (!testing::enter_own_mounts(why)) {
        GTEST_SKIP() << why;
    }
    testing::TempDir dir;
    const auto base = std::filesystem::canonical(dir.path());
    StateFolderApp app;
    app.data = base / "held";
    std::filesystem::create_directories(app.data);
    auto disk = testing::StallingFuse::mount(app.data, why);
    if (!disk) {
        GTEST_SKIP() << why;
    }
    startup::register_objects(app);
    runtime::Runtime rt({.workers = 1, .blocking = 2});
    dispatch::Dispatcher d(startup::command_table(), rt);
    Loop loop;
    disk->stall();
    auto saved = loop.send(d, app, "fav_remove_cmd", R"({"path":"/a"})");
    auto parent = loop.send(d, app, "parent_dir_cmd", R"({"path":"/a/b"})");
    ASSERT_EQ(parent.wait_for(5s), std::future_status::ready);
    EXPECT_NE(saved.wait_for(0s), std::future_status::ready) << "the loop waited for the save";
    ASSERT_EQ(saved.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(refusal_code(saved.get()), "timeout");
    // Known not to answer now: the next one answers at once.
    EXPECT_EQ(
        refusal_code(loop.send(d, app, "ws_save_cmd", R"({"layout":"two","panes":["/a"]})").get()),
        "timeout");
    // The templates lie in that folder too.
    platform::set_look_limit(300ms);
    auto templates = loop.send(d, app, "template_list_cmd", "{}");
    auto again = loop.send(d, app, "parent_dir_cmd", R"({"path":"/a/b"})");
    EXPECT_EQ(again.wait_for(1s), std::future_status::ready) << "the loop waited for the templates";
    ASSERT_EQ(templates.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(refusal_code(templates.get()), "timeout");
    platform::set_look_limit(command::look_limit);
    // A file the save cannot replace.
    app.data = base / "full";
    std::filesystem::create_directories(app.data / "state.json");
    for (const auto& [command, args] : std::vector<std::pair<std::string, std::string>>{
             {"fav_add_cmd", R"({"path":"/a"})"},
             {"fav_remove_cmd", R"({"path":"/a"})"},
             {"shelf_clear_cmd", "{}"},
         }) {
        const Answer got = loop.send(d, app, command, args).get();
        EXPECT_FALSE(got.ok) << command << " " << got.json;
    }
}

TEST(CommandTable, BatchRenameRowsReadTheirArgumentsAndAnswerJson) {
    RecordingApp app;
    runtime::Runtime rt({.workers = 1, .blocking = 1});
    dispatch::Dispatcher d(startup::command_table(), rt);
    testing::TempDir dir;
    dir.write("a.txt", "a");
    dir.write("b.txt", "b");
    const std::string items = R"([{"path":"p/a","name":"a.txt","isDir":false},)"
                              R"(["p/b","b.txt",false]])";
    const std::string folder = json::write_text(dir.path().string());

    EXPECT_EQ(send(d, app, "rename_batch_preview",
                   R"({"args":{"dir":)" + folder + R"(,"items":)" + items +
                       R"(,"rules":[{"kind":"number","pad":2,"sep":"-","position":"suffix"}]}})"),
              (Answer{true, R"({"plan":{"entries":[)"
                            R"({"path":"p/a","from":"a.txt","to":"a-01.txt","status":"ok"},)"
                            R"({"path":"p/b","from":"b.txt","to":"b-02.txt","status":"ok"}],)"
                            R"("okCount":2,"unchangedCount":0,"conflictCount":0,)"
                            R"("invalidCount":0,"canApply":true}})"}));
    EXPECT_EQ(send(d, app, "rename_batch_preview",
                   R"({"args":{"dir":)" + folder + R"(,"items":[],"rules":[{"kind":"case"}]}})"),
              (Answer{false, R"("invalid args `args` for command `rename_batch_preview`: )"
                             R"(missing field `mode`")"}));

    // Swap the two names through the temporary ones.
    const std::string swap = R"([["replace","a","#"],["replace","b","a"],["replace","#","b"]])";
    EXPECT_EQ(
        send(d, app, "rename_batch_apply",
             R"({"args":{"dir":)" + folder + R"(,"items":)" + items + R"(,"rules":)" + swap + "}}"),
        (Answer{true, R"({"report":{"done":2,"failed":0,"errors":[]}})"}));
    EXPECT_EQ(testing::read_file(dir / "b.txt"), "a");
    EXPECT_EQ(send(d, app, "rename_batch_apply",
                   R"({"args":{"dir":)" + folder + R"(,"items":)" + items + R"(,"rules":[]}})"),
              (Answer{false, R"({"code":"badPlan","message":)"
                             R"("批量改名被拒绝：冲突 0 项、非法 0 项、可执行 0 项"})"}));
}

TEST(CommandTable, ServesTheSynchronousRemoteRows) {
    RecordingApp app;
    startup::register_objects(app);
    auto keyring = std::make_shared<platform::FakeCredentials>();
    ASSERT_TRUE(app.manage<platform::CredentialStore>(keyring));
    std::error_code ec;
    std::filesystem::remove_all(*app.folder(shell::Folder::AppData), ec);
    runtime::Runtime rt({.workers = 1, .blocking = 1});
    dispatch::Dispatcher d(startup::command_table(), rt);

    EXPECT_EQ(send(d, app, "remote_parent_cmd", R"({"uri":"ftps://nas/a/b/"})"),
              (Answer{true, R"("ftp://nas/a")"}));
    EXPECT_EQ(send(d, app, "remote_parent_cmd", R"({"uri":"C:\\Users"})"), (Answer{true, "null"}));
    EXPECT_EQ(send(d, app, "remote_conn_list_cmd", "{}"), (Answer{true, "[]"}));

    // A password argument that is missing refuses the call before anything is stored.
    EXPECT_EQ(send(d, app, "remote_password_set_cmd", R"({"connId":"c1"})"),
              (Answer{false, R"("invalid args `password` for command `remote_password_set_cmd`: )"
                             R"(command remote_password_set_cmd missing required key password")"}));
    EXPECT_EQ(keyring->size(), 0U);
    EXPECT_EQ(send(d, app, "remote_password_set_cmd", R"({"connId":"c1","password":" p\u0000w "})"),
              (Answer{true, "null"}));
    EXPECT_EQ(*keyring->get("corvane/remote", "c1"),
              std::optional<std::string>(std::string(" p\0w ", 5)));
    EXPECT_EQ(send(d, app, "remote_password_delete_cmd", R"({"connId":"c1"})"),
              (Answer{true, "null"}));
    EXPECT_EQ(keyring->size(), 0U);

    keyring->fail_with(platform::CredentialError{platform::CredentialError::Stage::Access, "gone"});
    EXPECT_EQ(send(d, app, "remote_password_delete_cmd", R"({"connId":"c1"})"),
              (Answer{false, R"({"code":"io","message":"io: keyring delete: gone"})"}));
}

TEST(CommandTable, ServesTheAsynchronousRemoteRowsAsTasks) {
    RecordingApp app;
    startup::register_objects(app);
    ASSERT_TRUE(
        app.manage<platform::CredentialStore>(std::make_shared<platform::FakeCredentials>()));
    std::error_code ec;
    std::filesystem::remove_all(*app.folder(shell::Folder::AppData), ec);
    runtime::Runtime rt({.workers = 1, .blocking = 1});
    dispatch::Dispatcher d(startup::command_table(), rt);

    auto added = send(d, app, "remote_conn_add_cmd",
                      R"({"conn":{"id":"c-mine","name":" nas ","host":"h","username":"u"}})");
    ASSERT_TRUE(added.has_value());
    ASSERT_TRUE(added->ok) << added->json;
    const auto conns = state::state_get_cmd(app).remote_conns;
    ASSERT_EQ(conns.size(), 1U);
    EXPECT_EQ(added->json,
              R"([{"id":")" + conns[0].id +
                  R"(","name":"nas","kind":"sftp","host":"h","port":22,)"
                  R"("username":"u","auth":"password","keyPath":"","knownHostKey":""}])");

    const auto no_conn = [](std::string_view name) {
        return Answer{false, R"({"code":"connNotFound","message":"connNotFound: conn: )" +
                                 std::string(name) + R"("})"};
    };
    EXPECT_EQ(send(d, app, "remote_list_cmd",
                   R"({"uri":"sftp://nope/","showHidden":false,"sortBy":"name","sortDir":"asc"})"),
              no_conn("nope"));
    EXPECT_EQ(send(d, app, "remote_open_cmd", R"({"uri":"ftp://gone/a.txt"})"), no_conn("gone"));
    EXPECT_EQ(send(d, app, "remote_rename_cmd",
                   R"({"parentUri":"webdav://x/d","oldName":"a","newName":"b"})"),
              no_conn("x"));
    EXPECT_EQ(send(d, app, "remote_conn_test_cmd", R"({"name":"nas2","password":null})"),
              no_conn("nas2"));
    EXPECT_EQ(send(d, app, "remote_transfer_cmd", R"({"src":"/a","destDir":"/b","action":"copy"})"),
              (Answer{false, R"({"code":"unsupported","message":"unsupported: remote_transfer )"
                             R"(仅支持 远程 ↔ 本地 之间；跨远程介质暂不支持"})"}));
    EXPECT_EQ(send(d, app, "remote_conn_remove_cmd", R"({"id":"c-none"})"),
              (Answer{false, R"({"code":"notFound","message":"notFound: conn id: c-none"})"}));
    EXPECT_EQ(send(d, app, "remote_conn_update_cmd", R"({"id":")" + conns[0].id + R"("})"),
              (Answer{false, R"("invalid args `conn` for command `remote_conn_update_cmd`: )"
                             R"(command remote_conn_update_cmd missing required key conn")"}));
    const auto port = send(d, app, "remote_conn_test_form_cmd",
                           R"({"kind":"sftp","host":"h","port":70000,"username":"u",)"
                           R"("auth":"password","keyPath":""})");
    ASSERT_TRUE(port.has_value());
    EXPECT_FALSE(port->ok);
    EXPECT_EQ(
        port->json.rfind(R"("invalid args `port` for command `remote_conn_test_form_cmd`: )", 0),
        0U)
        << port->json;
}

// A browse trusts the server's key; an edit sent from a copy read before that keeps the key, so
// the connection moved to a server with another key is refused.
TEST(CommandTable, AnEditWithoutAKeyKeepsTheKeyABrowseTrusted) {
    const testing::Sshd& sshd = testing::Sshd::get();
    if (!sshd.problem.empty()) {
        GTEST_SKIP() << sshd.problem;
    }
    RecordingApp app;
    startup::register_objects(app);
    ASSERT_TRUE(
        app.manage<platform::CredentialStore>(std::make_shared<platform::FakeCredentials>()));
    std::error_code ec;
    std::filesystem::remove_all(*app.folder(shell::Folder::AppData), ec);
    runtime::Runtime rt({.workers = 1, .blocking = 1});
    dispatch::Dispatcher d(startup::command_table(), rt);
    // A connection takes a few round trips to the server.
    constexpr auto connecting = 60s;

    const auto record = [&](int port) {
        return R"({"name":"nas","host":"127.0.0.1","port":)" + std::to_string(port) +
               R"(,"username":")" + sshd.user + R"(","knownHostKey":""})";
    };
    auto added = send(d, app, "remote_conn_add_cmd", R"({"conn":)" + record(sshd.port) + "}");
    ASSERT_TRUE(added && added->ok) << (added ? added->json : "unknown command");
    const std::string id = state::state_get_cmd(app).remote_conns.at(0).id;
    EXPECT_EQ(send(d, app, "remote_password_set_cmd",
                   R"({"connId":")" + id + R"(","password":")" + sshd.password + R"("})"),
              (Answer{true, "null"}));

    const std::string browse = R"({"uri":"sftp://nas)" + sshd.data_dir +
                               R"(","showHidden":false,"sortBy":"name","sortDir":"asc"})";
    auto listed = send(d, app, "remote_list_cmd", browse, connecting);
    ASSERT_TRUE(listed && listed->ok) << (listed ? listed->json : "unknown command");
    EXPECT_EQ(state::state_get_cmd(app).remote_conns.at(0).known_host_key, sshd.fingerprint);

    auto updated = send(d, app, "remote_conn_update_cmd",
                        R"({"id":")" + id + R"(","conn":)" + record(sshd.alt_port) + "}");
    ASSERT_TRUE(updated && updated->ok) << (updated ? updated->json : "unknown command");
    EXPECT_NE(updated->json.find(R"("knownHostKey":")" + sshd.fingerprint + '"'), std::string::npos)
        << updated->json;

    auto refused = send(d, app, "remote_list_cmd", browse, connecting);
    ASSERT_TRUE(refused.has_value());
    EXPECT_EQ(refusal_code(*refused), "hostKey") << refused->json;
    const auto conns = state::state_get_cmd(app).remote_conns;
    ASSERT_EQ(conns.size(), 1U);
    EXPECT_EQ(conns[0].port, sshd.alt_port);
    EXPECT_EQ(conns[0].known_host_key, sshd.fingerprint);
}

// The real command table over an app whose launcher records what it was asked to open.
class PathCommands : public ::testing::Test {
protected:
    PathCommands() {
        startup::register_objects(app);
        (void)app.manage<platform::Launcher>(launcher);
    }

    // Quick-launch entry "c-1", running /bin/true on the path, and a sidebar group: the group's
    // id as JSON, or "" when either was refused.
    std::string add_launch_entry_and_group() {
        const auto added = [&](std::string command, std::string_view args) {
            return send(d, app, std::move(command), args).value_or(Answer{false, ""}).ok;
        };
        if (!added("quick_launch_add_cmd",
                   R"({"entry":{"id":"c-1","name":"t","program":"/bin/true","args":["{path}"],)"
                   R"("scope":"both"}})") ||
            !added("side_group_add_cmd", R"({"name":"g"})")) {
            return {};
        }
        return json::write_text(state::state_get_cmd(app).side_groups.at(0).id);
    }

    RecordingApp app;
    std::shared_ptr<platform::FakeLauncher> launcher = std::make_shared<platform::FakeLauncher>();
    runtime::Runtime rt{{.workers = 1, .blocking = 1}};
    dispatch::Dispatcher d{startup::command_table(), rt};
};

TEST_F(PathCommands, RefusesRelativeLocalPathsBeforeTouchingAnything) {
    auto watched = std::make_shared<watcher::WatchState>();
    ASSERT_TRUE(app.manage(watched));
    ASSERT_TRUE(
        app.manage<platform::CredentialStore>(std::make_shared<platform::FakeCredentials>()));

    // The victims lie two levels above the folder the program runs in.
    testing::TempDir root;
    root.write("victim.txt", "keep me");
    root.write("victims/inside.txt", "keep me too");
    root.write("start/here/.keep", "");
    testing::TempDir elsewhere;
    elsewhere.write("source.txt", "s");
    elsewhere.write("folder/.keep", "");
    const std::string source = json::write_text((elsewhere / "source.txt").string());
    const std::string folder = json::write_text((elsewhere / "folder").string());
    const std::string file = R"("../../victim.txt")";
    const std::string dir = R"(" ../../victims ")";

    // Quick launch and the sidebar group check their entry before the path: make them exist.
    const std::string group = add_launch_entry_and_group();
    ASSERT_FALSE(group.empty());
    const std::string state_before = state::write_state(state::state_get_cmd(app));
    const auto root_before = tree_of(root.path());
    const auto elsewhere_before = tree_of(elsewhere.path());
    WorkingFolder cwd(root / "start/here");

    const auto sync = [&](const std::string& left, const std::string& right) {
        return R"({"args":{"left":)" + left + R"(,"right":)" + right +
               R"(,"direction":"ltr","deleteExtras":true}})";
    };
    const auto batch = [&](const std::string& in) {
        return R"({"args":{"dir":)" + in +
               R"(,"items":[{"path":"x","name":"inside.txt","isDir":false}],)"
               R"("rules":[{"kind":"number","pad":2,"sep":"-","position":"suffix"}]}})";
    };
    const std::vector<std::pair<std::string, std::string>> calls = {
        {"list_dir_cmd",
         R"({"path":)" + dir + R"(,"showHidden":true,"sortBy":"name","sortDir":"asc"})"},
        {"search_cmd", R"({"path":)" + dir + R"(,"query":"inside","showHidden":true})"},
        {"preview_cmd", R"({"path":)" + file + "}"},
        {"rename_cmd", R"({"parentDir":"../..","oldName":"victim.txt","newName":"gone.txt"})"},
        {"trash_cmd", R"({"path":)" + file + "}"},
        {"trash_cmd", R"({"path":"../.."})"},
        {"open_path_cmd", R"({"path":)" + file + R"(,"reveal":false})"},
        {"open_path_cmd", R"({"path":)" + file + R"(,"reveal":true})"},
        {"fs_transfer",
         R"({"args":{"src":)" + file + R"(,"destDir":)" + folder + R"(,"action":"move"}})"},
        {"fs_transfer",
         R"({"args":{"src":)" + source + R"(,"destDir":)" + dir + R"(,"action":"copy"}})"},
        {"shell_context_cmd",
         R"({"path":)" + file +
             R"(,"submenuLabel":"C","actions":[],"paneId":1,"background":false})"},
        {"template_create_cmd", R"({"dir":)" + dir + R"(,"name":"文本文档.txt"})"},
        {"sync_preview_cmd", sync(folder, dir)},
        {"sync_apply_cmd", sync(folder, dir)},
        {"sync_apply_cmd", sync(dir, folder)},
        {"rename_batch_preview", batch(dir)},
        {"rename_batch_apply", batch(dir)},
        {"fav_add_cmd", R"({"path":)" + dir + "}"},
        {"shelf_add_cmd", R"({"paths":[)" + file + "]}"},
        {"side_group_item_add_cmd", R"({"id":)" + group + R"(,"path":)" + file + "}"},
        {"folder_view_set_cmd", R"({"path":)" + dir + R"(,"patch":{"viewMode":"icons"}})"},
        {"quick_launch_open_cmd", R"({"path":)" + file + R"(,"entryId":"c-1"})"},
        {"remote_transfer_cmd",
         R"({"src":"sftp://nas/a.txt","destDir":)" + dir + R"(,"action":"move"})"},
        {"remote_transfer_cmd",
         R"({"src":)" + file + R"(,"destDir":"sftp://nas/","action":"move"})"},
        {"remote_conn_add_cmd", R"({"conn":{"name":"k","host":"h","username":"u","auth":"key",)"
                                R"("keyPath":"../../victim.txt"}})"},
    };
    for (const auto& [command, args] : calls) {
        auto answer = send(d, app, command, args);
        ASSERT_TRUE(answer.has_value()) << command;
        EXPECT_FALSE(answer->ok) << command << " " << args;
        EXPECT_EQ(refusal_code(*answer), "invalidPath") << command << " " << args;
    }
    // The watcher answers nothing but never watches such a folder.
    EXPECT_EQ(send(d, app, "watch_sync_cmd", R"({"dirs":[)" + dir + "]}"), (Answer{true, "null"}));
    EXPECT_TRUE(watched->targets.empty());

    EXPECT_EQ(tree_of(root.path()), root_before);
    EXPECT_EQ(tree_of(elsewhere.path()), elsewhere_before);
    EXPECT_EQ(state::write_state(state::state_get_cmd(app)), state_before);
    EXPECT_TRUE(launcher->calls().empty());
}

TEST_F(PathCommands, ANameEndingInABlankIsUsedAsGiven) {
    // "name " beside "name": a trimmed path would reach the wrong file.
    testing::TempDir tmp;
    tmp.write("name ", "spaced");
    tmp.write("name", "plain");
    tmp.write("dir /in.txt", "in");
    tmp.write("dest/.keep", "");
    const std::string base = std::filesystem::canonical(tmp.path()).string();
    const auto path = [&](const std::string& rel) { return json::write_text(base + "/" + rel); };

    struct Case {
        std::string command;
        std::string args;
        std::string answer_holds;
    };
    const std::vector<Case> cases = {
        {"list_dir_cmd",
         R"({"path":)" + path("") + R"(,"showHidden":false,"sortBy":"name","sortDir":"asc"})",
         R"("name":"name ","path":)" + path("name ")},
        {"list_dir_cmd",
         R"({"path":)" + path("dir ") + R"(,"showHidden":false,"sortBy":"name","sortDir":"asc"})",
         R"("name":"in.txt","path":)" + path("dir /in.txt")},
        {"search_cmd", R"({"path":)" + path("dir ") + R"(,"query":"in","showHidden":false})",
         R"("path":)" + path("dir /in.txt")},
        {"preview_cmd", R"({"path":)" + path("name ") + "}", R"({"text":"spaced")"},
        // Typed text that names nothing as given is still trimmed.
        {"preview_cmd", R"({"path":)" + path("name\t") + "}", R"({"text":"plain")"},
        {"open_path_cmd", R"({"path":)" + path("name ") + R"(,"reveal":false})",
         R"({"via":"shell"})"},
        {"shelf_add_cmd", R"({"paths":[)" + path("name ") + "]}",
         R"("shelf":[{"path":)" + path("name ")},
        {"fs_transfer",
         R"({"args":{"src":)" + path("name ") + R"(,"destDir":)" + path("dest") +
             R"(,"action":"copy"}})",
         R"({"dest":)" + path("dest/name ") + "}"},
        {"rename_cmd", R"({"parentDir":)" + path("") + R"(,"oldName":"name ","newName":"renamed"})",
         path("renamed")},
        {"trash_cmd", R"({"path":)" + path("dir ") + "}", "null"},
    };
    for (const Case& c : cases) {
        auto answer = send(d, app, c.command, c.args);
        ASSERT_TRUE(answer.has_value()) << c.command;
        EXPECT_TRUE(answer->ok) << c.command << " " << c.args << " -> " << answer->json;
        EXPECT_NE(answer->json.find(c.answer_holds), std::string::npos)
            << c.command << " " << c.args << " -> " << answer->json;
    }
    EXPECT_EQ(launcher->calls(),
              (std::vector<platform::FakeLauncher::Call>{{"open_path", base + "/name "}}));
    EXPECT_EQ(tree_of(tmp.path()), (std::map<std::string, std::string>{{"name", "plain"},
                                                                       {"renamed", "spaced"},
                                                                       {"dest", "<dir>"},
                                                                       {"dest/.keep", ""},
                                                                       {"dest/name ", "spaced"}}));
}

// A folder's names that are no UTF-8 reach the page with U+FFFD. A sync plans and carries each
// file by its own bytes, so names shown alike stay apart: twins are both copied, and an extra
// shown like a kept name is deleted rather than taken for it.
TEST_F(PathCommands, SyncCarriesNamesThatAreNoUtf8ByTheirBytes) {
    testing::TempDir tmp;
    // Written before the left's file, so that one is the newer.
    tmp.write("right/z\uFFFD", "kept, older");
    tmp.write("right/z\xFF", "extra shown alike");
    tmp.write("left\xFF/z\uFFFD", "kept");
    tmp.write("left\xFF/bad\xFF.txt", "raw");
    tmp.write("left\xFF/sub\xFE/in\xFF.txt", "deep");
    tmp.write("left\xFF/twin\xFF", "first");
    tmp.write("left\xFF/twin\xFE", "second");
    tmp.write("left\xFF/plain.txt", "plain");
    tmp.write("right/gone\xFF/old\xFE.txt", "extra");
    const std::string base = std::filesystem::canonical(tmp.path()).string();
    const std::string shown_left = base + "/left\uFFFD";
    const std::string args = R"({"args":{"left":)" + json::write_text(shown_left) + R"(,"right":)" +
                             json::write_text(base + "/right") +
                             R"(,"direction":"ltr","deleteExtras":true}})";
    const auto planned = [&] {
        std::vector<std::string> ops;
        const auto answer = send(d, app, "sync_preview_cmd", args).value_or(Answer{false, ""});
        EXPECT_TRUE(answer.ok) << answer.json;
        // The reader refuses a text that is no UTF-8.
        auto plan = json::parse(answer.json);
        EXPECT_TRUE(plan.has_value()) << answer.json;
        if (plan) {
            EXPECT_EQ(plan->find("left")->as_string(), shown_left);
            for (const auto& op : plan->find("ops")->as_array()) {
                ops.push_back(op.find("action")->as_string() + " " + op.find("rel")->as_string());
            }
        }
        return ops;
    };

    EXPECT_EQ(planned(),
              (std::vector<std::string>{"copyLtr bad\uFFFD.txt", "deleteR gone\uFFFD/old\uFFFD.txt",
                                        "copyLtr plain.txt", "copyLtr sub\uFFFD/in\uFFFD.txt",
                                        "copyLtr twin\uFFFD", "copyLtr twin\uFFFD",
                                        "copyLtr z\uFFFD", "deleteR z\uFFFD"}));
    EXPECT_EQ(send(d, app, "sync_apply_cmd", args),
              (Answer{true, R"({"done":8,"failed":0,"errors":[]})"}));
    EXPECT_EQ(tree_of(tmp / "right"),
              (std::map<std::string, std::string>{{"bad\xFF.txt", "raw"},
                                                  {"plain.txt", "plain"},
                                                  {"sub\xFE", "<dir>"},
                                                  {"sub\xFE/in\xFF.txt", "deep"},
                                                  {"twin\xFE", "second"},
                                                  {"twin\xFF", "first"},
                                                  {"z\uFFFD", "kept"}}));
    const auto trash = testing::test_home() / ".local/share/Trash/files";
    EXPECT_TRUE(std::filesystem::exists(trash / "old\xFE.txt"));
    EXPECT_EQ(testing::read_file(trash / "z\xFF"), "extra shown alike");
    // The copies kept their times: nothing is left to do.
    EXPECT_EQ(planned(), std::vector<std::string>{});
}

// Commands given a path from a listing act on the one entry that a name shown with U+FFFD
// stands for, keep the path as shown where they store it, and refuse only a name that several
// entries show alike.
TEST_F(PathCommands, CommandsReachNamesThatAreNoUtf8) {
    testing::TempDir tmp;
    tmp.write("in\xFF/folder\xFE/.keep", "");
    tmp.write("in\xFF/twin\xFF", "first");
    tmp.write("in\xFF/twin\xFE", "second");
    tmp.write("in\xFF/note\xFE.txt", "note");
    tmp.write("in\xFF/gone\xFF", "bin");
    const std::string fffd = "\uFFFD";
    const std::string base = std::filesystem::canonical(tmp.path()).string();
    const std::string shown = base + "/in" + fffd;
    const auto path = [&](const std::string& rel) { return json::write_text(shown + "/" + rel); };
    const std::string ambiguous = R"(ambiguous name: more than one entry is shown as \")";
    const std::string twin = path("twin" + fffd);
    const std::string note = path("note" + fffd + ".txt");
    const std::string group = add_launch_entry_and_group();
    ASSERT_FALSE(group.empty());
    // Seeded first, so the files added here are the only change to it.
    ASSERT_TRUE(send(d, app, "template_list_cmd", "{}")->ok);
    const std::filesystem::path templates = state::store_for(app).templates_dir();
    for (const char* name : {"tpl\xFF.txt", "pair\xFF.txt", "pair\xFE.txt"}) {
        std::ofstream(templates / name) << "template";
    }
    const auto create = [&](const std::string& name) {
        return R"({"dir":)" + json::write_text(shown) + R"(,"name":)" + json::write_text(name) +
               "}";
    };

    struct Case {
        std::string command;
        std::string args;
        bool ok;
        std::string answer_holds;
    };
    const std::vector<Case> cases = {
        {"shelf_add_cmd", R"({"paths":[)" + path("folder" + fffd) + "]}", true,
         R"("shelf":[{"path":)" + path("folder" + fffd) + R"(,"name":"folder)" + fffd +
             R"(","isDir":true)"},
        {"shelf_add_cmd", R"({"paths":[)" + twin + "]}", false, ambiguous},
        {"side_group_item_add_cmd",
         R"({"id":)" + group + R"(,"path":)" + path("folder" + fffd) + "}", true,
         R"("items":[{"path":)" + path("folder" + fffd) + R"(,"name":"folder)" + fffd + "\"}"},
        {"side_group_item_add_cmd", R"({"id":)" + group + R"(,"path":)" + twin + "}", false,
         ambiguous},
        {"fav_add_cmd", R"({"path":)" + path("folder" + fffd) + "}", true,
         R"("favorites":[{"path":)" + path("folder" + fffd) + R"(,"name":"folder)" + fffd + "\""},
        {"fav_add_cmd", R"({"path":)" + twin + "}", false, ambiguous},
        // The visit is recorded as shown (checked below).
        {"list_dir_cmd",
         R"({"path":)" + json::write_text(shown) +
             R"(,"showHidden":false,"sortBy":"name","sortDir":"asc"})",
         true, R"("name":"note)" + fffd + R"(.txt","path":)" + note},
        {"preview_cmd", R"({"path":)" + note + "}", true, R"({"text":"note")"},
        {"preview_cmd", R"({"path":)" + twin + "}", false, ambiguous},
        {"open_path_cmd", R"({"path":)" + note + R"(,"reveal":false})", true, R"({"via":"shell"})"},
        {"open_path_cmd", R"({"path":)" + twin + R"(,"reveal":false})", false, ambiguous},
        {"quick_launch_open_cmd", R"({"path":)" + note + R"(,"entryId":"c-1"})", true, "null"},
        {"quick_launch_open_cmd", R"({"path":)" + twin + R"(,"entryId":"c-1"})", false, ambiguous},
        {"shell_context_cmd",
         R"({"path":)" + twin +
             R"(,"submenuLabel":"C","actions":[],"paneId":1,"background":false})",
         false, ambiguous},
        {"fs_transfer",
         R"({"args":{"src":)" + note + R"(,"destDir":)" + path("folder" + fffd) +
             R"(,"action":"copy"}})",
         true, R"({"dest":)" + path("folder" + fffd + "/note" + fffd + ".txt") + "}"},
        {"fs_transfer",
         R"({"args":{"src":)" + twin + R"(,"destDir":)" + path("folder" + fffd) +
             R"(,"action":"copy"}})",
         false, ambiguous},
        {"rename_cmd",
         R"({"parentDir":)" + json::write_text(shown) + R"(,"oldName":"note)" + fffd +
             R"(.txt","newName":"renamed.txt"})",
         true, path("renamed.txt")},
        {"rename_cmd",
         R"({"parentDir":)" + json::write_text(shown) + R"(,"oldName":"twin)" + fffd +
             R"(","newName":"renamed"})",
         false, ambiguous},
        {"trash_cmd", R"({"path":)" + path("gone" + fffd) + "}", true, "null"},
        {"trash_cmd", R"({"path":)" + twin + "}", false, ambiguous},
        // One item is refused, the other renamed.
        {"rename_batch_apply",
         R"({"args":{"dir":)" + json::write_text(shown) + R"(,"items":[)" + R"({"path":)" +
             path("twin" + fffd) + R"(,"name":"twin)" + fffd + R"(","isDir":false},{"path":)" +
             path("folder" + fffd) + R"(,"name":"folder)" + fffd +
             R"(","isDir":true}],"rules":[{"kind":"insert","text":"new-"}]}})",
         true, R"("done":1,"failed":1,"errors":[{"from":"twin)" + fffd + R"(","code":"io")"},
        {"template_list_cmd", "{}", true, R"({"name":"tpl)" + fffd + R"(.txt","size":8})"},
        {"template_create_cmd", create("tpl" + fffd + ".txt"), true, path("tpl" + fffd + ".txt")},
        {"template_create_cmd", create("tpl" + fffd + ".txt"), true,
         path("tpl" + fffd + " (2).txt")},
        {"template_create_cmd", create("pair" + fffd + ".txt"), false, ambiguous},
        // A folder shown with U+FFFD is answered as shown.
        {"template_create_cmd", create("新建 CSV.csv"), true, path("新建 CSV.csv")},
    };
    for (const Case& c : cases) {
        auto answer = send(d, app, c.command, c.args);
        ASSERT_TRUE(answer.has_value()) << c.command;
        EXPECT_EQ(answer->ok, c.ok) << c.command << " " << c.args << " -> " << answer->json;
        EXPECT_NE(answer->json.find(c.answer_holds), std::string::npos)
            << c.command << " " << c.args << " -> " << answer->json;
    }
    EXPECT_EQ(state::state_get_cmd(app).recents.at(0).path, shown);
    EXPECT_EQ(launcher->calls(), (std::vector<platform::FakeLauncher::Call>{
                                     {"open_path", base + "/in\xFF/note\xFE.txt"}}));
    EXPECT_TRUE(
        std::filesystem::exists(testing::test_home() / ".local/share/Trash/files" / "gone\xFF"));
    EXPECT_EQ(tree_of(tmp.path()),
              (std::map<std::string, std::string>{{"in\xFF", "<dir>"},
                                                  {"in\xFF/new-folder\uFFFD", "<dir>"},
                                                  {"in\xFF/new-folder\uFFFD/.keep", ""},
                                                  {"in\xFF/new-folder\uFFFD/note\xFE.txt", "note"},
                                                  {"in\xFF/renamed.txt", "note"},
                                                  {"in\xFF/twin\xFF", "first"},
                                                  {"in\xFF/twin\xFE", "second"},
                                                  {"in\xFF/tpl\xFF.txt", "template"},
                                                  {"in\xFF/tpl\xFF (2).txt", "template"},
                                                  {"in\xFF/新建 CSV.csv", "列1,列2\n值1,值2\n"}}));
    for (const char* name : {"tpl\xFF.txt", "pair\xFF.txt", "pair\xFE.txt"}) {
        std::filesystem::remove(templates / name);
    }
}

} // namespace
} // namespace corvane
