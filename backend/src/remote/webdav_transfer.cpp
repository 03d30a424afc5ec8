#include "core/unicode.hpp"
#include "platform/file_stream.hpp"
#include "platform/pending_file.hpp"
#include "remote/webdav_internal.hpp"

#include <system_error>

namespace corvane::webdav {

RemoteTask<Response> WebdavBackend::put_new(const RemoteConn& conn, const std::string& password,
                                            const std::string& local,
                                            const std::string& temporary) {
    auto opened = platform::FileStream::open_read(local);
    if (!opened) {
        co_return fail(io_error("read " + local + ": " + os_text(opened.error().code)));
    }
    auto size = opened->size();
    if (!size) {
        co_return fail(io_error("read " + local + ": " + os_text(size.error().code)));
    }
    auto prepared = prepare(conn, password, "PUT", temporary, m_options);
    if (!prepared) {
        co_return fail(std::move(prepared.error()));
    }
    Call put;
    put.request = std::move(*prepared);
    // Only where nothing holds the name: a server that honours it never replaces an entry.
    put.request.headers.emplace_back("If-None-Match", "*");
    put.context = "PUT " + url_for(conn, temporary);
    put.body_context = put.context;
    // The file is read while it is sent; a read failure stops the request and names itself.
    struct Source {
        platform::FileStream file;
        std::optional<int> error;
    };
    auto source = std::make_shared<Source>(Source{std::move(*opened), std::nullopt});
    put.upload = std::make_shared<platform::http::Upload>();
    put.upload->size = *size;
    put.upload->read = [source](std::span<char> buffer) -> std::optional<std::size_t> {
        auto got = source->file.read(buffer);
        if (!got) {
            source->error = got.error().code;
            return std::nullopt;
        }
        return *got;
    };
    put.upload->seek = [source](std::uint64_t offset) {
        return source->file.seek(offset).has_value();
    };
    put.stop_reason = [source, local]() -> std::optional<RemoteError> {
        if (!source->error) {
            return std::nullopt;
        }
        return io_error("read " + local + ": " + os_text(*source->error));
    };
    co_return co_await send(std::move(put));
}

RemoteTask<std::string> WebdavBackend::upload(RemoteConn conn, std::filesystem::path local_file,
                                              std::string dir) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(local_file, ec)) {
        co_return fail(RemoteError(Code::Unsupported, std::string(folder_upload_text)));
    }
    auto password = co_await saved_password(conn);
    if (!password) {
        co_return fail(std::move(password.error()));
    }
    const std::string local = local_file.string();
    const std::string name = unicode::decode_lossy(local_file.filename().string());
    if (name.empty()) {
        co_return fail(RemoteError(Code::InvalidPath, local));
    }
    const std::string target = std::string(strip_trailing_slashes(dir)) + "/" + name;
    // An unreadable file fails before anything is asked of the server.
    if (auto readable = platform::FileStream::open_read(local); !readable) {
        co_return fail(io_error("read " + local + ": " + os_text(readable.error().code)));
    }

    // The temporary file is made where no entry was: a name the server already holds (a look
    // first, for servers that ignore the condition; "If-None-Match: *" for the race) is passed
    // over for a fresh one.
    std::string temporary;
    for (int attempt = 0;; ++attempt) {
        if (attempt == remote::upload_temp_tries) {
            co_return fail(io_error("PUT " + temporary + ": every temporary name is taken"));
        }
        auto candidate = remote::upload_temp_name(target, attempt);
        if (!candidate) {
            co_return fail(std::move(candidate.error()));
        }
        temporary = std::move(*candidate);
        auto there = co_await exists_at(conn, *password, temporary);
        if (!there) {
            co_return fail(std::move(there.error()));
        }
        if (*there) {
            continue;
        }
        auto stored = co_await put_new(conn, *password, local, temporary);
        if (!stored) {
            co_return fail(std::move(stored.error()));
        }
        if (stored->status == 412) {
            continue;
        }
        if (auto ok = check_status("PUT " + temporary, stored->status); !ok) {
            // Into a folder that is missing or is a file: say so rather than name the
            // temporary file.
            if (auto folder = co_await propfind(conn, *password, dir, "0")) {
                if (auto items = folder_items(dir, *folder);
                    !items && items.error().code() == Code::NotFound) {
                    co_return fail(std::move(items.error()));
                }
            }
            co_return fail(std::move(ok.error()));
        }
        break;
    }

    const std::string context = arrow(temporary, target);
    auto moved = co_await move(conn, *password, temporary, target, context);
    if (!moved) {
        co_return fail(std::move(moved.error()));
    }
    if (auto ok = check_status(context, moved->status); !ok) {
        // The temporary file is this upload's own: it must not linger beside the file it
        // failed to become.
        auto removed = co_await request(conn, *password, "DELETE", temporary, {});
        (void)removed;
        co_return fail(
            co_await refused_move(conn, *password, target, moved->status, std::move(ok.error())));
    }
    co_return target;
}

RemoteTask<std::filesystem::path> WebdavBackend::download(RemoteConn conn, std::string path,
                                                          remote::ItemKind kind,
                                                          std::filesystem::path local_dir) {
    if (kind == remote::ItemKind::Folder) {
        co_return fail(RemoteError(Code::Unsupported, std::string(folder_transfer_text)));
    }
    auto password = co_await saved_password(conn);
    if (!password) {
        co_return fail(std::move(password.error()));
    }
    const auto slash = path.rfind('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (!name.empty()) {
        if (auto usable = remote::check_entry_name(name); !usable) {
            co_return fail(std::move(usable.error()));
        }
    }
    // An empty name (a path ending in "/") names the folder itself, which exists.
    const std::filesystem::path destination = name.empty() ? local_dir : local_dir / name;
    if (auto free = remote::check_local_target(destination); !free) {
        co_return fail(std::move(free.error()));
    }

    auto checked = co_await propfind(conn, *password, path, "0");
    if (!checked) {
        co_return fail(std::move(checked.error()));
    }
    if (auto ok = check_status("PROPFIND " + path, checked->status); !ok) {
        co_return fail(std::move(ok.error()));
    }
    auto items = parse_multistatus(unicode::decode_lossy(checked->body));
    if (!items) {
        co_return fail(io_error(std::move(items.error())));
    }
    for (const DavItem& item : *items) {
        if (item.is_dir) {
            co_return fail(RemoteError(Code::Unsupported, std::string(folder_transfer_text)));
        }
    }

    auto prepared = prepare(conn, *password, "GET", path, m_options);
    if (!prepared) {
        co_return fail(std::move(prepared.error()));
    }
    Call get;
    get.request = std::move(*prepared);
    get.context = "GET " + url_for(conn, path);
    get.body_context = "GET " + path;
    // The body goes straight to a file of our own, made with its first bytes, which takes its
    // name once whole.
    struct Sink {
        std::string folder;
        std::string name;
        std::optional<platform::PendingFile> file;
        std::optional<int> error;

        bool open() {
            if (file) {
                return true;
            }
            auto created = platform::PendingFile::create(folder, name);
            if (!created) {
                error = created.error().code;
                return false;
            }
            file.emplace(std::move(*created));
            return true;
        }
        bool write(std::string_view chunk) {
            if (!open()) {
                return false;
            }
            if (auto written = file->write_all(chunk); !written) {
                error = written.error().code;
                return false;
            }
            return true;
        }
        [[nodiscard]] RemoteError failure() const {
            const std::string path = (std::filesystem::path(folder) / name).string();
            return io_error("write " + unicode::decode_lossy(path) + ": " + os_text(*error));
        }
    };
    auto sink = std::make_shared<Sink>();
    sink->folder = local_dir.string();
    sink->name = name;
    get.sink = [sink](std::string_view chunk) { return sink->write(chunk); };
    get.stop_reason = [sink]() -> std::optional<RemoteError> {
        if (!sink->error) {
            return std::nullopt;
        }
        return sink->failure();
    };
    auto fetched = co_await send(std::move(get));
    if (!fetched) {
        if (sink->file) {
            sink->file->discard();
        }
        co_return fail(std::move(fetched.error()));
    }
    if (auto ok = check_status("GET " + path, fetched->status); !ok) {
        // The body of a refusal is no part of the file.
        if (sink->file) {
            sink->file->discard();
        }
        co_return fail(std::move(ok.error()));
    }
    // An empty body never reached the sink; the file is made here.
    if (!sink->open()) {
        co_return fail(sink->failure());
    }
    if (auto placed = sink->file->place(platform::Overwrite::Refuse); !placed) {
        co_return fail(io_error(os_text(placed.error().code)));
    }
    co_return destination;
}

} // namespace corvane::webdav