#ifndef __linux__
#error "mount_calls_linux.cpp is the Linux implementation"
#endif

#include "platform/mount_calls.hpp"

#include "platform/files.hpp"
#include "platform/linux/mount_table.hpp"
#include "platform/slow_calls.hpp"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <numeric>

namespace corvane::platform {

namespace {

// Overdue calls at most: one per mount that does not answer, so this many dead mounts at once.
constexpr std::size_t overdue_limit = 64;

// "/a//b/./c" as "/a/b/c", without copying a text that is tidy already.
std::string tidy(std::string_view path) {
    if (path.find("//") == std::string_view::npos && path.find("/.") == std::string_view::npos &&
        (path.size() <= 1 || path.back() != '/')) {
        return std::string(path);
    }
    std::string out = std::filesystem::path(path).lexically_normal().string();
    if (out.size() > 1 && out.back() == '/') {
        out.pop_back();
    }
    return out;
}

MountRef ref_of(const mounts::MountRecord* m) {
    return m == nullptr ? MountRef{0, "/"} : MountRef{m->id, m->mount_point};
}

} // namespace

SlowCalls& slow_calls() {
    // Never destroyed: a call stuck in the kernel may outlive every static.
    static SlowCalls& calls = *new SlowCalls(overdue_limit);
    return calls;
}

std::string mount_key(std::uint64_t id) {
    return "mount " + std::to_string(id);
}

MountRef mount_holding(std::string_view path) {
    const auto table = mounts::current();
    // No path that long is taken: no need to tidy a huge text.
    return ref_of(mounts::holding(*table, path.size() < path_limit ? tidy(path) : "/"));
}

std::vector<std::pair<std::string, MountRef>> mount_points_in(std::string_view folder) {
    const auto table = mounts::current();
    const std::string base = tidy(folder);
    const std::string prefix = base == "/" ? base : base + "/";
    std::vector<std::pair<std::string, MountRef>> out;
    for (const auto& m : *table) {
        const std::string_view point = m.mount_point;
        if (point.size() <= prefix.size() || !point.starts_with(prefix) ||
            point.find('/', prefix.size()) != std::string_view::npos) {
            continue;
        }
        const std::string name(point.substr(prefix.size()));
        // A later line at the same point was mounted over the earlier one.
        auto same =
            std::find_if(out.begin(), out.end(), [&](const auto& e) { return e.first == name; });
        if (same != out.end()) {
            same->second = ref_of(&m);
        } else {
            out.emplace_back(name, ref_of(&m));
        }
    }
    return out;
}

std::vector<std::string> mount_points_below(std::string_view folder) {
    const auto table = mounts::current();
    const std::string base = tidy(folder);
    const std::string prefix = base == "/" ? base : base + "/";
    std::vector<std::string> out;
    for (const auto& m : *table) {
        if (m.mount_point.size() > prefix.size() && m.mount_point.starts_with(prefix)) {
            out.push_back(m.mount_point);
        }
    }
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

bool stalled(std::string_view path) {
    return slow_calls().stuck(mount_key(mount_holding(path).id));
}

bool reach(std::string_view path) {
    const std::string key = mount_key(mount_holding(path).id);
    return SlowCalls::touch(key) && !slow_calls().stuck(key);
}

std::vector<std::optional<FileInfo>> statuses(const std::vector<std::string>& paths,
                                              SlowCalls::Clock::duration per_call,
                                              SlowCalls::Clock::time_point deadline) {
    struct Answers {
        std::mutex mutex;
        std::vector<std::optional<FileInfo>> infos;
        std::vector<bool> done;
    };
    auto answers = std::make_shared<Answers>();
    answers->infos.resize(paths.size());
    answers->done.resize(paths.size());
    auto asked_paths = std::make_shared<const std::vector<std::string>>(paths);
    std::vector<std::size_t> left(paths.size());
    std::iota(left.begin(), left.end(), std::size_t{0});
    // Each round asks the paths of each mount on a thread of their own, and ends once every
    // call answered or hung; a hung call's mount is stuck then: the next round asks the calls
    // it kept from beginning, and refuses that mount's at once.
    while (!left.empty() && SlowCalls::Clock::now() < deadline) {
        std::map<std::string, std::vector<std::size_t>> by_mount;
        for (const std::size_t i : left) {
            std::string key = mount_key(mount_holding(paths[i]).id);
            if (!slow_calls().stuck(key)) {
                by_mount[std::move(key)].push_back(i);
            }
        }
        if (by_mount.empty()) {
            break;
        }
        SlowCalls::Group group;
        bool started = false;
        for (auto& [key, group_paths] : by_mount) {
            auto asked = std::make_shared<const std::vector<std::size_t>>(std::move(group_paths));
            std::vector<std::string> keys(asked->size(), key);
            started |= slow_calls().start(
                group, std::move(keys), [answers, asked_paths, asked](std::size_t k) {
                    const std::size_t i = (*asked)[k];
                    std::optional<FileInfo> info;
                    if (auto real = real_path((*asked_paths)[i]); real && reach(*real)) {
                        if (auto got = file_info(*real, Links::Follow)) {
                            info = *got;
                        }
                    }
                    const std::lock_guard lock(answers->mutex);
                    answers->infos[i] = info;
                    answers->done[i] = true;
                });
        }
        if (!started) {
            break;
        }
        group.wait_until(deadline, per_call);
        const std::lock_guard lock(answers->mutex);
        std::erase_if(left, [&](std::size_t i) { return answers->done[i]; });
    }
    const std::lock_guard lock(answers->mutex);
    return answers->infos;
}

FsError stalled_error(std::string_view point) {
    return FsError::timeout(std::string(point) + " does not answer");
}

namespace detail {

std::string run_within(std::string_view path, SlowCalls::Clock::duration limit,
                       std::function<void()> work) {
    const auto mount = mount_holding(path);
    const std::string key = mount_key(mount.id);
    if (slow_calls().stuck(key)) {
        return mount.point;
    }
    SlowCalls::Group group;
    if (!slow_calls().start(group, {key}, [work = std::move(work)](std::size_t) { work(); })) {
        return mount.point;
    }
    const bool answered = group.wait_until(SlowCalls::Clock::now() + limit);
    const std::string& blamed = group.stalled_key();
    if (blamed.empty()) {
        return answered ? std::string() : mount.point;
    }
    const auto table = mounts::current();
    auto it = std::find_if(table->begin(), table->end(),
                           [&](const auto& m) { return mount_key(m.id) == blamed; });
    return it != table->end() ? it->mount_point : mount.point;
}

std::string run_while_answering(const std::vector<std::string>& paths,
                                SlowCalls::Clock::duration limit, std::function<void()> work) {
    // How often the mounts are asked while the work runs.
    constexpr auto probe_every = std::chrono::seconds(1);
    std::vector<std::string> points;
    for (const auto& path : paths) {
        auto point = mount_holding(path).point;
        if (stalled(point)) {
            return point;
        }
        if (std::find(points.begin(), points.end(), point) == points.end()) {
            points.push_back(std::move(point));
        }
    }
    // The work runs under a key of its own: the probes, not the work, find the mount to blame.
    static std::atomic<std::uint64_t> runs{0};
    SlowCalls::Group group;
    if (!slow_calls().start(group, {"long work " + std::to_string(++runs)},
                            [work = std::move(work)](std::size_t) { work(); })) {
        return points.empty() ? std::string("/") : points.front();
    }
    for (;;) {
        if (group.ended_by(SlowCalls::Clock::now() + probe_every)) {
            return {};
        }
        const auto answers = statuses(points, limit, SlowCalls::Clock::now() + limit);
        for (std::size_t i = 0; i < points.size(); ++i) {
            if (!answers[i] && stalled(points[i])) {
                group.abandon();
                return points[i];
            }
        }
    }
}

} // namespace detail

} // namespace corvane::platform
