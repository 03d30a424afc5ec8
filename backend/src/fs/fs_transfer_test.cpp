/*
 * Runs the transfer checks, the copy engine, the moves and the "fs_transfer" command on real
 * folders, links, mounts and special files. Most tests build a tree in a TempDir, make a call and
 * then compare what lies on disk, the error and the captured log lines; a log comparison needs
 * clear_logged() just before the call it judges. Small scope guards hold the mounts and the switch
 * for unnamed temporary files and undo them on the way out, so they are declared after the TempDir
 * they work in. Tests whose mounts are refused skip, or fall back to another file system, instead
 * of failing.
 */
#include "fs/fs_transfer.hpp"

#include "core/json/codec.hpp"
#include "testing/log_capture.hpp"
#include "testing/process.hpp"
#include "testing/temp_dir.hpp"
#include "testing/unnamed_files.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

namespace corvane::fscore {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using platform::Overwrite;
using testing::read_file;
using testing::TempDir;

// The checks answer canonical paths, so expected paths are resolved the same way; otherwise a
// temporary folder reached through a link would fail the comparisons. fs::canonical throws for a
// missing path, so callers resolve a folder that exists and append the new name as text.
std::string canon(const fs::path& p) {
    return fs::canonical(p).string();
}

// A tmpfs of its own, mounted on a fresh folder; none when this process may not mount.
class ScratchFs {
public:
    // A failed mount gives null rather than a test failure, and the caller decides whether to skip
    // or to use something else. The `bytes` limit is also how a test gets a full disk: with 256
    // KiB, a 1 MiB file cannot fit.
    static std::unique_ptr<ScratchFs> make(const fs::path& at, std::size_t bytes) {
        fs::create_directories(at);
        const std::string options = "size=" + std::to_string(bytes);
        if (::mount("tmpfs", at.c_str(), "tmpfs", 0, options.c_str()) != 0) {
            return nullptr;
        }
        // The constructor is private, so that an object exists only for a mount that succeeded;
        // std::make_unique could not reach it.
        return std::unique_ptr<ScratchFs>(new ScratchFs(at));
    }
    ScratchFs(const ScratchFs&) = delete;
    ScratchFs& operator=(const ScratchFs&) = delete;
    // MNT_DETACH takes the mount out of the tree even if something in it is still open. This has
    // to happen before the enclosing TempDir removes its folders, as a mount point cannot be
    // deleted.
    ~ScratchFs() { ::umount2(m_at.c_str(), MNT_DETACH); }
    [[nodiscard]] const fs::path& path() const { return m_at; }

private:
    explicit ScratchFs(fs::path at) : m_at(std::move(at)) {}
    fs::path m_at;
};

void make_socket(const fs::path& p) {
    // Binding is what creates the socket's entry on disk, and the entry stays after the descriptor
    // is closed. The ASSERT macros return from this helper alone, so a failure here is recorded
    // but the calling test goes on.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string path = p.string();
    // sun_path is a short fixed array. Requiring strictly less than its size leaves at least one
    // byte of the zeroed address as the terminator.
    ASSERT_LT(path.size(), sizeof addr.sun_path);
    std::copy(path.begin(), path.end(), addr.sun_path);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(fd);
}

// Whether copies may use unnamed temporary files, for the scope: off, they go the way of a file
// system without them.
class UnnamedTemporaries {
public:
    // The destructor switches unnamed files back on whatever the state was before, so these guards
    // must not be nested: the inner one would end the outer one's setting.
    explicit UnnamedTemporaries(bool allowed) { testing::allow_unnamed_files(allowed); }
    UnnamedTemporaries(const UnnamedTemporaries&) = delete;
    UnnamedTemporaries& operator=(const UnnamedTemporaries&) = delete;
    ~UnnamedTemporaries() { testing::allow_unnamed_files(true); }
};

// Lists relative paths, sorted because directory order is unspecified. The iterator does not
// descend into linked folders, so a link is one entry marked "@": a link sub/rel is listed as
// "sub/rel@", and a copy that turned it into a plain file would compare unequal.
std::vector<std::string> files_below(const fs::path& root) {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        out.push_back(e.path().lexically_relative(root).string() + (e.is_symlink() ? "@" : ""));
    }
    std::sort(out.begin(), out.end());
    return out;
}

TEST(TransferCheck, RefusesWhatCannotBeTransferred) {
    TempDir dir;
    dir.write("a/inner/f.txt", "x");
    dir.write("file.txt", "x");
    dir.write("dest/file.txt", "old");
    fs::create_directories(dir / "ab");
    using K = FsError::Kind;
    const std::string d = dir.path().string();
    // The s suffix keeps the NUL inside "/fi\0le". As a plain literal the text would end at "/fi"
    // and the case would ask for a missing file instead of a malformed path.
    struct Case {
        std::string src, dest;
        Overwrite overwrite;
        std::optional<K> expect; // none: accepted
    } cases[] = {
        {"  ", d, Overwrite::Refuse, K::InvalidPath},
        {d + "/file.txt", " \t", Overwrite::Refuse, K::InvalidPath},
        {d + "/fi\0le"s, d, Overwrite::Refuse, K::InvalidPath},
        {d + "/none", d + "/ab", Overwrite::Refuse, K::NotFound},
        {d + "/file.txt", d + "/none", Overwrite::Refuse, K::NotFound},
        {d + "/file.txt", d + "/file.txt", Overwrite::Refuse, K::NotADir},
        {"/", d, Overwrite::Refuse, K::InvalidPath},
        {d + "/a", d + "/a", Overwrite::Refuse, K::IntoSelf},
        {d + "/a", d + "/a/inner", Overwrite::Refuse, K::IntoSelf},
        {d + "/a", d, Overwrite::Refuse, K::IntoSelf}, // its own parent: target is itself
        {d + "/a", d, Overwrite::Allow, K::IntoSelf},  // not even when replacing is allowed
        {d + "/file.txt", d, Overwrite::Refuse, K::DestExists},
        {d + "/file.txt", d + "/dest", Overwrite::Refuse, K::DestExists},
        {" " + d + "/file.txt\n", d + "/dest", Overwrite::Allow, std::nullopt},
        {d + "/a", d + "/ab", Overwrite::Refuse, std::nullopt}, // "ab" only shares a prefix
    };
    // The cases share one tree, which works because the checks alone are run: an accepted case
    // creates no target that a later case could trip over.
    for (const auto& c : cases) {
        auto r = transfer_check(c.src, c.dest, c.overwrite);
        if (c.expect) {
            ASSERT_FALSE(r) << c.src << " -> " << c.dest;
            EXPECT_EQ(r.error().kind(), *c.expect) << c.src << " -> " << c.dest;
        } else {
            ASSERT_TRUE(r) << c.src << " -> " << c.dest << ": " << r.error().message();
        }
    }
    // Source and target are both resolved through their folders: "a" going into "ab" must give the
    // target ".../ab/a", with the source's own name appended.
    auto ok = transfer_check(d + "/a", d + "/ab", Overwrite::Refuse);
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->source, canon(dir / "a"));
    EXPECT_EQ(ok->target, canon(dir / "ab") + "/a");
    EXPECT_EQ(ok->target_display, ok->target);
    EXPECT_TRUE(ok->source_is_dir);
}

// The alias path does not begin with the source path, so comparing texts would let this pass. The
// folder has to be recognised by what it is, not by how it is spelled.
TEST(TransferCheck, SeesADestinationThatIsTheSourceThroughABindMount) {
    TempDir dir;
    fs::create_directories(dir / "src/sub");
    fs::create_directories(dir / "alias");
    if (::mount((dir / "src").c_str(), (dir / "alias").c_str(), nullptr, MS_BIND, nullptr) != 0) {
        GTEST_SKIP() << "cannot bind-mount here";
    }
    auto r =
        transfer_check((dir / "src").string(), (dir / "alias/sub").string(), Overwrite::Refuse);
    ::umount2((dir / "alias").c_str(), MNT_DETACH);
    // The mount is already gone at this point, because a failing ASSERT returns at once and would
    // otherwise leave it in place for the TempDir's clean-up.
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), FsError::Kind::IntoSelf);
}

// Writes into an overlay land in its upper and work folders: a copy into an overlay whose
// upper (or work) folder lies in the source would copy into itself, level after level.
TEST(TransferCheck, AnOverlayThatWritesIntoTheSourceIsTheSourceItself) {
    TempDir dir;
    // The checks alone, in the child: a forked child has no pool threads to copy with.
    const int code = testing::in_own_mounts([&] {
        // On a tmpfs of its own: an overlay's upper folder may not lie on another overlay.
        const fs::path base = dir / "base";
        fs::create_directories(base);
        if (::mount("tmpfs", base.c_str(), "tmpfs", 0, nullptr) != 0) {
            // The lambda's return value is the child's only report to the parent. 77 stands for
            // "cannot be mounted here", 1 for a wrongly accepted transfer, 2 for a wrongly refused
            // one and 0 for success.
            return 77;
        }
        // All folders lie on the one tmpfs because overlayfs wants an overlay's upper and work
        // folders on the same file system.
        for (const char* d : {"src/sub/up", "src/work", "lower", "up", "work", "up2", "upper-in",
                              "work-in", "apart"}) {
            fs::create_directories(base / d);
        }
        std::ofstream(base / "src/a.txt") << "a";
        const auto overlay = [&](const char* at, const fs::path& upper, const fs::path& work) {
            const std::string options = "lowerdir=" + (base / "lower").string() +
                                        ",upperdir=" + upper.string() + ",workdir=" + work.string();
            return ::mount("overlay", (base / at).c_str(), "overlay", 0, options.c_str()) == 0;
        };
        // "upper-in" has its upper folder inside src and "work-in" has its work folder there, so
        // writing to either changes the source. "apart" keeps both outside src and is the
        // counterexample that must be accepted.
        if (!overlay("upper-in", base / "src/sub/up", base / "up") ||
            !overlay("work-in", base / "up2", base / "src/work") ||
            !overlay("apart", base / "up", base / "work")) {
            return 77;
        }
        // Made through the overlay, this folder really appears as src/sub/up/deeper. It checks
        // that a destination further down an overlay is refused too, not just the overlay's root.
        fs::create_directories(base / "upper-in/deeper");
        const std::string src = (base / "src").string();
        for (const char* into : {"upper-in", "upper-in/deeper", "work-in"}) {
            const auto r = transfer_check(src, (base / into).string(), Overwrite::Refuse);
            if (r || r.error().kind() != FsError::Kind::IntoSelf) {
                return 1;
            }
        }
        return transfer_check(src, (base / "apart").string(), Overwrite::Refuse) ? 0 : 2;
    });
    if (code == 77) {
        GTEST_SKIP() << "overlays cannot be mounted here (they need CAP_SYS_ADMIN and overlayfs)";
    }
    // The child's codes are turned into test results here, in the parent, each with its own
    // message; the last check also catches any other way for the child to end.
    EXPECT_NE(code, 1) << "a folder went into an overlay that writes into it";
    EXPECT_NE(code, 2) << "an overlay that writes elsewhere was refused";
    EXPECT_EQ(code, 0);
}

// A folder shown again at another place by a bind mount, for the scope.
class BindMount {
public:
    // A refused mount is remembered instead of reported, as the constructor cannot skip the test.
    // Callers must ask made() before relying on the alias: without the mount it is just an empty
    // folder.
    BindMount(const fs::path& from, const fs::path& at) : m_at(at) {
        fs::create_directories(at);
        m_made = ::mount(from.c_str(), at.c_str(), nullptr, MS_BIND, nullptr) == 0;
    }
    BindMount(const BindMount&) = delete;
    BindMount& operator=(const BindMount&) = delete;
    ~BindMount() {
        if (m_made) {
            ::umount2(m_at.c_str(), MNT_DETACH);
        }
    }
    [[nodiscard]] bool made() const { return m_made; }

private:
    fs::path m_at;
    bool m_made = false;
};

TEST(FsTransferCommand, RefusesAFolderIntoItselfThroughABindMountOfItsSubfolderOrParent) {
    TempDir dir;
    dir.write("tree/a.txt", "a");
    dir.write("tree/sub/b.txt", "b");
    // sub-alias shows tree/sub, so a copy into it would land below the source. parent-alias shows
    // the folder that holds tree, so the target parent-alias/tree would be the source itself.
    const BindMount sub(dir / "tree/sub", dir / "sub-alias");
    const BindMount parent(dir.path(), dir / "parent-alias");
    if (!sub.made() || !parent.made()) {
        GTEST_SKIP() << "bind mounts need root (CAP_SYS_ADMIN) here";
    }
    // A snapshot taken before the refusals: after each copy and each move the source must list
    // exactly the same entries, which shows that the refusal came before anything was written.
    const auto before = files_below(dir / "tree");
    for (const char* into : {"sub-alias", "parent-alias"}) {
        for (const char* action : {"copy", "move"}) {
            auto r =
                fs_transfer::fs_transfer({(dir / "tree").string(), (dir / into).string(), action});
            ASSERT_FALSE(r) << action << " into " << into;
            EXPECT_EQ(r.error().code, "intoSelf") << action << " into " << into;
            EXPECT_EQ(files_below(dir / "tree"), before) << action << " into " << into;
        }
    }
    // The walk never enters the folder it made, should such a mount appear after the check.
    auto walked = copy_dir_recursive((dir / "tree").string(), (dir / "sub-alias/tree").string(),
                                     Overwrite::Refuse);
    // Called directly, the engine runs without transfer_check, and its target sub-alias/tree is
    // really tree/sub/tree. Walking tree/sub then meets the folder just created, and the answer
    // must be ELOOP rather than endless nesting.
    ASSERT_FALSE(walked);
    EXPECT_EQ(walked.error().code, ELOOP);
    // One extra level may have been made before the loop was noticed; a second one would mean that
    // the walk went into its own output.
    EXPECT_FALSE(fs::exists(dir / "tree/sub/tree/sub/tree"));
}

TEST(FsTransferCommand, AnswersTheTargetOrALoggedError) {
    TempDir dir;
    dir.write("src/f.txt", "data");
    fs::create_directories(dir / "dst");
    // The comparisons below are with the whole list of captured lines, so lines left by earlier
    // tests have to go first.
    testing::clear_logged();

    // Only the exact lower-case words are actions; anything else touches nothing.
    auto unknown = fs_transfer::fs_transfer(
        {(dir / "src/f.txt").string(), (dir / "dst").string(), "Copy", false});
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().code, "invalidPath");
    EXPECT_EQ(unknown.error().message, "unknown action: Copy");
    EXPECT_TRUE(fs::is_empty(dir / "dst"));
    EXPECT_EQ(testing::logged(),
              (std::vector<std::string>{
                  R"(WARN corvane::fs_transfer: fs_transfer unknown action action="Copy")"}));

    testing::clear_logged();
    // The fourth field is left out here, so `overwrite` takes its default of false; the second
    // transfer below depends on that to be refused.
    auto copied =
        fs_transfer::fs_transfer({(dir / "src/f.txt").string(), (dir / "dst").string(), "copy"});
    ASSERT_TRUE(copied);
    const std::string target = canon(dir / "dst") + "/f.txt";
    EXPECT_EQ(json::write_text(*copied), R"({"dest":")" + target + R"("})");
    EXPECT_EQ(read_file(target), "data");
    EXPECT_EQ(testing::logged(), (std::vector<std::string>{
                                     R"(INFO corvane::fscore: fs copy src=")" +
                                     canon(dir / "src/f.txt") + R"(" dest=")" + target + R"(")"}));

    testing::clear_logged();
    // The copy above already put f.txt into dst, so the same transfer as a move meets an existing
    // target. It must log a single warning and leave the source in place, as nothing was moved.
    auto again =
        fs_transfer::fs_transfer({(dir / "src/f.txt").string(), (dir / "dst").string(), "move"});
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().code, "destExists");
    EXPECT_EQ(again.error().message, "destination already exists");
    EXPECT_EQ(
        testing::logged(),
        (std::vector<std::string>{
            R"(WARN corvane::commands: fs command error code="destExists" e=destination already exists)"}));
    EXPECT_TRUE(fs::exists(dir / "src/f.txt"));
}

TEST(FsTransferArgs, ReadsTheObjectAndTheArrayForm) {
    // Each text breaks one rule of the decoder. In array form the length decides: two elements
    // lack the required action, three would do because overwrite has a default, and five are one
    // too many.
    const std::pair<std::string_view, std::string_view> refused[] = {
        {R"({"destDir":"/d","action":"copy"})", "missing field `src`"},
        {R"({"src":"/s","src":"/t","destDir":"/d","action":"copy"})", "duplicate field `src`"},
        {R"({"src":"/s","destDir":"/d","action":"copy","overwrite":null})",
         "invalid type: null, expected a boolean"},
        {R"({"src":1,"destDir":"/d","action":"copy"})",
         "invalid type: integer `1`, expected a string"},
        {R"(["/s","/d"])", "invalid length 2, expected struct FsTransferArgs with 4 elements"},
        {R"(["/s","/d","copy",true,1])", "invalid length 5, expected fewer elements in array"},
        {R"("/s")", "invalid type: string \"/s\", expected struct FsTransferArgs"},
    };
    for (const auto& [text, message] : refused) {
        auto v = json::parse(text);
        ASSERT_TRUE(v) << text;
        auto r = json::read<FsTransferArgs>(*v);
        ASSERT_FALSE(r) << text;
        EXPECT_EQ(r.error().message, message) << text;
    }
    // Two accepted forms that leave overwrite out: an unknown key such as "extra" is ignored, and
    // the array may stop after its third element.
    for (std::string_view text :
         {R"({"src":"/s","destDir":"/d","action":"move","extra":[1]})", R"(["/s","/d","move"])"}) {
        auto r = json::read<FsTransferArgs>(*json::parse(text));
        ASSERT_TRUE(r) << text;
        EXPECT_EQ(r->src, "/s");
        EXPECT_EQ(r->dest_dir, "/d");
        EXPECT_EQ(r->action, "move");
        EXPECT_FALSE(r->overwrite);
    }
    auto full = json::read<FsTransferArgs>(*json::parse(R"(["/s","/d","copy",true])"));
    ASSERT_TRUE(full);
    EXPECT_TRUE(full->overwrite);
}

TEST(CopyPath, CopiesATreeKeepingModesAndTimes) {
    TempDir dir;
    dir.write("src/a.txt", "alpha");
    dir.write("src/deep/er/b.bin", std::string(100000, 'b'));
    fs::create_directories(dir / "src/empty");
    fs::create_directories(dir / "dst");
    ::chmod((dir / "src/a.txt").c_str(), 0600);
    ::chmod((dir / "src/deep").c_str(), 0500); // read-only folder: still filled, then locked
    // The old times are set after the file is written and its mode changed, because writing would
    // bring the modification time back to now.
    const struct timeval old[2] = {{1'200'000'000, 0}, {1'200'000'000, 0}};
    ::utimes((dir / "src/a.txt").c_str(), old);

    auto r = copy_path((dir / "src").string(), (dir / "dst").string(), Overwrite::Refuse);
    ::chmod((dir / "src/deep").c_str(), 0700);
    // The source folder was made writable again before this assertion, which may return: without
    // root rights nothing can be deleted from a 0500 folder, and the TempDir could not be cleaned
    // up.
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->dest, canon(dir / "dst") + "/src");
    EXPECT_EQ(files_below(dir / "dst/src"), files_below(dir / "src"));
    EXPECT_EQ(read_file(dir / "dst/src/deep/er/b.bin"), std::string(100000, 'b'));
    struct stat st {};
    ASSERT_EQ(::stat((dir / "dst/src/a.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_mtim.tv_sec, 1'200'000'000);
    // The copied folder must end up 0500 although "er" had to be created inside it, so its mode
    // can be applied only after its content is complete.
    ASSERT_EQ(::stat((dir / "dst/src/deep").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0500u);
    ::chmod((dir / "dst/src/deep").c_str(), 0700);
}

// Every event inotify reported for the entries of some folders, as masks by folder and name. The
// kernel queues each event as the change happens, so reading them after the work sees them all.
class FolderEvents {
public:
    // An inotify watch covers a folder's direct entries and not what lies deeper, so every folder
    // of interest has to be named, and must exist, before the work starts.
    explicit FolderEvents(const std::vector<fs::path>& dirs)
        : m_fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        // IN_NONBLOCK is what ends take(): once the queue is empty, read fails instead of waiting
        // for another event.
        EXPECT_GE(m_fd, 0);
        for (const auto& d : dirs) {
            const int wd = ::inotify_add_watch(m_fd, d.c_str(), IN_ALL_EVENTS);
            EXPECT_GE(wd, 0) << d;
            m_dirs[wd] = d;
        }
    }
    FolderEvents(const FolderEvents&) = delete;
    FolderEvents& operator=(const FolderEvents&) = delete;
    ~FolderEvents() { ::close(m_fd); }

    std::map<fs::path, std::uint32_t> take() {
        std::map<fs::path, std::uint32_t> seen;
        // The buffer is read as inotify_event records, hence the alignment. The kernel hands over
        // whole events, and 64 KiB has room for many, even with the longest names.
        alignas(struct inotify_event) char buf[64 * 1024];
        for (;;) {
            const ssize_t n = ::read(m_fd, buf, sizeof buf);
            if (n <= 0) {
                return seen;
            }
            for (ssize_t off = 0; off < n;) {
                const auto* ev = reinterpret_cast<const struct inotify_event*>(buf + off);
                // Records vary in length: a 16-byte header, then a name padded with NULs. For
                // "a.bin" the name takes 16 bytes, so the next record starts 32 bytes further on.
                off += static_cast<ssize_t>(sizeof(struct inotify_event) + ev->len);
                // An overflowed queue would make the checks for missing events pass without proof,
                // so it counts as a failure.
                EXPECT_EQ(ev->mask & IN_Q_OVERFLOW, 0u) << "events were lost";
                // Events about the watched folder itself carry no name and are left out. Masks of
                // the same name are joined, so the result tells what happened to an entry but not
                // in which order.
                if (ev->len > 0) {
                    seen[m_dirs[ev->wd] / ev->name] |= ev->mask;
                }
            }
        }
    }

private:
    int m_fd;
    std::map<int, fs::path> m_dirs;
};

// Watched from outside, a file's final name is never opened, written or changed while a copy
// runs: the whole file arrives there at once, from an unnamed file or a fresh name of its own.
TEST(CopyPath, TheFinalNameOnlyEverHoldsTheWholeFile) {
    // Both ways of giving a finished file its name are run: linking an unnamed file shows up as
    // IN_CREATE, renaming a named temporary one as IN_MOVED_TO.
    for (const bool unnamed : {true, false}) {
        const std::string way = unnamed ? "unnamed" : "named";
        const UnnamedTemporaries temporaries(unnamed);
        TempDir dir;
        // The 5 bytes beyond 4 MiB leave an uneven tail, so a copy that loses its last partial
        // piece fails the content checks below.
        const std::string big(4 * 1024 * 1024 + 5, 'd');
        dir.write("src/a.bin", big);
        dir.write("src/tree/x.bin", big);
        dir.write("src/tree/y.txt", "y");
        fs::create_directories(dir / "dst/tree");
        FolderEvents events({dir / "dst", dir / "dst/tree"});

        ASSERT_TRUE(
            copy_path((dir / "src/a.bin").string(), (dir / "dst").string(), Overwrite::Refuse));
        // Into the folder already there, which lets it be watched before the copy.
        ASSERT_TRUE(
            copy_path((dir / "src/tree").string(), (dir / "dst").string(), Overwrite::Allow));
        auto seen = events.take();

        // IN_ATTRIB is included, so permission bits and times also have to be set before the file
        // gets its final name.
        constexpr std::uint32_t touched = IN_OPEN | IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB;
        for (const fs::path& file :
             {dir / "dst/a.bin", dir / "dst/tree/x.bin", dir / "dst/tree/y.txt"}) {
            // operator[] adds an empty mask for a name without events. Such a file passes this
            // check but fails the next one, which requires that it did arrive.
            EXPECT_EQ(seen[file] & touched, 0u) << way << ": " << file << " written there";
            EXPECT_NE(seen[file] & (IN_MOVED_TO | IN_CREATE), 0u) << way << ": " << file;
            seen.erase(file);
        }
        // Whatever else was seen is the folder or a temporary file, gone again: the kernel
        // shows an unnamed one as "#" and its inode number.
        const std::regex temporary(
            unnamed ? R"(#[0-9]+)"
                    : R"((a|x)\.bin\.cv-partial-[0-9a-f]{12}|y\.txt\.cv-partial-[0-9a-f]{12})");
        // The folder itself is opened and changed by the merge. With it and the three finished
        // files removed, whatever remains must be a temporary name.
        seen.erase(dir / "dst/tree");
        for (const auto& [path, mask] : seen) {
            EXPECT_TRUE(std::regex_match(path.filename().string(), temporary))
                << way << ": " << path;
            EXPECT_FALSE(fs::exists(path)) << way << ": " << path;
        }
        // Without this check the loop above could pass on an empty map, for instance if the
        // watches had missed the temporary files altogether.
        EXPECT_FALSE(seen.empty()) << way << ": the data went somewhere";
        EXPECT_EQ(read_file(dir / "dst/a.bin"), big) << way;
        EXPECT_EQ(read_file(dir / "dst/tree/x.bin"), big) << way;
    }
}

// The user's own entries named like temporary files, a link among them, each holding its name.
std::string lookalike_text(const std::string& name) {
    // Each file's text contains its own name, so a file that was overwritten by or swapped with
    // another one is noticed, not just a missing one.
    return "the user's " + name;
}

void plant_lookalikes(const TempDir& dir, const fs::path& folder, const std::string& name) {
    for (const std::string suffix : {".cv-partial", ".cv-partial-0123456789ab", ".cv-copy-1"}) {
        // dir.write takes a path relative to the TempDir, so the absolute folder is turned back
        // into a relative one. These writes also come before the link below, which needs the
        // folder to exist.
        dir.write((folder / (name + suffix)).lexically_relative(dir.path()).string(),
                  lookalike_text(name + suffix));
    }
    // The link's text is the bare name, so it points to its neighbour in whichever folder it lies,
    // before and after a copy.
    fs::create_symlink(name, folder / (name + ".cv-partial-link"));
}

void expect_lookalikes(const fs::path& folder, const std::string& name, const std::string& way) {
    for (const std::string suffix : {".cv-partial", ".cv-partial-0123456789ab", ".cv-copy-1"}) {
        EXPECT_EQ(read_file(folder / (name + suffix)), lookalike_text(name + suffix))
            << way << ": " << folder / (name + suffix);
    }
    // The link's text is read, not the file behind it: a link replaced by a plain copy of its
    // target makes read_symlink throw.
    EXPECT_EQ(fs::read_symlink(folder / (name + ".cv-partial-link")), name) << way;
}

// A user's files named like temporary ones beside a copy stay as they are, and inside a copied
// folder they are copied like any other.
TEST(FsTransferCommand, AUsersFilesNamedLikeTemporaryOnesAreKeptAndCopied) {
    for (const bool unnamed : {true, false}) {
        const std::string way = unnamed ? "unnamed" : "named";
        const UnnamedTemporaries temporaries(unnamed);
        TempDir dir;
        dir.write("report.txt", "the report");
        plant_lookalikes(dir, dir / "dst", "report.txt");
        auto file = fs_transfer::fs_transfer(
            {(dir / "report.txt").string(), (dir / "dst").string(), "copy"});
        ASSERT_TRUE(file) << way << ": " << file.error().message;
        EXPECT_EQ(read_file(dir / "dst/report.txt"), "the report") << way;
        expect_lookalikes(dir / "dst", "report.txt", way);
        // Five entries: the copied report.txt, the three planted files and the planted link. A
        // sixth would be a temporary file left behind.
        EXPECT_EQ(files_below(dir / "dst").size(), 5u) << way;

        dir.write("proj/notes", "notes");
        plant_lookalikes(dir, dir / "proj", "notes");
        fs::create_directories(dir / "copies");
        auto tree =
            fs_transfer::fs_transfer({(dir / "proj").string(), (dir / "copies").string(), "copy"});
        ASSERT_TRUE(tree) << way << ": " << tree.error().message;
        EXPECT_EQ(files_below(dir / "copies/proj"), files_below(dir / "proj")) << way;
        EXPECT_EQ(read_file(dir / "copies/proj/notes"), "notes") << way;
        expect_lookalikes(dir / "copies/proj", "notes", way);
        expect_lookalikes(dir / "proj", "notes", way);
    }
}

// The target text of every link below `root`, by relative path.
std::map<std::string, std::string> links_below(const fs::path& root) {
    // Reads each link's stored text without resolving it, so dangling links are listed too and a
    // rewritten target shows up as a difference.
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        if (e.is_symlink()) {
            out[e.path().lexically_relative(root).string()] = fs::read_symlink(e.path()).string();
        }
    }
    return out;
}

// A tree with links of every kind: to a folder, to a file, relative, dangling, and deeper down.
void make_linked_tree(const TempDir& dir, const fs::path& src) {
    dir.write((src / "keep.txt").lexically_relative(dir.path()).string(), "k");
    dir.write("outside/secret", "s");
    dir.write((src / "sub/x").lexically_relative(dir.path()).string(), "x");
    // An absolute link to a folder outside the tree: a copy that followed it would bring "secret"
    // along, which the listings in the tests would show.
    fs::create_directory_symlink(dir / "outside", src / "dirlink");
    fs::create_symlink(dir / "outside/secret", src / "filelink");
    // This text is resolved from the folder that holds the link, so sub/rel leads to keep.txt in
    // the source and to the copied keep.txt in the copy.
    fs::create_symlink("../keep.txt", src / "sub/rel");
    fs::create_symlink("nowhere", src / "dangling");
}

const std::map<std::string, std::string> linked_tree_links(const TempDir& dir) {
    return {{"dangling", "nowhere"},
            {"dirlink", (dir / "outside").string()},
            {"filelink", (dir / "outside/secret").string()},
            {"sub/rel", "../keep.txt"}};
}

TEST(CopyPath, RecreatesLinksAndLeavesSpecialFilesBehind) {
    TempDir dir;
    make_linked_tree(dir, dir / "src");
    // Opening a FIFO for reading waits for a writer, so a copy that tried to read this entry would
    // hang here rather than fail.
    ASSERT_EQ(::mkfifo((dir / "src/sub/fifo").c_str(), 0600), 0);
    make_socket(dir / "src/sock");
    const timespec old[2] = {{1'100'000'000, 0}, {1'100'000'000, 0}};
    // AT_SYMLINK_NOFOLLOW sets the times of the link itself. Following it would fail, as its
    // target does not exist; the check below uses lstat for the same reason.
    ASSERT_EQ(::utimensat(AT_FDCWD, (dir / "src/dangling").c_str(), old, AT_SYMLINK_NOFOLLOW), 0);
    fs::create_directories(dir / "dst");
    testing::clear_logged();

    auto r = copy_path((dir / "src").string(), (dir / "dst").string(), Overwrite::Refuse);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(files_below(dir / "dst/src"),
              (std::vector<std::string>{"dangling@", "dirlink@", "filelink@", "keep.txt", "sub",
                                        "sub/rel@", "sub/x"}));
    EXPECT_EQ(links_below(dir / "dst/src"), linked_tree_links(dir));
    EXPECT_EQ(read_file(dir / "dst/src/sub/rel"), "k");
    struct stat st {};
    ASSERT_EQ(::lstat((dir / "dst/src/dangling").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, 1'100'000'000);

    auto lines = testing::logged();
    // The warnings are collected and sorted, since the order in which the walk meets the two
    // entries depends on the file system.
    std::vector<std::string> skipped;
    for (const auto& line : lines) {
        if (line.starts_with("WARN corvane::fscore: copy 跳过 reparse/junction 项 path=")) {
            skipped.push_back(line.substr(line.find("path=") + 5));
        }
    }
    std::sort(skipped.begin(), skipped.end());
    const std::string src = canon(dir / "src");
    EXPECT_EQ(skipped,
              (std::vector<std::string>{'"' + src + "/sock\"", '"' + src + "/sub/fifo\""}));
    ASSERT_GE(lines.size(), 2u);
    // The summary comes just before the final "fs copy" line. Its 2 adds up two levels: the socket
    // at the top and the FIFO in sub.
    EXPECT_EQ(lines[lines.size() - 2],
              "INFO corvane::fscore: copy 含 reparse/junction 项(未跟随) skipped=2");
    EXPECT_EQ(lines.back().rfind("INFO corvane::fscore: fs copy ", 0), 0u);

    // A merge replaces a file of the link's name with the link, and refuses nothing else.
    dir.write("merge/src/filelink", "old file");
    auto merged = copy_path((dir / "src").string(), (dir / "merge").string(), Overwrite::Allow);
    ASSERT_TRUE(merged) << merged.error().message();
    EXPECT_EQ(links_below(dir / "merge/src"), linked_tree_links(dir));
    // The linked file still holds "s", so the merge put links in place and wrote nothing through
    // them.
    EXPECT_EQ(read_file(dir / "outside/secret"), "s");
}

// Files copy on helper threads, yet a folder copy that fails answers what the sequential copy
// would: the error of the first failing entry in the folder's order, and a special file logged
// as left behind only when it comes before that entry.
TEST(CopyPath, AFailingTreeAnswersTheSequentialCopysFirstErrorAndReport) {
    TempDir dir;
    // Three hundred files of 1000 to 1299 bytes give the helper threads work around the failing
    // entries, and all of them stay well below the size limit set later.
    for (int i = 0; i < 300; ++i) {
        dir.write("src/f" + std::to_string(i), std::string(1000 + i, 'f'));
    }
    dir.write("src/huge", std::string(256 * 1024, 'h')); // passes the size limit below: EFBIG
    dir.write("src/sub/inner", "i");                     // meets a file in the target: ENOTDIR
    ASSERT_EQ(::mkfifo((dir / "src/pipe").c_str(), 0600), 0);

    // The sequential copy's answer, from the folder's own order. The big file is renamed until
    // it comes before the folder: then the walk reaches the folder's error while the big file
    // may still be copying, and the answer must still be the big file's.
    std::string huge = "huge";
    bool pipe_logged = false;
    // Walks the folder as the sequential copy would, up to the first entry that must fail, and
    // returns its name. On the way it notes whether the pipe came earlier, which decides if its
    // warning is expected; the note starts afresh on each call.
    const auto order = [&] {
        pipe_logged = false;
        for (const auto& entry : fs::directory_iterator(dir / "src")) {
            std::string name = entry.path().filename().string();
            pipe_logged = pipe_logged || name == "pipe";
            if (name == huge || name == "sub") {
                return name;
            }
        }
        return std::string();
    };
    // A new name usually gets a new place in the directory order, so renaming is repeated until
    // the big file comes before "sub". After 100 tries the loop gives up and the assertion below
    // fails the test.
    for (int i = 0; order() != huge && i < 100; ++i) {
        const std::string next = "huge" + std::to_string(i);
        fs::rename(dir / "src" / huge, dir / "src" / next);
        huge = next;
    }
    ASSERT_EQ(order(), huge);
    const std::string expected = "io error: File too large (os error 27)";

    struct rlimit saved {};
    ::getrlimit(RLIMIT_FSIZE, &saved);
    // By default SIGXFSZ kills the process. When it is ignored, the write past the limit fails
    // with EFBIG, which is the error 27 expected above.
    const auto handler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit lim = saved;
    // Only the soft limit is lowered, so it can be raised again afterwards. At 64 KiB the 256 KiB
    // file fails while the small files pass.
    lim.rlim_cur = 64 * 1024;
    ::setrlimit(RLIMIT_FSIZE, &lim);
    // Which thread finishes first differs from run to run, so one pass would prove little; twenty
    // runs must all give the same error and the same report.
    for (int run = 0; run < 20; ++run) {
        fs::remove_all(dir / "dst");
        // A plain file where the folder "sub" has to go makes that entry fail as well.
        // Overwrite::Allow is needed below, because dst/src now exists.
        dir.write("dst/src/sub", "a file where the folder would go");
        testing::clear_logged();
        auto r = copy_path((dir / "src").string(), (dir / "dst").string(), Overwrite::Allow);
        ASSERT_FALSE(r) << run;
        EXPECT_EQ(r.error().message(), expected) << run;
        const auto lines = testing::logged();
        const bool logged = std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
            return l.find("copy 跳过 reparse/junction 项") != std::string::npos;
        });
        EXPECT_EQ(logged, pipe_logged) << run;
        EXPECT_FALSE(fs::exists(dir / "dst/src" / huge)) << run;
    }
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, handler);
}

// A folder copy killed with SIGKILL in the middle of a file, in a child process: the write that
// passes the size limit raises SIGXFSZ, whose handler kills the process on the spot.
TEST(CopyPath, AKilledFolderCopyLeavesNoFinalNameAndTouchesNothingOfTheUsers) {
    for (const bool unnamed : {true, false}) {
        const std::string way = unnamed ? "unnamed" : "named";
        const UnnamedTemporaries temporaries(unnamed);
        TempDir dir;
        dir.write("src/a.txt", "a");
        dir.write("src/big.bin", std::string(4 * 1024 * 1024, 'b'));
        dir.write("dst/src/big.bin.cv-partial", "the user's own");
        dir.write("dst/src/notes", "the user's notes");
        ASSERT_TRUE(testing::killed_in_a_write(
            [&] {
                (void)copy_path((dir / "src").string(), (dir / "dst").string(), Overwrite::Allow);
            },
            1024 * 1024))
            << way;
        // No clean-up code runs after SIGKILL, so this holds only if the unfinished data was never
        // stored under the final name.
        EXPECT_FALSE(fs::exists(dir / "dst/src/big.bin")) << way;
        EXPECT_EQ(read_file(dir / "dst/src/big.bin.cv-partial"), "the user's own") << way;
        EXPECT_EQ(read_file(dir / "dst/src/notes"), "the user's notes") << way;
        EXPECT_EQ(read_file(dir / "src/big.bin"), std::string(4 * 1024 * 1024, 'b')) << way;
    }
}

TEST(CopyPath, DoesNotEnterAMountPointInsideTheTree) {
    TempDir dir;
    dir.write("src/a", "a");
    auto mounted = ScratchFs::make(dir / "src/mnt", 1 << 20);
    if (!mounted) {
        GTEST_SKIP() << "cannot mount a tmpfs here";
    }
    // Written after the mount, so this file lies on the tmpfs. Were it in the copy, the walk would
    // have crossed into the other file system.
    std::ofstream(dir / "src/mnt/other-fs.txt") << "o";
    fs::create_directories(dir / "dst");
    testing::clear_logged();
    auto r = copy_path((dir / "src").string(), (dir / "dst").string(), Overwrite::Refuse);
    ASSERT_TRUE(r) << r.error().message();
    // Not even an empty "mnt" folder may appear in the copy: the mount point is left out as an
    // entry, not just its content.
    EXPECT_EQ(files_below(dir / "dst/src"), (std::vector<std::string>{"a"}));
    const auto lines = testing::logged();
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "WARN corvane::fscore: copy 跳过 reparse/junction 项 path=\"" +
                            canon(dir / "src") + "/mnt\""),
              lines.end());
}

// A link given as the source is the entry itself: transferred as a link under its own name,
// its target untouched.
TEST(CopyPath, ALinkSourceIsTransferredAsALink) {
    TempDir dir;
    dir.write("real/f", "f");
    fs::create_directory_symlink("real", dir / "alias");
    fs::create_directories(dir / "dst");
    auto r = copy_path((dir / "alias").string(), (dir / "dst").string(), Overwrite::Refuse);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->dest, canon(dir / "dst") + "/alias");
    EXPECT_EQ(fs::read_symlink(dir / "dst/alias"), "real");
    EXPECT_FALSE(fs::exists(dir / "dst/real"));

    // dst/alias is there from the copy above, so the move needs Overwrite::Allow to put the link
    // in its place.
    auto moved = move_path((dir / "alias").string(), (dir / "dst").string(), Overwrite::Allow);
    ASSERT_TRUE(moved) << moved.error().message();
    // is_symlink looks at the entry itself, whereas exists would follow the link and answer for
    // its target.
    EXPECT_FALSE(fs::is_symlink(dir / "alias"));
    EXPECT_EQ(read_file(dir / "real/f"), "f") << "the link's target stays where it is";
}

TEST(MovePath, OnOneFileSystemIsOneRenameLinksIncluded) {
    TempDir dir;
    dir.write("src/f", "f");
    fs::create_symlink("f", dir / "src/link");
    fs::create_directories(dir / "dst");
    testing::clear_logged();
    auto r = move_path((dir / "src").string(), (dir / "dst").string(), Overwrite::Refuse);
    ASSERT_TRUE(r);
    EXPECT_FALSE(fs::exists(dir / "src"));
    EXPECT_EQ(files_below(dir / "dst/src"), (std::vector<std::string>{"f", "link@"}));
    // The last line is the move's own, logged after the source is gone; links need no separate
    // handling, as a rename takes the whole folder along.
    EXPECT_EQ(testing::logged().back().rfind("INFO corvane::fscore: fs move ", 0), 0u);
}

TEST(MovePath, AFailedRenameIsNotRetriedAsACopy) {
    TempDir dir;
    dir.write("src/f", "f");
    dir.write("dst/src/occupied", "o");
    // Replacing is allowed, but a folder that is not empty cannot be renamed over.
    auto r = move_path((dir / "src").string(), (dir / "dst").string(), Overwrite::Allow);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code(), "io");
    EXPECT_EQ(read_file(dir / "src/f"), "f");
    // Falling back to a copy would have merged "f" into this folder and then deleted the source.
    // Just "occupied" here and an intact src/f show that the failed rename was the end of it.
    EXPECT_EQ(files_below(dir / "dst/src"), (std::vector<std::string>{"occupied"}));
}

// A second file system for the moves below: a tmpfs of our own, else /dev/shm when it is one.
class CrossDevice : public ::testing::Test {
protected:
    // Skipping in SetUp also keeps the test body from running, so the tests can rely on m_other
    // being set and on another device than m_dir.
    void SetUp() override {
        m_fs = ScratchFs::make(m_dir / "other", 32 << 20);
        if (m_fs) {
            m_other = m_fs->path();
        } else if (fs::is_directory("/dev/shm") && ::access("/dev/shm", W_OK) == 0 &&
                   device_of("/dev/shm") != device_of(m_dir.path())) {
            // The process id keeps test processes that run at the same time out of each other's
            // folder in /dev/shm.
            m_shm = std::make_unique<fs::path>(fs::path("/dev/shm") /
                                               ("corvane-move-" + std::to_string(::getpid())));
            fs::create_directories(*m_shm);
            m_other = *m_shm;
        } else {
            GTEST_SKIP() << "no second file system to move to";
        }
    }
    void TearDown() override {
        // This folder lies outside the TempDir, so nothing else removes it. The error_code form
        // keeps a failed removal from throwing out of the tear-down.
        if (m_shm) {
            std::error_code ec;
            fs::remove_all(*m_shm, ec);
        }
    }
    static dev_t device_of(const fs::path& p) {
        struct stat st {};
        ::stat(p.c_str(), &st);
        return st.st_dev;
    }

    // Members are destroyed in reverse order, so m_fs must stay below m_dir: the tmpfs is
    // unmounted before the folder that holds its mount point is deleted.
    TempDir m_dir;
    std::unique_ptr<ScratchFs> m_fs;
    std::unique_ptr<fs::path> m_shm;
    fs::path m_other;
};

TEST_F(CrossDevice, MoveCopiesThenRemovesTheSource) {
    m_dir.write("src/a.txt", "alpha");
    m_dir.write("src/sub/b.txt", "beta");
    m_dir.write("single.txt", "one");
    ::chmod((m_dir / "single.txt").c_str(), 0640);
    testing::clear_logged();

    auto tree = move_path((m_dir / "src").string(), m_other.string(), Overwrite::Refuse);
    ASSERT_TRUE(tree) << tree.error().message();
    EXPECT_FALSE(fs::exists(m_dir / "src"));
    EXPECT_EQ(files_below(m_other / "src"),
              (std::vector<std::string>{"a.txt", "sub", "sub/b.txt"}));
    EXPECT_EQ(read_file(m_other / "src/sub/b.txt"), "beta");

    auto file = move_path((m_dir / "single.txt").string(), m_other.string(), Overwrite::Refuse);
    ASSERT_TRUE(file);
    EXPECT_FALSE(fs::exists(m_dir / "single.txt"));
    EXPECT_EQ(read_file(m_other / "single.txt"), "one");
    struct stat st {};
    ::stat((m_other / "single.txt").c_str(), &st);
    // A rename would keep the mode by itself; across file systems the file is new, so 0640 shows
    // that the copy carried the permission bits over.
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    const auto lines = testing::logged();
    // Two moves must give two "fs move" lines. Only these are counted, so other lines in between
    // do not matter.
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) {
                                return l.rfind("INFO corvane::fscore: fs move ", 0) == 0;
                            }),
              2);
}

TEST_F(CrossDevice, MoveCarriesLinksAsLinks) {
    make_linked_tree(m_dir, m_dir / "src");
    // A relative link that works in m_dir but leads nowhere on the other file system. The move
    // must carry its text as it is and must not care that it dangles.
    fs::create_symlink("outside/secret", m_dir / "top-link");
    testing::clear_logged();
    auto r = move_path((m_dir / "src").string(), m_other.string(), Overwrite::Refuse);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->dest, canon(m_other) + "/src");
    EXPECT_FALSE(fs::exists(m_dir / "src"));
    EXPECT_EQ(links_below(m_other / "src"), linked_tree_links(m_dir));
    EXPECT_EQ(read_file(m_dir / "outside/secret"), "s");
    EXPECT_EQ(testing::logged().back().rfind("INFO corvane::fscore: fs move ", 0), 0u);

    auto link = move_path((m_dir / "top-link").string(), m_other.string(), Overwrite::Refuse);
    ASSERT_TRUE(link) << link.error().message();
    EXPECT_FALSE(fs::is_symlink(m_dir / "top-link"));
    EXPECT_EQ(fs::read_symlink(m_other / "top-link"), "outside/secret");
    EXPECT_EQ(read_file(m_dir / "outside/secret"), "s");
}

TEST_F(CrossDevice, MoveKeepsTheWholeSourceWhenASpecialFileIsLeftBehind) {
    m_dir.write("src/a.txt", "alpha");
    fs::create_symlink("a.txt", m_dir / "src/link");
    ASSERT_EQ(::mkfifo((m_dir / "src/fifo").c_str(), 0600), 0);
    testing::clear_logged();
    auto r = move_path((m_dir / "src").string(), m_other.string(), Overwrite::Refuse);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->dest, canon(m_other) + "/src");
    // Nothing is removed, not even a.txt and the link that were copied well: one entry left behind
    // keeps the whole source, so both sides hold them afterwards.
    EXPECT_EQ(files_below(m_dir / "src"), (std::vector<std::string>{"a.txt", "fifo", "link@"}));
    EXPECT_EQ(files_below(m_other / "src"), (std::vector<std::string>{"a.txt", "link@"}));
    // The list is complete, so it also proves that no "fs move" line is written while the source
    // still exists.
    EXPECT_EQ(testing::logged(),
              (std::vector<std::string>{
                  "WARN corvane::fscore: copy 跳过 reparse/junction 项 path=\"" +
                      canon(m_dir / "src") + "/fifo\"",
                  "INFO corvane::fscore: move 含 reparse/junction 项(未跟随) skipped=1"}));
}

TEST_F(CrossDevice, MoveCarriesAUsersFilesNamedLikeTemporaryOnes) {
    for (const bool unnamed : {true, false}) {
        const std::string way = unnamed ? "unnamed" : "named";
        const UnnamedTemporaries temporaries(unnamed);
        m_dir.write("proj/notes", "notes");
        plant_lookalikes(m_dir, m_dir / "proj", "notes");
        const auto before = files_below(m_dir / "proj");
        auto r = fs_transfer::fs_transfer({(m_dir / "proj").string(), m_other.string(), "move"});
        ASSERT_TRUE(r) << way << ": " << r.error().message;
        EXPECT_FALSE(fs::exists(m_dir / "proj")) << way;
        EXPECT_EQ(files_below(m_other / "proj"), before) << way;
        EXPECT_EQ(read_file(m_other / "proj/notes"), "notes") << way;
        expect_lookalikes(m_other / "proj", "notes", way);
        // The next round moves a folder of the same name with overwrite off, so the result of this
        // round has to go or it would be refused as destExists.
        fs::remove_all(m_other / "proj");
    }
}

TEST(CrossDeviceFull, AnInterruptedMoveKeepsItsSource) {
    TempDir dir;
    // The 256 KiB file system holds a quarter of each 1 MiB file below, so those copies run out of
    // space in the middle of the file.
    auto small = ScratchFs::make(dir / "small", 256 * 1024);
    if (!small) {
        GTEST_SKIP() << "cannot mount a small tmpfs here";
    }
    dir.write("src/first.txt", "first");
    dir.write("src/huge.bin", std::string(1024 * 1024, 'h'));
    dir.write("big.bin", std::string(1024 * 1024, 'b'));

    auto tree = move_path((dir / "src").string(), small->path().string(), Overwrite::Refuse);
    ASSERT_FALSE(tree);
    EXPECT_EQ(tree.error().message(), "io error: No space left on device (os error 28)");
    // The source must be whole even if first.txt had already been copied: removal starts only
    // after the entire tree is written.
    EXPECT_EQ(read_file(dir / "src/huge.bin"), std::string(1024 * 1024, 'h'));
    EXPECT_EQ(read_file(dir / "src/first.txt"), "first");
    EXPECT_FALSE(fs::exists(small->path() / "src/huge.bin")) << "no half-written file";

    // The same for a single file, which takes no folder walk: the failed copy must leave big.bin
    // at the source and nothing under its name at the destination.
    auto file = move_path((dir / "big.bin").string(), small->path().string(), Overwrite::Refuse);
    ASSERT_FALSE(file);
    EXPECT_EQ(file.error().kind(), FsError::Kind::Io);
    EXPECT_EQ(read_file(dir / "big.bin"), std::string(1024 * 1024, 'b'));
    EXPECT_FALSE(fs::exists(small->path() / "big.bin"));
}

} // namespace
} // namespace corvane::fscore
