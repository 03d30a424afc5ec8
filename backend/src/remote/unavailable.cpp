/*
 * Each remote operation here ignores its arguments and ends at once in the same error, built by
 * one helper from the stored kind. Because the bodies use co_return, callers get that error by
 * awaiting the task, just as they would from a working back end.
 */
#include "remote/unavailable.hpp"

namespace corvane::remote {

RemoteError UnavailableBackend::unavailable() const {
    // The view is copied into a string first because `+` does not join a string_view and a
    // literal; kind "ftp" gives "ftp back end not available".
    return {RemoteError::Code::Unsupported, std::string(m_kind) + " back end not available"};
}

RemoteTask<std::optional<std::string>> UnavailableBackend::test(RemoteConn,
                                                                std::optional<std::string>) {
    co_return fail(unavailable());
}

RemoteTask<std::vector<RemoteEntry>> UnavailableBackend::list(RemoteConn, std::string,
                                                              fscore::Hidden) {
    co_return fail(unavailable());
}

RemoteTask<std::string> UnavailableBackend::rename(RemoteConn, std::string, std::string,
                                                   std::string) {
    co_return fail(unavailable());
}

RemoteTask<std::filesystem::path> UnavailableBackend::download(RemoteConn, std::string, ItemKind,
                                                               std::filesystem::path) {
    co_return fail(unavailable());
}

RemoteTask<std::string> UnavailableBackend::upload(RemoteConn, std::filesystem::path, std::string) {
    co_return fail(unavailable());
}

RemoteTask<void> UnavailableBackend::remove(RemoteConn, std::string, ItemKind) {
    co_return fail(unavailable());
}

} // namespace corvane::remote
