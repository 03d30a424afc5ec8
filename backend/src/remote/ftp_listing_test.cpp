#include "remote/ftp_listing.hpp"

#include <gtest/gtest.h>

#include <ostream>

namespace corvane::ftp {

void PrintTo(const ListedLine& line, std::ostream* out) {
    *out << '"' << line.name << "\" type " << static_cast<int>(line.type) << " size " << line.size;
}

void PrintTo(const ListedChild& child, std::ostream* out) {
    *out << '"' << child.name << "\" " << (child.is_dir ? "folder" : "file") << " size "
         << child.size;
}

namespace {

struct LineCase {
    std::string_view line;
    std::optional<ListedLine> parsed;
};

TEST(FtpListing, ParsesUnixAndDosLinesAndRefusesTheRest) {
    using T = ListedType;
    const LineCase cases[] = {
        {"-rw-r--r--   1 ftp ftp        1234 Jan 05 12:30 a.txt",
         ListedLine{"a.txt", T::File, 1234}},
        {"drwxr-xr-x 2 owner group 4096 Mar 1 2021 pub", ListedLine{"pub", T::Folder, 4096}},
        {"lrwxrwxrwx 1 u g 7 Dec 31 23:59 latest -> pub/v2", ListedLine{"latest", T::Link, 7}},
        // Inner blanks, and more than one, belong to the name.
        {"-rw-r--r-- 1 u g 3 Jan  5  2020 my  file.txt", ListedLine{"my  file.txt", T::File, 3}},
        // One blank ends the time or year; the rest is the name, blanks at either end included.
        {"-rw-r--r--    1 102      0               3 Dec 16 07:59  leading.txt",
         ListedLine{" leading.txt", T::File, 3}},
        {"-rw-r--r-- 1 u g 3 Jan  5  2020   two.txt ", ListedLine{"  two.txt ", T::File, 3}},
        {"drwxr-xr-x 2 u g 0 Jan 5 12:30  ", ListedLine{" ", T::Folder, 0}},
        {"lrwxrwxrwx 1 u g 1 Jan 5 12:30  sp -> x", ListedLine{" sp", T::Link, 1}},
        // ACL and extended-attribute markers after the permissions.
        {"-rw-r--r--+ 1 u g 10 Feb 2 09:05 acl.bin", ListedLine{"acl.bin", T::File, 10}},
        {"drwxr-xr-x@ 3 u staff 96 feb 2 09:05 mac", ListedLine{"mac", T::Folder, 96}},
        {"-rwsr-sr-T 1 0 0 18446744073709551615 Jun 9 01:02 big",
         ListedLine{"big", T::File, 18446744073709551615ULL}},
        {"01-02-24  10:30AM       <DIR>          My Docs", ListedLine{"My Docs", T::Folder, 0}},
        {"12-31-2023  11:59PM               2048 report v2.pdf",
         ListedLine{"report v2.pdf", T::File, 2048}},
        {"07-04-99 01:00 PM 5 spaced.txt", ListedLine{"spaced.txt", T::File, 5}},
        // A size is followed by one blank; "<DIR>" by padding; a Windows name ends in no blank.
        {"12-31-2023  11:59PM                  7  lead.txt  ", ListedLine{" lead.txt", T::File, 7}},
        {"01-02-24  10:30AM       <DIR>          Docs  ", ListedLine{"Docs", T::Folder, 0}},
        // Neither form: a bad type letter, a missing name, a bad month, an overflowing size,
        // a DOS line without AM or PM.
        {"crw-r--r-- 1 u g 0 Jan 1 12:00 tty", std::nullopt},
        {"-rw-r--r-- 1 u g 3 Jan 5 12:30", std::nullopt},
        {"-rw-r--r-- 1 u g 3 Foo 5 12:30 x", std::nullopt},
        {"-rw-r--r-- 1 u g 18446744073709551616 Jan 5 12:30 x", std::nullopt},
        {"01-02-24 10:30 <DIR> x", std::nullopt},
        {"total 12", std::nullopt},
        {"just-a-name", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_list_line(c.line), c.parsed) << c.line;
    }
}

TEST(FtpListing, WholeReplyKeepsOrderLeavesOutLinesItCannotReadAndSkipsNoise) {
    const std::string reply = "total 12\r\n"
                              "drwxr-xr-x 2 u g 4096 Jan 1 12:00 .\r\n"
                              "drwxr-xr-x 2 u g 4096 Jan 1 12:00 ..\r\n"
                              "\r\n"
                              "   \r\n"
                              "-rw-r--r-- 1 u g 5 Jan 1 12:00 b.txt\r\n"
                              "-rw-r--r-- 1 u g 5 Jan 1 12:00  b.txt \r\n"
                              "lrwxrwxrwx 1 u g 3 Jan 1 12:00 to-dir -> pub\r\n"
                              // A link whose name is empty names no child of the folder.
                              "lrwxrwxrwx 1 u g 4 Jan 1 12:00  -> target\r\n"
                              "drwx------ 2 u g 0 Jan 1 12:00 pub\n"
                              // Neither form: their last words are no names.
                              "dweird line form\r\n"
                              "  odd thing here  \r\n"
                              "-rw-r--r-- 1 u g 3 2024-01-02 03:04 my file.txt\r\n"
                              "-rw-r--r-- 1 owner 3 Jan 1 12:00 group less.txt\r\n"
                              "ls: cannot access '/x': No such file or directory\r\n"
                              "01-02-24 10:30AM <DIR> Win Dir";
    const std::vector<ListedChild> expected = {
        {"b.txt", false, 5}, {" b.txt ", false, 5}, {"to-dir", false, 3, "", true},
        {"pub", true, 0},    {"Win Dir", true, 0},
    };
    EXPECT_EQ(parse_listing(reply), expected);
    EXPECT_TRUE(parse_listing("").empty());
    // The same reply arriving in pieces, some of them splitting a line end.
    for (std::size_t piece = 1; piece < 10; ++piece) {
        ListingReader reader;
        for (std::size_t at = 0; at < reply.size(); at += piece) {
            reader.feed(std::string_view(reply).substr(at, piece));
        }
        EXPECT_EQ(reader.unparsed(), 5U) << piece;
        EXPECT_EQ(reader.finish(), expected) << piece;
    }
}

TEST(FtpListing, AChildMayNameAnEntryInAnyCaseAndALinkByAnyTextBeforeItsArrows) {
    // A link named "link -> x" pointing to "nowhere", or one named "link" pointing to
    // "x -> nowhere": the line alone cannot tell.
    const auto children = parse_listing("lrwxrwxrwx 1 u g 7 Jan 1 12:00 link -> x -> nowhere\r\n"
                                        "-rw-r--r-- 1 u g 1 Jan 1 12:00 Exist.txt\r\n");
    ASSERT_EQ(children.size(), 2U);
    EXPECT_EQ(children[0].name, "link");
    const std::pair<std::string_view, bool> link_cases[] = {
        {"link", true}, {"link -> x", true}, {"LINK -> X", true}, {"link -> x -> nowhere", false},
        {"lin", false}, {"x", false},
    };
    for (const auto& [name, named] : link_cases) {
        EXPECT_EQ(may_name(children[0], name), named) << name;
    }
    EXPECT_TRUE(may_name(children[1], "EXIST.TXT"));
    EXPECT_TRUE(may_name(children[1], "exist.txt"));
    EXPECT_FALSE(may_name(children[1], "exist.tx"));
    // A plain link's target is no part of its name.
    const auto plain = parse_listing("lrwxrwxrwx 1 u g 7 Jan 1 12:00 to -> x\r\n");
    ASSERT_EQ(plain.size(), 1U);
    EXPECT_FALSE(may_name(plain[0], "to -> x"));
}

TEST(FtpListing, TellsWhichListingsMayAnswerForSomethingElseThanAFolder) {
    const ListedChild file{"a.txt", false, 1};
    const ListedChild folder{"sub", true, 0};
    struct Case {
        std::string_view path;
        std::vector<ListedChild> children;
        bool check;
    };
    const Case cases[] = {
        {"/pub", {file, folder}, false},
        {"/", {folder}, false},
        // A missing path, or an empty folder.
        {"/pub", {}, true},
        // A file answered with its own line, by its last part or by the path as asked.
        {"/pub/a.txt", {file}, true},
        {"/pub/a.txt/", {file}, true},
        {"/pub/a.txt", {{"/pub/a.txt", false, 1}}, true},
        {"/pub", {file, {"../x", false, 0}}, true},
        {"/pub", {file, {std::string("a\0b", 3), false, 0}}, true},
        // A folder holding more than an entry named like itself.
        {"/src/a.txt", {file, folder}, false},
        {"/sub", {folder}, true},
        // Wildcards some servers expand.
        {"/pub/*.txt", {file, folder}, true},
        {"/pub/a?.txt", {file, folder}, true},
        {"/pub/[ab].txt", {file, folder}, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(may_not_be_folder(c.path, c.children), c.check) << c.path;
    }
    EXPECT_TRUE(is_single_part(" a b.txt"));
    EXPECT_FALSE(is_single_part("a/b"));
    EXPECT_FALSE(is_single_part(std::string_view("a\0", 2)));
}

} // namespace
} // namespace corvane::ftp
