/*
 * Exercises path forms, sorting, listing, preview, rename, trash and opening against real files in
 * temporary folders, so links, FIFOs and permission bits are those of the system. The desktop is
 * replaced by a fake launcher that records its calls, and the listing deadline is driven by a fake
 * clock passed in through Bounds. Permission tests run the operation as an unprivileged user and
 * hand the verdict back as an int, 0 for the expected failure. Most expected paths are built from
 * the canonical temporary folder. One test pins the JSON of listings and a search by hash, so it
 * also depends on the writers and on search.
 */
#include "fs/fscore.hpp"

#include "core/json/write.hpp"
#include "core/unicode.hpp"
#include "fs/search.hpp"
#include "platform/fake/fake_launcher.hpp"
#include "testing/fs_checks.hpp"
#include "testing/log_capture.hpp"
#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

namespace corvane::fscore {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Kind = FsError::Kind;
using testing::as_nobody;
using testing::jumping_clock;
using testing::kind_of;
using testing::SharedDir;
using testing::TempDir;

// ---- helpers -------------------------------------------------------------------------------

void make_dir(const fs::path& p) {
    fs::create_directories(p);
}

// Sets access and modification time alike. Without AT_SYMLINK_NOFOLLOW the call would change a
// link's target, and it would fail on a dangling link. A failed assertion here leaves just this
// helper, while the calling test runs on.
void set_mtime(const fs::path& p, std::int64_t seconds) {
    const timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

// Keeps the order of the entries, so comparing the result with a literal list checks the sort as
// well as the contents.
std::vector<std::string> names_of(const std::vector<Entry>& entries) {
    std::vector<std::string> out;
    out.reserve(entries.size());
    for (const auto& e : entries) {
        out.push_back(e.name);
    }
    return out;
}

// Reduces a long text to one number for comparison with a stored literal. The product wraps modulo
// 2^64, which is defined for unsigned types. The cast keeps bytes above 0x7F from being
// sign-extended into the upper bits, so the result does not depend on whether char is signed.
// Changing either constant invalidates the stored literal.
std::uint64_t fnv1a(std::string_view s) {
    std::uint64_t h = 1469598103934665603ULL;
    for (const char c : s) {
        h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ULL;
    }
    return h;
}

// ---- path forms ----------------------------------------------------------------------------

TEST(PathForms, JoinParentPrefixAndTypeKey) {
    // The first character of the base picks the separator, so even an empty base gets a backslash
    // and yields "\a". The two root cases, "/" and "C:\", already end in a separator and must not
    // gain a second one.
    const std::tuple<std::string_view, std::string_view, std::string_view> joins[] = {
        {"/home/u", "a", "/home/u/a"}, {"/", "a", "/a"}, {"C:\\Users", "a", "C:\\Users\\a"},
        {"C:\\", "a", "C:\\a"},        {"", "a", "\\a"},
    };
    for (auto [base, name, out] : joins) {
        EXPECT_EQ(join_display(base, name), out) << base;
    }

    // The parent is purely textual. A trailing slash is dropped first, so "/home/u/" gives "/home"
    // and not "/home/u". Only the last separator is cut, so "/a//b" leaves "/a/". Cutting at a
    // root keeps its separator: "/x" gives "/" and "C:\Users" gives "C:\", since "C:" alone would
    // not name the root.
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
    // The UNC prefix is replaced by two backslashes, not just removed, or the result would no
    // longer read as a network path.
    EXPECT_EQ(strip_prefix_magic("\\\\?\\UNC\\srv\\share"), "\\\\srv\\share");
    EXPECT_EQ(strip_prefix_magic("/home/u"), "/home/u");

    // Only the text after the last dot counts, so "archive.tar.gz" is "gz" and a leading dot makes
    // all of "gitignore" the type. Folding has to reach beyond ASCII, as "Ä.ÖL" shows.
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
    // The text ends in U+3000, an ideographic space, so trimming must know Unicode blanks and not
    // just ASCII ones. The ".." inside it is what makes the display path equal the canonical one
    // below.
    auto ok = normalize_dir("  " + (dir / "sub/../sub/").string() + "\u3000");
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->canonical, fs::canonical(dir / "sub").string());
    EXPECT_EQ(ok->display, ok->canonical);

    EXPECT_EQ(kind_of(normalize_dir(" \t ")), Kind::InvalidPath);
    EXPECT_EQ(kind_of(normalize_dir((dir / "missing").string())), Kind::NotFound);
    EXPECT_EQ(kind_of(normalize_dir((dir / "file").string())), Kind::NotADir);
    // A regular file in the middle of the path is reported as not a folder, which is a different
    // answer from a missing item.
    EXPECT_EQ(kind_of(normalize_dir((dir / "file/x").string())), Kind::NotADir);
    // The explicit length 6 keeps the NUL and the "x" after it. Without it the string would end at
    // "/tmp", an existing folder, and the check would fail.
    EXPECT_EQ(kind_of(normalize_dir(std::string("/tmp\0x", 6))), Kind::InvalidPath);
}

// ---- sorting -------------------------------------------------------------------------------

Entry entry(std::string name, bool dir, std::uint64_t size, std::int64_t mtime) {
    // Fills just the name and the fields that the sort keys read; path, flags and birth time stay
    // at their defaults.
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
    // For ascending size, both folders have size 0 and fall back to their names, then come a.md
    // (10), C.txt and d (20 each, by name) and b.txt (30). Descending gives b.txt, d, C.txt, a.md,
    // with the folders still in front. For the type key, "d" has an empty type and so sorts before
    // "md" and "txt".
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
        // Sorting works in place, so each case starts from a fresh copy. Otherwise the order left
        // by one case could hide a mistake in the next.
        auto entries = input;
        sort_entries(entries, c.key, c.dir);
        EXPECT_EQ(names_of(entries), c.order)
            << static_cast<int>(c.key) << " " << static_cast<int>(c.dir);
    }
}

TEST(SortEntries, NamesEqualIgnoringCaseKeepTheirOrder) {
    // All three names fold to "readme", so the comparison sees them as equal in both directions.
    // Reversing an ascending result to get the descending one would turn the list around and fail
    // here.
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
    // Folded names compare by their UTF-8 bytes, so "z" (0x7A) comes before "été", whose first
    // byte is 0xC3. "ÉTÉ" and "été" fold to the same text and keep their input order.
    auto by_name = input;
    sort_entries(by_name, SortKey::Name, SortDir::Asc);
    EXPECT_EQ(names_of(by_name),
              (std::vector<std::string>{"a.äc", "b.ÄB", "c.txt", "Z", "ÉTÉ", "été"}));
    // The three names without a dot have an empty type and come first, ordered by name. "txt"
    // follows, then "äb" before "äc", which puts b.ÄB ahead of a.äc although their names sort the
    // other way.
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
    // Mode 0444 takes the write bit from the owner, which is what the readonly flag reports.
    fs::permissions(dir / "locked", fs::perms(0444));
    make_dir(dir / "folder");
    ASSERT_EQ(::symlink("folder", (dir / "link").c_str()), 0);
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
    dir.write("old", "");
    // One day before 1970, a negative time that the listing must report as 0.
    set_mtime(dir / "old", -86400);
    set_mtime(dir / "data.bin", 1700000000);

    auto listing = list_dir(dir.path().string(), Hidden::Show, SortKey::Name, SortDir::Asc);
    ASSERT_TRUE(listing);
    const std::string base = fs::canonical(dir.path()).string();
    // The display path is the given text tidied, not its canonical form, so this equality also
    // relies on the temporary folder not being reached through a link.
    EXPECT_EQ(listing->path, base);
    // Four files, a folder, a link and a FIFO make seven. The "." and ".." items that a folder
    // read yields are not counted.
    EXPECT_EQ(listing->total, 7u);
    EXPECT_FALSE(listing->truncated);
    // The link to a folder sorts among the folders. After them ".hidden" leads, because "." (0x2E)
    // is lower than any letter.
    EXPECT_EQ(names_of(listing->entries),
              (std::vector<std::string>{"folder", "link", ".hidden", "data.bin", "locked", "old",
                                        "pipe"}));
    // Indexing a map by a missing name inserts a default Entry, whose false flags and zero sizes
    // would satisfy several checks below. The comparison of names above rules that out.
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

// A link takes its kind from its target only when that target is a folder. The absolute and the
// relative form are both covered, since a relative target has to be resolved from the folder that
// holds the link.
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
    // The three folders tie at size 0 and fall back to the name in descending order: "rel-dir",
    // "real", "abs-dir". The rest follow by size: 8 for the text "file.txt", 7 for "nowhere" and 5
    // for the real file.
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
    // The trailing slash must vanish from the display path, or the entry paths joined to it would
    // differ from the expected ones.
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

// Links are followed in batches while the folder is read on: every link of a large folder,
// wherever its batch begins or ends, shown or hidden, before or past the entry budget, is the
// folder or the link it would be alone.
TEST(ListDir, EveryLinkOfALargeFolderIsFollowedWhereverItsBatchFalls) {
    TempDir dir;
    dir.write("files/f.txt", "12345");
    make_dir(dir / "folder");
    const fs::path in = dir / "many";
    make_dir(in);
    constexpr int count = 700;
    // The four kinds alternate, 175 of each, so links and plain files are mixed throughout. The
    // first letter of each name, after the dot of a hidden one, records what the entry must turn
    // out to be, and the check relies on that.
    for (int i = 0; i < count; ++i) {
        const std::string n = std::to_string(i);
        switch (i % 4) {
        case 0:
            // A relative target is resolved from the folder that holds the link, here "many", so
            // it needs the leading "..".
            ASSERT_EQ(::symlink("../folder", (in / ("d" + n)).c_str()), 0);
            break;
        case 1:
            ASSERT_EQ(::symlink("../files/f.txt", (in / ("f" + n)).c_str()), 0);
            break;
        case 2:
            ASSERT_EQ(::symlink("../folder", (in / (".h" + n)).c_str()), 0);
            break;
        default:
            dir.write("many/p" + n, "x");
        }
    }
    const auto check = [](const Listing& l) {
        for (const auto& e : l.entries) {
            // For hidden names such as ".h2" the letter that tells the kind is the second
            // character.
            const char first = e.name.front() == '.' ? e.name[1] : e.name.front();
            EXPECT_EQ(e.is_dir, first == 'd' || first == 'h') << e.name;
            // A link to a file is itself: the length of its target text.
            EXPECT_EQ(e.size, first == 'f' ? 14u : (first == 'p' ? 1u : 0u)) << e.name;
        }
    };
    auto shown = list_dir(in.string(), Hidden::Show, SortKey::Name, SortDir::Asc);
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->entries.size(), std::size_t{count});
    check(*shown);
    auto plain = list_dir(in.string(), Hidden::Skip, SortKey::Name, SortDir::Asc);
    ASSERT_TRUE(plain);
    // Hidden names are one in four, so 525 of the 700 remain.
    EXPECT_EQ(plain->entries.size(), std::size_t{count} * 3 / 4);
    check(*plain);
    // Each limit is below 700, so the listing must stop early. The entries kept must still have
    // their links resolved, including those that were waiting when the limit was reached.
    for (const std::size_t limit : {std::size_t{1}, std::size_t{63}, std::size_t{300}}) {
        auto cut = list_dir(in.string(), Hidden::Show, SortKey::Name, SortDir::Asc, limit);
        ASSERT_TRUE(cut);
        EXPECT_TRUE(cut->truncated);
        EXPECT_EQ(cut->entries.size(), limit);
        check(*cut);
    }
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
    // Times grow with the list except after a name whose length in bytes is a multiple of three.
    // "README" has six bytes, so "read.me" gets the same time. Both also hold three bytes, so they
    // tie on size and time and are told apart by name.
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
    // The temporary folder has a new path on each run, so it is replaced by "D" before hashing.
    // The search resumes at the replacement, which cannot match because the base begins with "/",
    // so the loop ends.
    const auto plain = [&](std::string text) {
        for (auto at = text.find(base); at != std::string::npos; at = text.find(base, at)) {
            text.replace(at, base.size(), "D");
        }
        return text;
    };
    std::string all;
    // The eight answers are joined in this order of keys and directions. Reordering either list
    // changes the hash.
    for (auto key : {SortKey::Name, SortKey::Size, SortKey::Mtime, SortKey::Type}) {
        for (auto order : {SortDir::Asc, SortDir::Desc}) {
            auto listing = list_dir(dir.path().string(), Hidden::Show, key, order);
            ASSERT_TRUE(listing);
            for (auto& e : listing->entries) {
                e.created_ms = 0; // the birth time cannot be set
            }
            // The elapsed time differs from run to run and would make the hash unstable. The
            // search answer below is treated the same way.
            listing->read_ms = 0;
            json::Writer w;
            write_json(w, *listing);
            all += plain(w.str()) + "\n";
        }
    }
    // The search answer goes into the same text, so a change in its matching, ranking or JSON also
    // shows up in the hash.
    auto found = search::search_dir(dir.path().string(), "E", 500, Hidden::Show);
    ASSERT_TRUE(found);
    found->read_ms = 0;
    json::Writer w;
    write_json(w, *found);
    all += plain(w.str());
    // The number stands for the joined text of all nine answers. A deliberate change to the tree,
    // the JSON keys, the sort or the hash function needs a new value. A failure prints the whole
    // text, which can be compared with that of a passing run.
    EXPECT_EQ(fnv1a(all), 1447862199102286614u) << all;
}

// The total counts items enumerated, not items kept, so a folder of hidden files gives an empty
// list with a total of 2.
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
        // Each descriptor is closed at once, since 20000 open ones would exceed the usual limit
        // for a process.
        const int fd = ::open((dir / ("f" + std::to_string(i))).c_str(), O_CREAT | O_WRONLY, 0644);
        ASSERT_GE(fd, 0);
        ::close(fd);
    }
    auto full = list_dir(dir.path().string(), Hidden::Skip, SortKey::Name, SortDir::Asc);
    ASSERT_TRUE(full);
    // Exactly as many entries as the limit is still a complete listing. The flag is raised only
    // when one more entry would have to be kept.
    EXPECT_FALSE(full->truncated);
    EXPECT_EQ(full->entries.size(), 20000u);

    // One more item, a hidden one shown, stops the listing.
    dir.write(".one-more", "");
    auto over = list_dir(dir.path().string(), Hidden::Show, SortKey::Name, SortDir::Asc);
    ASSERT_TRUE(over);
    EXPECT_TRUE(over->truncated);
    // The item that stops the listing is counted though not kept, so the total is one above the
    // number of entries. Which name is left out depends on the order in which the folder yields
    // its items.
    EXPECT_EQ(over->total, 20001u);
    EXPECT_EQ(over->entries.size(), 20000u);
}

TEST(ListDir, PassingTheDeadlineAnswersTimeoutAndNothingElse) {
    TempDir dir;
    for (int i = 0; i < 1100; ++i) {
        // 1100 items are enough to reach the clock check at item 1024.
        dir.write("f" + std::to_string(i), "");
    }
    // Only the entry limit is given; the time limit and the helper count keep their defaults, and
    // the clock is replaced next.
    Bounds bounds{list_entry_limit};
    bounds.now = jumping_clock(1); // the start, then past the deadline at item 1024
    auto r = list_dir(dir.path().string(), Hidden::Show, SortKey::Name, SortDir::Asc, bounds);
    // The entries read before the deadline are discarded: the caller gets an error, not a
    // shortened listing.
    EXPECT_EQ(kind_of(r), Kind::Timeout);

    // Under 1024 items the clock is never read again.
    TempDir small;
    small.write("a", "");
    // The listing above has used up this clock's one early reading, so a new one is needed. Its
    // start time is read before the jump, and with a single item no second reading follows.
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

// Root passes over permission bits, so the listing has to run as another user for mode 0700 to
// have an effect.
TEST(ListDir, UnreadableFolderIsPermission) {
    SKIP_UNLESS_ROOT_CAN_DROP();
    SharedDir shared;
    const fs::path closed = shared.path() / "closed";
    make_dir(closed);
    fs::permissions(closed, fs::perms(0700));
    const int code = as_nobody([&] {
        auto r = list_dir(closed.string(), Hidden::Show, SortKey::Name, SortDir::Asc);
        // Success and a failure of another kind both return 1, so 0 stands for exactly the
        // permission error.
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
    // Kind and label are compared because they stay put between the two calls. Free space can
    // change at any moment, so it is left out.
    EXPECT_EQ(root->kind, drives.front().kind);
    EXPECT_EQ(root->label, drives.front().label);
    EXPECT_FALSE(drive_info("/no/such/mount"));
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
    // The limit is 16384 bytes. A file of exactly that size already counts as truncated, because
    // the read stopped at the limit without learning whether more follows; 16383 bytes do not. In
    // the "cut" case only the first of the euro sign's three bytes fits. A NUL sets the binary
    // flag but does not shorten the text, so all five bytes come back.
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
        // Blanks in front and a newline behind must be trimmed, or the path would not name the
        // file.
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
    // A folder exists and can be opened for reading, yet it is refused with the same kind of error
    // as the FIFO, not as a missing file.
    EXPECT_EQ(kind_of(read_text_head(dir.path().string())), Kind::Io);
}

TEST(Preview, UnreadableFileIsPermission) {
    SKIP_UNLESS_ROOT_CAN_DROP();
    SharedDir shared;
    const fs::path secret = shared.path() / "secret";
    std::ofstream(secret).put('x');
    // Mode 0600 shuts out everyone but the owner and root, so the read must run as another user to
    // be refused.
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
    // The log is shared by the tests of this process, and the comparison below expects exactly one
    // line.
    testing::clear_logged();
    auto r = rename_entry(dir.path().string(), "a.txt", " A.TXT ");
    ASSERT_TRUE(r);
    const std::string base = fs::canonical(dir.path()).string();
    // The answer holds the trimmed name. Inner and outer case are kept as typed, so "A.TXT" is a
    // real change from "a.txt".
    EXPECT_EQ(*r, base + "/A.TXT");
    EXPECT_EQ(testing::read_file(dir / "A.TXT"), "A");
    EXPECT_FALSE(fs::exists(dir / "a.txt"));

    // The log line carries the resolved folder and the trimmed new name, not the texts that were
    // passed in.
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
    // The second case has an unrelated existing name. A plain rename call would silently overwrite
    // the file there.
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
    // Blank names and names with a slash, a NUL or a dot form are refused before the file system
    // is changed. The length 3 keeps the NUL inside the last one.
    for (const std::string& bad :
         std::vector<std::string>{"", "  ", ".", "..", "a/b", "../x", std::string("a\0b", 3)}) {
        EXPECT_EQ(kind_of(rename_entry(parent, "a", bad)), Kind::InvalidPath) << bad;
    }
    // The old name is checked as strictly as the new one. The file "x" exists next to "sub", so an
    // accepted "../x" would really move it into the folder, which the last checks would notice.
    for (std::string bad : {"", ".", "..", "../x", "/x"}) {
        EXPECT_EQ(kind_of(rename_entry(parent, bad, "y")), Kind::InvalidPath) << bad;
    }
    // Linux file systems commonly allow 255 bytes in a name. This is one more; the next test
    // accepts exactly 255.
    EXPECT_EQ(kind_of(rename_entry(parent, "a", std::string(256, 'n'))), Kind::NameTooLong);
    EXPECT_TRUE(fs::exists(dir / "x"));
    EXPECT_TRUE(fs::exists(dir / "sub/a"));
}

TEST(Rename, AcceptsWhatLinuxNamesMayHold) {
    TempDir dir;
    dir.write("a", "");
    std::string current = "a";
    // Apart from "/" and NUL, a Linux name may hold any byte, so characters that are special to
    // other systems or to a shell must pass.
    for (const std::string& name : std::vector<std::string>{"a:b", "a\\b", "a*b?", "-rf",
                                                            "line\nbreak", std::string(255, 'n')}) {
        auto r = rename_entry(dir.path().string(), current, name);
        ASSERT_TRUE(r) << name;
        EXPECT_TRUE(fs::exists(dir / name));
        // Each round renames the result of the one before, so every name but the last is also
        // tried as the old name.
        current = name;
    }
}

TEST(Rename, MissingEntriesAndDanglingLinks) {
    TempDir dir;
    EXPECT_EQ(kind_of(rename_entry(dir.path().string(), "none", "x")), Kind::NotFound);
    EXPECT_EQ(kind_of(rename_entry((dir / "none").string(), "a", "x")), Kind::NotFound);
    ASSERT_EQ(::symlink("gone", (dir / "dangling").c_str()), 0);
    // Rename works on the link itself, so a missing target must not be reported as a missing
    // entry. The check uses is_symlink because exists would follow the link and answer false.
    ASSERT_TRUE(rename_entry(dir.path().string(), "dangling", "renamed"));
    EXPECT_TRUE(fs::is_symlink(dir / "renamed"));
}

TEST(Rename, ReadOnlyFolderIsPermission) {
    SKIP_UNLESS_ROOT_CAN_DROP();
    SharedDir shared;
    std::ofstream(shared.path() / "a").put('x');
    // Other users may enter and read the folder but not write to it. Renaming changes the folder,
    // not the file, so the folder's mode decides.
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

    // The blanks around the path must be trimmed before it is resolved.
    ASSERT_TRUE(trash_delete(" " + (dir / "doomed.txt").string() + " "));
    EXPECT_FALSE(fs::exists(dir / "doomed.txt"));
    // The plain names expected here hold as long as the trash of the test home has no item called
    // the same.
    EXPECT_EQ(testing::read_file(trash / "files/doomed.txt"), "keep me");
    // The trash has two parts: the item under "files" and a record of it under "info", with
    // ".trashinfo" added to its name.
    EXPECT_TRUE(fs::exists(trash / "info/doomed.txt.trashinfo"));

    ASSERT_TRUE(trash_delete((dir / "folder").string()));
    EXPECT_TRUE(fs::exists(trash / "files/folder/inner"));

    // A link is trashed itself, even when its target is gone.
    ASSERT_TRUE(trash_delete((dir / "dangling").string()));
    // Following the link would find nothing to move, so its presence in the trash shows that the
    // link itself was taken.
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
        // A new launcher for each case starts with an empty call list, so the counts below belong
        // to this address alone.
        platform::FakeLauncher launcher;
        auto r = open_url(launcher, url);
        EXPECT_EQ(r.has_value(), ok) << url;
        if (ok) {
            ASSERT_EQ(launcher.calls().size(), 1u);
            // The launcher receives the trimmed address, not the text that was passed in.
            EXPECT_EQ(launcher.calls()[0].target, std::string(unicode::trim(url)));
        } else {
            EXPECT_EQ(r.error().kind(), Kind::InvalidPath) << url;
            // A refused address must not reach the desktop at all; an error returned after
            // launching it would be too late.
            EXPECT_TRUE(launcher.calls().empty());
        }
    }
    platform::FakeLauncher broken;
    broken.fail_with("no handler");
    auto r = open_url(broken, "https://x");
    ASSERT_FALSE(r);
    // The launcher's own text is kept at the end, behind the kind of error and the operation that
    // failed.
    EXPECT_EQ(r.error().message(), "io error: open url failed: no handler");
}

TEST(OpenPath, HandsTheCanonicalPathToTheDesktop) {
    TempDir dir;
    dir.write("doc.txt", "");
    const std::string canonical = fs::canonical(dir / "doc.txt").string();
    platform::FakeLauncher launcher;
    // The leading blank and the "./" must both be gone from the path that reaches the launcher.
    auto opened = open_path(launcher, " " + (dir / "./doc.txt").string(), OpenMode::Open);
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->via, "shell");
    auto revealed = open_path(launcher, (dir / "doc.txt").string(), OpenMode::Reveal);
    ASSERT_TRUE(revealed);
    EXPECT_EQ(revealed->via, "reveal");
    // Both modes hand over the same canonical path, in the order of the calls, and differ in the
    // launcher method used.
    EXPECT_EQ(launcher.calls(), (std::vector<platform::FakeLauncher::Call>{{"open_path", canonical},
                                                                           {"reveal", canonical}}));

    EXPECT_EQ(kind_of(open_path(launcher, (dir / "none").string(), OpenMode::Open)),
              Kind::NotFound);
    launcher.fail_with("nothing opens it");
    auto failed = open_path(launcher, canonical, OpenMode::Open);
    ASSERT_FALSE(failed);
    // The path resolves, so the failure comes from the launcher and is reported as an io error,
    // unlike the missing file above.
    EXPECT_EQ(failed.error().message(), "io error: open failed: nothing opens it");
}

} // namespace
} // namespace corvane::fscore
