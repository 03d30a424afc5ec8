#include "remote/local_side.hpp"

#include <cerrno>
#include <system_error>

namespace corvane::remote {

RemoteTask<bool> is_local_file(std::filesystem::path path) {
    std::string text = path.string();
    auto look = [path = std::move(path)]() -> RemoteResult<bool> {
        std::error_code ec;
        return std::filesystem::is_regular_file(path, ec);
    };
    co_return co_await on_local_path(std::move(text), std::move(look));
}

runtime::Task<void> drop_local_file(std::string path, LocalNewFile file) {
    auto job = [file]() -> RemoteResult<void> {
        file->discard();
        return {};
    };
    if (co_await on_local_path(path, std::move(job))) {
        co_return;
    }
    runtime::global().spawn([key = local_key(path), file]() -> runtime::Task<void> {
        auto later = [file] { file->discard(); };
        co_await runtime::global().run_blocking(key, std::move(later));
    });
}

RemoteTask<void> place_local_file(std::string path, LocalNewFile file) {
    auto job = [path, file = std::move(file)]() -> RemoteResult<void> {
        if (auto placed = file->place(platform::Overwrite::Refuse); !placed) {
            if (placed.error().code == EEXIST) {
                return fail(RemoteError(RemoteError::Code::DestExists, path));
            }
            return fail(RemoteError(RemoteError::Code::Io,
                                    "write " + path + ": " +
                                        std::system_category().message(placed.error().code)));
        }
        return {};
    };
    co_return co_await on_local_path(std::move(path), std::move(job));
}

} // namespace corvane::remote
