#pragma once

// An in-memory remote back end for command tests: a small file tree standing in for a server,
// a pool of connection ids it has "clients" for, every call recorded, and failures on demand.

#include "remote/remote.hpp"

#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace corvane::remote {

class FakeBackend final : public RemoteBackend {
public:
    /// One operation as it was asked for.
    struct Call {
        std::string op;      ///< "test", "list", "rename", "download", "upload", "remove"
        std::string conn_id; ///< the id of the record it was given
        std::vector<std::string> args;
        friend bool operator==(const Call&, const Call&) = default;
    };

    /// What a test answers for a record; by default the SFTP rule over `server_key`.
    using TestRule = std::function<RemoteResult<std::optional<std::string>>(const RemoteConn&)>;

    /// `kind` is "sftp", "ftp" or "webdav" (a literal: it is kept as a view).
    explicit FakeBackend(std::string_view kind) : m_kind(kind) {}

    [[nodiscard]] std::string_view kind() const override { return m_kind; }

    // ---- Setting up the server ----

    /// The key fingerprint the server presents.
    void set_server_key(std::string key) {
        std::lock_guard lock(m_mutex);
        m_server_key = std::move(key);
    }
    void set_test_rule(TestRule rule) {
        std::lock_guard lock(m_mutex);
        m_test_rule = std::move(rule);
    }
    /// The entries a listing of `path` answers, in that order.
    void set_listing(std::string path, std::vector<RemoteEntry> entries) {
        std::lock_guard lock(m_mutex);
        m_listings[std::move(path)] = std::move(entries);
    }
    /// A file on the server.
    void put_file(std::string path, std::string contents) {
        std::lock_guard lock(m_mutex);
        m_files[std::move(path)] = std::move(contents);
    }
    /// Runs after every successful upload, with the local file uploaded.
    void after_upload(std::function<void(const std::filesystem::path&)> hook) {
        std::lock_guard lock(m_mutex);
        m_after_upload = std::move(hook);
    }
    /// Makes the next call of `op` fail with `error`.
    void fail_next(std::string op, RemoteError error) {
        std::lock_guard lock(m_mutex);
        m_failures.insert_or_assign(std::move(op), std::move(error));
    }

    // ---- Looking at it afterwards ----

    [[nodiscard]] std::map<std::string, std::string> files() const {
        std::lock_guard lock(m_mutex);
        return m_files;
    }
    [[nodiscard]] std::vector<Call> calls() const {
        std::lock_guard lock(m_mutex);
        return m_calls;
    }
    /// The connection ids that hold a client: every operation opens one, `invalidate` drops it.
    [[nodiscard]] std::set<std::string> pooled() const {
        std::lock_guard lock(m_mutex);
        return m_pool;
    }
    [[nodiscard]] std::vector<std::string> invalidated() const {
        std::lock_guard lock(m_mutex);
        return m_invalidated;
    }

    // ---- The interface ----

    RemoteTask<std::optional<std::string>> test(RemoteConn conn,
                                                std::optional<std::string> password) override {
        std::lock_guard lock(m_mutex);
        if (auto failed = begin("test", conn, {password.value_or("<none>")})) {
            co_return fail(std::move(*failed));
        }
        if (m_test_rule) {
            co_return m_test_rule(conn);
        }
        co_return sftp_rule(conn);
    }

    RemoteTask<std::vector<RemoteEntry>> list(RemoteConn conn, std::string path,
                                              fscore::Hidden) override {
        std::lock_guard lock(m_mutex);
        if (auto failed = begin("list", conn, {path})) {
            co_return fail(std::move(*failed));
        }
        auto it = m_listings.find(path);
        if (it == m_listings.end()) {
            co_return fail(RemoteError(RemoteError::Code::NotFound, path));
        }
        co_return it->second;
    }

    RemoteTask<std::string> rename(RemoteConn conn, std::string dir, std::string from,
                                   std::string to) override {
        std::lock_guard lock(m_mutex);
        if (auto failed = begin("rename", conn, {dir, from, to})) {
            co_return fail(std::move(*failed));
        }
        auto it = m_files.find(join(dir, from));
        if (it == m_files.end()) {
            co_return fail(RemoteError(RemoteError::Code::NotFound, join(dir, from)));
        }
        if (m_files.contains(join(dir, to))) {
            co_return fail(RemoteError(RemoteError::Code::DestExists, join(dir, to)));
        }
        m_files[join(dir, to)] = std::move(it->second);
        m_files.erase(join(dir, from));
        co_return make_uri(m_kind, conn.name, join(dir, to));
    }

    RemoteTask<std::filesystem::path> download(RemoteConn conn, std::string path, ItemKind,
                                               std::filesystem::path local_dir) override {
        std::lock_guard lock(m_mutex);
        if (auto failed = begin("download", conn, {path, local_dir.string()})) {
            co_return fail(std::move(*failed));
        }
        auto it = m_files.find(path);
        if (it == m_files.end()) {
            co_return fail(RemoteError(RemoteError::Code::NotFound, path));
        }
        const auto target = local_dir / path.substr(path.rfind('/') + 1);
        std::error_code ec;
        if (std::filesystem::exists(target, ec)) {
            co_return fail(RemoteError(RemoteError::Code::DestExists, target.string()));
        }
        std::ofstream(target, std::ios::binary) << it->second;
        co_return target;
    }

    RemoteTask<std::string> upload(RemoteConn conn, std::filesystem::path local_file,
                                   std::string dir) override {
        std::lock_guard lock(m_mutex);
        if (auto failed = begin("upload", conn, {local_file.string(), dir})) {
            co_return fail(std::move(*failed));
        }
        std::ifstream in(local_file, std::ios::binary);
        if (!in) {
            co_return fail(RemoteError(RemoteError::Code::Io, "open " + local_file.string()));
        }
        const std::string target = join(dir, local_file.filename().string());
        if (m_files.contains(target)) {
            co_return fail(RemoteError(RemoteError::Code::DestExists, target));
        }
        m_files[target] = std::string(std::istreambuf_iterator<char>(in), {});
        in.close();
        if (m_after_upload) {
            m_after_upload(local_file);
        }
        co_return target;
    }

    RemoteTask<void> remove(RemoteConn conn, std::string path, ItemKind) override {
        std::lock_guard lock(m_mutex);
        if (auto failed = begin("remove", conn, {path})) {
            co_return fail(std::move(*failed));
        }
        if (m_files.erase(path) == 0) {
            co_return fail(RemoteError(RemoteError::Code::NotFound, path));
        }
        co_return Result<void, RemoteError>{};
    }

    runtime::Task<void> invalidate(std::string conn_id) override {
        std::lock_guard lock(m_mutex);
        m_pool.erase(conn_id);
        m_invalidated.push_back(std::move(conn_id));
        co_return;
    }

private:
    // Records the call and opens a client; the failure asked for, if any.
    std::optional<RemoteError> begin(const std::string& op, const RemoteConn& conn,
                                     std::vector<std::string> args) {
        m_calls.push_back({op, conn.id, std::move(args)});
        m_pool.insert(conn.id);
        auto it = m_failures.find(op);
        if (it == m_failures.end()) {
            return std::nullopt;
        }
        RemoteError error = std::move(it->second);
        m_failures.erase(it);
        return error;
    }

    // The key is offered when none is saved, matched silently when the saved one equals it.
    RemoteResult<std::optional<std::string>> sftp_rule(const RemoteConn& conn) const {
        if (conn.known_host_key.empty()) {
            return std::optional<std::string>(m_server_key);
        }
        if (conn.known_host_key != m_server_key) {
            return fail(RemoteError(RemoteError::Code::HostKey,
                                    "server key changed: saved=" + conn.known_host_key +
                                        ", now=" + m_server_key));
        }
        return std::optional<std::string>();
    }

    static std::string join(const std::string& dir, const std::string& name) {
        return dir.ends_with('/') ? dir + name : dir + "/" + name;
    }

    std::string_view m_kind;
    mutable std::mutex m_mutex;
    std::string m_server_key = "SHA256:fake-server-key";
    TestRule m_test_rule;
    std::function<void(const std::filesystem::path&)> m_after_upload;
    std::map<std::string, std::vector<RemoteEntry>> m_listings;
    std::map<std::string, std::string> m_files;
    std::map<std::string, RemoteError> m_failures;
    std::vector<Call> m_calls;
    std::set<std::string> m_pool;
    std::vector<std::string> m_invalidated;
};

} // namespace corvane::remote
