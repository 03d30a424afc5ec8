#pragma once

// What the remote command tests share: an app with a fresh state folder and cache, recording
// launcher and in-memory keyring, the three in-memory back ends, and helpers to save
// connections, run a command's task and read the activity log.

#include "core/json/write.hpp"
#include "platform/fake/fake_credentials.hpp"
#include "platform/fake/fake_launcher.hpp"
#include "remote/registry.hpp"
#include "remote/remote_cmd.hpp"
#include "state/state_cmd.hpp"
#include "testing/fake_app.hpp"
#include "testing/fake_remote_backend.hpp"
#include "testing/log_capture.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace corvane::remote_cmd {

class RemoteCommand : public ::testing::Test {
protected:
    void SetUp() override {
        std::error_code ec;
        std::filesystem::remove_all(*app.folder(shell::Folder::AppData), ec);
        std::filesystem::remove_all(*app.folder(shell::Folder::Temp), ec);
        std::filesystem::create_directories(*app.folder(shell::Folder::Temp), ec);
        ASSERT_TRUE(app.manage<platform::Launcher>(launcher));
        ASSERT_TRUE(app.manage<platform::CredentialStore>(keyring));
        testing::clear_logged();
    }

    /// Saves a connection and answers it as stored (with its id).
    remote::RemoteConn save(const std::string& name, const std::string& kind = "sftp",
                            const std::string& known_host_key = "") {
        remote::RemoteConn c;
        c.name = name;
        c.kind = kind;
        c.host = "127.0.0.1";
        c.username = "me";
        c.known_host_key = known_host_key;
        auto store = state::store_for(app);
        auto saved = remote::remote_add(store, c);
        EXPECT_TRUE(saved.has_value()) << saved.error().text();
        m_log_mark = state::store_for(app).read_log(1000).size();
        return saved->remote_conns.back();
    }

    template <class T> T run(runtime::Task<T> task) {
        return runtime::global().block_on(std::move(task));
    }

    /// The activity-log lines written since the last `save`, oldest first, as compact JSON
    /// without their time stamps.
    std::vector<std::string> activity() {
        std::vector<std::string> out;
        auto lines = state::store_for(app).read_log(1000);
        lines.resize(lines.size() - m_log_mark); // newest first: the saves' lines are last
        for (const json::Value& line : lines) {
            std::string text = json::to_string(line);
            text = text.substr(0, text.rfind(",\"ts\":")) + "}";
            out.insert(out.begin(), std::move(text));
        }
        return out;
    }

    /// The saved connections.
    std::vector<remote::RemoteConn> saved() { return state::store_for(app).load().remote_conns; }

    Backends backends() { return Backends{sftp, ftp, webdav}; }

    testing::FakeApp app;
    std::shared_ptr<platform::FakeLauncher> launcher = std::make_shared<platform::FakeLauncher>();
    std::shared_ptr<platform::FakeCredentials> keyring =
        std::make_shared<platform::FakeCredentials>();
    remote::FakeBackend sftp{"sftp"};
    remote::FakeBackend ftp{"ftp"};
    remote::FakeBackend webdav{"webdav"};

private:
    std::size_t m_log_mark = 0;
};

} // namespace corvane::remote_cmd
