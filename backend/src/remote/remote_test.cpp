/*
 * Pins down the rules for connection records and remote addresses: validation and its order, the
 * JSON form, generated ids, URI parsing and building, entry names, upload temp names and the
 * conversion of errors. The cases are mostly tables run through one loop, with the input in the
 * failure message to tell rows apart. The URI tables belong together: parsing folds scheme
 * variants into a kind, building writes the scheme from that kind, and the parent results show
 * both effects. Exact error texts are compared, so rewording a message breaks these tests.
 */
#include "remote/remote.hpp"

#include "core/json/codec.hpp"
#include "testing/log_capture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>
#include <thread>

namespace corvane::remote {
namespace {

using namespace std::string_literals;
using Code = RemoteError::Code;

// A record that passes as it stands, with kind and auth left at their defaults "sftp" and
// "password". Cases break single parts of it, so a refusal comes from the change alone.
RemoteConn valid_conn() {
    RemoteConn c;
    c.name = "box";
    c.host = "example.org";
    c.port = 22;
    c.username = "me";
    return c;
}

// Repeats a whole UTF-8 sequence, which the fill constructor of std::string cannot do. The CJK
// character used below takes 3 bytes, so 21 of them make 63 and 22 make 66, either side of the
// 64-byte limit.
std::string repeat(std::string_view piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) {
        out += piece;
    }
    return out;
}

// One edit to the valid record and the verdict expected for it.
struct ValidationCase {
    std::string what;
    std::function<void(RemoteConn&)> change;
    /// nullopt: the record passes.
    std::optional<RemoteError> error;
};

// Checks run in the order name, host, port, user, kind, auth, key path, and the first failure is
// the one reported. Rows with two faults hold that order in place.
TEST(RemoteConnValidate, RulesInTheirOrder) {
    const RemoteError too_long(Code::InvalidName, "name empty or too long");
    // The name passed here is the trimmed one, since that is what the message quotes: " a#b " is
    // reported as "a#b".
    const auto reserved = [](const std::string& name) {
        return RemoteError(Code::InvalidName, "name has reserved char: " + name);
    };
    const RemoteError bad_host(Code::InvalidHost, "host empty or too long");
    const std::vector<ValidationCase> cases = {
        {"plain record", [](RemoteConn&) {}, std::nullopt},
        {"blanks around the name are trimmed", [](RemoteConn& c) { c.name = "  box  "; },
         std::nullopt},
        {"inner blank", [](RemoteConn& c) { c.name = "my box"; }, reserved("my box")},
        {"empty name", [](RemoteConn& c) { c.name = ""; }, too_long},
        {"only blanks", [](RemoteConn& c) { c.name = " \t\u3000"; }, too_long},
        {"64 bytes", [](RemoteConn& c) { c.name = std::string(64, 'a'); }, std::nullopt},
        {"65 bytes", [](RemoteConn& c) { c.name = std::string(65, 'a'); }, too_long},
        {"21 CJK characters, 63 bytes", [](RemoteConn& c) { c.name = repeat("名", 21); },
         std::nullopt},
        {"22 CJK characters, 66 bytes", [](RemoteConn& c) { c.name = repeat("名", 22); }, too_long},
        {"65 bytes before trimming", [](RemoteConn& c) { c.name = " " + std::string(64, 'a'); },
         std::nullopt},
        {"ideographic space inside", [](RemoteConn& c) { c.name = "a\u3000b"; },
         reserved("a\u3000b")},
        {"no-break space inside", [](RemoteConn& c) { c.name = "a\u00a0b"; }, reserved("a\u00a0b")},
        {"White_Space only at the ends", [](RemoteConn& c) { c.name = "\u3000ab\u00a0\u2028"; },
         std::nullopt},
        {"hash, message names the trimmed name", [](RemoteConn& c) { c.name = " a#b "; },
         reserved("a#b")},
        {"slash", [](RemoteConn& c) { c.name = "a/b"; }, reserved("a/b")},
        {"colon", [](RemoteConn& c) { c.name = "a:b"; }, reserved("a:b")},
        {"question mark", [](RemoteConn& c) { c.name = "a?"; }, reserved("a?")},
        {"at sign", [](RemoteConn& c) { c.name = "me@box"; }, reserved("me@box")},
        {"backslash", [](RemoteConn& c) { c.name = "a\\b"; }, reserved("a\\b")},
        {"NUL", [](RemoteConn& c) { c.name = "a\0b"s; }, reserved("a\0b"s)},
        {"control character at the end", [](RemoteConn& c) { c.name = "ab\x01"; },
         reserved("ab\x01")},
        {"DEL", [](RemoteConn& c) { c.name = "a\x7f"; }, reserved("a\x7f")},
        {"unit separator", [](RemoteConn& c) { c.name = "a\x1f"; }, reserved("a\x1f")},
        {"other punctuation and letters are fine", [](RemoteConn& c) { c.name = "Ä-b_c.d"; },
         std::nullopt},
        {"a bad name comes before a bad host",
         [](RemoteConn& c) {
             // Both fields are invalid, so the reported code shows which check ran first.
             c.name = "";
             c.host = "";
         },
         too_long},
        {"host of 253 bytes", [](RemoteConn& c) { c.host = std::string(253, 'h'); }, std::nullopt},
        {"host of 254 bytes", [](RemoteConn& c) { c.host = std::string(254, 'h'); }, bad_host},
        {"host of blanks", [](RemoteConn& c) { c.host = "   "; }, bad_host},
        {"host of 250 letters and 4 blanks",
         [](RemoteConn& c) { c.host = std::string(250, 'h') + "    "; }, bad_host},
        {"port 0 reported before an empty user",
         [](RemoteConn& c) {
             // Port 0 fits the field's type and reads from JSON, so refusing it is left to
             // validation.
             c.port = 0;
             c.username = "";
         },
         RemoteError(Code::InvalidPort, "port 0")},
        {"blank user", [](RemoteConn& c) { c.username = " \u3000"; },
         RemoteError(Code::InvalidUser, "username empty")},
        {"kind in capitals", [](RemoteConn& c) { c.kind = "SFTP"; },
         RemoteError(Code::InvalidKind, "unknown kind: SFTP")},
        {"kind with a blank", [](RemoteConn& c) { c.kind = "ftp "; },
         RemoteError(Code::InvalidKind, "unknown kind: ftp ")},
        {"a bad kind comes before a bad auth",
         [](RemoteConn& c) {
             // "key" is a real option for SFTP, but whether an auth fits depends on the kind, so
             // the kind is judged first.
             c.kind = "scp";
             c.auth = "key";
         },
         RemoteError(Code::InvalidKind, "unknown kind: scp")},
        {"ftp with key",
         [](RemoteConn& c) {
             c.kind = "ftp";
             c.auth = "key";
         },
         RemoteError(Code::InvalidAuth, "ftp 不支持 auth=key")},
        {"auth compared exactly",
         [](RemoteConn& c) {
             c.kind = "webdav";
             c.auth = "Password";
         },
         RemoteError(Code::InvalidAuth, "webdav 不支持 auth=Password")},
        {"sftp key with a blank key path",
         [](RemoteConn& c) {
             // A path of blanks counts as missing, which has its own code, apart from a path that
             // is present but relative.
             c.auth = "key";
             c.key_path = " ";
         },
         RemoteError(Code::InvalidKeyPath, "key auth needs key_path")},
        {"sftp key with a relative key path",
         [](RemoteConn& c) {
             // The tilde is not expanded, so the path counts as relative.
             c.auth = "key";
             c.key_path = "~/.ssh/id_ed25519";
         },
         RemoteError(Code::InvalidPath, "key_path is not absolute: ~/.ssh/id_ed25519")},
        {"sftp key with a key path",
         [](RemoteConn& c) {
             c.auth = "key";
             c.key_path = "/home/me/.ssh/id_ed25519";
         },
         std::nullopt},
        {"ftp and webdav with passwords",
         [](RemoteConn& c) {
             c.kind = "ftp";
             c.port = 21;
         },
         std::nullopt},
    };
    for (const ValidationCase& tc : cases) {
        // A fresh record for each row, so that no edit leaks into the next one.
        RemoteConn conn = valid_conn();
        tc.change(conn);
        // Trimming happens on the side: "  box  " passes, yet the record still holds its blanks
        // afterwards. A caller that wants the trimmed name has to store it itself.
        const RemoteConn before = conn;
        const auto result = validate(conn);
        EXPECT_EQ(conn, before) << tc.what << ": validation changed the record";
        if (tc.error) {
            // Reading the error needs a failed result, so a wrong success stops the whole test
            // here.
            ASSERT_FALSE(result.has_value()) << tc.what;
            EXPECT_EQ(result.error(), *tc.error) << tc.what;
        } else {
            EXPECT_TRUE(result.has_value()) << tc.what << ": " << result.error().text();
        }
    }
}

// Only the exact text "sftp" offers key auth. Other kinds, even unknown or empty ones, get the
// password option and no error; refusing them is the job of validation.
TEST(RemoteConnValidate, AuthOptionsPerKind) {
    const auto sftp = auth_options_for("sftp");
    EXPECT_EQ(std::vector<std::string_view>(sftp.begin(), sftp.end()),
              (std::vector<std::string_view>{"password", "key"}));
    for (std::string_view kind : {"ftp", "webdav", "SFTP", ""}) {
        const auto other = auth_options_for(kind);
        EXPECT_EQ(std::vector<std::string_view>(other.begin(), other.end()),
                  (std::vector<std::string_view>{"password"}))
            << kind;
    }
    EXPECT_EQ(default_kind(), "sftp");
}

// ---- JSON form ----

TEST(RemoteConnJson, WritesAllNineKeysInOrder) {
    RemoteConn c = valid_conn();
    c.id = "c1";
    // One backslash in memory; the writer escapes it, so the raw string below shows two.
    c.key_path = "C:\\k";
    c.known_host_key = "SHA256:x";
    EXPECT_EQ(json::write_text(c),
              R"({"id":"c1","name":"box","kind":"sftp","host":"example.org","port":22,)"
              R"("username":"me","auth":"password","keyPath":"C:\\k","knownHostKey":"SHA256:x"})");
}

TEST(RemoteConnJson, ReaderDefaultsAndRefusals) {
    struct Case {
        std::string text;
        /// Empty: the text reads; else a part of the reader's message.
        std::string error;
    };
    // Whole numbers outside 0 to 65535 are an invalid value, while text and anything with a
    // decimal point, even 22.0, are an invalid type. Null does not stand for a missing key, and a
    // repeated key is refused rather than the last one winning.
    const std::vector<Case> cases = {
        {R"({})", ""},
        {R"({"name":"a","extra":1,"more":{"x":[null]}})", ""},
        {R"({"port":65535})", ""},
        {R"({"port":0})", ""},
        {R"(["c1","a","ftp","h",21,"u","password","",""])", ""},
        {R"(["c1","a"])", ""},
        {R"({"port":70000})", "invalid value"},
        {R"({"port":-1})", "invalid value"},
        {R"({"port":"22"})", "invalid type"},
        {R"({"port":22.5})", "invalid type"},
        {R"({"port":22.0})", "invalid type"},
        {R"({"name":null})", "invalid type"},
        {R"({"name":5})", "invalid type"},
        {R"({"name":"a","name":"b"})", "duplicate field `name`"},
        {R"(["c1","a","ftp","h",21,"u","password","","","extra"])", "trailing"},
        {R"("box")", "expected struct RemoteConn"},
        {R"(null)", "expected struct RemoteConn"},
    };
    for (const Case& tc : cases) {
        auto read = json::read_text<RemoteConn>(tc.text);
        if (tc.error.empty()) {
            EXPECT_TRUE(read.has_value()) << tc.text << ": " << read.error().text();
        } else {
            ASSERT_FALSE(read.has_value()) << tc.text;
            // A part of the message is enough, since the reader's text may hold more than the
            // reason.
            EXPECT_NE(read.error().text().find(tc.error), std::string::npos)
                << tc.text << ": " << read.error().text();
        }
    }

    // Missing keys take the defaults; unknown ones are skipped with their values.
    auto read = json::read_text<RemoteConn>(R"({"name":"a","extra":1})");
    ASSERT_TRUE(read.has_value());
    // Built from the struct's own defaults, so the reader may not bring different ones.
    RemoteConn expected;
    expected.name = "a";
    EXPECT_EQ(*read, expected);
    // The values are spelled out too, because the comparison above would still pass if a default
    // in the struct changed.
    EXPECT_EQ(read->kind, "sftp");
    EXPECT_EQ(read->port, 22);
    EXPECT_EQ(read->auth, "password");

    // The array form fills fields in declaration order; the rest keep their defaults.
    auto short_array = json::read_text<RemoteConn>(R"(["c1","a","ftp"])");
    ASSERT_TRUE(short_array.has_value());
    EXPECT_EQ(short_array->kind, "ftp");
    EXPECT_EQ(short_array->port, 22);

    // As a command argument (already parsed), a surplus element is refused too.
    auto value = json::parse(R"(["","","","",1,"","","","",""])");
    ASSERT_TRUE(value.has_value());
    // Ten elements for nine fields. The port is a valid 1, so the surplus element is what gets
    // this refused.
    EXPECT_FALSE(json::read<RemoteConn>(*value).has_value());
}

// ---- Ids ----

TEST(ConnId, Form) {
    // The id is "c", the first number in lower-case hex, then the counter in hex padded to at
    // least four digits, so 0x2a becomes 002a.
    EXPECT_EQ(format_conn_id(0x18c2a4b7c00, 0), "c18c2a4b7c000000");
    EXPECT_EQ(format_conn_id(0x18c2a4b7c00, 0x2a), "c18c2a4b7c00002a");
    EXPECT_EQ(format_conn_id(0x18c2a4b7c00, 0xffff), "c18c2a4b7c00ffff");
    // The 65537th id of a process: the counter grows past four digits.
    EXPECT_EQ(format_conn_id(0x18c2a4b7c00, 0x10000), "c18c2a4b7c0010000");
    // The first number is not padded: 0 gives a single digit, then 0001.
    EXPECT_EQ(format_conn_id(0, 1), "c00001");
    // A negative first number is treated as 0, which keeps a minus sign out of the id.
    EXPECT_EQ(format_conn_id(-5, 1), "c00001");
}

// Ids are drawn from 8 threads at once, 2000 each, and all 16000 must differ.
TEST(ConnId, UniqueAcrossThreads) {
    constexpr int threads = 8;
    constexpr int per_thread = 2000;
    // Sized up front and never resized, so each worker can append to its own inner vector without
    // a lock.
    std::vector<std::vector<std::string>> made(threads);
    std::vector<std::thread> workers;
    workers.reserve(threads);
    for (int t = 0; t < threads; ++t) {
        // The index is captured by value because the loop goes on changing it while the worker
        // runs; the vector outlives the workers, so a reference will do.
        workers.emplace_back([&made, t] {
            for (int i = 0; i < per_thread; ++i) {
                made[t].push_back(new_conn_id());
            }
        });
    }
    // Joining comes before the results are read, otherwise this thread would race with the
    // writers. Destroying a thread that was not joined would end the process.
    for (auto& w : workers) {
        w.join();
    }
    std::set<std::string> all;
    for (const auto& ids : made) {
        for (const std::string& id : ids) {
            ASSERT_TRUE(id.starts_with('c')) << id;
            // The search starts at 1 to skip the leading "c"; the rest must be lower-case hex
            // digits.
            ASSERT_EQ(id.find_first_not_of("0123456789abcdef", 1), std::string::npos) << id;
            all.insert(id);
        }
    }
    // The set drops duplicates, so a single repeated id would make it smaller than the total.
    EXPECT_EQ(all.size(), static_cast<std::size_t>(threads * per_thread));
}

// ---- URIs ----

TEST(RemoteUriParse, Table) {
    struct Case {
        std::string uri;
        std::string_view kind;
        std::string conn;
        std::string path;
    };
    // Secure schemes share the kind of the plain ones, ftps giving "ftp" and webdavs giving
    // "webdav", and a missing path becomes "/". The rest is kept as written: double slashes, a
    // trailing slash, "%41", and the blanks and capitals of the connection name.
    const std::vector<Case> ok = {
        {"sftp://nas", "sftp", "nas", "/"},
        {"sftp://nas/", "sftp", "nas", "/"},
        {"sftp://nas/a//b/", "sftp", "nas", "/a//b/"},
        {"sftp://nas//etc", "sftp", "nas", "//etc"},
        {"ftp://nas/pub", "ftp", "nas", "/pub"},
        {"ftps://NAS/pub", "ftp", "NAS", "/pub"},
        {"webdav://dav/x y/%41", "webdav", "dav", "/x y/%41"},
        {"webdavs://dav", "webdav", "dav", "/"},
        {"sftp:// nas /x", "sftp", " nas ", "/x"},
    };
    for (const Case& tc : ok) {
        auto parsed = parse_uri(tc.uri);
        ASSERT_TRUE(parsed.has_value()) << tc.uri << ": " << parsed.error().text();
        EXPECT_EQ(*parsed, (RemoteUri{tc.kind, tc.conn, tc.path})) << tc.uri;
        EXPECT_TRUE(is_remote(tc.uri)) << tc.uri;
    }

    // A name made of blanks alone counts as empty, although " nas " above keeps its blanks.
    const std::vector<std::string> empty_name = {"sftp:///docs", "sftp://", "ftp://",
                                                 "webdavs:// \u3000/x"};
    for (const std::string& uri : empty_name) {
        auto parsed = parse_uri(uri);
        ASSERT_FALSE(parsed.has_value()) << uri;
        EXPECT_EQ(parsed.error(), RemoteError(Code::InvalidPath, "empty conn name in uri: " + uri));
        // Still a remote location by its prefix.
        EXPECT_TRUE(is_remote(uri)) << uri;
    }

    // The prefix is compared exactly, so capitals or a single slash make a text not remote. Both
    // functions must agree on this.
    const std::vector<std::string> not_remote = {
        "SFTP://nas/", "C:\\Users", "/home/me", "sftp:/nas", "ftp:", "", "file:///x"};
    for (const std::string& uri : not_remote) {
        auto parsed = parse_uri(uri);
        ASSERT_FALSE(parsed.has_value()) << uri;
        EXPECT_EQ(parsed.error(), RemoteError(Code::InvalidPath, "not a remote uri: " + uri));
        EXPECT_FALSE(is_remote(uri)) << uri;
    }
}

TEST(RemoteUriMake, Table) {
    struct Case {
        std::string_view kind;
        std::string conn;
        std::string path;
        std::string uri;
    };
    // Trailing slashes are cut and a leading one is added where missing: "a/b/" becomes "/a/b" and
    // "///" becomes "/". Slashes at the front or inside are otherwise kept. A kind that is not
    // matched exactly, such as "WebDAV", is written as sftp.
    const std::vector<Case> cases = {
        {"ftp", "nas", "", "ftp://nas/"},
        {"ftp", "nas", "/", "ftp://nas/"},
        {"sftp", "nas", "///", "sftp://nas/"},
        {"webdav", "nas", "a/b/", "webdav://nas/a/b"},
        {"sftp", "nas", "/a//b/", "sftp://nas/a//b"},
        {"sftp", "nas", "//x", "sftp://nas//x"},
        {"WebDAV", "nas", "/x", "sftp://nas/x"},
        {"", "nas", "/x", "sftp://nas/x"},
        {"sftp", " Nas ", "/x", "sftp:// Nas /x"},
    };
    for (const Case& tc : cases) {
        EXPECT_EQ(make_uri(tc.kind, tc.conn, tc.path), tc.uri) << tc.kind << " " << tc.path;
    }
}

TEST(RemoteUriParent, Table) {
    // The last component goes together with the slashes around it: "/a//b/" style paths lose "b"
    // and then both slashes, so "/a//b" gives "/a". A path of slashes alone has no parent, and
    // neither has a local path or a URI with an empty name. The scheme is rebuilt from the kind,
    // which is why webdavs comes back as webdav.
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"sftp://nas/a/b/", "sftp://nas/a"},
        {"sftp://nas/a/b", "sftp://nas/a"},
        {"sftp://nas/a", "sftp://nas/"},
        {"sftp://nas/", std::nullopt},
        {"sftp://nas", std::nullopt},
        {"sftp://nas//", std::nullopt},
        {"sftp://nas//x", "sftp://nas/"},
        {"sftp://nas/a//b", "sftp://nas/a"},
        {"sftp://nas/srv//a", "sftp://nas/srv"},
        {"webdavs://nas/a/b", "webdav://nas/a"},
        {"ftps://nas/a", "ftp://nas/"},
        {"sftp:// nas /x", "sftp:// nas /"},
        {"C:\\Users", std::nullopt},
        {"/home/me", std::nullopt},
        {"sftp:///docs", std::nullopt},
    };
    for (const auto& [uri, parent] : cases) {
        EXPECT_EQ(parent_uri(uri), parent) << uri;
    }
}

TEST(RemoteBackendParent, SharedByEveryBackEnd) {
    // Wraps the lookup above for callers that need an error in place of an empty answer.
    EXPECT_EQ(parent_or_error("sftp://nas/a/b"), RemoteResult<std::string>("sftp://nas/a"));
    // A remote root and a local path are reported alike, with the URI quoted as given.
    for (const std::string& uri : {"sftp://nas/"s, "C:\\x"s}) {
        const auto parent = parent_or_error(uri);
        ASSERT_FALSE(parent.has_value());
        EXPECT_EQ(parent.error(), RemoteError(Code::InvalidPath, "no parent for " + uri));
    }
}

TEST(EntryName, RefusesWhatIsNotOnePathComponent) {
    // The s suffix keeps the bytes after the NUL, so "x\0y" is tested as three bytes and not as
    // "x". Backslash and colon are refused as well as the slash.
    for (const std::string& bad : {""s, "."s, ".."s, "a/b"s, "a\\b"s, "c:"s, "x\0y"s, "/"s}) {
        const auto checked = check_entry_name(bad);
        ASSERT_FALSE(checked.has_value()) << bad;
        EXPECT_EQ(checked.error(), RemoteError(Code::InvalidPath, "bad entry name: " + bad));
    }
    // Dots are refused only when the whole name is "." or "..", so "...", ".hidden" and "a..b"
    // pass. Blanks and non-ASCII letters pass too.
    for (const std::string_view good : {"a", "...", ".hidden", "名 字.txt", "a..b"}) {
        EXPECT_TRUE(check_entry_name(good).has_value()) << good;
    }
}

TEST(UploadTempName, ThePartialNameFirstThenFreshOnesThatFit) {
    // Attempt 0 gives a fixed name that can be worked out again from the target path.
    EXPECT_EQ(upload_temp_name("/up/a.txt", 0), "/up/a.txt.cv-partial");
    std::set<std::string> seen;
    for (int attempt = 1; attempt < 4; ++attempt) {
        const auto name = upload_temp_name("/up/a.txt", attempt);
        ASSERT_TRUE(name.has_value());
        // Later attempts add a dash and 12 hex digits to the fixed name.
        ASSERT_EQ(name->size(), "/up/a.txt.cv-partial-"s.size() + 12) << *name;
        EXPECT_TRUE(name->starts_with("/up/a.txt.cv-partial-")) << *name;
        // The digits start at 21: 9 bytes for "/up/a.txt" and 12 for ".cv-partial-".
        EXPECT_EQ(name->find_first_not_of("0123456789abcdef", 21), std::string::npos) << *name;
        seen.insert(*name);
    }
    // The three attempts must give three names, or a retry would meet the name that was already
    // taken.
    EXPECT_EQ(seen.size(), 3U);
    // A long last name is cut, never the folder, so the name stays one the server can hold.
    const std::string folder = "/" + std::string(300, 'd') + "/";
    // The suffix takes 24 bytes, 12 for ".cv-partial-" and 12 digits, so 231 of the 255 letters
    // remain and the last name is 255 bytes again. The folder of 302 bytes does not count towards
    // that limit.
    const auto cut = upload_temp_name(folder + std::string(255, 'n'), 1);
    ASSERT_TRUE(cut.has_value());
    EXPECT_TRUE(cut->starts_with(folder + "nnn"));
    EXPECT_EQ(cut->size() - folder.size(), 255U);
    // A path without a folder is treated as all last name.
    EXPECT_TRUE(upload_temp_name("bare", 1)->starts_with("bare.cv-partial-"));
}

// ---- Errors ----

TEST(RemoteErrorToCmdError, KeepsTheCodeAndLogsOneWarning) {
    // The enumerator on the left must come out as the camelCase text in the middle, which callers
    // see as the error code.
    const std::vector<std::tuple<RemoteError, std::string, std::string>> cases = {
        {RemoteError(Code::Timeout, "connect h:22 超时"), "timeout", "timeout: connect h:22 超时"},
        {RemoteError(Code::ConnNotFound, ""), "connNotFound", "connNotFound: "},
        {RemoteError(Code::DestExists, "x"), "destExists", "destExists: x"},
    };
    for (const auto& [error, code, message] : cases) {
        testing::clear_logged();
        const CmdError e = to_cmd_error(error);
        EXPECT_EQ(e.code, code);
        EXPECT_EQ(e.message, message);
        // The error's own text and the command message must agree, even when the message part is
        // empty.
        EXPECT_EQ(error.text(), message);
        EXPECT_EQ(testing::logged(),
                  std::vector<std::string>{
                      // NOLINTNEXTLINE(performance-inefficient-string-concatenation): a case table
                      "WARN corvane::remote_cmd: remote command error code=\"" + code + "\" e=\"" +
                      message + "\""});
    }

    // A server text with a line break stays on one log line.
    testing::clear_logged();
    (void)to_cmd_error(RemoteError(Code::Io, "550 no\r\nfake line"));
    const auto lines = testing::logged();
    ASSERT_EQ(lines.size(), 1u);
    // One captured entry could still hold a raw line break, so its text is searched as well.
    EXPECT_EQ(lines[0].find('\n'), std::string::npos) << lines[0];
}

} // namespace
} // namespace corvane::remote
