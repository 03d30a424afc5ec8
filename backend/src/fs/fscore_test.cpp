#include "fs/fscore.hpp"

#include "core/json/write.hpp"
#include "core/unicode.hpp"
#include "platform/fake/fake_launcher.hpp"
#include "testing/log_capture.hpp"
#include "testing/process.hpp"
#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace corvane::fscore {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Kind = FsError::Kind;
using testing::TempDir;

// ---- helpers -------------------------------------------------------------------------------

void make_dir(const fs::path& p) {
    fs::create_directories(p);
}

void set_mtime(const fs::path& p, std::int64_t seconds) {
    const timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

std::vector<std::string> names_of(const std::vector<Entry>& entries) {
    std::vector<std::string> out;
    out.reserve(entries.size());
    for (const auto& e : entries) {
        out.push_back(e.name);
    }
    return out;
}

std::vector<std::string> names_of(const std::vector<SearchHit>& hits) {
    std::vector<std::string> out;
    out.reserve(hits.size());
    for (const auto& h : hits) {
        out.push_back(h.name);
    }
    return out;
}

template <class T> Kind kind_of(const Result<T, FsError>& r) {
    EXPECT_FALSE(r.has_value());
    return r ? Kind::Io : r.error().kind();
}

// A clock that stands still for `calls` reads and then jumps past any deadline.
std::function<std::chrono::steady_clock::time_point()> jumping_clock(int calls) {
    auto count = std::make_shared<int>(0);
    const auto start = std::chrono::steady_clock::now();
    return [=] { return ++*count <= calls ? start : start + 1h; };
}

// A folder under /tmp that the unprivileged user can reach, removed at the end.
class SharedDir {
public:
    SharedDir() {
        std::string tmpl = "/tmp/corvane-shared-XXXXXX";
        m_path = ::mkdtemp(tmpl.data());
        fs::permissions(m_path, fs::perms(0755));
    }
    ~SharedDir() {
        std::error_code ec;
        fs::permissions(m_path, fs::perms::all, fs::perm_options::add, ec);
        for (const auto& e : fs::recursive_directory_iterator(m_path, ec)) {
            fs::permissions(e.path(), fs::perms::owner_all, fs::perm_options::add, ec);
        }
        fs::remove_all(m_path, ec);
    }
    [[nodiscard]] const fs::path& path() const { return m_path; }

private:
    fs::path m_path;
};

// Runs `body` in a child that has dropped to the user nobody; answers its exit code.
int as_nobody(const std::function<int()>& body) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0) {
            ::_exit(99);
        }
        ::_exit(body());
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 98;
}

#define SKIP_UNLESS_ROOT_CAN_DROP()                                                                \
    if (!testing::running_as_root()) {                                                             \
        GTEST_SKIP() << "needs root to run a step as nobody";                                      \
    }

std::uint64_t fnv1a(std::string_view s) {
    std::uint64_t h = 1469598103934665603ULL;
    for (const char c : s) {
        h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ULL;
    }
    return h;
}

// ---- path forms ----------------------------------------------------------------------------

TEST(PathForms, JoinParentPrefixAndTypeKey) {
    const std::tuple<std::string_view, std::string_view, std::string_view> joins[] = {
        {"/home/u", "a", "/home/u/a"}, {"/", "a", "/a"}, {"C:\\Users", "a", "C:\\Users\\a"},
        {"C:\\", "a", "C:\\a"},        {"", "a", "\\a"},
    };
    for (auto [base, name, out] : joins) {
        EXPECT_EQ(join_display(base, name), out) << base;
    }

    const std::pair<std::string_view, std::optional<std::string>> parents[] = {
        {"/home/u/", "/home"}, {"/x", "/"},
        {"/", std::nullopt},   {"///", std::nullopt},
        {"/a//b", "/a/"},      {"C:\\Users\\me", "C:\\Users"},
        {"C:\\Users", "C:\\"}, {"C:\\", std::nullopt},
        {"C:", std::nullopt},  {R"(\\srv\share)", R"(\\srv)"},
    };
    for (const auto& [path, out] : parents) {
        EXPECT_EQ(parent_of(path), out) << path;
    }

    EXPECT_EQ(strip_prefix_magic("\\\\?\\C:\\Windows"), "C:\\Windows");
    EXPECT_EQ(strip_prefix_magic("\\\\?\\UNC\\srv\\share"), "\\\\srv\\share");
    EXPECT_EQ(strip_prefix_magic("/home/u"), "/home/u");

    const std::pair<std::string_view, std::string_view> types[] = {
        {"a.TXT", "txt"}, {"archive.tar.gz", "gz"},    {"README", ""},
        {"x.", ""},       {".gitignore", "gitignore"}, {"Ä.ÖL", "öl"},
    };
    for (auto [name, key] : types) {
        EXPECT_EQ(type_key(name), key) << name;
    }
}

TEST(PathForms, NormalizeDirResolvesAndRefuses) {
    TempDir dir;
    dir.write("file", "");
    make_dir(dir / "sub");
    auto ok = normalize_dir("  " + (dir / "sub/../sub/").string() + "\u3000");
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->canonical, fs::canonical(dir / "sub").string());
    EXPECT_EQ(ok->display, ok->canonical);

    EXPECT_EQ(kind_of(normalize_dir(" \t ")), Kind::InvalidPath);
    EXPECT_EQ(kind_of(normalize_dir((dir / "missing").string())), Kind::NotFound);
    EXPECT_EQ(kind_of(normalize_dir((dir / "file").string())), Kind::NotADir);
    EXPECT_EQ(kind_of(normalize_dir((dir / "file/x").string())), Kind::NotADir);
    EXPECT_EQ(kind_of(normalize_dir(std::string("/tmp\0x", 6))), Kind::InvalidPath);
}

// ---- sorting -------------------------------------------------------------------------------

Entry entry(std::string name, bool dir, std::uint64_t size, std::int64_t mtime) {
    Entry e;
    e.name = std::move(name);
    e.is_dir = dir;
    e.size = size;
    e.mtime_ms = mtime;
    return e;
}

TEST(SortEntries, OrdersByKeyWithFoldersFirst) {
    const std::vector<Entry> input = {
        entry("b.txt", false, 30, 300), entry("Zed", true, 0, 100),
        entry("a.md", false, 10, 200),  entry("alpha", true, 0, 500),
        entry("C.txt", false, 20, 100), entry("d", false, 20, 400),
    };
    struct Case {
        SortKey key;
        SortDir dir;
        std::vector<std::string> order;
    };
    const Case cases[] = {
        {SortKey::Name, SortDir::Asc, {"alpha", "Zed", "a.md", "b.txt", "C.txt", "d"}},
        {SortKey::Name, SortDir::Desc, {"Zed", "alpha", "d", "C.txt", "b.txt", "a.md"}},
        // Equal sizes fall back to the lower-cased name, inverted with the direction.
        {SortKey::Size, SortDir::Asc, {"alpha", "Zed", "a.md", "C.txt", "d", "b.txt"}},
        {SortKey::Size, SortDir::Desc, {"Zed", "alpha", "b.txt", "d", "C.txt", "a.md"}},
        {SortKey::Mtime, SortDir::Asc, {"Zed", "alpha", "C.txt", "a.md", "b.txt", "d"}},
        {SortKey::Mtime, SortDir::Desc, {"alpha", "Zed", "d", "b.txt", "a.md", "C.txt"}},
        {SortKey::Type, SortDir::Asc, {"alpha", "Zed", "d", "a.md", "b.txt", "C.txt"}},
        {SortKey::Type, SortDir::Desc, {"Zed", "alpha", "C.txt", "b.txt", "a.md", "d"}},
    };
    for (const auto& c : cases) {
        auto entries = input;
        sort_entries(entries, c.key, c.dir);
        EXPECT_EQ(names_of(entries), c.order)
            << static_cast<int>(c.key) << " " << static_cast<int>(c.dir);
    }
}

TEST(SortEntries, NamesEqualIgnoringCaseKeepTheirOrder) {
    for (auto dir : {SortDir::Asc, SortDir::Desc}) {
        std::vector<Entry> entries = {entry("Readme", false, 0, 0), entry("README", false, 0, 0),
                                      entry("readme", false, 0, 0)};
        sort_entries(entries, SortKey::Name, dir);
        EXPECT_EQ(names_of(entries), (std::vector<std::string>{"Readme", "README", "readme"}));
    }
}

TEST(SortEntries, NamesBeyondAsciiFoldFullyAmongAsciiOnes) {
    // Folded keys of both kinds share one buffer: each must compare as its own text.
    const std::vector<Entry> input = {entry("b.ÄB", false, 0, 0),  entry("ÉTÉ", false, 0, 0),
                                      entry("c.txt", false, 0, 0), entry("a.äc", false, 0, 0),
                                      entry("été", false, 0, 0),   entry("Z", false, 0, 0)};
    auto by_name = input;
    sort_entries(by_name, SortKey::Name, SortDir::Asc);
    EXPECT_EQ(names_of(by_name),
              (std::vector<std::string>{"a.äc", "b.ÄB", "c.txt", "Z", "ÉTÉ", "été"}));
    auto by_type = input;
    sort_entries(by_type, SortKey::Type, SortDir::Asc);
    EXPECT_EQ(names_of(by_type),
              (std::vector<std::string>{"Z", "ÉTÉ", "été", "c.txt", "b.ÄB", "a.äc"}));
}

// ---- listing -------------------------------------------------------------------------------

TEST(ListDir, EntriesCarryTheirAttributes) {
    TempDir dir;
    dir.write("data.bin", "12345");
    dir.write(".hidden", "x");
    dir.write("locked", "x");
    fs::permissions(dir / "locked", fs::perms(0444));
    make_dir(dir / "folder");
    ASSERT_EQ(::symlink("folder", (dir / "link").c_str()), 0);
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
    dir.write("old", "");
    set_mtime(dir / "old", -86400);
    set_mtime(dir / "data.bin", 1700000000);

    auto listing = list_dir(dir.path().string(), Hidden::Show, SortKey::Name, SortDir::Asc);
    ASSERT_TRUE(listing);
    const std::string base = fs::canonical(dir.path()).string();
    EXPECT_EQ(listing->path, base);
    EXPECT_EQ(listing->total, 7u);
    EXPECT_FALSE(listing->truncated);
    EXPECT_EQ(names_of(listing->entries),
              (std::vector<std::string>{"folder", "link", ".hidden", "data.bin", "locked", "old",
                                        "pipe"}));
    std::map<std::string, Entry> by_name;
    for (const auto& e : listing->entries) {
        by_name[e.name] = e;
    }
    EXPECT_EQ(by_name["data.bin"].path, base + "/data.bin");
    EXPECT_EQ(by_name["data.bin"].size, 5u);
    EXPECT_EQ(by_name["data.bin"].mtime_ms, 1700000000000);
    EXPECT_TRUE(by_name["folder"].is_dir);
    EXPECT_EQ(by_name["folder"].size, 0u);
    EXPECT_TRUE(by_name["link"].is_dir); // a link to a folder sorts and opens as one
    EXPECT_TRUE(by_name[".hidden"].is_hidden);
    EXPECT_FALSE(by_name["data.bin"].is_hidden);
    EXPECT_TRUE(by_name["locked"].readonly);
    EXPECT_FALSE(by_name["data.bin"].readonly);
    EXPECT_EQ(by_name["old"].mtime_ms, 0); // before 1970
    EXPECT_EQ(by_name["pipe"].size, 0u);
    EXPECT_FALSE(by_name["pipe"].is_dir);
}

TEST(ListDir, LinksToFoldersAreFoldersAndOtherLinksAreThemselves) {
    TempDir dir;
    dir.write("real/inner.txt", "i");
    dir.write("file.txt", "12345");
    ASSERT_EQ(::symlink((dir / "real").c_str(), (dir / "abs-dir").c_str()), 0);
    ASSERT_EQ(::symlink("real", (dir / "rel-dir").c_str()), 0);
    ASSERT_EQ(::symlink("file.txt", (dir / "to-file").c_str()), 0);
    ASSERT_EQ(::symlink("nowhere", (dir / "dangling").c_str()), 0);
    set_mtime(dir / "to-file", 1600000000);

    auto listing = list_dir(dir.path().string(), Hidden::Show, SortKey::Size, SortDir::Desc);
    ASSERT_TRUE(listing);
    EXPECT_EQ(names_of(listing->entries),
              (std::vector<std::string>{"rel-dir", "real", "abs-dir", "to-file", "dangling",
                                        "file.txt"}));
    std::map<std::string, Entry> by_name;
    for (const auto& e : listing->entries) {
        by_name[e.name] = e;
    }
    for (const char* name : {"abs-dir", "rel-dir"}) {
        EXPECT_TRUE(by_name[name].is_dir) << name;
        EXPECT_EQ(by_name[name].size, 0u) << name;
    }
    // Any other link is itself: the length of its target text and its own time.
    EXPECT_FALSE(by_name["to-file"].is_dir);
    EXPECT_EQ(by_name["to-file"].size, 8u);
    EXPECT_EQ(by_name["to-file"].mtime_ms, 1600000000000);
    EXPECT_FALSE(by_name["dangling"].is_dir);
    EXPECT_EQ(by_name["dangling"].size, 7u);

    // Listing the link lists its target's entries under the link's own path.
    const std::string link = fs::canonical(dir.path()).string() + "/rel-dir";
    auto inside = list_dir(link + "/", Hidden::Show, SortKey::Name, SortDir::Asc);
    ASSERT_TRUE(inside);
    EXPECT_EQ(inside->path, link);
    ASSERT_EQ(inside->entries.size(), 1u);
    EXPECT_EQ(inside->entries[0].path, link + "/inner.txt");
    // A ".." depends on the links on the way, so such a text shows its canonical path.
    auto up = list_dir(link + "/..", Hidden::Show, SortKey::Name, SortDir::Asc);
    ASSERT_TRUE(up);
    EXPECT_EQ(up->path, fs::canonical(dir.path()).string());
}

// The whole answer on a fixed tree, every sort key and direction: the listing is tuned for
// speed, and its JSON must stay the same to the byte.
TEST(ListDir, TheAnswerOnAFixedTreeIsExact) {
    TempDir dir;
    const std::vector<std::pair<std::string, std::size_t>> files = {{"b.TXT", 3},
                                                                    {"c.txt", 3},
                                                                    {"a.md", 10},
                                                                    {"\u00C4rger.doc", 7},
                                                                    {"zeta", 0},
                                                                    {"\u0391\u03A3.x", 2},
                                                                    {"stra\u00DFe.PDF", 7},
                                                                    {"\uFB01le.txt", 1},
                                                                    {".hidden", 4},
                                                                    {"trailing.", 5},
                                                                    {"x.\u03A3", 6},
                                                                    {"README", 3},
                                                                    {"read.me", 3},
                                                                    {"bad\xFFname.Txt", 2},
                                                                    {"\u00E9t\u00E9.TXT", 9}};
    std::int64_t t = 1'600'000'000;
    for (const auto& [name, size] : files) {
        dir.write(name, std::string(size, 'x'));
        set_mtime(dir / name, t);
        t += name.size() % 3 == 0 ? 0 : 1000; // some equal times too
    }
    make_dir(dir / "Zed");
    make_dir(dir / "alpha");
    make_dir(dir / "\u00C9cole");
    set_mtime(dir / "Zed", 1'500'000'000);
    set_mtime(dir / "alpha", 1'500'000'000);
    set_mtime(dir / "\u00C9cole", 1'400'000'000);
    ASSERT_EQ(::symlink("alpha", (dir / "link").c_str()), 0);
    set_mtime(dir / "link", 1'300'000'000);
    ::chmod((dir / "zeta").c_str(), 0444);

    // Names equal but for letter case would keep the order the folder yields them in.
    const std::string base = fs::canonical(dir.path()).string();
    const auto plain = [&](std::string text) {
        for (auto at = text.find(base); at != std::string::npos; at = text.find(base, at)) {
            text.replace(at, base.size(), "D");
        }
        return text;
    };
    std::string all;
    for (auto key : {SortKey::Name, SortKey::Size, SortKey::Mtime, SortKey::Type}) {
        for (auto order : {SortDir::Asc, SortDir::Desc}) {
            auto listing = list_dir(dir.path().string(), Hidden::Show, key, order);
            ASSERT_TRUE(listing);
            for (auto& e : listing->entries) {
                e.created_ms = 0; // the birth time cannot be set
            }
            listing->read_ms = 0;
            json::Writer w;
            write_json(w, *listing);
            all += plain(w.str()) + "\n";
        }
    }
    auto found = search_dir(dir.path().string(), "E", 500, Hidden::Show);
    ASSERT_TRUE(found);
    found->read_ms = 0;
    json::Writer w;
    write_json(w, *found);
    all += plain(w.str());
    EXPECT_EQ(fnv1a(all), 1447862199102286614u) << all;
}

TEST(ListDir, HiddenEntriesAreCountedButNotKept) {
    TempDir dir;
    dir.write(".a", "");
    dir.write(".b", "");
    auto listing = list_dir(dir.path().string(), Hidden::Skip, SortKey::Name, SortDir::Asc);
    ASSERT_TRUE(listing);
    EXPECT_TRUE(listing->entries.empty());
    EXPECT_EQ(listing->total, 2u);
}

TEST(ListDir, StopsAtTwentyThousandKeptEntries) {
    TempDir dir;
    for (int i = 0; i < 20000; ++i) {
        const int fd = ::open((dir / ("f" + std::to_string(i))).c_str(), O_CREAT | O_WRONLY, 0644);
        ASSERT_GE(fd, 0);
        ::close(fd);
    }
    auto full = list_dir(dir.path().string(), Hidden::Skip, SortKey::Name, SortDir::Asc);
    ASSERT_TRUE(full);
    EXPECT_FALSE(full->truncated);
    EXPECT_EQ(full->entries.size(), 20000u);

    // One more item, a hidden one shown, stops the listing.
    dir.write(".one-more", "");
    auto over = list_dir(dir.path().string(), Hidden::Show, SortKey::Name, SortDir::Asc);
    ASSERT_TRUE(over);
    EXPECT_TRUE(over->truncated);
    EXPECT_EQ(over->total, 20001u);
    EXPECT_EQ(over->entries.size(), 20000u);
}

TEST(ListDir, PassingTheDeadlineAnswersTimeoutAndNothingElse) {
    TempDir dir;
    for (int i = 0; i < 1100; ++i) {
        dir.write("f" + std::to_string(i), "");
    }
    Bounds bounds{list_entry_limit};
    bounds.now = jumping_clock(1); // the start, then past the deadline at item 1024
    auto r = list_dir(dir.path().string(), Hidden::Show, SortKey::Name, SortDir::Asc, bounds);
    EXPECT_EQ(kind_of(r), Kind::Timeout);

    // Under 1024 items the clock is never read again.
    TempDir small;
    small.write("a", "");
    bounds.now = jumping_clock(1);
    EXPECT_TRUE(list_dir(small.path().string(), Hidden::Show, SortKey::Name, SortDir::Asc, bounds));
}

TEST(ListDir, RefusesWhatIsNoFolder) {
    TempDir dir;
    dir.write("file", "");
    EXPECT_EQ(kind_of(list_dir("", Hidden::Show, SortKey::Name, SortDir::Asc)), Kind::InvalidPath);
    EXPECT_EQ(kind_of(list_dir((dir / "none").string(), Hidden::Show, SortKey::Name, SortDir::Asc)),
              Kind::NotFound);
    EXPECT_EQ(kind_of(list_dir((dir / "file").string(), Hidden::Show, SortKey::Name, SortDir::Asc)),
              Kind::NotADir);
}

TEST(ListDir, UnreadableFolderIsPermission) {
    SKIP_UNLESS_ROOT_CAN_DROP();
    SharedDir shared;
    const fs::path closed = shared.path() / "closed";
    make_dir(closed);
    fs::permissions(closed, fs::perms(0700));
    const int code = as_nobody([&] {
        auto r = list_dir(closed.string(), Hidden::Show, SortKey::Name, SortDir::Asc);
        return !r && r.error().kind() == Kind::Permission ? 0 : 1;
    });
    EXPECT_EQ(code, 0);
}

TEST(Drives, RootComesFirstAndLetterIsTheMountPoint) {
    const auto drives = list_drives();
    ASSERT_FALSE(drives.empty());
    EXPECT_EQ(drives.front().root, "/");
    EXPECT_EQ(drives.front().letter, "/");
    const auto root = drive_info("/");
    ASSERT_TRUE(root);
    EXPECT_EQ(root->kind, drives.front().kind);
    EXPECT_EQ(root->label, drives.front().label);
    EXPECT_FALSE(drive_info("/no/such/mount"));
}

// ---- search --------------------------------------------------------------------------------

TEST(Search, FindsNamesIgnoringCaseFoldersFirst) {
    TempDir dir;
    dir.write("ärger.txt", "");
    dir.write("Report.TXT", "");
    dir.write("deep/a/b/report-old.txt", "");
    make_dir(dir / "Reports");
    dir.write("other.md", "");

    auto r = search_dir(dir.path().string(), "  REPORT ", 500, Hidden::Skip);
    ASSERT_TRUE(r);
    EXPECT_EQ(names_of(r->hits),
              (std::vector<std::string>{"Reports", "report-old.txt", "Report.TXT"}));
    EXPECT_FALSE(r->truncated);
    EXPECT_EQ(r->scanned, 8u);
    EXPECT_EQ(r->root, fs::canonical(dir.path()).string());
    EXPECT_EQ(r->hits[1].path, fs::canonical(dir.path()).string() + "/deep/a/b/report-old.txt");

    auto umlaut = search_dir(dir.path().string(), "ÄRGER", 500, Hidden::Skip);
    ASSERT_TRUE(umlaut);
    EXPECT_EQ(names_of(umlaut->hits), (std::vector<std::string>{"ärger.txt"}));

    EXPECT_EQ(kind_of(search_dir(dir.path().string(), " \t ", 500, Hidden::Skip)),
              Kind::InvalidPath);
    EXPECT_EQ(kind_of(search_dir((dir / "none").string(), "x", 500, Hidden::Skip)), Kind::NotFound);
}

TEST(Search, HiddenFoldersAreSearchedButNotReported) {
    TempDir dir;
    dir.write(".match-dir/match.txt", "");
    dir.write(".match-file", "");
    auto r = search_dir(dir.path().string(), "match", 500, Hidden::Skip);
    ASSERT_TRUE(r);
    EXPECT_EQ(names_of(r->hits), (std::vector<std::string>{"match.txt"}));
    auto all = search_dir(dir.path().string(), "match", 500, Hidden::Show);
    ASSERT_TRUE(all);
    EXPECT_EQ(all->hits.size(), 3u);
}

TEST(Search, LinksToFoldersAreFoldersButNeverEntered) {
    TempDir dir;
    dir.write("target/inside-match", "");
    ASSERT_EQ(::symlink((dir / "target").c_str(), (dir / "match-link").c_str()), 0);
    ASSERT_EQ(::symlink("target/inside-match", (dir / "match-file").c_str()), 0);
    ASSERT_EQ(::symlink("nowhere", (dir / "match-dangling").c_str()), 0);
    auto r = search_dir(dir.path().string(), "match", 500, Hidden::Skip);
    ASSERT_TRUE(r);
    ASSERT_EQ(names_of(r->hits), (std::vector<std::string>{"match-link", "inside-match",
                                                           "match-dangling", "match-file"}));
    EXPECT_TRUE(r->hits[0].is_dir);
    EXPECT_EQ(r->hits[0].size, 0u);
    EXPECT_FALSE(r->hits[2].is_dir);
    EXPECT_FALSE(r->hits[3].is_dir);
    EXPECT_EQ(r->hits[3].size, 19u); // the link's own size
    EXPECT_EQ(r->scanned, 5u);       // not the linked folder's contents
}

TEST(Search, MountPointsAreListedButNotEntered) {
    TempDir dir;
    dir.write("source/match-source", "");
    make_dir(dir / "match-tmpfs");
    make_dir(dir / "match-bind");
    // Mounted in a child's own mount namespace: nothing outlives the test.
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("none", (dir / "match-tmpfs").c_str(), "tmpfs", 0, nullptr) != 0 ||
            ::mount((dir / "source").c_str(), (dir / "match-bind").c_str(), nullptr, MS_BIND,
                    nullptr) != 0) {
            ::_exit(77);
        }
        std::ofstream(dir / "match-tmpfs/match-in-tmpfs").put('x');
        auto r = search_dir(dir.path().string(), "match", 500, Hidden::Skip);
        const std::vector<std::string> want = {"match-bind", "match-tmpfs", "match-source"};
        ::_exit(r && names_of(r->hits) == want && r->scanned == 4 ? 0 : 1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77) {
        GTEST_SKIP() << "mounting needs CAP_SYS_ADMIN";
    }
    EXPECT_EQ(WEXITSTATUS(status), 0) << "a mounted folder was entered, or a hit went missing";
}

TEST(Search, StopsAtHitLimitEntryCapAndDeadline) {
    TempDir dir;
    for (int i = 0; i < 5; ++i) {
        dir.write("hit" + std::to_string(i), "");
    }
    // Limit 0 counts as 1: the walk stops at the entry after the first hit.
    auto one = search_dir(dir.path().string(), "hit", 0, Hidden::Skip);
    ASSERT_TRUE(one);
    EXPECT_EQ(one->hits.size(), 1u);
    EXPECT_TRUE(one->truncated);
    EXPECT_EQ(one->scanned, 2u);

    // Exactly `limit` hits with nothing after the last one is a complete answer.
    auto exact = search_dir(dir.path().string(), "hit", 5, Hidden::Skip);
    ASSERT_TRUE(exact);
    EXPECT_EQ(exact->hits.size(), 5u);
    EXPECT_FALSE(exact->truncated);

    Bounds cap{3};
    auto capped = search_dir(dir.path().string(), "zzz", 500, Hidden::Skip, cap);
    ASSERT_TRUE(capped);
    EXPECT_TRUE(capped->truncated);
    EXPECT_EQ(capped->scanned, 4u);
}

TEST(Search, StopsAtTheDeadlineReadEveryFewHundredEntries) {
    TempDir dir;
    for (int i = 0; i < 600; ++i) {
        dir.write("hit" + std::to_string(i), "");
    }
    Bounds late{search_entry_cap};
    late.now = jumping_clock(2); // the start, and the first look at 256 entries, in time
    auto timed = search_dir(dir.path().string(), "hit", 1000, Hidden::Skip, late);
    ASSERT_TRUE(timed);
    EXPECT_TRUE(timed->truncated);
    EXPECT_EQ(timed->scanned, 512u);
    EXPECT_EQ(timed->hits.size(), 511u); // the entry that met the deadline is counted, not kept

    Bounds in_time{search_entry_cap};
    in_time.now = jumping_clock(4); // start, 256 and 512 in time; read again only for readMs
    auto whole = search_dir(dir.path().string(), "hit", 1000, Hidden::Skip, in_time);
    ASSERT_TRUE(whole);
    EXPECT_FALSE(whole->truncated);
    EXPECT_EQ(whole->hits.size(), 600u);
}

TEST(Search, FindsNamesInFoldersNestedDeeperThanItKeepsOpen) {
    TempDir dir;
    std::string rel;
    for (int depth = 0; depth < 100; ++depth) {
        rel += (depth == 0 ? "" : "/") + std::string("level-") + std::to_string(depth);
    }
    dir.write(rel + "/match-deep", "");
    dir.write("level-0/match-top", "");
    auto r = search_dir(dir.path().string(), "match", 500, Hidden::Skip);
    ASSERT_TRUE(r);
    ASSERT_EQ(names_of(r->hits), (std::vector<std::string>{"match-deep", "match-top"}));
    EXPECT_EQ(r->hits[0].path, fs::canonical(dir.path()).string() + "/" + rel + "/match-deep");
    EXPECT_EQ(r->scanned, 102u);
}

TEST(Search, UnreadableRootAnswersNothing) {
    SKIP_UNLESS_ROOT_CAN_DROP();
    SharedDir shared;
    const fs::path closed = shared.path() / "closed";
    make_dir(closed);
    std::ofstream(closed / "match").put('x');
    fs::permissions(closed, fs::perms(0711));
    const int code = as_nobody([&] {
        auto r = search_dir(closed.string(), "match", 500, Hidden::Skip);
        return r && r->hits.empty() && r->scanned == 0 && !r->truncated ? 0 : 1;
    });
    EXPECT_EQ(code, 0);
}

// Twelve top folders of seven folders each, ten files to a folder, one file in three named
// "match"; the first top folders, which the walk reaches last and a helper reads ahead, also
// hold a hidden folder, a name that is not UTF-8 and a link to a folder.
void make_search_tree(const fs::path& root) {
    for (int top = 0; top < 12; ++top) {
        const fs::path t = root / ("t" + std::to_string(top));
        for (const auto& sub : {"", "a", "b", "a/c", "a/d", "b/e", "b/f"}) {
            const fs::path folder = t / sub;
            fs::create_directories(folder);
            for (int i = 0; i < 10; ++i) {
                const std::string name = (i % 3 == 0 ? "match-" : "file-") + std::to_string(i);
                std::ofstream(folder / name).put('x');
            }
        }
    }
    std::ofstream(root / "t0/a/.hidden-match").put('x');
    fs::create_directories(root / "t0/b/.match-dir/inner");
    std::ofstream(root / "t0/b/.match-dir/inner/match-in-hidden").put('x');
    std::ofstream(root / "t1/a/caf\xE9-match").put('x');
    fs::create_directory_symlink(root / "t5", root / "t0/a/c/match-link");
}

// A search's whole answer but its time, for comparing two searches.
std::string answer_text(const Result<SearchResult, FsError>& r) {
    if (!r) {
        return "error " + r.error().message();
    }
    SearchResult copy = *r;
    copy.read_ms = 0;
    json::Writer w;
    write_json(w, copy);
    return w.str();
}

using Clock = std::function<std::chrono::steady_clock::time_point()>;

Clock steady_clock() {
    return [] { return std::chrono::steady_clock::now(); };
}

// The answers of a search alone and with a helper twice: once with the walk slowed at each look
// at the clock, so the helper reads whole subtrees ahead before the walk gets there, and once
// at full speed, so the walk meets the helper half-way and takes the rest back from it.
// `clock` makes a fresh clock for each.
struct TwoWays {
    std::string alone;
    std::string helped;
    std::string raced;
};

TwoWays search_both_ways(const fs::path& root, std::size_t limit, Hidden hidden,
                         std::size_t entries = search_entry_cap,
                         const std::function<Clock()>& clock = steady_clock) {
    Bounds alone{entries};
    alone.helpers = 0;
    alone.now = clock();
    Bounds helped{entries};
    helped.helpers = 1;
    helped.now = [now = clock()] {
        std::this_thread::sleep_for(5ms);
        return now();
    };
    // The runtime's threads start in the background: the first search may find none ready.
    (void)search_dir(root.string(), "match", 1, hidden, Bounds{1});
    Bounds raced{entries};
    raced.helpers = 1;
    raced.now = clock();
    return {answer_text(search_dir(root.string(), "match", limit, hidden, alone)),
            answer_text(search_dir(root.string(), "match", limit, hidden, helped)),
            answer_text(search_dir(root.string(), "match", limit, hidden, raced))};
}

TEST(Search, ReadingAheadGivesTheSequentialAnswer) {
    TempDir dir;
    make_search_tree(dir.path());
    auto whole = search_dir(dir.path().string(), "match", 500, Hidden::Show);
    ASSERT_TRUE(whole);
    const std::size_t total = whole->scanned;
    const std::size_t hits = whole->hits.size();
    ASSERT_GT(total, 768u); // past three looks at the clock
    ASSERT_FALSE(whole->truncated);

    struct Case {
        const char* what;
        std::size_t limit;
        std::size_t entries;
        std::function<Clock()> clock;
    };
    const Case cases[] = {
        {"complete", 500, search_entry_cap, steady_clock},
        {"hit limit in the middle", 17, search_entry_cap, steady_clock},
        {"hit limit exactly the hits", hits, search_entry_cap, steady_clock},
        {"entry budget crossed early", 500, 100, steady_clock},
        {"entry budget crossed", 500, total / 2, steady_clock},
        {"entry budget one short", 500, total - 1, steady_clock},
        {"entry budget exactly met", 500, total, steady_clock},
        {"deadline", 500, search_entry_cap, [] { return jumping_clock(3); }},
        {"deadline at the first look", 500, search_entry_cap, [] { return jumping_clock(1); }},
    };
    for (const auto& c : cases) {
        for (const auto hidden : {Hidden::Skip, Hidden::Show}) {
            const auto got = search_both_ways(dir.path(), c.limit, hidden, c.entries, c.clock);
            EXPECT_EQ(got.helped, got.alone) << c.what;
            EXPECT_EQ(got.raced, got.alone) << c.what;
        }
    }

    // The tree holds what the cases meant to cross.
    const std::string all = answer_text(whole);
    EXPECT_NE(all.find(R"("name":"match-link","isDir":true)"), std::string::npos);
    EXPECT_NE(all.find("caf\uFFFD-match"), std::string::npos);
    EXPECT_NE(all.find("match-in-hidden"), std::string::npos);
    EXPECT_EQ(all.find("t5/match-link/"), std::string::npos);
    EXPECT_EQ(search_both_ways(dir.path(), 500, Hidden::Show).helped, all);
}

TEST(Search, ReadingAheadSkipsUnreadableFoldersAsTheWalkDoes) {
    SKIP_UNLESS_ROOT_CAN_DROP();
    SharedDir shared;
    make_search_tree(shared.path());
    for (const auto& closed : {"t0/a", "t1/b/e", "t3", "t11/b"}) {
        fs::permissions(shared.path() / closed, fs::perms(0700));
    }
    const int code = as_nobody([&] {
        const auto got = search_both_ways(shared.path(), 500, Hidden::Skip);
        const bool none_inside = got.alone.find("t0/a/") == std::string::npos &&
                                 got.alone.find("t3/") == std::string::npos &&
                                 got.alone.find("t1/b/e/") == std::string::npos;
        const bool around = got.alone.find("t0/b/match-0") != std::string::npos;
        const bool same = got.helped == got.alone && got.raced == got.alone;
        return same && none_inside && around ? 0 : 1;
    });
    EXPECT_EQ(code, 0) << "a closed folder was entered, or the helper's answer differs";
}

TEST(Search, ReadingAheadNeverEntersAMountPoint) {
    TempDir dir;
    make_search_tree(dir.path());
    make_dir(dir / "t0/b/f/match-tmpfs");
    // Also below a root whose file system is not known to keep one device per mount (ramfs),
    // where each folder's device is looked at.
    make_dir(dir / "ram");
    const int code = testing::in_own_mounts([&] {
        if (::mount("none", (dir / "t0/b/f/match-tmpfs").c_str(), "tmpfs", 0, nullptr) != 0 ||
            ::mount("none", (dir / "ram").c_str(), "ramfs", 0, nullptr) != 0) {
            return 77;
        }
        std::ofstream(dir / "t0/b/f/match-tmpfs/match-in-tmpfs").put('x');
        fs::create_directories(dir / "ram/x/y");
        std::ofstream(dir / "ram/x/match-a").put('x');
        std::ofstream(dir / "ram/x/y/match-b").put('x');
        make_dir(dir / "ram/x/match-mnt");
        if (::mount("none", (dir / "ram/x/match-mnt").c_str(), "tmpfs", 0, nullptr) != 0) {
            return 77;
        }
        std::ofstream(dir / "ram/x/match-mnt/match-in-mnt").put('x');
        for (const auto& [root, mounted, inside] :
             {std::tuple{dir.path(), "match-tmpfs", "match-in-tmpfs"},
              std::tuple{dir / "ram", "match-mnt", "match-in-mnt"}}) {
            const auto got = search_both_ways(root, 500, Hidden::Skip);
            const bool listed =
                got.alone.find(R"("name":")" + std::string(mounted) + '"') != std::string::npos;
            const bool entered = got.alone.find(inside) != std::string::npos;
            const bool same = got.helped == got.alone && got.raced == got.alone;
            if (!same || !listed || entered) {
                return 1;
            }
        }
        const auto ram = search_dir((dir / "ram").string(), "match", 500, Hidden::Skip);
        return ram && names_of(ram->hits) ==
                           std::vector<std::string>{"match-mnt", "match-a", "match-b"}
                   ? 0
                   : 2;
    });
    if (code == 77) {
        GTEST_SKIP() << "mounting needs CAP_SYS_ADMIN";
    }
    EXPECT_EQ(code, 0) << "a mount was entered, or the helper's answer differs";
}

// ---- preview -------------------------------------------------------------------------------

TEST(Preview, ReadsTheHeadAsText) {
    TempDir dir;
    struct Case {
        std::string name;
        std::string contents;
        std::string text;
        bool truncated;
        bool binary;
    };
    const std::string euro = "\xE2\x82\xAC";
    const Case cases[] = {
        {"empty", "", "", false, false},
        {"short", std::string(16383, 'a'), std::string(16383, 'a'), false, false},
        {"exact", std::string(16384, 'a'), std::string(16384, 'a'), true, false},
        {"longer", std::string(20000, 'a'), std::string(16384, 'a'), true, false},
        // A character cut by the limit ends the text with one replacement.
        {"cut", std::string(16383, 'a') + euro, std::string(16383, 'a') + "\uFFFD", true, false},
        {"binary", std::string("ab\0cd", 5), std::string("ab\0cd", 5), false, true},
        {"invalid", "x\xFFy", "x\uFFFDy", false, false},
    };
    for (const auto& c : cases) {
        dir.write(c.name, c.contents);
        auto head = read_text_head("  " + (dir / c.name).string() + "\n");
        ASSERT_TRUE(head) << c.name;
        EXPECT_EQ(head->text, c.text) << c.name;
        EXPECT_EQ(head->truncated, c.truncated) << c.name;
        EXPECT_EQ(head->binary, c.binary) << c.name;
    }
}

TEST(Preview, RefusesWhatIsNoRegularFile) {
    TempDir dir;
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
    // Would block forever if the FIFO were opened for reading.
    auto fifo = read_text_head((dir / "pipe").string());
    ASSERT_FALSE(fifo);
    EXPECT_EQ(fifo.error().message(), "io error: not a regular file");
    EXPECT_EQ(kind_of(read_text_head((dir / "none").string())), Kind::NotFound);
    EXPECT_EQ(kind_of(read_text_head(dir.path().string())), Kind::Io);
}

TEST(Preview, UnreadableFileIsPermission) {
    SKIP_UNLESS_ROOT_CAN_DROP();
    SharedDir shared;
    const fs::path secret = shared.path() / "secret";
    std::ofstream(secret).put('x');
    fs::permissions(secret, fs::perms(0600));
    const int code = as_nobody([&] {
        auto r = read_text_head(secret.string());
        return !r && r.error().kind() == Kind::Permission ? 0 : 1;
    });
    EXPECT_EQ(code, 0);
}

// ---- rename --------------------------------------------------------------------------------

TEST(Rename, RenamesToTheTrimmedNameAndLogsIt) {
    TempDir dir;
    dir.write("a.txt", "A");
    testing::clear_logged();
    auto r = rename_entry(dir.path().string(), "a.txt", " A.TXT ");
    ASSERT_TRUE(r);
    const std::string base = fs::canonical(dir.path()).string();
    EXPECT_EQ(*r, base + "/A.TXT");
    EXPECT_EQ(testing::read_file(dir / "A.TXT"), "A");
    EXPECT_FALSE(fs::exists(dir / "a.txt"));

    EXPECT_EQ(testing::logged(),
              (std::vector<std::string>{"INFO corvane::fscore: rename entry parent=\"" + base +
                                        R"(" from="a.txt" to="A.TXT")"}));
}

TEST(Rename, NeverReplacesAnotherEntry) {
    TempDir dir;
    dir.write("a.txt", "lower");
    dir.write("A.TXT", "upper");
    dir.write("other", "other");
    // Names differing only in case are two entries here; neither may replace the other.
    EXPECT_EQ(kind_of(rename_entry(dir.path().string(), "a.txt", "A.TXT")), Kind::DestExists);
    EXPECT_EQ(kind_of(rename_entry(dir.path().string(), "a.txt", "other")), Kind::DestExists);
    EXPECT_EQ(testing::read_file(dir / "a.txt"), "lower");
    EXPECT_EQ(testing::read_file(dir / "A.TXT"), "upper");
    EXPECT_EQ(testing::read_file(dir / "other"), "other");

    // Renaming to the same name changes nothing and succeeds.
    EXPECT_TRUE(rename_entry(dir.path().string(), "a.txt", "a.txt"));
    EXPECT_EQ(testing::read_file(dir / "a.txt"), "lower");
}

TEST(Rename, RefusesNamesThatLeaveTheFolder) {
    TempDir dir;
    dir.write("sub/a", "");
    dir.write("x", "");
    const std::string parent = (dir / "sub").string();
    for (const std::string& bad :
         std::vector<std::string>{"", "  ", ".", "..", "a/b", "../x", std::string("a\0b", 3)}) {
        EXPECT_EQ(kind_of(rename_entry(parent, "a", bad)), Kind::InvalidPath) << bad;
    }
    for (std::string bad : {"", ".", "..", "../x", "/x"}) {
        EXPECT_EQ(kind_of(rename_entry(parent, bad, "y")), Kind::InvalidPath) << bad;
    }
    EXPECT_EQ(kind_of(rename_entry(parent, "a", std::string(256, 'n'))), Kind::NameTooLong);
    EXPECT_TRUE(fs::exists(dir / "x"));
    EXPECT_TRUE(fs::exists(dir / "sub/a"));
}

TEST(Rename, AcceptsWhatLinuxNamesMayHold) {
    TempDir dir;
    dir.write("a", "");
    std::string current = "a";
    for (const std::string& name : std::vector<std::string>{"a:b", "a\\b", "a*b?", "-rf",
                                                            "line\nbreak", std::string(255, 'n')}) {
        auto r = rename_entry(dir.path().string(), current, name);
        ASSERT_TRUE(r) << name;
        EXPECT_TRUE(fs::exists(dir / name));
        current = name;
    }
}

TEST(Rename, MissingEntriesAndDanglingLinks) {
    TempDir dir;
    EXPECT_EQ(kind_of(rename_entry(dir.path().string(), "none", "x")), Kind::NotFound);
    EXPECT_EQ(kind_of(rename_entry((dir / "none").string(), "a", "x")), Kind::NotFound);
    ASSERT_EQ(::symlink("gone", (dir / "dangling").c_str()), 0);
    ASSERT_TRUE(rename_entry(dir.path().string(), "dangling", "renamed"));
    EXPECT_TRUE(fs::is_symlink(dir / "renamed"));
}

TEST(Rename, ReadOnlyFolderIsPermission) {
    SKIP_UNLESS_ROOT_CAN_DROP();
    SharedDir shared;
    std::ofstream(shared.path() / "a").put('x');
    fs::permissions(shared.path(), fs::perms(0755));
    const int code = as_nobody([&] {
        auto r = rename_entry(shared.path().string(), "a", "b");
        return !r && r.error().kind() == Kind::Permission ? 0 : 1;
    });
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(fs::exists(shared.path() / "a"));
}

// ---- trash ---------------------------------------------------------------------------------

TEST(Trash, MovesItemsToTheHomeTrash) {
    TempDir dir;
    dir.write("doomed.txt", "keep me");
    dir.write("folder/inner", "x");
    ASSERT_EQ(::symlink("gone", (dir / "dangling").c_str()), 0);
    const fs::path trash = testing::test_home() / ".local/share/Trash";

    ASSERT_TRUE(trash_delete(" " + (dir / "doomed.txt").string() + " "));
    EXPECT_FALSE(fs::exists(dir / "doomed.txt"));
    EXPECT_EQ(testing::read_file(trash / "files/doomed.txt"), "keep me");
    EXPECT_TRUE(fs::exists(trash / "info/doomed.txt.trashinfo"));

    ASSERT_TRUE(trash_delete((dir / "folder").string()));
    EXPECT_TRUE(fs::exists(trash / "files/folder/inner"));

    // A link is trashed itself, even when its target is gone.
    ASSERT_TRUE(trash_delete((dir / "dangling").string()));
    EXPECT_TRUE(fs::is_symlink(trash / "files/dangling"));

    EXPECT_EQ(kind_of(trash_delete((dir / "none").string())), Kind::NotFound);
    // A blank text is no absolute path, so it is refused as one before anything is asked.
    EXPECT_EQ(kind_of(trash_delete("   ")), Kind::InvalidPath);
}

// ---- open ----------------------------------------------------------------------------------

TEST(OpenUrl, AdmitsOnlyWebAndMailAddresses) {
    const std::pair<std::string_view, bool> cases[] = {
        {"https://example.org", true},
        {"http://x", true},
        {"mailto:me@example.org", true},
        {"  https://trimmed.example ", true},
        {"https://", false},
        {"http://", false},
        {"mailto:", false},
        {"HTTPS://example.org", false},
        {"ftp://x", false},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"", false},
        {"/usr/bin/xterm", false},
        {std::string_view("https://a\0b", 11), false},
    };
    for (auto [url, ok] : cases) {
        platform::FakeLauncher launcher;
        auto r = open_url(launcher, url);
        EXPECT_EQ(r.has_value(), ok) << url;
        if (ok) {
            ASSERT_EQ(launcher.calls().size(), 1u);
            EXPECT_EQ(launcher.calls()[0].target, std::string(unicode::trim(url)));
        } else {
            EXPECT_EQ(r.error().kind(), Kind::InvalidPath) << url;
            EXPECT_TRUE(launcher.calls().empty());
        }
    }
    platform::FakeLauncher broken;
    broken.fail_with("no handler");
    auto r = open_url(broken, "https://x");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "io error: open url failed: no handler");
}

TEST(OpenPath, HandsTheCanonicalPathToTheDesktop) {
    TempDir dir;
    dir.write("doc.txt", "");
    const std::string canonical = fs::canonical(dir / "doc.txt").string();
    platform::FakeLauncher launcher;
    auto opened = open_path(launcher, " " + (dir / "./doc.txt").string(), OpenMode::Open);
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->via, "shell");
    auto revealed = open_path(launcher, (dir / "doc.txt").string(), OpenMode::Reveal);
    ASSERT_TRUE(revealed);
    EXPECT_EQ(revealed->via, "reveal");
    EXPECT_EQ(launcher.calls(), (std::vector<platform::FakeLauncher::Call>{{"open_path", canonical},
                                                                           {"reveal", canonical}}));

    EXPECT_EQ(kind_of(open_path(launcher, (dir / "none").string(), OpenMode::Open)),
              Kind::NotFound);
    launcher.fail_with("nothing opens it");
    auto failed = open_path(launcher, canonical, OpenMode::Open);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message(), "io error: open failed: nothing opens it");
}

} // namespace
} // namespace corvane::fscore
