#pragma once

// A back end that is registered but not built into this program: it names its kind and fails
// every operation with "unsupported", so the commands and their table work without it.

#include "remote/remote.hpp"

#include <string>
#include <string_view>

namespace corvane::remote {

class UnavailableBackend : public RemoteBackend {
public:
    /// `kind` is one of "sftp", "ftp", "webdav" (a literal: it is kept as a view).
    explicit UnavailableBackend(std::string_view kind) : m_kind(kind) {}

    [[nodiscard]] std::string_view kind() const override { return m_kind; }
    [[nodiscard]] RemoteTask<std::optional<std::string>>
    test(RemoteConn conn, std::optional<std::string> password) override;
    [[nodiscard]] RemoteTask<std::vector<RemoteEntry>> list(RemoteConn conn, std::string path,
                                                            fscore::Hidden hidden) override;
    [[nodiscard]] RemoteTask<std::string> rename(RemoteConn conn, std::string dir, std::string from,
                                                 std::string to) override;
    [[nodiscard]] RemoteTask<std::filesystem::path>
    download(RemoteConn conn, std::string path, ItemKind kind,
             std::filesystem::path local_dir) override;
    [[nodiscard]] RemoteTask<std::string> upload(RemoteConn conn, std::filesystem::path local_file,
                                                 std::string dir) override;
    [[nodiscard]] RemoteTask<void> remove(RemoteConn conn, std::string path,
                                          ItemKind kind) override;

private:
    /// unsupported "{kind} back end not available".
    [[nodiscard]] RemoteError unavailable() const;

    std::string_view m_kind;
};

} // namespace corvane::remote
