/*
 * Exercises the template functions against real files in temporary folders. The tests go from
 * seeding and listing a templates folder, through refused names and copies under free names, to
 * the two commands that take their folder from an app. Each test builds its own directories, so
 * none relies on another's files; the captured log and the switch for unnamed files are set
 * through free functions and outlast a test's folder. Results are compared both as answered values
 * and as bytes on disk, so a right answer with a wrong file still fails.
 */
#include "fs/file_template.hpp"

#include "core/json/codec.hpp"
#include "testing/fake_app.hpp"
#include "testing/log_capture.hpp"
#include "testing/temp_dir.hpp"
#include "testing/unnamed_files.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>

namespace corvane::file_template {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using testing::read_file;
using testing::TempDir;

// The starter names in the order a listing gives them. They hold spaces and multi-byte characters,
// so the tests below run on more than plain ASCII names.
const std::string csv = "新建 CSV.csv";
const std::string markdown = "新建 Markdown.md";
const std::string text_file = "新建 文本文件.txt";

std::vector<std::string> names_of(const TemplateList& list) {
    std::vector<std::string> out;
    out.reserve(list.items.size());
    for (const auto& item : list.items) {
        out.push_back(item.name);
    }
    return out;
}

TEST(Templates, AMissingFolderIsSeededOnceWithTheStarterFiles) {
    TempDir dir;
    // The parent "state" is missing too, so seeding has to make both levels.
    const std::string folder = (dir / "state/templates").string();
    auto list = list_in(folder);
    ASSERT_TRUE(list) << list.error().message;
    EXPECT_EQ(list->dir, folder);
    // Sizes are bytes, not characters: each CSV line is two 4-byte cells, a comma and a newline,
    // 10 in all, and there are two lines. The Markdown starter is 2 + 6 + 2 = 10.
    EXPECT_EQ(list->items, (std::vector<TemplateItem>{{csv, 20}, {markdown, 10}, {text_file, 0}}));
    EXPECT_EQ(read_file(dir / "state/templates" / csv), "列1,列2\n值1,值2\n");
    EXPECT_EQ(read_file(dir / "state/templates" / markdown), "# 标题\n\n");
    EXPECT_EQ(read_file(dir / "state/templates" / text_file), "");

    // Once the folder exists it is the user's: removed starters do not come back.
    fs::remove(dir / "state/templates" / csv);
    fs::remove(dir / "state/templates" / markdown);
    ASSERT_TRUE(list_in(folder));
    EXPECT_EQ(names_of(*list_in(folder)), (std::vector<std::string>{text_file}));

    // A folder that exists but holds nothing counts as the user's choice, so listing must not seed
    // it.
    fs::create_directories(dir / "empty");
    auto empty = list_in((dir / "empty").string());
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->items.empty());
    EXPECT_TRUE(fs::is_empty(dir / "empty"));
}

TEST(Templates, ListsRegularFilesOnlyHiddenOnesIncluded) {
    TempDir dir;
    dir.write("t/b.txt", "bb");
    dir.write("t/.hidden", "h");
    dir.write("t/A.md", "a");
    fs::create_directories(dir / "t/folder");
    // The target is a regular file beside the link, yet the link is not listed: the entry itself
    // is judged, not what it leads to.
    fs::create_symlink("b.txt", dir / "t/link.txt");
    ASSERT_EQ(::mkfifo((dir / "t/fifo").c_str(), 0600), 0);
    auto list = list_in((dir / "t").string());
    ASSERT_TRUE(list);
    EXPECT_EQ(list->items, (std::vector<TemplateItem>{{".hidden", 1}, {"A.md", 1}, {"b.txt", 2}}));

    EXPECT_EQ(json::write_text(TemplateList{"/t", {{"a", 1}, {"b", 0}}}),
              R"({"dir":"/t","items":[{"name":"a","size":1},{"name":"b","size":0}]})");
}

TEST(Templates, RefusesNamesThatAreNotOneBareFileName) {
    TempDir dir;
    const std::string templates = (dir / "t").string();
    fs::create_directories(dir / "dest");
    const std::string dest = (dir / "dest").string();
    // Pairs of the name sent and the name the error shows. Blanks at the ends go first, so " .env
    // " is refused for its leading dot and "   " as empty. The s suffix keeps the NUL inside
    // "a\0b", which a plain literal would cut to "a". 256 bytes is one more than the usual Linux
    // limit of 255 for a name.
    const std::pair<std::string, std::string> refused[] = {
        {"", ""},
        {"   ", ""},
        {".", "."},
        {"..", ".."},
        {" .env ", ".env"},
        {"sub/a.txt", "sub/a.txt"},
        {"../a.txt", "../a.txt"},
        {"/etc/passwd", "/etc/passwd"},
        {"a\0b"s, "a\0b"s},
        {std::string(256, 'n'), std::string(256, 'n')},
        {"bad\xff.txt", "bad\xff.txt"},
    };
    for (const auto& [name, trimmed] : refused) {
        auto r = create_in(templates, dest, name);
        ASSERT_FALSE(r) << name;
        EXPECT_EQ(r.error().code, "invalidName") << name;
        EXPECT_EQ(r.error().message, "bad template name: " + trimmed);
    }
    // Backslashes and colons are ordinary name characters here: such a name is looked up.
    for (const char* name : {"sub\\a.txt", "C:a.txt"}) {
        auto r = create_in(templates, dest, name);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().code, "notFound");
        EXPECT_EQ(r.error().message, "template not found: "s + name);
    }
    EXPECT_TRUE(fs::is_empty(dir / "dest"));
}

TEST(Templates, CreatesCopiesUnderFreeNames) {
    TempDir dir;
    const std::string templates = (dir / "t").string();
    ASSERT_TRUE(ensure_templates(templates));
    dir.write("t/README", "read me");
    fs::create_directories(dir / "dest/新建 CSV (2).csv"); // a folder takes a name too
    fs::create_directories(dir / "dest/新建 csv.csv");     // another name: case counts here
    const std::string dest = (dir / "dest").string();
    // Answers carry the resolved path, so the expected one is built from it too; otherwise a
    // temporary folder reached through a link would fail the comparison.
    const std::string base = fs::canonical(dir / "dest").string();
    // Cleared after the setup and before the first copy, because the log is compared whole below.
    testing::clear_logged();

    auto first = create_in(templates, dest, "  " + csv + "\t");
    ASSERT_TRUE(first) << first.error().message;
    EXPECT_EQ(*first, base + "/" + csv);
    EXPECT_EQ(read_file(*first), "列1,列2\n值1,值2\n");
    EXPECT_EQ(testing::logged(),
              (std::vector<std::string>{"INFO corvane::file_template: template create template=" +
                                        csv + " dest=" + *first}));

    // The first copy holds the plain name and a folder holds "(2)", so counting moves on to "(3)".
    auto second = create_in(templates, dest, csv);
    ASSERT_TRUE(second);
    EXPECT_EQ(*second, base + "/新建 CSV (3).csv");

    // The slash at the end of the destination must not show up doubled in the answered path.
    auto readme = create_in(templates, dest + "/", "README");
    auto readme2 = create_in(templates, dest, "README");
    ASSERT_TRUE(readme && readme2);
    EXPECT_EQ(*readme, base + "/README");
    EXPECT_EQ(*readme2, base + "/README (2)");
    EXPECT_EQ(read_file(*readme2), "read me");
}

TEST(Templates, AUsersFileNamedLikeATemporaryOneIsKept) {
    // Runs the copy once with unnamed files allowed and once without, since the neighbour's name
    // must survive either way of writing.
    for (const bool unnamed : {true, false}) {
        testing::allow_unnamed_files(unnamed);
        TempDir dir;
        const std::string templates = (dir / "t").string();
        ASSERT_TRUE(ensure_templates(templates));
        dir.write("t/README", "read me");
        dir.write("dest/README.cv-partial", "the user's own");
        auto made = create_in(templates, (dir / "dest").string(), "README");
        // Restored before the next ASSERT, which would leave the test on failure and carry the
        // setting into later tests.
        testing::allow_unnamed_files(true);
        ASSERT_TRUE(made) << made.error().message;
        EXPECT_EQ(read_file(*made), "read me");
        EXPECT_EQ(read_file(dir / "dest/README.cv-partial"), "the user's own");
        // Two entries are the user's file and the new copy; a third would be a leftover temporary
        // file.
        EXPECT_EQ(std::distance(fs::directory_iterator(dir / "dest"), fs::directory_iterator()), 2);
    }
}

TEST(Templates, AnswersWhatIsMissing) {
    TempDir dir;
    const std::string templates = (dir / "t").string();
    dir.write("file", "x");
    auto no_template = create_in(templates, dir.path().string(), "nothing.txt");
    ASSERT_FALSE(no_template);
    EXPECT_EQ(no_template.error().code, "notFound");
    EXPECT_EQ(no_template.error().message, "template not found: nothing.txt");

    // One destination is a regular file, the other does not exist. The space at the end of the
    // second must come back in the message, as the destination is reported just as sent.
    for (const std::string& dest : {(dir / "file").string(), (dir / "none").string() + " "}) {
        auto r = create_in(templates, dest, csv);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().code, "notFound");
        EXPECT_EQ(r.error().message, "dest dir missing: " + dest);
    }
}

TEST(Templates, FreeNamesCountFromTwo) {
    const std::set<std::string, std::less<>> taken = {
        "新建 Markdown.md", "新建 Markdown (2).md", "README", ".env", "a.", "x.tar.gz"};
    // The number goes before the last dot, so "x.tar.gz" becomes "x.tar (2).gz" and "a." keeps its
    // bare dot. A name differing only in case is free and comes back unchanged.
    const std::pair<std::string, std::string> cases[] = {
        {"新建 Markdown.md", "新建 Markdown (3).md"},
        {"新建 markdown.md", "新建 markdown.md"},
        {"README", "README (2)"},
        {".env", ".env (2)"}, // a leading dot starts no extension
        {"a.", "a (2)."},
        {"x.tar.gz", "x.tar (2).gz"},
        {"free.txt", "free.txt"},
    };
    for (const auto& [name, expected] : cases) {
        EXPECT_EQ(dedupe_name(taken, name), expected) << name;
    }
}

TEST(TemplateCommands, UseTheStateFoldersTemplates) {
    testing::FakeApp app;
    const fs::path state = *app.folder(shell::Folder::AppData);
    std::error_code ec;
    // Removed so that the command has to make the state folder itself, which lets the mode check
    // below judge the folder it made. The error_code form does not throw if removal fails.
    fs::remove_all(state, ec);

    auto list = template_list_cmd(app);
    ASSERT_TRUE(list) << list.error().message;
    EXPECT_EQ(list->dir, (state / "templates").string());
    EXPECT_EQ(list->items.size(), 3u);
    struct stat st {};
    ASSERT_EQ(::stat(state.c_str(), &st), 0);
    // The mask drops the file type bits and leaves the permissions: full access for the owner,
    // none for group or others.
    EXPECT_EQ(st.st_mode & 0777, 0700u) << "the state folder is private";

    TempDir dest;
    auto made = template_create_cmd(app, dest.path().string(), markdown);
    ASSERT_TRUE(made) << made.error().message;
    EXPECT_EQ(read_file(*made), "# 标题\n\n");
}

} // namespace
} // namespace corvane::file_template
