#include "core/unicode.hpp"
#include "platform/file_stream.hpp"
#include "platform/pending_file.hpp"
#include "remote/local_side.hpp"
#include "remote/webdav_internal.hpp"

#include <algorithm>
#include <system_error>

namespace corvane::webdav {

RemoteTask<Response> WebdavBackend::put_new(const RemoteConn& conn, const std::string& password,
                                            const std::string& local,
                                            const std::string& temporary) {
    auto opened = co_await remote::open_local_file(local);
    if (!opened) {
        co_return fail(std::move(opened.error()));
    }
    auto prepared = prepare(conn, password, "PUT", temporary, m_options);
    if (!prepared) {
        co_return fail(std::move(prepared.error()));
    }
    Call put;
    put.request = std::move(*prepared);
    // A file's body has no overall limit, only the one on inactivity.
    put.request.limits.total = {};
    // Only where nothing holds the name: a server that honours it never replaces an entry.
    put.request.headers.emplace_back("If-None-Match", "*");
    put.context = "PUT " + url_for(conn, temporary);
    put.body_context = put.context;
    // The file is read while it is sent; a read failure stops the request and names itself.
    auto source = std::make_shared<remote::LocalBlocks>(local, std::move(opened->first));
    put.upload = std::make_shared<platform::http::Upload>();
    put.upload->size = opened->second;
    put.upload->read = [source](std::span<char> buffer) { return source->read(buffer); };
    put.upload->seek = [source](std::uint64_t offset) { return source->seek(offset); };
    put.stop_reason = [source]() { return source->failure(); };
    co_return co_await send(std::move(put));
}

runtime::Task<RemoteError> WebdavBackend::folder_refusal(const RemoteConn& conn,
                                                         const std::string& password,
                                                         const std::string& dir,
                                                         RemoteError refusal) {
    // Into a folder that is missing or is a file: say so rather than name the entry refused.
    if (auto folder = co_await propfind(conn, password, dir, "0")) {
        if (auto items = folder_items(dir, *folder);
            !items && items.error().code() == Code::NotFound) {
            co_return std::move(items.error());
        }
    }
    co_return refusal;
}

RemoteTask<std::string> WebdavBackend::store_temporary(const RemoteConn& conn,
                                                       const std::string& password,
                                                       const std::string& local,
                                                       const std::string& dir,
                                                       const std::string& target) {
    // The temporary file is made where no entry was: a name the server already holds (a look
    // first, for servers that ignore the condition; "If-None-Match: *" for the race) is passed
    // over for a fresh one. Only a 404 counts as free: a refused look proves nothing.
    std::string temporary;
    for (int attempt = 0; attempt < remote::upload_temp_tries; ++attempt) {
        auto candidate = remote::upload_temp_name(target, attempt);
        if (!candidate) {
            co_return fail(std::move(candidate.error()));
        }
        temporary = std::move(*candidate);
        auto there = co_await look_at(conn, password, temporary);
        if (!there) {
            co_return fail(std::move(there.error()));
        }
        if (there->exists) {
            continue;
        }
        auto stored = co_await put_new(conn, password, local, temporary);
        if (!stored) {
            co_return fail(std::move(stored.error()));
        }
        if (stored->status == 412) {
            continue;
        }
        if (auto ok = check_status("PUT " + temporary, stored->status); !ok) {
            co_return fail(co_await folder_refusal(conn, password, dir, std::move(ok.error())));
        }
        co_return temporary;
    }
    co_return fail(io_error("PUT " + temporary + ": every temporary name is taken"));
}

runtime::Task<bool> WebdavBackend::delete_own(const RemoteConn& conn, const std::string& password,
                                              const std::string& path) {
    auto removed = co_await request(conn, password, "DELETE", path, {});
    co_return removed && (removed->status == 404 || check_change_status("DELETE", *removed));
}

RemoteTask<void> WebdavBackend::finish_upload(const RemoteConn& conn, const std::string& password,
                                              const std::string& temporary,
                                              const std::string& target, std::uint64_t size) {
    const std::string context = arrow(temporary, target);
    auto moved = co_await move(conn, password, temporary, target, context);
    if (!moved) {
        co_return fail(std::move(moved.error()));
    }
    if (auto ok = check_change_status(context, *moved); !ok) {
        // The temporary file is this upload's own: it must not linger beside the file it
        // failed to become.
        const bool removed = co_await delete_own(conn, password, temporary);
        RemoteError refusal =
            co_await refused_move(conn, password, target, moved->status, std::move(ok.error()));
        if (!removed) {
            refusal = RemoteError(refusal.code(), refusal.message() + "; the temporary file " +
                                                      temporary + " stays on the server");
        }
        co_return fail(std::move(refusal));
    }
    // The server's own size of what now holds the name: a copy it kept short is no upload,
    // and a move must not remove its source on its word.
    auto placed = co_await look_at(conn, password, target);
    if (!placed) {
        co_return fail(io_error(target +
                                ": moved into place, but the server's size of it is "
                                "unknown: " +
                                placed.error().message()));
    }
    if (!placed->exists || placed->is_dir) {
        co_return fail(io_error(context + ": the server answered " + std::to_string(moved->status) +
                                " but holds no file " + target));
    }
    if (placed->size && *placed->size < size) {
        // The short file is this upload's own.
        std::string text = "PUT " + target + ": the server kept " + std::to_string(*placed->size) +
                           " of " + std::to_string(size) + " bytes";
        if (!co_await delete_own(conn, password, target)) {
            text += "; the short copy stays on the server";
        }
        co_return fail(io_error(std::move(text)));
    }
    co_return Result<void, RemoteError>{};
}

RemoteTask<std::string> WebdavBackend::upload(RemoteConn conn, std::filesystem::path local_file,
                                              std::string dir) {
    auto regular = co_await remote::is_local_file(local_file);
    if (!regular) {
        co_return fail(std::move(regular.error()));
    }
    if (!*regular) {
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
    // An unreadable file fails before anything is asked of the server; its size is what the
    // server must hold at the end.
    auto readable = co_await remote::open_local_file(local);
    if (!readable) {
        co_return fail(std::move(readable.error()));
    }
    const std::uint64_t size = readable->second;
    readable->first.reset();
    // Some servers move onto a folder by putting the file inside it: an entry of the name is
    // refused before any byte is sent.
    if (auto free = co_await check_free(conn, *password, target); !free) {
        if (free.error().code() == Code::DestExists) {
            co_return fail(std::move(free.error()));
        }
        co_return fail(co_await folder_refusal(conn, *password, dir, std::move(free.error())));
    }
    auto temporary = co_await store_temporary(conn, *password, local, dir, target);
    if (!temporary) {
        co_return fail(std::move(temporary.error()));
    }
    if (auto finished = co_await finish_upload(conn, *password, *temporary, target, size);
        !finished) {
        co_return fail(std::move(finished.error()));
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
    auto look = [destination] { return remote::check_local_target(destination); };
    if (auto free = co_await remote::on_local_path(destination.string(), std::move(look)); !free) {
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
    // The server's size of the file: fewer bytes than it announced is no whole file.
    std::uint64_t announced = 0;
    for (const DavItem& item : *items) {
        if (item.is_dir) {
            co_return fail(RemoteError(Code::Unsupported, std::string(folder_transfer_text)));
        }
        if (item.sized && norm_path(href_path(item)) == norm_path(path)) {
            announced = item.size;
        }
    }

    auto prepared = prepare(conn, *password, "GET", path, m_options);
    if (!prepared) {
        co_return fail(std::move(prepared.error()));
    }
    Call get;
    get.request = std::move(*prepared);
    // A file's body has no overall limit, only the one on inactivity.
    get.request.limits.total = {};
    get.context = "GET " + url_for(conn, path);
    get.body_context = "GET " + path;
    // The body goes straight to a file of our own, which takes its name once whole.
    const std::string target = destination.string();
    auto made = co_await remote::new_local_file(local_dir.string(), name);
    if (!made) {
        co_return fail(std::move(made.error()));
    }
    const remote::LocalNewFile file = std::move(*made);
    struct Sink {
        remote::LocalGather out;
        std::uint64_t received = 0;
        std::optional<std::uint64_t> length;
    };
    auto sink = std::make_shared<Sink>(Sink{remote::LocalGather(target, file), 0, std::nullopt});
    get.sink = [sink](std::string_view chunk, const platform::http::Head& head) {
        sink->length = head.content_length;
        sink->received += chunk.size();
        return sink->out.take(chunk);
    };
    get.stop_reason = [sink]() { return sink->out.failure(); };
    auto fetched = co_await send(std::move(get));
    std::optional<RemoteError> failure;
    if (!fetched) {
        failure = std::move(fetched.error());
    } else if (auto ok = check_status("GET " + path, fetched->status); !ok) {
        // The body of a refusal is no part of the file.
        failure = std::move(ok.error());
    } else if (const std::uint64_t expected = std::max(announced, sink->length.value_or(0));
               sink->received < expected) {
        // A body that ends early without a length (the connection closed, a last chunk sent
        // early) reads as complete to HTTP: the sizes the server announced tell.
        failure = io_error("GET " + path + ": the server announced " + std::to_string(expected) +
                           " bytes and sent " + std::to_string(sink->received));
    } else if (auto written = co_await sink->out.finish(); !written) {
        failure = std::move(written.error());
    }
    if (failure) {
        co_await remote::drop_local_file(target, file);
        co_return fail(std::move(*failure));
    }
    if (auto placed = co_await remote::place_local_file(target, file); !placed) {
        co_return fail(std::move(placed.error()));
    }
    co_return destination;
}

} // namespace corvane::webdav