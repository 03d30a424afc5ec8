/*
 * Exercises the edits and lookups of saved connections against a real state store in a temporary
 * folder. The fixture's helpers build a valid record, add it, and read back names, raw file text
 * and log entries, so a test can compare what a call answered with what reached the disk. Some
 * tests write the state file by hand to get duplicates or unreadable text that the edits would not
 * produce. The last test runs adds from several threads at once.
 */
#include "remote/registry.hpp"

#include "core/json/value.hpp"
#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace corvane::remote {
namespace {

using Code = RemoteError::Code;

// The user name is filled in because validation refuses an empty one. Kind, port and auth stay at
// the record's defaults, which have to pass validation for the adds below to succeed.
RemoteConn conn_named(std::string name, std::string host = "h.example") {
    RemoteConn c;
    c.name = std::move(name);
    c.host = std::move(host);
    c.username = "me";
    return c;
}

struct LogEntry {
    std::string action;
    std::string detail;
    std::string section;
    friend bool operator==(const LogEntry&, const LogEntry&) = default;
};

class Registry : public ::testing::Test {
protected:
    // Activity-log entries, oldest first.
    [[nodiscard]] std::vector<LogEntry> entries() const {
        std::vector<LogEntry> out;
        for (const json::Value& v : store.read_log(1000)) {
            // The log is read newest first, so inserting each entry at the front turns the order
            // round and back() is the latest edit.
            out.insert(out.begin(), {v.find("action")->as_string(), v.find("detail")->as_string(),
                                     v.find("section")->as_string()});
        }
        return out;
    }

    [[nodiscard]] std::string file() const { return testing::read_file(store.state_path()); }

    [[nodiscard]] std::vector<std::string> names() {
        std::vector<std::string> out;
        // Loads afresh from the store, so the answer shows what was saved and not what an edit
        // returned.
        for (const RemoteConn& c : store.load().remote_conns) {
            out.push_back(c.name);
        }
        return out;
    }

    // Adds a connection that must succeed and answers its id.
    std::string add(std::string name) {
        auto saved = remote_add(store, conn_named(std::move(name)));
        // The check is non-fatal because the fatal form works only in functions returning void.
        // The streamed error text is evaluated only on failure, so error() is not called on a
        // success.
        EXPECT_TRUE(saved.has_value()) << saved.error().text();
        return saved ? saved->remote_conns.back().id : std::string();
    }

    // Declared before the store because members are built in order and destroyed in reverse: the
    // store needs the folder's path and goes away before the folder does.
    testing::TempDir dir;
    state::StateStore store{dir.path()};
};

TEST_F(Registry, AddTrimsTheNameAssignsANewIdAndLogs) {
    EXPECT_FALSE(std::filesystem::exists(store.state_path()));
    // U+3000 is a blank outside ASCII, so this shows that trimming follows Unicode white space.
    // The host's blanks stay, since only the name is stored trimmed.
    RemoteConn conn = conn_named(" \u3000box  ", " host ");
    conn.id = "chosen-by-caller";
    conn.known_host_key = "SHA256:kept";
    auto saved = remote_add(store, conn);
    ASSERT_TRUE(saved.has_value()) << saved.error().text();
    ASSERT_EQ(saved->remote_conns.size(), 1u);
    const RemoteConn& stored = saved->remote_conns[0];
    EXPECT_EQ(stored.name, "box");
    EXPECT_EQ(stored.host, " host ");
    EXPECT_EQ(stored.known_host_key, "SHA256:kept");
    EXPECT_NE(stored.id, "chosen-by-caller");
    EXPECT_TRUE(stored.id.starts_with('c'));
    EXPECT_EQ(store.load(), *saved);
    EXPECT_EQ(entries(), (std::vector<LogEntry>{{"add", "box ( host )", "remote"}}));

    // A second add appends, with another id.
    const std::string second = add("other");
    EXPECT_NE(second, stored.id);
    EXPECT_EQ(names(), (std::vector<std::string>{"box", "other"}));
}

TEST_F(Registry, NamesAreUniqueIgnoringAsciiCaseOnly) {
    add("prod");
    add("prodé");
    const std::string before = file();
    const auto log_before = entries();
    // Each pair is the name sent and the trimmed name the message quotes. The last one collides
    // with "prodé" because its ASCII letters fold while the é is the same in both.
    const std::vector<std::pair<std::string, std::string>> refused_names = {
        {"Prod", "Prod"}, {" PROD ", "PROD"}, {"pROD\u00a0", "pROD"}, {"PRODé", "PRODé"}};
    for (const auto& [sent, trimmed] : refused_names) {
        auto refused = remote_add(store, conn_named(sent));
        ASSERT_FALSE(refused.has_value()) << sent;
        EXPECT_EQ(refused.error(), RemoteError(Code::DuplicateName, "conn name exists: " + trimmed))
            << sent;
    }
    EXPECT_EQ(file(), before);
    EXPECT_EQ(entries(), log_before);
    // Non-ASCII letters compare exactly.
    add("PRODÉ");
    EXPECT_EQ(names(), (std::vector<std::string>{"prod", "prodé", "PRODÉ"}));
}

TEST_F(Registry, ValidationComesFirstAndReadsNothing) {
    // An unparsable file would be reported in the activity log if it were loaded.
    testing::TempDir other;
    other.write("state.json", "{not json");
    state::StateStore broken(other.path());
    RemoteConn bad = conn_named("a b");
    auto added = remote_add(broken, bad);
    ASSERT_FALSE(added.has_value());
    EXPECT_EQ(added.error().code(), Code::InvalidName);
    // The id does not exist either, so invalidName and not notFound shows that the record is
    // checked before the lookup.
    auto updated = remote_update(broken, "no-such-id", bad);
    ASSERT_FALSE(updated.has_value());
    EXPECT_EQ(updated.error().code(), Code::InvalidName);
    EXPECT_TRUE(broken.read_log(10).empty());
    EXPECT_EQ(testing::read_file(broken.state_path()), "{not json");
}

TEST_F(Registry, UpdateReplacesTheWholeRecordUnderItsId) {
    const std::string alpha = add("alpha");
    const std::string other = add("other");
    ASSERT_TRUE(remote_set_host_key(store, alpha, "SHA256:old").has_value());

    // Unknown id: notFound, even though the name is taken by another record.
    auto missing = remote_update(store, "c-nope", conn_named("other"));
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error(), RemoteError(Code::NotFound, "conn id: c-nope"));

    // Taking another record's name, in any ASCII case, is refused.
    auto taken = remote_update(store, alpha, conn_named("OTHER"));
    ASSERT_FALSE(taken.has_value());
    EXPECT_EQ(taken.error(), RemoteError(Code::DuplicateName, "conn name exists: OTHER"));

    // Changing only the case of its own name is fine; every field comes from the caller.
    RemoteConn edit = conn_named(" Alpha ", "new.host");
    edit.id = other; // ignored
    edit.kind = "webdav";
    edit.port = 443;
    edit.known_host_key = ""; // a copy read before the key was trusted
    auto saved = remote_update(store, alpha, edit);
    ASSERT_TRUE(saved.has_value()) << saved.error().text();
    const RemoteConn& stored = saved->remote_conns[0];
    EXPECT_EQ(stored.id, alpha);
    EXPECT_EQ(stored.name, "Alpha");
    EXPECT_EQ(stored.host, "new.host");
    EXPECT_EQ(stored.kind, "webdav");
    EXPECT_EQ(stored.port, 443);
    EXPECT_EQ(stored.known_host_key, "SHA256:old");
    EXPECT_EQ(saved->remote_conns[1].id, other);

    ASSERT_TRUE(remote_update(store, alpha, conn_named("beta")).has_value());
    const auto log = entries();
    // Guards the index below: with fewer than two entries the unsigned size() - 2 would wrap
    // round.
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[log.size() - 2], (LogEntry{"update", "alpha -> Alpha", "remote"}));
    EXPECT_EQ(log.back(), (LogEntry{"update", "Alpha -> beta", "remote"}));

    // A key that is sent replaces the saved one.
    edit.known_host_key = "SHA256:new";
    // The edit still carries the name " Alpha " and the other record's id, so this call also
    // renames "beta" back; only the key is checked.
    saved = remote_update(store, alpha, edit);
    ASSERT_TRUE(saved.has_value()) << saved.error().text();
    EXPECT_EQ(saved->remote_conns[0].known_host_key, "SHA256:new");
}

TEST_F(Registry, RemoveDropsEveryRecordWithTheIdAndKeepsTheOrder) {
    // Two records sharing an id, as a hand-edited file may hold.
    dir.write("state.json", R"({"remoteConns":[{"id":"x","name":"a"},{"id":"y","name":"b"},)"
                            R"({"id":"x","name":"c"},{"id":"z","name":"d"}]})");
    const std::string before = file();
    auto missing = remote_remove(store, "nope");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error(), RemoteError(Code::NotFound, "conn id: nope"));
    EXPECT_EQ(file(), before);
    EXPECT_TRUE(entries().empty());

    auto removed = remote_remove(store, "x");
    ASSERT_TRUE(removed.has_value()) << removed.error().text();
    EXPECT_EQ(names(), (std::vector<std::string>{"b", "d"}));
    // Two records went but one entry is logged, for the call and not for each record.
    EXPECT_EQ(entries(), (std::vector<LogEntry>{{"remove", "x", "remote"}}));
}

TEST_F(Registry, FindByNameIgnoresAsciiCaseButNotBlanks) {
    add("prod");
    add("test");
    auto found = remote_find_by_name(store, "PROD");
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->name, "prod");
    // Saved names are trimmed but the name looked up is not, so a blank at either end misses. The
    // last case shows that a prefix is no match.
    EXPECT_FALSE(remote_find_by_name(store, " prod").has_value());
    EXPECT_FALSE(remote_find_by_name(store, "prod ").has_value());
    EXPECT_FALSE(remote_find_by_name(store, "pro").has_value());

    // First match in stored order, when a hand-edited file holds two.
    testing::TempDir other;
    other.write("state.json",
                R"({"remoteConns":[{"id":"1","name":"NAS"},{"id":"2","name":"nas"}]})");
    state::StateStore edited(other.path());
    EXPECT_EQ(remote_find_by_name(edited, "nas")->id, "1");
}

TEST_F(Registry, HostKeyReplacesAnyStoredKey) {
    const std::string id = add("box");
    ASSERT_TRUE(remote_set_host_key(store, id, "SHA256:first").has_value());
    auto saved = remote_set_host_key(store, id, "SHA256:second");
    ASSERT_TRUE(saved.has_value());
    EXPECT_EQ(saved->remote_conns[0].known_host_key, "SHA256:second");
    EXPECT_EQ(entries().back(), (LogEntry{"host-key", id, "remote"}));

    auto missing = remote_set_host_key(store, "nope", "k");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error(), RemoteError(Code::NotFound, "conn id: nope"));
}

TEST_F(Registry, AFailedSaveIsAnIoErrorAndLogsNothing) {
    // A non-empty folder where the file goes: the new file cannot be moved into place.
    dir.write("state.json/keep", "x");
    auto added = remote_add(store, conn_named("box"));
    ASSERT_FALSE(added.has_value());
    EXPECT_EQ(added.error().code(), Code::Io);
    EXPECT_FALSE(added.error().message().empty());
    // Loading a folder as the state file may leave entries of other sections, so the log need not
    // be empty, only free of this section.
    for (const LogEntry& e : entries()) {
        EXPECT_NE(e.section, "remote");
    }
}

// Even threads send "shared" and odd ones "SHARED", which count as the same name. One add must win
// and the other seven must see its record, although each thread has its own store: the lock has to
// span handles and cover both the check and the save.
TEST_F(Registry, ConcurrentAddsOfOneNameLeaveExactlyOne) {
    constexpr int threads = 8;
    std::atomic<int> ok{0};
    std::atomic<int> duplicate{0};
    std::vector<std::thread> workers;
    workers.reserve(threads);
    for (int t = 0; t < threads; ++t) {
        // The loop variable is copied, as it changes while the threads run; the counters are
        // shared by reference and atomic.
        workers.emplace_back([&, t] {
            // Each thread its own store handle, as each command makes one.
            state::StateStore own(dir.path());
            auto r = remote_add(own, conn_named(t % 2 == 0 ? "shared" : "SHARED"));
            if (r) {
                ++ok;
            } else if (r.error().code() == Code::DuplicateName) {
                ++duplicate;
            }
        });
    }
    // Joining comes before the counts are read, and a thread still joinable when destroyed would
    // end the process.
    for (auto& w : workers) {
        w.join();
    }
    EXPECT_EQ(ok.load(), 1);
    // 1 + 7 accounts for all eight threads, so a failure of another kind would show as a lower
    // sum.
    EXPECT_EQ(duplicate.load(), threads - 1);
    EXPECT_EQ(store.load().remote_conns.size(), 1u);
}

} // namespace
} // namespace corvane::remote
