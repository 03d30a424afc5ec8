/*
 * Checks the WebDAV back end from its pure helpers up to whole transfers. The first tests call the
 * URL, date and multistatus functions directly; the larger part scripts a stub server's answers,
 * runs one operation through wait and compares both the result and the requests the stub recorded.
 * A parameterised suite then runs uploads, downloads, renames and removals against a real rclone
 * server over HTTP and HTTPS, comparing the files on both sides. Further tests measure timeouts,
 * memory and the use of the thread pool. Fixtures save a password under the connection's id before
 * the first operation, since the back end looks it up there when none is given.
 */
#include "remote/webdav.hpp"

#include "core/unicode.hpp"
#include "platform/fake/fake_credentials.hpp"
#include "remote/credentials.hpp"
#include "testing/fake_app.hpp"
#include "testing/log_capture.hpp"
#include "testing/peak_memory.hpp"
#include "testing/relay.hpp"
#include "testing/sanitizers.hpp"
#include "testing/short_looks.hpp"
#include "testing/shown_names.hpp"
#include "testing/stalling_fuse.hpp"
#include "testing/temp_dir.hpp"
#include "testing/unnamed_files.hpp"
#include "testing/webdav_servers.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <condition_variable>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

namespace corvane::remote {
// Stands in the namespace of RemoteError because GoogleTest finds it by argument-dependent lookup;
// a failed comparison then prints the error's text instead of its raw bytes.
void PrintTo(const RemoteError& e, std::ostream* os) {
    *os << e.text();
}
} // namespace corvane::remote

namespace corvane::webdav {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using Code = RemoteError::Code;
namespace fs = std::filesystem;

// Runs the task to its end on the global runtime and blocks the test's thread meanwhile, so the
// requests the operation waited for are on record when the next line looks at them.
template <class T> RemoteResult<T> wait(remote::RemoteTask<T> task) {
    return runtime::global().block_on(std::move(task));
}

// An empty prefix declares DAV: as the default namespace instead. The XML declaration with its
// line break is 39 bytes long, a number the entity case below relies on.
std::string multistatus(const std::string& responses, const std::string& prefix = "D") {
    const std::string p = prefix.empty() ? "" : prefix + ":";
    const std::string ns = prefix.empty() ? "xmlns=\"DAV:\"" : "xmlns:" + prefix + "=\"DAV:\"";
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<" + p + "multistatus " + ns + ">" +
           responses + "</" + p + "multistatus>";
}

// Written with the prefix D, so it fits only a document that declares it. The href goes in as
// given: a caller writes the percent escapes and XML entities itself.
std::string response(const std::string& href, const std::string& props) {
    return "<D:response><D:href>" + href + "</D:href><D:propstat><D:prop>" + props +
           "</D:prop><D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response>";
}

// ---- Wire helpers ----------------------------------------------------------------------------

TEST(WebdavUrl, SchemeByPortEncodingAndHosts) {
    RemoteConn conn;
    conn.host = "nas.local";
    conn.port = 443;
    // The port alone picks the scheme: 443 gives https, and 8443 further down gives http.
    EXPECT_EQ(url_for(conn, "/a"), "https://nas.local:443/a");
    conn.port = 8443;
    // A path without its leading "/" gains one, and an empty path becomes the root.
    EXPECT_EQ(url_for(conn, "a"), "http://nas.local:8443/a");
    EXPECT_EQ(url_for(conn, ""), "http://nas.local:8443/");
    // An IPv6 address needs brackets, or its colons would run into the port. One that already has
    // them is not wrapped a second time.
    conn.host = "::1";
    conn.port = 80;
    EXPECT_EQ(url_for(conn, "/"), "http://[::1]:80/");
    conn.host = "[::1]";
    EXPECT_EQ(url_for(conn, "/"), "http://[::1]:80/");

    conn.host = "h";
    // What would change the URL's meaning or is not plain ASCII is escaped: "#", space, "%", "?",
    // the two bytes of "é" and the backslash. The "/" and the characters a path segment may hold
    // stay as they are.
    EXPECT_EQ(wire_url_for(conn, "/d/a#b 50%?é\\x/a..b/~!$&'()*+,;=:@"),
              "http://h:80/d/a%23b%2050%25%3F%C3%A9%5Cx/a..b/~!$&'()*+,;=:@");
    // Decoding leaves broken escapes untouched: "%zz" has no hex digits and "%4" is cut short, so
    // both come back as written.
    EXPECT_EQ(unicode::percent_decode_bytes("a%23b%2050%25%3F%C3%A9%zz%4"), "a#b 50%?é%zz%4");
}

TEST(WebdavUrl, NormalPaths) {
    // The root is the empty text, so a base, "/" and a name join without a doubled slash. Slashes
    // are trimmed at the end only; the pair inside "/a//b" stays.
    const std::pair<const char*, const char*> cases[] = {
        {"", ""}, {"/", ""}, {"///", ""}, {"a", "/a"}, {"/a/b/", "/a/b"}, {"/a//b", "/a//b"},
    };
    for (const auto& [in, out] : cases) {
        EXPECT_EQ(norm_path(in), out) << in;
    }
}

TEST(WebdavUrl, PropfindBodyIsFixed) {
    // Pins the constant by its length, its line break at offset 38 and the missing one at the end,
    // so that an accidental edit shows here even if servers would accept the changed body.
    EXPECT_EQ(propfind_body.size(), 154u);
    EXPECT_EQ(propfind_body.substr(38, 1), "\n");
    EXPECT_FALSE(propfind_body.ends_with('\n'));
}

TEST(WebdavDates, ThreeFormsOnly) {
    // The first three are one instant in the three forms. 1 Jan 1970 must come back as the value 0
    // and the second before it as no date; 30 February, an hour of 24 and the zone "UTC" are
    // refused, and so is an ISO 8601 date.
    const std::pair<const char*, std::optional<std::int64_t>> cases[] = {
        {"Sun, 06 Nov 1994 08:49:37 GMT", 784111777000},
        {"Sunday, 06-Nov-94 08:49:37 GMT", 784111777000},
        {"Sun Nov  6 08:49:37 1994", 784111777000},
        {"Thu, 29 Feb 2024 00:00:00 GMT", 1709164800000},
        {"Thu, 01 Jan 1970 00:00:00 GMT", 0},
        {"Wed, 31 Dec 1969 23:59:59 GMT", std::nullopt},
        {"Fri, 30 Feb 2024 00:00:00 GMT", std::nullopt},
        {"Sun, 06 Nov 1994 08:49:37 UTC", std::nullopt},
        {"Sun, 06 Nov 1994 24:00:00 GMT", std::nullopt},
        {"1994-11-06T08:49:37Z", std::nullopt},
        {"yesterday", std::nullopt},
        {"", std::nullopt},
    };
    // Compares optionals, so a date that wrongly read as 0 would not pass for a refused one.
    for (const auto& [text, ms] : cases) {
        EXPECT_EQ(parse_http_date(text), ms) << text;
    }
}

// ---- Multistatus -----------------------------------------------------------------------------

TEST(WebdavMultistatus, ReadsItemsByLocalName) {
    // Each case gives a document and the items expected of it, written as href, size, modification
    // time and folder mark.
    struct Case {
        const char* what;
        std::string xml;
        std::vector<DavItem> items;
    };
    const std::string collection = "<D:resourcetype><D:collection/></D:resourcetype>";
    // Sizes are trimmed and may have a plus sign: " 12 " is 12 and "+7" is 7. "12ab", "-1" and
    // 18446744073709551616, one more than 64 bits can hold, give 0. An item without an href is
    // still an item, while an href before the first response is dropped.
    const Case cases[] = {
        {"prefix D, folder and file",
         multistatus(response("/d/", collection) +
                     response("/d/a%20b.txt",
                              "<D:resourcetype/><D:getcontentlength> 12 </D:getcontentlength>"
                              "<D:getlastmodified>Sun, 06 Nov 1994 08:49:37 GMT"
                              "</D:getlastmodified>")),
         {{"/d/", 0, 0, true}, {"/d/a%20b.txt", 12, 784111777000, false}}},
        {"other prefix and default namespace",
         "<x:multistatus xmlns:x=\"DAV:\"><x:response><x:href>/a</x:href><x:propstat><x:prop>"
         "<x:getcontentlength>+7</x:getcontentlength></x:prop></x:propstat></x:response>"
         "<response xmlns=\"DAV:\"><href>/b</href></response></x:multistatus>",
         {{"/a", 7, 0, false}, {"/b", 0, 0, false}}},
        {"non-empty collection element",
         multistatus(response("/c", "<D:resourcetype><D:collection></D:collection>"
                                    "</D:resourcetype>")),
         {{"/c", 0, 0, true}}},
        {"bad sizes and dates give 0",
         multistatus(response("/x", "<D:getcontentlength>12ab</D:getcontentlength>"
                                    "<D:getlastmodified>garbage</D:getlastmodified>") +
                     response("/y", "<D:getcontentlength>-1</D:getcontentlength>"
                                    "<D:getcontentlength>18446744073709551616"
                                    "</D:getcontentlength>")),
         {{"/x", 0, 0, false}, {"/y", 0, 0, false}}},
        {"missing href, entities resolved, CDATA and comments ignored",
         multistatus("<D:response><D:propstat/></D:response>" +
                     response("/a&amp;b&#x20;c<![CDATA[ignored]]><!-- note -->", "")),
         {{"", 0, 0, false}, {"/a&b c", 0, 0, false}}},
        {"text outside a response and an empty href",
         multistatus("<D:href>/stray</D:href><D:response><D:href/></D:response>"),
         {{"", 0, 0, false}}},
    };
    for (const Case& c : cases) {
        auto items = parse_multistatus(c.xml);
        // A failed parse ends the test here, before the result is dereferenced.
        ASSERT_TRUE(items) << c.what << ": " << items.error();
        EXPECT_EQ(*items, c.items) << c.what;
    }
}

TEST(WebdavMultistatus, BadDocumentsFail) {
    // `warned` tells the two kinds of failure apart: damage to the document is logged once, an
    // entity that is not expanded is only returned.
    struct Case {
        const char* what;
        std::string xml;
        const char* prefix;
        bool warned;
    };
    // The cut at 90 bytes falls inside the href: 39 for the declaration, 30 for the root tag, 12
    // for the response tag, 8 for the href tag and one character of its text. The last case drops
    // the 39 bytes of the declaration, since nothing may stand before it and the document type has
    // to come first here.
    const Case cases[] = {
        {"mismatched end tag", "<D:multistatus xmlns:D=\"DAV:\"><D:response></D:href>",
         "malformed multistatus: ", true},
        {"cut short", multistatus(response("/a", "")).substr(0, 90),
         "malformed multistatus: ", true},
        {"undefined entity", multistatus(response("/a&nope;", "")), "xml text: ", false},
        {"declared entity is never expanded",
         "<!DOCTYPE m [<!ENTITY e \"/etc/passwd\">]>" + multistatus(response("&e;", "")).substr(39),
         "xml text: ", false},
    };
    for (const Case& c : cases) {
        // Lines logged by the case before would be counted otherwise.
        testing::clear_logged();
        auto items = parse_multistatus(c.xml);
        ASSERT_FALSE(items) << c.what;
        EXPECT_THAT(items.error(), StartsWith(c.prefix)) << c.what;
        // Read after the parse, so it holds what this one document caused.
        const auto lines = testing::logged();
        if (c.warned) {
            ASSERT_EQ(lines.size(), 1u) << c.what;
            EXPECT_THAT(lines[0],
                        StartsWith("WARN corvane::webdav: webdav multistatus parse failed e="));
        } else {
            EXPECT_TRUE(lines.empty()) << c.what;
        }
    }
}

// Both halves list hrefs that must and must not become entries. The expected entries are written
// as name, URI, size, modification time, folder mark and hidden mark.
TEST(WebdavMultistatus, ItemsBecomeEntries) {
    // Three of the thirteen remain. The rest are the folder itself, an empty href, names that are
    // "." or ".." once decoded, a name with a NUL, a name that decodes to "docs/", and paths whose
    // decoded parent is "/a" or "/x" and not the root.
    const std::vector<DavItem> root_items = {
        {"/", 0, 0, true},
        {"/docs/", 0, 0, false},
        {"/.hidden", 3, 5, false},
        {"", 0, 0, false},
        {"/a/..", 0, 0, false},
        {"/.", 0, 0, false},
        {"/nul%00", 0, 0, false},
        {"/coll", 0, 0, true},
        // Escaped, a "/" or a climb would show as another entry's name and reach it.
        {"/a%2Fb.txt", 1, 0, false},
        {"/docs%2f", 0, 0, true},
        {"/%2E%2E", 0, 0, true},
        {"http://h:80/x%2F..", 0, 0, true},
        {"/%2e", 0, 0, false},
    };
    auto entries = *entries_of(root_items, "nas", "http://h:80", "/");
    ASSERT_EQ(entries.size(), 3u);
    // "/docs/" has no collection mark; its closing "/" alone makes it a folder, and the name loses
    // that slash.
    EXPECT_EQ(entries[0], (RemoteEntry{"docs", "webdav://nas/docs", 0, 0, true, false}));
    // A name with a leading dot is marked hidden but still returned.
    EXPECT_EQ(entries[1], (RemoteEntry{".hidden", "webdav://nas/.hidden", 3, 5, false, true}));
    EXPECT_EQ(entries[2], (RemoteEntry{"coll", "webdav://nas/coll", 0, 0, true, false}));

    // Full URLs of the connection's own server count like plain paths. The third item has another
    // scheme, so another origin, and is skipped; the first is the folder asked for.
    const std::vector<DavItem> absolute = {
        {"http://h:8080/a/", 0, 0, true},
        {"http://h:8080/a/b%20c.txt", 9, 0, false},
        {"https://h:8080", 0, 0, false},
        {"/a/x%23y%25", 0, 0, false},
    };
    entries = *entries_of(absolute, "nas", "http://h:8080", "/a/");
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0], (RemoteEntry{"b c.txt", "webdav://nas/a/b c.txt", 9, 0, false, false}));
    // The name is decoded once: "x%23y%25" becomes "x#y%", and the URI below holds the decoded
    // form too.
    EXPECT_EQ(entries[1].name, "x#y%");
    EXPECT_EQ(entries[1].uri, "webdav://nas/a/x#y%");
}

// Calls names_a_file directly. The same item can mean a file or nothing at all, depending on the
// path that was asked for, which is why items and path vary together.
TEST(WebdavMultistatus, AnAnswerForTheFolderItselfThatIsNoCollectionNamesAFile) {
    const DavItem file{"/pub/plain.txt", 5, 0, false};
    // An entry below the file's own path, which no real file can have.
    const DavItem child{"/pub/plain.txt/x", 1, 0, false};
    const struct {
        std::vector<DavItem> items;
        std::string path;
        bool file;
    } cases[] = {
        {{file}, "/pub/plain.txt", true},
        {{file}, "/pub/plain.txt/", true},
        {{{"http://h:80/pub/plain.txt", 5, 0, false}}, "/pub/plain.txt", true},
        {{{"/pub/a%20b.txt", 5, 0, false}}, "/pub/a b.txt", true},
        // A folder: marked a collection, or its href ends in "/".
        {{{"/pub/d", 0, 0, true}, child}, "/pub/d", false},
        {{{"/pub/d/", 0, 0, false}}, "/pub/d", false},
        // No answer for the path itself, or only for other paths: nothing to judge by.
        {{}, "/pub/plain.txt", false},
        {{child}, "/pub/plain.txt", false},
        // Entries below it make it a folder, whatever its own answer lacks.
        {{file, child}, "/pub/plain.txt", false},
        {{file}, "/pub", false},
        // The root is a folder whatever is said of it.
        {{{"/", 0, 0, false}}, "/", false},
    };
    for (const auto& c : cases) {
        // Paths repeat among the cases, so the message adds the number of items.
        EXPECT_EQ(names_a_file(c.items, c.path), c.file) << c.path << " " << c.items.size();
    }
}

// ---- Against the scripted server -------------------------------------------------------------

class WebdavStubTest : public ::testing::Test {
protected:
    // The connection points at the stub on the loopback address. The user name and password are
    // the ones the recorded Authorization header is compared with, and the password holds a colon
    // on purpose.
    void SetUp() override {
        ASSERT_TRUE(stub.ok());
        conn.id = "c1";
        conn.name = "nas";
        conn.kind = "webdav";
        conn.host = "127.0.0.1";
        conn.port = static_cast<std::uint16_t>(stub.port());
        conn.username = "alice";
        // Saved under the connection's id, which is how the back end finds it; a test that changes
        // the id gets a connection without a password.
        ASSERT_TRUE(remote::password_set(credentials, "c1", "s3cret:x"));
    }

    // The stub keeps one JSON text per request. The record grows over the whole test: set_routes
    // replaces the answers but does not clear what was seen, so counts cover earlier rounds as
    // well.
    [[nodiscard]] std::vector<nlohmann::json> requests() const {
        std::vector<nlohmann::json> out;
        for (const auto& line : stub.requests()) {
            out.push_back(nlohmann::json::parse(line));
        }
        return out;
    }

    // The members are destroyed in reverse order, so the back end goes before the credentials it
    // refers to and before the server it talks to.
    testing::WebdavStub stub;
    platform::FakeCredentials credentials;
    // Limits far above what a loopback answer takes, yet short enough that a hanging request ends
    // as a failed test.
    WebdavBackend backend{credentials, Options{.connect_timeout = std::chrono::seconds(5),
                                               .request_timeout = std::chrono::seconds(10)}};
    RemoteConn conn;
    testing::TempDir local;
};

TEST_F(WebdavStubTest, StatusRuleWithEachContext) {
    // A status without a code is a success. Two codes gather several statuses: 401 and 403 are
    // auth, 404 and 409 are notFound, 405 and 412 are destExists; 400 and 500 fall to io.
    const std::pair<int, std::optional<Code>> statuses[] = {
        {207, std::nullopt},     {204, std::nullopt},     {401, Code::Auth},
        {403, Code::Auth},       {404, Code::NotFound},   {409, Code::NotFound},
        {405, Code::DestExists}, {412, Code::DestExists}, {400, Code::Io},
        {500, Code::Io},
    };
    for (const auto& [status, code] : statuses) {
        const std::string s = std::to_string(status);
        // A 207 is read as XML, so it gets a well-formed document without members: an empty folder
        // for the listing and no failed member for the rest.
        const std::string body = status == 207 ? multistatus("") : "";
        // The rename also looks at its source and its target. These two PROPFINDs have no route
        // and count as absent, so the MOVE's own status decides.
        const nlohmann::json routes = {
            {"PROPFIND /", {{"status", status}, {"body", body}}},
            {"PROPFIND /in/", {{"status", status}, {"body", body}}},
            {"DELETE /in/f", {{"status", status}}},
            {"MOVE /in/a", {{"status", status}}},
        };
        stub.set_routes(routes.dump());
        auto tested = wait(backend.test(conn, std::nullopt));
        auto listed = wait(backend.list(conn, "/in/", fscore::Hidden::Show));
        auto removed = wait(backend.remove(conn, "/in/f", remote::ItemKind::Folder));
        auto renamed = wait(backend.rename(conn, "/in/", "a", "b"));
        if (!code) {
            EXPECT_TRUE(tested) << s << " " << tested.error().text();
            // No remark for the user comes with a successful test.
            EXPECT_EQ(*tested, std::nullopt);
            EXPECT_TRUE(listed) << s << " " << listed.error().text();
            EXPECT_TRUE(removed) << s << " " << removed.error().text();
            ASSERT_TRUE(renamed) << s << " " << renamed.error().text();
            EXPECT_EQ(*renamed, "webdav://nas/in/b");
            continue;
        }
        // The same status has to be reported under the words of its own operation: the path as it
        // was given, and for a rename both paths with an arrow between them.
        const std::pair<RemoteError, std::string> failures[] = {
            {tested.error(), "PROPFIND /: HTTP " + s},
            {listed.error(), "PROPFIND /in/: HTTP " + s},
            {removed.error(), "DELETE /in/f: HTTP " + s},
            {renamed.error(), "MOVE /in/a → /in/b: HTTP " + s},
        };
        for (std::size_t i = 0; i < std::size(failures); ++i) {
            const auto& [error, message] = failures[i];
            // A folder's PROPFIND refused with 405 is a server whose WebDAV lives elsewhere.
            if (status == 405 && i < 2) {
                const std::string path = i == 0 ? "/" : "/in/";
                EXPECT_EQ(error, RemoteError(Code::Io,
                                             "PROPFIND " + path +
                                                 ": the server has no WebDAV folder at this path"));
                continue;
            }
            // Reached for the DELETE and the MOVE with 405 too, where the general table still
            // holds.
            EXPECT_EQ(error, RemoteError(*code, message));
        }
    }
}

TEST_F(WebdavStubTest, WireFormOfEachRequest) {
    // The routes use the escaped paths, so a request whose path is escaped differently finds no
    // answer here.
    const nlohmann::json routes = {
        {"PROPFIND /d%20x/", {{"status", 207}, {"body", multistatus("")}}},
        {"MOVE /d%20x/a%23", {{"status", 201}}},
        {"DELETE /d%20x/a", {{"status", 204}}},
    };
    stub.set_routes(routes.dump());
    ASSERT_TRUE(wait(backend.list(conn, "/d x/", fscore::Hidden::Show)));
    // The doubled slash at the folder's end has to vanish: the MOVE below is expected at
    // "/d%20x/a%23".
    ASSERT_TRUE(wait(backend.rename(conn, "/d x//", "a#", "b?")));
    ASSERT_TRUE(wait(backend.remove(conn, "/d x/a", remote::ItemKind::File)));
    const auto seen = requests();
    // One for the listing, three for the rename (a look at the source, one at the target, the
    // MOVE) and one for the removal.
    ASSERT_EQ(seen.size(), 5u);
    // "alice:s3cret:x": the password may hold a colon, the user name may not.
    const std::string auth = "Basic YWxpY2U6czNjcmV0Ong=";
    // Depth 1 asks for the folder and its direct members; the looks before the rename ask for one
    // entry with Depth 0.
    EXPECT_EQ(seen[0]["headers"]["Depth"], "1");
    EXPECT_EQ(seen[0]["headers"]["Content-Type"], "application/xml");
    EXPECT_EQ(seen[0]["body"], std::string(propfind_body));
    EXPECT_EQ(seen[0]["headers"]["Authorization"], auth);
    // The rename asks what it moves; unanswered, it moves a file.
    EXPECT_EQ(seen[1]["method"], "PROPFIND");
    EXPECT_EQ(seen[1]["path"], "/d%20x/a%23");
    EXPECT_EQ(seen[1]["headers"]["Depth"], "0");
    // Then at the target, which must be free.
    EXPECT_EQ(seen[2]["method"], "PROPFIND");
    EXPECT_EQ(seen[2]["path"], "/d%20x/b%3F");
    EXPECT_EQ(seen[2]["headers"]["Depth"], "0");
    EXPECT_EQ(seen[3]["method"], "MOVE");
    // Destination is a full URL and escaped like the request path, so the "?" in the new name
    // cannot start a query.
    EXPECT_EQ(seen[3]["headers"]["Destination"],
              "http://127.0.0.1:" + std::to_string(stub.port()) + "/d%20x/b%3F");
    // Asks the server itself to refuse a taken target, which covers an entry made between the look
    // and the MOVE.
    EXPECT_EQ(seen[3]["headers"]["Overwrite"], "F");
    EXPECT_EQ(seen[3]["headers"]["Authorization"], auth);
    EXPECT_EQ(seen[4]["method"], "DELETE");
    EXPECT_EQ(seen[4]["body"], "");
}

// As nginx does: a folder's MOVE in the bare form is refused with 400, and so is a pair of
// paths of which only one ends in "/".
TEST_F(WebdavStubTest, AFolderMovesWithBothPathsEndingInASlash) {
    const std::string folder = "<D:resourcetype><D:collection/></D:resourcetype>";
    // Each entry accepts one form only: the folder's MOVE succeeds with the closing "/", the
    // file's without it. Both renames can pass only if the form follows from what the look at the
    // source answered.
    const nlohmann::json routes = {
        {"PROPFIND /dirmv/sub",
         {{"status", 207}, {"body", multistatus(response("/dirmv/sub/", folder))}}},
        {"MOVE /dirmv/sub", {{"status", 400}}},
        {"MOVE /dirmv/sub/", {{"status", 201}}},
        {"PROPFIND /dirmv/f",
         {{"status", 207}, {"body", multistatus(response("/dirmv/f", "<D:resourcetype/>"))}}},
        {"MOVE /dirmv/f", {{"status", 201}}},
        {"MOVE /dirmv/f/", {{"status", 409}}},
    };
    stub.set_routes(routes.dump());
    // The returned URI has no closing "/", even though the request had one.
    EXPECT_EQ(wait(backend.rename(conn, "/dirmv/", "sub", "sub2")),
              RemoteResult<std::string>("webdav://nas/dirmv/sub2"));
    EXPECT_EQ(wait(backend.rename(conn, "/dirmv", "f", "g")),
              RemoteResult<std::string>("webdav://nas/dirmv/g"));
    const std::string host = "http://127.0.0.1:" + std::to_string(stub.port());
    // Path, Destination and Overwrite of each MOVE, so that a pair with a single slashed path
    // would show.
    std::vector<std::array<std::string, 3>> moves;
    for (const auto& seen : requests()) {
        if (seen["method"] == "MOVE") {
            moves.push_back(
                {seen["path"], seen["headers"]["Destination"], seen["headers"]["Overwrite"]});
        }
    }
    // One MOVE for each rename: the right form is chosen at once and not found by trying the other
    // first.
    EXPECT_EQ(moves,
              (std::vector<std::array<std::string, 3>>{{"/dirmv/sub/", host + "/dirmv/sub2/", "F"},
                                                       {"/dirmv/f", host + "/dirmv/g", "F"}}));
}

TEST_F(WebdavStubTest, PasswordRules) {
    stub.set_routes(
        nlohmann::json{{"PROPFIND /", {{"status", 207}, {"body", multistatus("")}}}}.dump());
    // A given password, even an empty one, is sent as it is and the store is never asked.
    credentials.fail_with(platform::CredentialError{platform::CredentialError::Stage::Access, "x"});
    // The store has just been told to fail, so a success shows that the given empty password was
    // used without asking it.
    auto tested = wait(backend.test(conn, std::string()));
    ASSERT_TRUE(tested) << tested.error().text();
    ASSERT_EQ(requests().size(), 1u);
    EXPECT_EQ(requests()[0]["headers"]["Authorization"], "Basic YWxpY2U6"); // "alice:"

    // Without a password argument the store is asked, and its failure is io with its own words,
    // not a missing password.
    auto broken = wait(backend.list(conn, "/", fscore::Hidden::Show));
    EXPECT_EQ(broken.error(), RemoteError(Code::Io, "keyring get: x"));
    // The store works again; the cases after this one need its true answer.
    credentials.fail_with(std::nullopt);

    RemoteConn unsaved = conn;
    // The store holds nothing under this id, which is auth and names the id, unlike a store that
    // fails.
    unsaved.id = "c2";
    auto missing = wait(backend.test(unsaved, std::nullopt));
    EXPECT_EQ(missing.error(), RemoteError(Code::Auth, "no password saved for conn c2"));

    // Basic authentication joins user and password with a colon and splits at the first one, so a
    // colon in the user name would move the border; a line break would end the header line.
    for (const char* user : {"a:b", "a\r\nX-Injected: 1", "a\nb"}) {
        RemoteConn odd = conn;
        odd.username = user;
        auto refused = wait(backend.test(odd, std::string("p")));
        EXPECT_EQ(refused.error(), RemoteError(Code::Auth, "bad user name for Basic auth"));
    }
    auto bad_method = wait(backend.request(conn, "p", "GE T", "/", ""));
    EXPECT_EQ(bad_method.error(), RemoteError(Code::Io, "bad method: GE T"));
    // Still the one request from the start: the failing store, the missing password, the bad user
    // names and the bad method were all refused before anything was sent.
    EXPECT_EQ(requests().size(), 1u);
}

TEST_F(WebdavStubTest, ListingBodiesThatFail) {
    // Well-formed on its own, so the first route fails through its length alone.
    const std::string good = multistatus(response("/a", ""));
    const nlohmann::json routes = {
        {"PROPFIND /cut/",
         {{"status", 207}, {"body", good}, {"length", good.size() + 50}, {"cut", 40}}},
        {"PROPFIND /bad/", {{"status", 207}, {"body", "<D:multistatus xmlns:D=\"DAV:\"></D:x>"}}},
    };
    stub.set_routes(routes.dump());
    auto cut = wait(backend.list(conn, "/cut/", fscore::Hidden::Show));
    ASSERT_FALSE(cut);
    EXPECT_EQ(cut.error().code(), Code::Io);
    // A failure while the body arrives has words of its own, apart from those of a request that
    // got no answer.
    EXPECT_THAT(cut.error().message(), StartsWith("read body: "));
    auto bad = wait(backend.list(conn, "/bad/", fscore::Hidden::Show));
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().code(), Code::Io);
    EXPECT_THAT(bad.error().message(), StartsWith("malformed multistatus: "));
}

// The local side writes to a file of its own: a user's files named like temporary ones stay as
// they are, whether the GET succeeds or is refused, with unnamed temporary files or without.
TEST_F(WebdavStubTest, ADownloadKeepsAUsersFilesNamedLikeTemporaryOnes) {
    const nlohmann::json routes = {
        {"PROPFIND /pub/r.txt",
         {{"status", 207}, {"body", multistatus(response("/pub/r.txt", ""))}}},
        {"GET /pub/r.txt", {{"status", 200}, {"body", "remote bytes"}}},
        {"PROPFIND /pub/gone", {{"status", 207}, {"body", multistatus(response("/pub/gone", ""))}}},
        {"GET /pub/gone", {{"status", 404}, {"body", "not here"}}},
    };
    stub.set_routes(routes.dump());
    // With and without unnamed temporary files, because the fallback has to choose a name in the
    // folder and could hit the user's.
    for (const bool unnamed : {true, false}) {
        testing::allow_unnamed_files(unnamed);
        testing::TempDir into;
        into.write("r.txt.cv-partial", "the user's own");
        into.write("gone.cv-partial", "the user's other");
        auto got = wait(backend.download(conn, "/pub/r.txt", remote::ItemKind::File, into.path()));
        auto gone = wait(backend.download(conn, "/pub/gone", remote::ItemKind::File, into.path()));
        // Switched back before the assertions: a failed ASSERT leaves the test at once and would
        // leave the setting to the tests after it.
        testing::allow_unnamed_files(true);
        ASSERT_TRUE(got) << got.error().text();
        EXPECT_EQ(testing::read_file(into / "r.txt"), "remote bytes");
        EXPECT_FALSE(gone);
        EXPECT_EQ(testing::read_file(into / "r.txt.cv-partial"), "the user's own");
        EXPECT_EQ(testing::read_file(into / "gone.cv-partial"), "the user's other");
        // The two files of the user and the one download; a left-over temporary file would be a
        // fourth.
        EXPECT_EQ(std::distance(fs::directory_iterator(into.path()), fs::directory_iterator()), 3);
    }
}

TEST_F(WebdavStubTest, DownloadRefusalsSendNoGet) {
    // The GET has an answer ready, so a GET sent by mistake would succeed and be seen, not hidden
    // behind an error.
    const nlohmann::json routes = {
        {"PROPFIND /pub/dir",
         {{"status", 207},
          {"body", multistatus(response("/pub/dir/",
                                        "<D:resourcetype><D:collection/></D:resourcetype>"))}}},
        {"GET /pub/dir", {{"status", 200}, {"body", "no"}}},
    };
    stub.set_routes(routes.dump());
    // The caller says file, but the look at the path says folder, and the server's word decides.
    auto folder = wait(backend.download(conn, "/pub/dir", remote::ItemKind::File, local.path()));
    EXPECT_EQ(folder.error(), RemoteError(Code::Unsupported, "WebDAV 目录整传暂不支持"));
    // Here the caller says folder, which is enough to refuse without asking the server.
    auto flagged = wait(backend.download(conn, "/pub/dir", remote::ItemKind::Folder, local.path()));
    EXPECT_EQ(flagged.error(), RemoteError(Code::Unsupported, "WebDAV 目录整传暂不支持"));

    local.write("a.txt", "mine");
    // The name is taken locally; the answer holds the local path, and the server is not asked.
    auto exists = wait(backend.download(conn, "/pub/a.txt", remote::ItemKind::File, local.path()));
    EXPECT_EQ(exists.error(), RemoteError(Code::DestExists, (local / "a.txt").string()));
    auto trailing = wait(backend.download(conn, "/pub/", remote::ItemKind::File, local.path()));
    EXPECT_EQ(trailing.error().code(), Code::DestExists);
    // A name that climbs, or that holds a backslash or a colon, is refused for the local side
    // before any request.
    for (const char* bad : {"/pub/..", "/pub/a\\b", "/pub/c:d"}) {
        auto refused = wait(backend.download(conn, bad, remote::ItemKind::File, local.path()));
        EXPECT_EQ(refused.error().code(), Code::InvalidPath) << bad;
        EXPECT_THAT(refused.error().message(), StartsWith("bad entry name: ")) << bad;
    }
    RemoteConn unsaved = conn;
    unsaved.id = "none";
    auto no_password =
        wait(backend.download(unsaved, "/pub/a.txt", remote::ItemKind::File, local.path()));
    EXPECT_EQ(no_password.error().code(), Code::Auth);

    const auto seen = requests();
    // Of the calls above, just the first had to ask the server what the path is.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0]["method"], "PROPFIND");
    EXPECT_EQ(seen[0]["headers"]["Depth"], "0");
    EXPECT_EQ(fs::directory_iterator(local.path())->path().filename(), "a.txt");
}

TEST_F(WebdavStubTest, UploadOfNoFileAsksNothing) {
    // The store would fail if it were asked.
    credentials.fail_with(platform::CredentialError{platform::CredentialError::Stage::Access, "x"});
    const std::string message = "目录整传将在后续版本提供,请逐文件上传";
    // A folder stands where a file is expected. A path that does not exist gets the same answer
    // further down.
    auto folder = wait(backend.upload(conn, local.path(), "/in"));
    EXPECT_EQ(folder.error(), RemoteError(Code::Unsupported, message));
    auto missing = wait(backend.upload(conn, local / "nothing", "/in"));
    EXPECT_EQ(missing.error(), RemoteError(Code::Unsupported, message));
    // Neither the credential store nor the server is reached before the local path has been
    // judged.
    EXPECT_TRUE(requests().empty());
}

TEST_F(WebdavStubTest, RefusedMoveDeletesTheTemporaryFile) {
    // The target and the temporary name have no route and count as free, so the upload runs up to
    // the MOVE, which the server refuses.
    const nlohmann::json routes = {
        {"PUT /in/a.txt.cv-partial", {{"status", 201}}},
        {"MOVE /in/a.txt.cv-partial", {{"status", 412}}},
        {"DELETE /in/a.txt.cv-partial", {{"status", 204}}},
    };
    stub.set_routes(routes.dump());
    local.write("a.txt", "data");
    // The doubled slash at the folder's end does not reach the paths of the requests.
    auto up = wait(backend.upload(conn, local / "a.txt", "/in//"));
    // The MOVE's refusal is the answer. The clean-up after it succeeds and adds no words.
    EXPECT_EQ(up.error(),
              RemoteError(Code::DestExists, "MOVE /in/a.txt.cv-partial → /in/a.txt: HTTP 412"));
    // A look at the target, one at the temporary name, the PUT, the MOVE, the DELETE.
    const auto seen = requests();
    // A 412 says by itself that the target is taken, so no further look at it follows the MOVE.
    ASSERT_EQ(seen.size(), 5u);
    EXPECT_EQ(seen[0]["method"], "PROPFIND");
    EXPECT_EQ(seen[0]["path"], "/in/a.txt");
    EXPECT_EQ(seen[1]["method"], "PROPFIND");
    EXPECT_EQ(seen[2]["body"], "data");
    // No type is claimed for the bytes of a file.
    EXPECT_EQ(seen[2]["headers"].count("Content-Type"), 0u);
    EXPECT_EQ(seen[4]["method"], "DELETE");

    // A server that takes files but refuses to remove them keeps the copy: the answer says so.
    stub.set_routes(nlohmann::json{{"PUT /in/a.txt.cv-partial", {{"status", 201}}},
                                   {"MOVE /in/a.txt.cv-partial", {{"status", 412}}},
                                   {"DELETE /in/a.txt.cv-partial", {{"status", 403}}}}
                        .dump());
    // The refusal keeps its code, and the sentence about the file left behind is added after it,
    // so the user knows what to remove.
    EXPECT_EQ(wait(backend.upload(conn, local / "a.txt", "/in")).error(),
              RemoteError(Code::DestExists, "MOVE /in/a.txt.cv-partial → /in/a.txt: HTTP 412; the "
                                            "temporary file /in/a.txt.cv-partial stays on the "
                                            "server"));
}

// As Apache and nginx answer a file's path: its own response, no collection.
TEST_F(WebdavStubTest, AFilesPathIsNotFoundForListingAndUpload) {
    // The answer holds the path itself and no collection mark, which is what names_a_file looks
    // for.
    const std::string plain = multistatus(response("/plain.txt", "<D:resourcetype/>"));
    local.write("a.txt", "data");
    // Servers refuse a PUT below a file with different statuses. Whichever comes, the look at the
    // folder afterwards decides the answer.
    for (const int put_status : {404, 500}) {
        const nlohmann::json routes = {
            {"PROPFIND /plain.txt", {{"status", 207}, {"body", plain}}},
            {"PUT /plain.txt/a.txt.cv-partial", {{"status", put_status}}},
            {"PUT /full/a.txt.cv-partial", {{"status", 507}}},
            {"PROPFIND /full",
             {{"status", 207},
              {"body", multistatus(response("/full/",
                                            "<D:resourcetype><D:collection/></D:resourcetype>"))}}},
        };
        stub.set_routes(routes.dump());
        const RemoteError not_a_folder(Code::NotFound, "PROPFIND /plain.txt: not a folder");
        auto listed = wait(backend.list(conn, "/plain.txt", fscore::Hidden::Show));
        EXPECT_EQ(listed.error(), not_a_folder);
        // The list of names follows the same rule as the list of entries.
        EXPECT_EQ(wait(backend.names(conn, "/plain.txt")).error(), not_a_folder);
        auto up = wait(backend.upload(conn, local / "a.txt", "/plain.txt"));
        EXPECT_EQ(up.error(), not_a_folder) << put_status;
        // A refusal by a folder that is one keeps its own words.
        auto full = wait(backend.upload(conn, local / "a.txt", "/full"));
        // The look finds a real folder here, so the PUT's own status is reported.
        EXPECT_EQ(full.error(), RemoteError(Code::Io, "PUT /full/a.txt.cv-partial: HTTP 507"));
    }
    // Each upload: a look at the target, one at the temporary name, the PUT, a look at the
    // folder.
    const auto seen = requests();
    // Ten requests a round: one for the listing, one for the names and four for each of the two
    // uploads. Two rounds make twenty, as the record is not cleared between them.
    ASSERT_EQ(seen.size(), 20u);
    // Positions 2 to 9 are the two uploads of the first round, with their PUTs at 4 and 8.
    for (const std::size_t i : {2, 3, 4, 5, 6, 7, 8, 9}) {
        EXPECT_EQ(seen[i]["method"], i % 4 == 0 ? "PUT" : "PROPFIND") << i;
    }
    EXPECT_EQ(seen[0]["headers"]["Depth"], "1");
    // The look that follows a refused PUT asks for the path alone, not for its members.
    EXPECT_EQ(seen[5]["headers"]["Depth"], "0");
}

// A server that honours "If-None-Match: *" refuses a taken name with 412, and one that ignores
// it lists the name first: either way the upload goes to a fresh name and keeps the user's file.
TEST_F(WebdavStubTest, AnUploadNeverWritesOverAnEntryNamedLikeItsTemporaryFile) {
    const std::string theirs = multistatus(response("/in/b.txt.cv-partial", ""));
    // The two files cover the two kinds of server. For a.txt the look finds the temporary name
    // free and the PUT is refused with 412; for b.txt the look already finds the entry. The exact
    // routes win over those ending in "*", which accept the fresh names.
    const nlohmann::json routes = {
        {"PUT /in/a.txt.cv-partial", {{"status", 412}}},
        {"PROPFIND /in/b.txt.cv-partial", {{"status", 207}, {"body", theirs}}},
        // Free before, and the uploaded file after.
        {"PROPFIND /in/a.txt",
         nlohmann::json::array({{{"status", 404}}, {{"status", 207}, {"body", multistatus("")}}})},
        {"PROPFIND /in/b.txt",
         nlohmann::json::array({{{"status", 404}}, {{"status", 207}, {"body", multistatus("")}}})},
        {"PUT /in/*", {{"status", 201}}},
        {"MOVE /in/*", {{"status", 201}}},
    };
    // A route that holds a list answers successive requests in turn: the first look at the target
    // gets 404, the one after the MOVE finds the file.
    stub.set_routes(routes.dump());
    local.write("a.txt", "data");
    local.write("b.txt", "bee");
    EXPECT_EQ(wait(backend.upload(conn, local / "a.txt", "/in")),
              RemoteResult<std::string>("/in/a.txt"));
    EXPECT_EQ(wait(backend.upload(conn, local / "b.txt", "/in")),
              RemoteResult<std::string>("/in/b.txt"));
    std::vector<std::string> puts;
    std::vector<std::string> moves;
    for (const auto& seen : requests()) {
        if (seen["method"] == "PUT") {
            // Sent with the fresh names as well, so a name taken in the meantime is refused there
            // too.
            EXPECT_EQ(seen["headers"]["If-None-Match"], "*");
            puts.push_back(seen["path"]);
        } else if (seen["method"] == "MOVE") {
            moves.push_back(seen["path"]);
        }
        // Both temporary names belong to someone else here, so a DELETE would remove the user's
        // file.
        EXPECT_NE(seen["method"], "DELETE") << "nothing the upload did not make is removed";
    }
    // The refused PUT of a.txt, its second one under a fresh name, and the single one of b.txt,
    // which skipped the taken name.
    ASSERT_EQ(puts.size(), 3u);
    EXPECT_EQ(puts[0], "/in/a.txt.cv-partial");
    for (std::size_t i = 1; i < 3; ++i) {
        const std::string prefix = i == 1 ? "/in/a.txt.cv-partial-" : "/in/b.txt.cv-partial-";
        EXPECT_THAT(puts[i], StartsWith(prefix));
        // The prefix ends in "-" and twelve characters follow it.
        EXPECT_EQ(puts[i].size(), prefix.size() + 12);
    }
    // The moves start from the names that were really written, not from the usual temporary name.
    EXPECT_EQ(moves, (std::vector<std::string>{puts[1], puts[2]}));
}

// What a refused MOVE means, asked of the target; a folder PROPFIND refused with 405.
TEST_F(WebdavStubTest, ARefusedMoveOntoAnEntryIsDestExists) {
    const std::string entry = multistatus(response("/in/x", ""));
    // "b" and "d" exist and "free" does not. The upload's target has two answers, absent and then
    // present, as if somebody had made it while the PUT was running.
    const nlohmann::json routes = {
        {"MOVE /in/a", {{"status", 409}}},
        {"PROPFIND /in/b", {{"status", 207}, {"body", entry}}},
        {"MOVE /in/c", {{"status", 301}, {"headers", {{"Location", "/in/c/"}}}}},
        {"PROPFIND /in/d", {{"status", 207}, {"body", entry}}},
        {"MOVE /in/e", {{"status", 409}}},
        {"PUT /up/f.txt.cv-partial", {{"status", 201}}},
        {"MOVE /up/f.txt.cv-partial", {{"status", 403}}},
        // Made meanwhile: the look before the PUT finds nothing, the one after the MOVE does.
        {"PROPFIND /up/f.txt",
         nlohmann::json::array({{{"status", 404}}, {{"status", 207}, {"body", entry}}})},
        {"DELETE /up/f.txt.cv-partial", {{"status", 204}}},
        {"PROPFIND /", {{"status", 405}}},
        {"PROPFIND /dav/", {{"status", 405}}},
    };
    stub.set_routes(routes.dump());
    local.write("f.txt", "data");
    // The message is the bare target path, which tells an entry found there from a refusal
    // reported by its status.
    EXPECT_EQ(wait(backend.rename(conn, "/in", "a", "b")).error(),
              RemoteError(Code::DestExists, "/in/b"));
    EXPECT_EQ(wait(backend.rename(conn, "/in", "c", "d")).error(),
              RemoteError(Code::DestExists, "/in/d"));
    // Nothing at the target: the status rule stands.
    EXPECT_EQ(wait(backend.rename(conn, "/in", "e", "free")).error(),
              RemoteError(Code::NotFound, "MOVE /in/e → /in/free: HTTP 409"));
    EXPECT_EQ(wait(backend.upload(conn, local / "f.txt", "/up")).error(),
              RemoteError(Code::DestExists, "/up/f.txt"));
    // After the refused MOVE the target is looked at once more, and that answer turns the 403 into
    // destExists.
    EXPECT_EQ(requests().back()["method"], "PROPFIND");
    const std::string no_dav = ": the server has no WebDAV folder at this path";
    // Both the connection test and the listing give the sentence about a server without WebDAV
    // here, each with the path it asked.
    EXPECT_EQ(wait(backend.test(conn, std::nullopt)).error(),
              RemoteError(Code::Io, "PROPFIND /" + no_dav));
    EXPECT_EQ(wait(backend.list(conn, "/dav/", fscore::Hidden::Show)).error(),
              RemoteError(Code::Io, "PROPFIND /dav/" + no_dav));
    // The DELETE is not the last request, so it is searched for in the whole record.
    bool deleted = false;
    for (const auto& seen : requests()) {
        deleted = deleted || (seen["method"] == "DELETE" && seen["path"] == "/up/f.txt.cv-partial");
    }
    EXPECT_TRUE(deleted) << "the upload's own temporary file goes";
}

// What the server was asked to change: its folder as a scripted server keeps it.
std::vector<std::string> changes(const std::vector<nlohmann::json>& seen) {
    std::vector<std::string> out;
    for (const auto& r : seen) {
        const std::string method = r["method"];
        if (method != "PROPFIND" && method != "GET") {
            out.push_back(method + " " + r["path"].get<std::string>());
        }
    }
    return out;
}

// A file's properties with its announced size, which transfers compare with the bytes that really
// moved.
std::string file_props(std::uint64_t size) {
    return "<D:resourcetype/><D:getcontentlength>" + std::to_string(size) + "</D:getcontentlength>";
}

// A body that ends early without a length (the connection closed) or with its last chunk sent
// early reads as whole to HTTP; the size the server announced says otherwise. A move keeps its
// source and no short file stays.
TEST_F(WebdavStubTest, AShortDownloadIsIoAndAMoveKeepsItsSource) {
    // Both files are announced with 7 bytes, while their GETs send the 3 of "abc".
    const std::string listing = multistatus(
        response("/box/", "<D:resourcetype><D:collection/></D:resourcetype>") +
        response("/box/closed.txt", file_props(7)) + response("/box/chunked.txt", file_props(7)));
    // One GET has no length and ends with the connection, the other is chunked and complete as
    // chunks go; HTTP itself reports no error for either. The DELETE would succeed, so a move that
    // went on would be noticed.
    const nlohmann::json routes = {
        {"PROPFIND /box", {{"status", 207}, {"body", listing}}},
        {"PROPFIND /box/", {{"status", 207}, {"body", listing}}},
        {"PROPFIND /box/closed.txt",
         {{"status", 207}, {"body", multistatus(response("/box/closed.txt", file_props(7)))}}},
        {"GET /box/closed.txt", {{"body", "abc"}, {"length", nullptr}}},
        {"PROPFIND /box/chunked.txt",
         {{"status", 207}, {"body", multistatus(response("/box/chunked.txt", file_props(7)))}}},
        {"GET /box/chunked.txt", {{"body", "abc"}, {"chunked", true}}},
        {"DELETE /box/*", {{"status", 204}}},
    };
    stub.set_routes(routes.dump());
    testing::FakeApp app;
    // save_only stores the connection in the app and returns its id. The command looks the
    // connection up by its name in the URI, so the password has to be saved under that id.
    ASSERT_TRUE(remote::password_set(credentials, remote::save_only(app, conn), "pw"));
    // The command picks a back end by the kind of the URI; the same one fills the three places, as
    // the URIs here are webdav only.
    const remote_cmd::Backends backends{backend, backend, backend};
    for (const std::string name : {"closed.txt", "chunked.txt"}) {
        const RemoteError short_copy(Code::Io, "GET /box/" + name +
                                                   ": the server announced 7 bytes and sent 3");
        EXPECT_EQ(wait(backend.download(conn, "/box/" + name, remote::ItemKind::File, local.path()))
                      .error(),
                  short_copy);
        // The same short copy through the command that users run, as a move, which would remove
        // its source once the copy counts as done.
        auto moved = runtime::global().block_on(remote_cmd::remote_transfer(
            app, backends, "webdav://nas/box/" + name, local.path().string(), "move"));
        ASSERT_FALSE(moved) << name;
        EXPECT_EQ(moved.error().code, "io") << name;
        EXPECT_EQ(moved.error().message, "io: " + short_copy.message()) << name;
        // Neither the direct download nor the move leaves its three bytes behind, so the next name
        // starts with an empty folder.
        EXPECT_TRUE(fs::is_empty(local.path())) << name;
    }
    // No DELETE was sent, so both sources are still on the server.
    EXPECT_EQ(changes(requests()), std::vector<std::string>{});
}

// An upload the server keeps short (it answered the PUT and the MOVE) is io naming both sizes;
// the short copy is the upload's own and goes, and a move keeps its local source.
TEST_F(WebdavStubTest, AnUploadTheServerKeepsShortIsIoAndAMoveKeepsItsSource) {
    // The first look at the target finds it free; the one after the MOVE finds 3 bytes where 8
    // were sent.
    const nlohmann::json routes = {
        {"PROPFIND /in", {{"status", 207}, {"body", multistatus(response("/in/", ""))}}},
        {"PROPFIND /in/up.txt",
         nlohmann::json::array(
             {{{"status", 404}},
              {{"status", 207}, {"body", multistatus(response("/in/up.txt", file_props(3)))}}})},
        {"PUT /in/up.txt.cv-partial", {{"status", 201}}},
        {"MOVE /in/up.txt.cv-partial", {{"status", 201}}},
        {"DELETE /in/up.txt", {{"status", 204}}},
    };
    stub.set_routes(routes.dump());
    testing::FakeApp app;
    ASSERT_TRUE(remote::password_set(credentials, remote::save_only(app, conn), "pw"));
    // Eight bytes, the larger number in the expected message.
    local.write("up.txt", "12345678");
    auto moved = runtime::global().block_on(
        remote_cmd::remote_transfer(app, remote_cmd::Backends{backend, backend, backend},
                                    (local / "up.txt").string(), "webdav://nas/in", "move"));
    ASSERT_FALSE(moved);
    EXPECT_EQ(moved.error().code, "io");
    EXPECT_EQ(moved.error().message, "io: PUT /in/up.txt: the server kept 3 of 8 bytes");
    // A move removes its local source only after the upload is known to be whole.
    EXPECT_EQ(testing::read_file(local / "up.txt"), "12345678");
    // The DELETE names the final path: the short copy has already been moved there, and the
    // temporary name is gone.
    EXPECT_EQ(changes(requests()),
              (std::vector<std::string>{"PUT /in/up.txt.cv-partial", "MOVE /in/up.txt.cv-partial",
                                        "DELETE /in/up.txt"}));
}

// A local disk that stops answering in the middle of an upload's body: the upload answers
// "timeout" naming the disk, and the server's threads are free for its next request.
TEST_F(WebdavStubTest, AnUploadWhoseLocalDiskStopsAnsweringAnswersTimeoutNamingIt) {
    fs::create_directories(local / "disk");
    std::string why;
    auto disk = testing::StallingFuse::mount_with_file(local / "disk", 4 << 20, 2, why);
    // Mounting can be impossible on the machine that runs the test; the reason is given and the
    // test skipped instead of failed.
    if (!disk) {
        GTEST_SKIP() << why;
    }
    const testing::ShortLooks looks(std::chrono::milliseconds(500));
    // The server accepts the whole sequence, so a timeout can come from the local disk alone.
    const nlohmann::json routes = {
        {"PROPFIND /in", {{"status", 207}, {"body", multistatus(response("/in/", ""))}}},
        {"PROPFIND /in/data", {{"status", 404}}},
        {"PROPFIND /in/data.cv-partial", {{"status", 404}}},
        {"PUT /in/data.cv-partial", {{"status", 201}}},
        {"DELETE /in/data.cv-partial", {{"status", 204}}},
    };
    stub.set_routes(routes.dump());
    // The mount point is what the error has to name, not the file and not the server.
    const std::string point = (local / "disk").string();
    // Before, the upload waited for the disk without end: the disk comes back after a bound,
    // so that the test ends either way.
    auto pending = std::async(
        std::launch::async, [&] { return wait(backend.upload(conn, local / "disk/data", "/in")); });
    // Thirty seconds is far more than the shortened waits need. When they pass, the failure is
    // recorded and the disk resumed, so that get() below can return.
    if (pending.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
        ADD_FAILURE() << "no answer while the disk stopped answering";
        disk->resume();
    }
    auto sent = pending.get();
    ASSERT_FALSE(sent);
    // The code is timeout, but the words point at the disk, so that the user does not look for a
    // fault in the network.
    EXPECT_EQ(sent.error(), RemoteError(Code::Timeout, point + " does not answer"));
    // The same back end answers at once afterwards: the upload that was given up holds nothing the
    // next request needs.
    EXPECT_TRUE(wait(backend.list(conn, "/in", fscore::Hidden::Show)));
}

// Every request but a file's body ends at the overall limit however its bytes trickle; a file's
// GET that keeps moving is never cut.
TEST_F(WebdavStubTest, EveryRequestButAFilesBodyEndsAtTheOverallLimit) {
    // The request timeout of ten seconds is out of reach while bytes keep coming, so an end after
    // a short time can only come from the limit of one second.
    WebdavBackend limited{credentials, Options{.connect_timeout = std::chrono::seconds(5),
                                               .request_timeout = std::chrono::seconds(10),
                                               .request_limit = std::chrono::seconds(1)}};
    const std::string slow = multistatus(response("/slow/f.txt", file_props(4)));
    // A complete and valid answer, sent slowly. With more patience each of these requests would
    // succeed.
    const nlohmann::json trickle = {{"status", 207}, {"body", slow}, {"trickle", 0.25}};
    const nlohmann::json routes = {
        {"PROPFIND /", trickle},
        {"PROPFIND /slow/", trickle},
        {"PROPFIND /slow/f.txt", trickle},
        {"MOVE /slow/a", {{"status", 201}, {"body", slow}, {"trickle", 0.25}}},
        {"PROPFIND /fast/g.txt",
         {{"status", 207}, {"body", multistatus(response("/fast/g.txt", file_props(10)))}}},
        {"GET /fast/g.txt", {{"body", "0123456789"}, {"trickle", 0.25}}},
    };
    stub.set_routes(routes.dump());
    // Checks the code and the start of the message; the rest is the client's wording and left
    // open.
    const auto timed_out = [](const RemoteError& e, const std::string& prefix) {
        EXPECT_EQ(e.code(), Code::Timeout) << e.text();
        EXPECT_THAT(e.message(), StartsWith(prefix));
    };
    timed_out(wait(limited.test(conn, std::nullopt)).error(), "read body: ");
    timed_out(wait(limited.list(conn, "/slow/", fscore::Hidden::Show)).error(), "read body: ");
    timed_out(
        wait(limited.download(conn, "/slow/f.txt", remote::ItemKind::File, local.path())).error(),
        "read body: ");
    // The MOVE is named by its two paths, while the listings and looks above report the reading of
    // their body.
    timed_out(wait(limited.rename(conn, "/slow", "a", "b")).error(), "MOVE /slow/a → /slow/b: ");
    // The look before it answers at once and the GET trickles like the others, but it has to
    // arrive whole.
    auto fetched =
        wait(limited.download(conn, "/fast/g.txt", remote::ItemKind::File, local.path()));
    ASSERT_TRUE(fetched) << fetched.error().text();
    EXPECT_EQ(testing::read_file(local / "g.txt"), "0123456789");
}

// A Depth 1 answer may name entries of other folders and servers: only the folder's own
// members are shown, so each shown name reaches the entry it names. An answer for another
// folder altogether (a redirect, a name in another case) is no listing of this one.
TEST_F(WebdavStubTest, OnlyTheFoldersOwnMembersAreListed) {
    // The stub's own origin. A full URL with it belongs to the folder's server, one with another
    // host does not.
    const std::string host = "http://127.0.0.1:" + std::to_string(stub.port());
    const std::string folder = "<D:resourcetype><D:collection/></D:resourcetype>";
    // Eight responses of which two are members: the folder appears with and without its slash, and
    // beside it stand a grandchild, a file of another folder, the root and an entry of another
    // host.
    const std::string mixed = multistatus(
        response("/box/", folder) + response("/box/real.txt", file_props(1)) +
        response("/box/sub/deep.txt", file_props(2)) + response("/other/real.txt", file_props(3)) +
        response("/", folder) + response("http://elsewhere.example:80/box/far.txt", "") +
        response(host + "/box/abs.txt", "") + response("/box", folder));
    const nlohmann::json routes = {
        {"PROPFIND /box/", {{"status", 207}, {"body", mixed}}},
        {"PROPFIND /moved/", {{"status", 301}, {"headers", {{"Location", host + "/other/"}}}}},
        {"PROPFIND /other/",
         {{"status", 207},
          {"body", multistatus(response("/other/", folder) + response("/other/x.txt", ""))}}},
        {"PROPFIND /Docs/",
         {{"status", 207},
          {"body", multistatus(response("/docs/", folder) + response("/docs/x.txt", ""))}}},
    };
    // "/moved/" redirects within the server, so the request is followed, yet the entries that come
    // back belong to "/other/".
    stub.set_routes(routes.dump());
    auto listed = wait(backend.list(conn, "/box/", fscore::Hidden::Show));
    ASSERT_TRUE(listed) << listed.error().text();
    std::vector<std::string> uris;
    for (const auto& e : *listed) {
        uris.push_back(e.uri);
    }
    // In the server's order: the listing itself does not sort.
    EXPECT_EQ(uris,
              (std::vector<std::string>{"webdav://nas/box/real.txt", "webdav://nas/box/abs.txt"}));
    // The names come from the same filter as the entries, so a check for a taken name sees what
    // the user sees.
    EXPECT_EQ(
        wait(backend.names(conn, "/box/")),
        RemoteResult<std::vector<std::string>>(std::vector<std::string>{"real.txt", "abs.txt"}));
    EXPECT_EQ(
        wait(backend.list(conn, "/moved/", fscore::Hidden::Show)).error(),
        RemoteError(Code::Io,
                    "PROPFIND /moved/: the server answered for /other/, not for this folder"));
    // Names are compared byte for byte, so "/docs/" does not answer for "/Docs/" even on a server
    // that ignores case.
    EXPECT_EQ(wait(backend.list(conn, "/Docs/", fscore::Hidden::Show)).error(),
              RemoteError(Code::Io,
                          "PROPFIND /Docs/: the server answered for /docs/, not for this folder"));
}

// As lighttpd answers: a MOVE onto a folder puts the file inside it with 204, and a folder's
// MOVE that fails for a member is a 207 naming it. Neither is an answer of success, and an
// entry at the target is destExists before anything is sent.
TEST_F(WebdavStubTest, AMultiStatusFailureOrAFolderInTheWayIsNoSuccess) {
    const std::string folder = "<D:resourcetype><D:collection/></D:resourcetype>";
    // A response with a status directly below it, the form a MOVE or DELETE uses to report single
    // members.
    const auto members = [](const std::string& href, const std::string& status) {
        return multistatus("<D:response><D:href>" + href + "</D:href><D:status>" + status +
                           "</D:status></D:response>");
    };
    // The MOVE of src.txt and the PUTs have answers of success ready, so an operation that skipped
    // the look at its target would pass for done.
    const nlohmann::json routes = {
        {"PROPFIND /l/src.txt",
         {{"status", 207}, {"body", multistatus(response("/l/src.txt", ""))}}},
        {"PROPFIND /l/dir1",
         {{"status", 207}, {"body", multistatus(response("/l/dir1/", folder))}}},
        {"MOVE /l/src.txt", {{"status", 204}}},
        {"PROPFIND /l/d", {{"status", 207}, {"body", multistatus(response("/l/d/", folder))}}},
        {"MOVE /l/d/",
         {{"status", 207}, {"body", members("/l/d/x.txt", "HTTP/1.1 403 Forbidden")}}},
        {"MOVE /l/ok.txt",
         {{"status", 207}, {"body", members("/l/ok.txt", "HTTP/1.1 201 Created")}}},
        {"DELETE /l/locked",
         {{"status", 207}, {"body", members("/l/locked/a", "HTTP/1.1 423 Locked")}}},
        {"PUT /l/*", {{"status", 201}}},
    };
    stub.set_routes(routes.dump());
    // The target is a folder. Found by the look, it stops the rename before its MOVE.
    EXPECT_EQ(wait(backend.rename(conn, "/l", "src.txt", "dir1")).error(),
              RemoteError(Code::DestExists, "/l/dir1"));
    // The local file has the name of the remote folder, so the upload's target is that folder.
    local.write("dir1", "data");
    EXPECT_EQ(wait(backend.upload(conn, local / "dir1", "/l")).error(),
              RemoteError(Code::DestExists, "/l/dir1"));
    // The outer status is 207, a success by its number. The member's 403 makes it a failure, and
    // the message names that member.
    EXPECT_EQ(
        wait(backend.rename(conn, "/l", "d", "e")).error(),
        RemoteError(Code::Io, "MOVE /l/d → /l/e: HTTP 207: /l/d/x.txt HTTP/1.1 403 Forbidden"));
    EXPECT_EQ(wait(backend.remove(conn, "/l/locked", remote::ItemKind::Folder)).error(),
              RemoteError(Code::Io, "DELETE /l/locked: HTTP 207: /l/locked/a HTTP/1.1 423 Locked"));
    // The same 207 with a 201 inside is a real success.
    EXPECT_EQ(wait(backend.rename(conn, "/l", "ok.txt", "ok2.txt")),
              RemoteResult<std::string>("webdav://nas/l/ok2.txt"));
    // Neither a MOVE of src.txt nor a PUT: both were stopped before anything was changed.
    EXPECT_EQ(changes(requests()),
              (std::vector<std::string>{"MOVE /l/d/", "DELETE /l/locked", "MOVE /l/ok.txt"}));
}

// A server's text in an error is cut to its first 200 characters, however long it sent it.
TEST_F(WebdavStubTest, AnErrorRepeatsAtMostTwoHundredCharactersOfTheServersText) {
    // 5003 characters for the href and 5013 for the status line, both far past the cut.
    const std::string href = "/l/" + std::string(5000, 'h');
    const std::string status = "HTTP/1.1 403 " + std::string(5000, 's');
    const nlohmann::json routes = {
        {"DELETE /l/long",
         {{"status", 207},
          {"body", multistatus("<D:response><D:href>" + href + "</D:href><D:status>" + status +
                               "</D:status></D:response>")}}},
    };
    stub.set_routes(routes.dump());
    const auto removed = wait(backend.remove(conn, "/l/long", remote::ItemKind::Folder));
    ASSERT_FALSE(removed);
    // Each of the two texts is cut by itself, so a long href does not push the status out of the
    // message.
    EXPECT_EQ(removed.error().message(),
              "DELETE /l/long: HTTP 207: " + href.substr(0, 200) + " " + status.substr(0, 200));
}

// A server that matches names ignoring case answers a look at "A.txt" for "a.txt": a rename
// that changes only the case goes ahead unless the folder holds the new name itself.
TEST_F(WebdavStubTest, ARenameThatChangesOnlyTheCaseAsksTheFolder) {
    const std::string folder = "<D:resourcetype><D:collection/></D:resourcetype>";
    // A look at any single name answers with "a.txt", as a server that ignores case would for
    // "A.txt". The listing of the folder holds the true spellings.
    const nlohmann::json routes = {
        {"PROPFIND /ci/",
         {{"status", 207},
          {"body", multistatus(response("/ci/", folder) + response("/ci/a.txt", "") +
                               response("/ci/B.txt", "") + response("/ci/b.txt", ""))}}},
        {"PROPFIND /ci/*", {{"status", 207}, {"body", multistatus(response("/ci/a.txt", ""))}}},
        {"MOVE /ci/*", {{"status", 201}}},
    };
    stub.set_routes(routes.dump());
    // The look finds something at "A.txt", but the names differ in case alone, so the folder is
    // asked; it has no entry spelled that way, and the MOVE goes ahead.
    EXPECT_EQ(wait(backend.rename(conn, "/ci", "a.txt", "A.txt")),
              RemoteResult<std::string>("webdav://nas/ci/A.txt"));
    // Here the folder holds "B.txt" beside "b.txt", so the new name belongs to another file.
    EXPECT_EQ(wait(backend.rename(conn, "/ci", "b.txt", "B.txt")).error(),
              RemoteError(Code::DestExists, "/ci/B.txt"));
    // The refused rename sent no MOVE.
    EXPECT_EQ(changes(requests()), std::vector<std::string>{"MOVE /ci/a.txt"});
}

// Only a 404 makes a temporary name free: a refused look proves nothing, and the upload stops
// with the refusal before anything is stored.
TEST_F(WebdavStubTest, ARefusedLookAtTheTemporaryNameStopsTheUpload) {
    local.write("user.txt", "mine");
    // Each refusal keeps the code of the status rule and is not turned into destExists.
    const std::pair<int, Code> refusals[] = {{401, Code::Auth}, {403, Code::Auth}, {500, Code::Io}};
    for (const auto& [status, code] : refusals) {
        // The PUT and the MOVE would be accepted, so an upload that took the refusal for a free
        // name would run to its end.
        const nlohmann::json routes = {
            {"PROPFIND /c/user.txt.cv-partial", {{"status", status}}},
            {"PUT /c/*", {{"status", 201}}},
            {"MOVE /c/*", {{"status", 201}}},
        };
        stub.set_routes(routes.dump());
        EXPECT_EQ(
            wait(backend.upload(conn, local / "user.txt", "/c")).error(),
            RemoteError(code, "PROPFIND /c/user.txt.cv-partial: HTTP " + std::to_string(status)));
    }
    // Over the three rounds together nothing was written.
    EXPECT_EQ(changes(requests()), std::vector<std::string>{});
}

// A name the local file system cannot hold is no entry in the way.
TEST_F(WebdavStubTest, ADownloadUnderANameTooLongIsAnIoErrorAndWritesNothing) {
    // Longer than the name a common file system can hold, so the look for a local file of that
    // name fails with an error of its own. That error must not be read as "exists".
    const std::string name(10000, 'n');
    auto got = wait(backend.download(conn, "/pub/" + name, remote::ItemKind::File, local.path()));
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().code(), Code::Io) << got.error().text();
    EXPECT_THAT(got.error().message(), HasSubstr("File name too long"));
    EXPECT_TRUE(fs::is_empty(local.path()));
    // The local side is judged first, so the server is not asked for a file that could not be
    // saved.
    EXPECT_TRUE(requests().empty());
}

// Redirects stay within the server: scheme, host and port. Nothing reaches another.
TEST_F(WebdavStubTest, RedirectsAreFollowedOnlyWithinTheServer) {
    // A second server to redirect to; its record must stay empty to the end.
    testing::WebdavStub elsewhere;
    ASSERT_TRUE(elsewhere.ok());
    const std::string port = std::to_string(stub.port());
    // Each target differs in one part of the origin: the port, the scheme, the host. "localhost"
    // may well be the same machine, but the host is compared as it is written.
    const std::vector<std::string> targets = {
        "http://127.0.0.1:" + std::to_string(elsewhere.port()) + "/x",
        "https://127.0.0.1:" + port + "/x",
        "http://localhost:" + port + "/x",
    };
    local.write("f.txt", "secret body");
    for (const std::string& target : targets) {
        // A 307 asks for the same method and body at the new place, so following it would hand the
        // file's bytes to the other server.
        const nlohmann::json away = {{"status", 307}, {"headers", {{"Location", target}}}};
        const nlohmann::json routes = {
            {"PROPFIND /in/", away},
            {"MOVE /in/a", away},
            {"PUT /in/f.txt.cv-partial", away},
            {"PROPFIND /dav", {{"status", 301}, {"headers", {{"Location", "/dav/"}}}}},
            {"PROPFIND /dav/", {{"status", 207}, {"body", multistatus(response("/dav/a", ""))}}},
        };
        stub.set_routes(routes.dump());
        // The listing's result is turned into text only so that the three fit in one vector. The
        // list is filled in order, one operation after the other.
        const std::vector<RemoteResult<std::string>> failed = {
            wait(backend.list(conn, "/in/", fscore::Hidden::Show)).transform([](auto&&) {
                return std::string();
            }),
            wait(backend.rename(conn, "/in", "a", "b")),
            wait(backend.upload(conn, local / "f.txt", "/in")),
        };
        for (const auto& result : failed) {
            ASSERT_FALSE(result) << target;
            EXPECT_EQ(result.error().code(), Code::Io) << result.error().text();
            // The message repeats where the server wanted to send the client, which is what the
            // user needs to correct the connection.
            EXPECT_THAT(result.error().message(), HasSubstr(target));
        }
        // The counterpart: a redirect from "/dav" to "/dav/" on the same server is followed, and
        // the entry below it is listed.
        auto followed = wait(backend.list(conn, "/dav", fscore::Hidden::Show));
        ASSERT_TRUE(followed) << followed.error().text();
        EXPECT_EQ(followed->size(), 1u);
    }
    // No listing, MOVE or PUT reached the other server for any of the targets.
    EXPECT_TRUE(elsewhere.requests().empty());
}

TEST_F(WebdavStubTest, AListingStopsAtItsLimitsWithAnIoError) {
    // The folder itself, then five entries.
    std::string five = response("/in/", "<D:resourcetype><D:collection/></D:resourcetype>");
    // Six responses in all with the folder's own, which is the item folder_items adds to the limit
    // when it parses.
    for (const char* name : {"a", "b", "c", "d", "e"}) {
        five += response(std::string("/in/") + name, "");
    }
    stub.set_routes(
        nlohmann::json{{"PROPFIND /in/", {{"status", 207}, {"body", multistatus(five)}}}}.dump());
    struct Case {
        remote::ListingLimits limits;
        std::optional<std::string> message;
    };
    // With a limit of 5 the six items just fit. With 4 the sixth is one too many, and 100 bytes
    // are used up while the answer is still being read.
    const std::vector<Case> cases = {
        {{.bytes = 1 << 20, .entries = 5}, std::nullopt},
        {{.bytes = 1 << 20, .entries = 4},
         "/in/: the listing has more than 4 entries, not read further"},
        {{.bytes = 100, .entries = 5},
         "/in/: the listing is larger than 100 bytes, not read further"},
    };
    for (const auto& c : cases) {
        // Limits belong to the back end's options, so each case has a back end of its own.
        WebdavBackend bounded(credentials, Options{.listing = c.limits});
        auto listed = wait(bounded.list(conn, "/in/", fscore::Hidden::Show));
        if (!c.message) {
            ASSERT_TRUE(listed) << listed.error().text();
            // The folder itself was counted neither against the limit nor as an entry.
            EXPECT_EQ(listed->size(), 5u);
            continue;
        }
        EXPECT_EQ(listed.error(), RemoteError(Code::Io, *c.message));
    }
}

// A server that sends 400 MB of multistatus is read no further than the limit.
TEST_F(WebdavStubTest, AHugeListingStopsAtTheLimitWithBoundedMemory) {
    // The two tags take 5 + 6 = 11 bytes, so one chunk is exactly 65536 bytes.
    const std::string chunk = "<D:x>" + std::string(65536 - 11, 'p') + "</D:x>";
    // The stub repeats the chunk while it sends, about 6100 times. The document would be valid at
    // its end, so the size alone can stop it.
    const nlohmann::json routes = {
        {"PROPFIND /huge/",
         {{"status", 207},
          {"repeat",
           {{"head", "<?xml version='1.0'?><D:multistatus xmlns:D='DAV:'><D:response>"},
            {"chunk", chunk},
            {"count", 400'000'000 / chunk.size()},
            {"tail", "</D:response></D:multistatus>"}}}}},
    };
    stub.set_routes(routes.dump());
    auto listed = wait(backend.list(conn, "/huge/", fscore::Hidden::Show));
    // The default limits apply, and the size is written in MiB because it is a whole number of
    // them.
    EXPECT_EQ(
        listed.error(),
        RemoteError(Code::Io, "/huge/: the listing is larger than 128 MiB, not read further"));
#ifndef CORVANE_UNDER_ASAN
    // The sanitizer keeps freed blocks in quarantine (256 MiB), so the peak would measure it.
    EXPECT_LT(testing::peak_memory(), 400'000'000u);
#endif
}

// What a large listing read and parsed goes back to the system before its answer is handed
// over: listing after listing, the program keeps little more than the last answer (here about
// 95 MB of names and URIs), not every answer's peak in the allocator of each thread that read
// one (335 MB after two listings, without).
TEST_F(WebdavStubTest, ALargeListingGivesItsMemoryBack) {
    // Long names make the answer large, so that what the reader and the parser took is big enough
    // to be seen in the process's memory.
    const std::string name(300, 'n');
    const nlohmann::json routes = {
        {"PROPFIND /big/",
         {{"status", 207},
          {"repeat",
           {{"head", "<?xml version='1.0'?><D:multistatus xmlns:D='DAV:'>" +
                         response("/big/", "<D:resourcetype><D:collection/></D:resourcetype>")},
            {"chunk", response("/big/" + name, file_props(1))},
            {"count", 150'000},
            {"tail", "</D:multistatus>"}}}}},
    };
    stub.set_routes(routes.dump());
    // The resident size as the system sees it: memory the allocator keeps after a free still
    // counts.
    const std::uint64_t before = testing::memory_figure("VmRSS");
    // Two rounds, because the second may run on another thread and leave another peak behind. The
    // result is dropped at the end of each round.
    for (int i = 0; i < 2; ++i) {
        auto listed = wait(backend.list(conn, "/big/", fscore::Hidden::Show));
        ASSERT_TRUE(listed) << listed.error().text();
        EXPECT_EQ(listed->size(), 150'000u);
    }
    const std::uint64_t after = testing::memory_figure("VmRSS");
#ifndef CORVANE_UNDER_ASAN
    // The bound of 200 MB lies between the two figures named above, so a return to the old use of
    // memory would fail.
    EXPECT_LT(after, before + 200'000'000u) << "resident before " << before << ", after " << after;
#endif
}

// Names of bytes that are not UTF-8, each shown as U+FFFD, up to the listing's limits: what the
// listing builds stays bounded too, the program far below 600 MB.
TEST_F(WebdavStubTest, AListingOfNamesThatAreNoUtf8BuildsNoMoreThanItsBound) {
    // U+00FF, which the stub sends as the one byte 0xFF.
    std::string raw;
    // The same 700 bytes as percent escapes. The document itself is valid UTF-8 then, and the
    // growth happens only when the names are built.
    std::string escaped;
    for (int i = 0; i < 700; ++i) {
        raw += "\xc3\xbf";
        escaped += "%FF";
    }
    // The kind of name, how many entries have it and the refusal expected, if there is one.
    struct Case {
        std::string name;
        int count;
        std::optional<std::string> message;
    };
    // The first is stopped before the replaced text is made, the second while the entries are
    // built. The third stays below both bounds: 30,000 entries with a name and a URI of about 2.1
    // KB each are some 126 MB, and 128 MiB are 134 MB.
    const Case cases[] = {
        // 130 MB read, 390 MB once each byte is U+FFFD.
        {raw, 175'000, "/in/: the listing is larger than 128 MiB, not read further"},
        // 71 MB read, 139 MB of names and URIs of 2 KB each.
        {escaped, 33'000, "/in/: the listing's names are larger than 128 MiB, not read further"},
        {raw, 30'000, std::nullopt},
    };
    for (const Case& c : cases) {
        const nlohmann::json routes = {
            {"PROPFIND /in/",
             {{"status", 207},
              {"encoding", "latin-1"},
              {"repeat",
               {{"head", "<?xml version='1.0'?><D:multistatus xmlns:D='DAV:'>"},
                {"chunk", "<D:response><D:href>/in/" + c.name + "</D:href></D:response>"},
                {"count", c.count},
                {"tail", "</D:multistatus>"}}}}},
        };
        stub.set_routes(routes.dump());
        // The peak is a figure of the whole process, so it is reset for each case and compared
        // with its value at that point.
        testing::reset_peak_memory();
        const std::uint64_t before = testing::peak_memory();
        auto listed = wait(backend.list(conn, "/in/", fscore::Hidden::Show));
        if (c.message) {
            EXPECT_EQ(listed.error(), RemoteError(Code::Io, *c.message));
        } else {
            ASSERT_TRUE(listed) << listed.error().text();
            EXPECT_EQ(listed->size(), static_cast<std::size_t>(c.count));
            // 700 bad bytes at three bytes for each U+FFFD.
            EXPECT_EQ(listed->front().name.size(), 2100u);
        }
#ifndef CORVANE_UNDER_ASAN
        EXPECT_LT(testing::peak_memory() - before, 400u << 20) << c.count;
#else
        (void)before;
#endif
    }
}

// Every answer but a listing and a download's file is read at most 1 MiB, while it arrives:
// a lying server gets io naming the request, and memory stays where it was.
TEST_F(WebdavStubTest, EveryOtherAnswerIsReadAtMostOneMebibyte) {
    // Builds an answer of any size without holding it: the stub repeats one chunk of 64 KiB.
    const auto huge = [](long status, std::uint64_t bytes) {
        const std::string chunk(65536, 'x');
        return nlohmann::json{
            {"status", status},
            {"repeat",
             {{"head", "<?xml version='1.0'?><D:multistatus xmlns:D='DAV:'><D:response>"},
              {"chunk", chunk},
              {"count", bytes / chunk.size()},
              {"tail", "</D:response></D:multistatus>"}}}};
    };
    // Two gibibytes, so an answer collected whole could not be missed in the peak.
    constexpr std::uint64_t gb2 = std::uint64_t{2} << 30;
    // One huge answer for each kind of request. The paths beside them answer briefly, so that each
    // operation gets as far as the request under test.
    const nlohmann::json routes = {
        {"PROPFIND /", huge(207, gb2)},
        {"PROPFIND /pub/big.bin", huge(207, gb2)},
        {"PROPFIND /in/a", {{"status", 404}}},
        {"MOVE /in/a", huge(201, 518'000'000)},
        {"DELETE /in/d", huge(200, gb2)},
        {"DELETE /in/gone", huge(404, gb2)},
        {"GET /pub/refused.bin", huge(403, gb2)},
        {"PROPFIND /pub/refused.bin", {{"status", 207}, {"body", multistatus("")}}},
        {"PROPFIND /up/f.txt.cv-partial", {{"status", 404}}},
        {"PUT /up/f.txt.cv-partial", huge(201, gb2)},
    };
    stub.set_routes(routes.dump());
    local.write("f.txt", "data");
    testing::TempDir into;
    const std::string host = "http://127.0.0.1:" + std::to_string(stub.port());
    const std::string over = ": the answer is larger than 1 MiB, not read further";
    // Before the operations, which run while the array below is being filled.
    testing::reset_peak_memory();
    const std::uint64_t before = testing::peak_memory();
    // Each result stands with the words its error has to begin with. They are turned into texts so
    // that they share one type.
    const std::pair<RemoteResult<std::string>, std::string> cases[] = {
        {wait(backend.test(conn, std::nullopt)).transform([](auto&&) { return std::string(); }),
         "PROPFIND " + host + "/"},
        {wait(backend.download(conn, "/pub/big.bin", remote::ItemKind::File, into.path()))
             .transform([](auto&&) { return std::string(); }),
         "PROPFIND " + host + "/pub/big.bin"},
        {wait(backend.rename(conn, "/in", "a", "b")), "MOVE /in/a → /in/b"},
        {wait(backend.remove(conn, "/in/d", remote::ItemKind::File)).transform([] {
             return std::string();
         }),
         "DELETE " + host + "/in/d"},
        // A refusal's body is bounded too, whatever its status says.
        {wait(backend.remove(conn, "/in/gone", remote::ItemKind::File)).transform([] {
             return std::string();
         }),
         "DELETE " + host + "/in/gone"},
        {wait(backend.download(conn, "/pub/refused.bin", remote::ItemKind::File, into.path()))
             .transform([](auto&&) { return std::string(); }),
         "GET " + host + "/pub/refused.bin"},
        {wait(backend.upload(conn, local / "f.txt", "/up")),
         "PUT " + host + "/up/f.txt.cv-partial"},
    };
    // One wording for all of them: the request that was answered, then the limit of 1 MiB.
    for (const auto& [result, context] : cases) {
        ASSERT_FALSE(result) << context;
        EXPECT_EQ(result.error(), RemoteError(Code::Io, context + over));
    }
    // The refused GET left no file, neither under its name nor under a temporary one.
    EXPECT_TRUE(fs::is_empty(into.path()));
    // A look that failed is no leave to go on: the download ends there.
    for (const auto& seen : requests()) {
        EXPECT_FALSE(seen["method"] == "GET" && seen["path"] == "/pub/big.bin")
            << "no GET after a refused look";
    }
#ifndef CORVANE_UNDER_ASAN
    // The sanitizer keeps freed blocks in quarantine, so the peak would measure it.
    EXPECT_LT(testing::peak_memory() - before, 64u << 20);
#else
    (void)before;
#endif
}

// As Debian's Apache answers: a folder's path without its "/" is redirected to the path with
// it, and the redirect has a body; a MOVE onto a folder is refused with 301 and no Location.
TEST_F(WebdavStubTest, ApachesFolderRedirectWithABodyIsFollowed) {
    const std::string host = "http://127.0.0.1:" + std::to_string(stub.port());
    // An empty `to` leaves the Location out, as in the refused MOVE; otherwise the redirect comes
    // with its HTML page as a body.
    const auto moved = [&](const std::string& to, const std::string& text) {
        return nlohmann::json{
            {"status", 301},
            {"headers", to.empty()
                            ? nlohmann::json::object()
                            : nlohmann::json{{"Location", host + to},
                                             {"Content-Type", "text/html; charset=iso-8859-1"}}},
            {"body", "<!DOCTYPE HTML PUBLIC \"-//IETF//DTD HTML 2.0//EN\">\n<html><head>\n"
                     "<title>301 Moved Permanently</title>\n</head><body>\n"
                     "<h1>Moved Permanently</h1>\n<p>" +
                         text +
                         "</p>\n<hr>\n<address>Apache/2.4.62 (Debian) Server at 127.0.0.1 "
                         "Port 80</address>\n</body></html>\n"}};
    };
    const std::string folder = "<D:resourcetype><D:collection/></D:resourcetype>";
    const std::string moved_here = "The document has moved <a href=\"" + host;
    // The folder answers with and without its slash, one as a redirect and one as a listing. The
    // routes for the MOVE and the upload onto it are there to be noticed if they were used.
    const nlohmann::json routes = {
        {"PROPFIND /dav/h/dir1", moved("/dav/h/dir1/", moved_here + "/dav/h/dir1/\">here</a>.")},
        {"PROPFIND /dav/h/dir1/",
         {{"status", 207},
          {"body", multistatus(response("/dav/h/dir1/", folder) +
                               response("/dav/h/dir1/x.txt", "<D:resourcetype/>"))}}},
        {"MOVE /dav/h/dir1/", {{"status", 201}, {"body", "<h1>Created</h1>"}}},
        {"PROPFIND /dav/h/a.txt",
         {{"status", 207}, {"body", multistatus(response("/dav/h/a.txt", "<D:resourcetype/>"))}}},
        {"MOVE /dav/h/a.txt", moved("", "Destination URI had an error.")},
        {"PROPFIND /dav/h/dir1.cv-partial", {{"status", 404}, {"body", "<h1>Not Found</h1>"}}},
        {"PUT /dav/h/dir1.cv-partial", {{"status", 201}, {"body", "<h1>Created</h1>"}}},
        {"MOVE /dav/h/dir1.cv-partial", moved("", "Destination URI had an error.")},
        {"DELETE /dav/h/dir1.cv-partial", {{"status", 204}}},
    };
    stub.set_routes(routes.dump());

    // Asked without the closing "/", so the listing has to pass through the redirect and its body
    // first.
    auto listed = wait(backend.list(conn, "/dav/h/dir1", fscore::Hidden::Show));
    ASSERT_TRUE(listed) << listed.error().text();
    ASSERT_EQ(listed->size(), 1u);
    // The URI is built from the path that was asked for, which gives the same result as the
    // redirected one.
    EXPECT_EQ((*listed)[0].uri, "webdav://nas/dav/h/dir1/x.txt");
    // The look at the source is redirected too; what it finds there is a folder, so the MOVE goes
    // straight to the slashed paths.
    EXPECT_EQ(wait(backend.rename(conn, "/dav/h", "dir1", "dir2")),
              RemoteResult<std::string>("webdav://nas/dav/h/dir2"));
    EXPECT_EQ(wait(backend.rename(conn, "/dav/h", "a.txt", "dir1")).error(),
              RemoteError(Code::DestExists, "/dav/h/dir1"));
    local.write("dir1", "data");
    EXPECT_EQ(wait(backend.upload(conn, local / "dir1", "/dav/h")).error(),
              RemoteError(Code::DestExists, "/dav/h/dir1"));

    std::vector<std::string> wire;
    for (const auto& seen : requests()) {
        std::string line =
            seen["method"].get<std::string>() + " " + seen["path"].get<std::string>();
        // Destination appears with a MOVE; the host is cut off to keep the lines below short.
        if (seen["headers"].contains("Destination")) {
            line += " → " + seen["headers"]["Destination"].get<std::string>().substr(host.size());
        }
        wire.push_back(line);
    }
    // The whole conversation in order. No PUT, no DELETE and a single MOVE: the two operations
    // onto the folder ended with their looks.
    EXPECT_EQ(wire, (std::vector<std::string>{
                        "PROPFIND /dav/h/dir1",
                        "PROPFIND /dav/h/dir1/",
                        // The folder's rename: one look, followed, one at the free target, then
                        // both paths with "/".
                        "PROPFIND /dav/h/dir1",
                        "PROPFIND /dav/h/dir1/",
                        "PROPFIND /dav/h/dir2",
                        "MOVE /dav/h/dir1/ → /dav/h/dir2/",
                        // A file onto the folder: the look at the target tells, nothing moves.
                        "PROPFIND /dav/h/a.txt",
                        "PROPFIND /dav/h/dir1",
                        "PROPFIND /dav/h/dir1/",
                        // An upload onto it: refused before anything is stored.
                        "PROPFIND /dav/h/dir1",
                        "PROPFIND /dav/h/dir1/",
                    }));
}

// A cut is what the user learns of, not a connection that the client tried again after it and
// could not make: the listing first leaves a connection that the PUT could have reused.
TEST_F(WebdavStubTest, AnUploadCutInTheMiddleIsATransportError) {
    // The server dies after 64 KiB of a body of 16 MiB, long before it could answer the PUT.
    const nlohmann::json routes = {
        {"PROPFIND /in/", {{"status", 207}, {"body", multistatus("")}}},
        {"PUT /in/big.bin.cv-partial", {{"die_after", 64 * 1024}}},
    };
    stub.set_routes(routes.dump());
    local.write("big.bin", std::string(16 << 20, 'x'));
    // Its connection stays open for reuse, which is the situation in which a client might repeat
    // the request by itself.
    ASSERT_TRUE(wait(backend.list(conn, "/in/", fscore::Hidden::Show)));
    auto up = wait(backend.upload(conn, local / "big.bin", "/in"));
    ASSERT_FALSE(up);
    EXPECT_EQ(up.error().code(), Code::Io) << up.error().text();
    // The message begins with the PUT and its URL; what follows is the client's reason and differs
    // between systems.
    EXPECT_THAT(up.error().message(),
                StartsWith("PUT http://127.0.0.1:" + std::to_string(stub.port()) +
                           "/in/big.bin.cv-partial: "));
}

TEST(WebdavTimeouts, ConnectBeyondTheLimitTimesOut) {
    // A listener whose one-place queue is already full: further connection attempts are never
    // answered.
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    // The port stays 0 from the initialisation, so the system picks a free one, which getsockname
    // reads back below.
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // Nothing ever calls accept, so connections that got through stay in the queue and keep it
    // full.
    ASSERT_EQ(::listen(listener, 0), 0);
    socklen_t len = sizeof addr;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
    std::vector<int> fillers;
    // Three attempts, more than the queue needs. The sockets are non-blocking, as a connect that
    // waited for its answer would hang the test itself.
    for (int i = 0; i < 3; ++i) {
        const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        (void)::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        fillers.push_back(s);
    }

    platform::FakeCredentials credentials;
    // The connect limit is far below the request timeout, so the answer shows which of the two
    // applied.
    WebdavBackend backend(credentials, Options{.connect_timeout = std::chrono::milliseconds(300),
                                               .request_timeout = std::chrono::seconds(10)});
    RemoteConn conn;
    conn.host = "127.0.0.1";
    conn.port = ntohs(addr.sin_port);
    conn.username = "u";
    // The password is given, so the empty credential store plays no part.
    auto tested = wait(backend.test(conn, std::string("p")));
    ASSERT_FALSE(tested);
    EXPECT_EQ(tested.error().code(), Code::Timeout) << tested.error().text();
    EXPECT_THAT(tested.error().message(),
                StartsWith("PROPFIND http://127.0.0.1:" + std::to_string(conn.port) + "/: "));
    // Closed at the end only: the sockets must fill the queue as long as the test runs.
    for (int s : fillers) {
        ::close(s);
    }
    ::close(listener);
}

// ---- Against rclone --------------------------------------------------------------------------

class WebdavRcloneTest : public ::testing::TestWithParam<testing::RcloneWebdav::Transport> {
protected:
    // Host, port, user and password come from the server that was started, so the same tests run
    // over HTTP and HTTPS.
    void SetUp() override {
        ASSERT_TRUE(server.ok());
        conn.id = "c1";
        conn.name = "dav";
        conn.kind = "webdav";
        conn.host = server.host();
        conn.port = static_cast<std::uint16_t>(server.port());
        conn.username = server.user();
        ASSERT_TRUE(remote::password_set(credentials, "c1", server.password()));
        Options options;
        // A server that brings its own certificate authority is trusted through this file; without
        // one the options keep their default.
        if (!server.ca_file().empty()) {
            options.ca_file = server.ca_file();
        }
        // Built here and not as a plain member, because its options depend on the running server.
        backend = std::make_unique<WebdavBackend>(credentials, options);
    }

    // Sorted, since a server may list in any order. A failed listing is recorded with EXPECT and
    // gives an empty list, because ASSERT cannot be used in a function that returns a value.
    [[nodiscard]] std::vector<std::string> names(const std::string& path) const {
        auto listed = wait(backend->list(conn, path, fscore::Hidden::Show));
        EXPECT_TRUE(listed) << listed.error().text();
        std::vector<std::string> out;
        for (const auto& e : listed.value_or(std::vector<RemoteEntry>{})) {
            out.push_back(e.name);
        }
        std::sort(out.begin(), out.end());
        return out;
    }

    // Declared first and so destroyed last, after the back end that talks to it.
    testing::RcloneWebdav server{GetParam()};
    platform::FakeCredentials credentials;
    std::unique_ptr<WebdavBackend> backend;
    RemoteConn conn;
    testing::TempDir local;
};

TEST_P(WebdavRcloneTest, NamesTravelExactlyThroughEveryOperation) {
    ASSERT_TRUE(wait(backend->test(conn, std::nullopt)));
    // A password passed to the call is used instead of the saved one, which the line before has
    // just shown to work.
    auto wrong = wait(backend->test(conn, std::string("wrong")));
    EXPECT_EQ(wrong.error(), RemoteError(Code::Auth, "PROPFIND /: HTTP 401"));

    fs::create_directories(server.root() / "in");
    // Each name holds something that a URL, a path check or an encoding could get wrong: "#", "%",
    // "?", a space, letters outside ASCII, and ".." inside a name, where it is harmless.
    const std::vector<std::string> odd = {"a#b", "50%", "what?", "two words", "é中.txt", "a..b"};
    std::string big(3 << 20, '\0');
    for (std::size_t i = 0; i < big.size(); ++i) {
        // The first term repeats after 256 bytes; the second shifts it with each block of 4096, so
        // a block lost, doubled or swapped changes the content.
        big[i] = static_cast<char>(i * 7 + i / 4096);
    }
    for (const auto& name : odd) {
        // One large file crosses many buffers; one empty file never reaches the body callbacks.
        local.write(name, name == "a..b"        ? big
                          : name == "two words" ? std::string()
                                                : "content of " + name);
        auto up = wait(backend->upload(conn, local / name, "/in/"));
        ASSERT_TRUE(up) << name << ": " << up.error().text();
        EXPECT_EQ(*up, "/in/" + name);
        // Compared with the file on the server's disk, not with what the server says about it.
        EXPECT_EQ(testing::read_file(server.root() / "in" / name),
                  testing::read_file(local / name));
    }
    // In byte order: "#" sorts before ".", and "é" after the ASCII letters.
    EXPECT_EQ(names("/in/"),
              (std::vector<std::string>{"50%", "a#b", "a..b", "two words", "what?", "é中.txt"}));
    auto entries = wait(backend->list(conn, "/in", fscore::Hidden::Show));
    ASSERT_TRUE(entries);
    for (const auto& e : *entries) {
        // The URI holds the plain name, while the request escaped it.
        EXPECT_EQ(e.uri, "webdav://dav/in/" + e.name);
        EXPECT_FALSE(e.is_dir);
        // A time after September 2020 in milliseconds. A date that was not read would be 0, and
        // one in seconds would be a thousand times too small.
        EXPECT_GT(e.mtime_ms, 1'600'000'000'000);
        EXPECT_EQ(e.size, fs::file_size(local / e.name)) << e.name;
    }

    testing::TempDir down;
    for (const auto& name : odd) {
        auto got =
            wait(backend->download(conn, "/in/" + name, remote::ItemKind::File, down.path()));
        ASSERT_TRUE(got) << name << ": " << got.error().text();
        EXPECT_EQ(*got, down / name);
        EXPECT_EQ(testing::read_file(down / name), testing::read_file(local / name));
    }
    // A temporary name left over from a download would lie beside the finished file.
    EXPECT_FALSE(fs::exists(down / "a#b.cv-partial"));

    // Renamed and removed with the same odd characters, so they go through the Destination header
    // and the DELETE path as well.
    for (const auto& name : odd) {
        auto renamed = wait(backend->rename(conn, "/in", name, "new " + name));
        ASSERT_TRUE(renamed) << name << ": " << renamed.error().text();
        EXPECT_EQ(*renamed, "webdav://dav/in/new " + name);
        ASSERT_TRUE(wait(backend->remove(conn, "/in/new " + name, remote::ItemKind::File)));
    }
    // Six uploads, renames and removals later the folder holds nothing, not even a temporary file.
    EXPECT_TRUE(fs::is_empty(server.root() / "in"));

    fs::create_directories(server.root() / "tree" / "sub");
    // The folder to be removed has content two levels down, so one request has to take the whole
    // tree.
    std::ofstream(server.root() / "tree" / "sub" / "f") << "x";
    EXPECT_EQ(names("/"), (std::vector<std::string>{"in", "tree"}));
    ASSERT_TRUE(wait(backend->remove(conn, "/tree", remote::ItemKind::Folder)));
    EXPECT_FALSE(fs::exists(server.root() / "tree"));
}

TEST_P(WebdavRcloneTest, CommandsOnANameShownLossilyReachItsEntryOrAreRefused) {
    // rclone serves names as their bytes on disk, percent-encoded.
    testing::FakeApp app;
    // The commands look the connection up in the app, so its password is saved a second time,
    // under the id the app gave it.
    ASSERT_TRUE(remote::password_set(credentials, remote::save_only(app, conn), server.password()));
    remote::lay_out_shown_names(server.root() / "f", [](const fs::path&) {});
    // The checks themselves are shared and get the folder as a URI and as a path on disk, so they
    // can compare what a command did with what is really there.
    remote::check_shown_names(app, remote_cmd::Backends{*backend, *backend, *backend},
                              "webdav://dav/f", server.root() / "f", local.path());
}

TEST_P(WebdavRcloneTest, AUsersEntryNamedLikeTheTemporaryFileIsKept) {
    // A file of the user that has exactly the temporary name the upload would choose first.
    std::ofstream(server.root() / "r.txt.cv-partial") << "theirs";
    local.write("r.txt", "mine");
    auto up = wait(backend->upload(conn, local / "r.txt", "/"));
    ASSERT_TRUE(up) << up.error().text();
    EXPECT_EQ(testing::read_file(server.root() / "r.txt"), "mine");
    EXPECT_EQ(testing::read_file(server.root() / "r.txt.cv-partial"), "theirs");
    // The uploaded file and the user's own: the name that the upload used instead is gone again.
    EXPECT_EQ(std::distance(fs::directory_iterator(server.root().path()), fs::directory_iterator()),
              2);
}

TEST_P(WebdavRcloneTest, NothingIsReplaced) {
    // Both sides hold an "a.txt" with different contents, so a replaced file would be seen by its
    // text.
    std::ofstream(server.root() / "a.txt") << "theirs";
    std::ofstream(server.root() / "b.txt") << "other";
    local.write("a.txt", "mine");
    auto up = wait(backend->upload(conn, local / "a.txt", "/"));
    EXPECT_EQ(up.error(), RemoteError(Code::DestExists, "/a.txt"));
    EXPECT_EQ(testing::read_file(server.root() / "a.txt"), "theirs");
    // The target is looked at first, so not even a temporary file reached the server.
    EXPECT_FALSE(fs::exists(server.root() / "a.txt.cv-partial"));

    // A rename onto an existing file meets the same rule as an upload.
    auto renamed = wait(backend->rename(conn, "/", "a.txt", "b.txt"));
    EXPECT_EQ(renamed.error(), RemoteError(Code::DestExists, "/b.txt"));
    auto gone = wait(backend->remove(conn, "/nothing", remote::ItemKind::File));
    // Removing what is not there is reported and not passed over as done.
    EXPECT_EQ(gone.error(), RemoteError(Code::NotFound, "DELETE /nothing: HTTP 404"));
    auto folder = wait(backend->download(conn, "/", remote::ItemKind::File, local / "fresh"));
    EXPECT_EQ(folder.error().code(), Code::Unsupported);
}

TEST_P(WebdavRcloneTest, AFolderIsRenamedWithItsContentsAndNeverOntoAnother) {
    // The folder has a nested folder with a file in it, so the move has to carry more than one
    // level. The second folder is the taken target.
    fs::create_directories(server.root() / "dirmv" / "sub" / "deep");
    std::ofstream(server.root() / "dirmv" / "sub" / "deep" / "f") << "kept";
    fs::create_directories(server.root() / "dirmv" / "other");
    EXPECT_EQ(wait(backend->rename(conn, "/dirmv", "sub", "sub2")),
              RemoteResult<std::string>("webdav://dav/dirmv/sub2"));
    // The content two levels down is compared, not just the folder's presence.
    EXPECT_EQ(testing::read_file(server.root() / "dirmv" / "sub2" / "deep" / "f"), "kept");
    EXPECT_FALSE(fs::exists(server.root() / "dirmv" / "sub"));
    // The target exists and is empty, a case in which some systems would replace it or move the
    // source inside.
    auto onto = wait(backend->rename(conn, "/dirmv/", "sub2", "other"));
    EXPECT_EQ(onto.error(), RemoteError(Code::DestExists, "/dirmv/other"));
    // After the refusal the source is whole, and the line below shows that the target did not take
    // it in.
    EXPECT_TRUE(fs::exists(server.root() / "dirmv" / "sub2" / "deep" / "f"));
    EXPECT_TRUE(fs::is_empty(server.root() / "dirmv" / "other"));
}

TEST_P(WebdavRcloneTest, AFilesPathIsNotFoundAndNothingIsWrittenBelowIt) {
    std::ofstream(server.root() / "plain.txt") << "theirs";
    // Both the listing and the upload have to answer with this same error.
    const RemoteError not_a_folder(Code::NotFound, "PROPFIND /plain.txt: not a folder");
    auto listed = wait(backend->list(conn, "/plain.txt", fscore::Hidden::Show));
    EXPECT_EQ(listed.error(), not_a_folder);
    // A path that is missing has the same code as a file's path, but its message gives the status
    // instead of "not a folder".
    auto missing = wait(backend->list(conn, "/nothing", fscore::Hidden::Show));
    EXPECT_EQ(missing.error(), RemoteError(Code::NotFound, "PROPFIND /nothing: HTTP 404"))
        << missing.error().text();
    local.write("a.txt", "mine");
    // The path of the file is used as the folder to upload into.
    auto up = wait(backend->upload(conn, local / "a.txt", "/plain.txt"));
    EXPECT_EQ(up.error(), not_a_folder) << up.error().text();
    EXPECT_EQ(testing::read_file(server.root() / "plain.txt"), "theirs");
    // The root still lists the one file, so the refused upload left nothing beside it.
    EXPECT_EQ(names("/"), std::vector<std::string>{"plain.txt"});
}

TEST(WebdavSlowLink, ATransferThatKeepsMovingIsNeverCutByTheLimit) {
    // 3 MiB at 1 MiB/s takes three times the limit, which bounds only a time without a byte.
    testing::RcloneWebdav server(testing::RcloneWebdav::Transport::Http);
    ASSERT_TRUE(server.ok());
    // Stands between the client and the server and limits the speed, which the server itself could
    // not be told to do.
    testing::Relay relay(server.port());
    platform::FakeCredentials credentials;
    RemoteConn conn;
    conn.id = "c1";
    conn.name = "dav";
    conn.kind = "webdav";
    conn.host = "127.0.0.1";
    // The relay's port and not the server's, or the bytes would take the fast way.
    conn.port = static_cast<std::uint16_t>(relay.port());
    conn.username = server.user();
    ASSERT_TRUE(remote::password_set(credentials, "c1", server.password()));
    // One second without any progress ends a request; a transfer of three seconds that keeps
    // moving must not count as that.
    WebdavBackend backend(credentials, Options{.request_timeout = std::chrono::seconds(1)});
    testing::TempDir local;
    std::string data(3 << 20, '\0');
    for (std::size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<char>(i * 7 + i / 4096);
    }
    local.write("up.bin", data);
    std::ofstream(server.root() / "down.bin", std::ios::binary) << data;
    // A folder of its own for the download, apart from the file that is uploaded.
    fs::create_directories(local / "in");
    // Switched on after the files are laid out, just before the first transfer.
    relay.throttle(1024 * 1024);

    auto up = wait(backend.upload(conn, local / "up.bin", "/"));
    ASSERT_TRUE(up) << up.error().text();
    // Compared byte by byte: a transfer that was cut and taken up again wrongly would show as
    // well.
    EXPECT_EQ(testing::read_file(server.root() / "up.bin"), data);
    auto down = wait(backend.download(conn, "/down.bin", remote::ItemKind::File, local / "in"));
    ASSERT_TRUE(down) << down.error().text();
    EXPECT_EQ(testing::read_file(local / "in/down.bin"), data);
}

// Runs the suite once for each transport and gives the two runs readable names in place of
// numbers.
INSTANTIATE_TEST_SUITE_P(Transports, WebdavRcloneTest,
                         ::testing::Values(testing::RcloneWebdav::Transport::Http,
                                           testing::RcloneWebdav::Transport::Https),
                         [](const auto& info) {
                             return info.param == testing::RcloneWebdav::Transport::Http
                                        ? std::string("Http")
                                        : std::string("Https");
                         });

// A server that trickles its answers holds a few of the blocking pool's threads at most: beside
// sixteen listings of it, another server's listing answers at once.
TEST(WebdavPool, ATricklingServerLeavesAnotherServersListingAnswering) {
    // The pool of a machine with few processors; a process whose pool has started keeps its own.
    (void)runtime::configure_global({.blocking = 16});
    // Held by a pointer so that it can be destroyed in the middle of the test, while its listings
    // are still running.
    auto slow = std::make_unique<testing::WebdavStub>();
    testing::WebdavStub quick;
    ASSERT_TRUE(slow->ok() && quick.ok());
    // The folder and one file: the same listing from both servers, so only the speed differs.
    const std::string listing = multistatus(response("/", "<D:resourcetype><D:collection/>"
                                                          "</D:resourcetype>") +
                                            response("/a.txt", "<D:getcontentlength>1"
                                                               "</D:getcontentlength>"));
    slow->set_routes(
        nlohmann::json{{"PROPFIND /*", {{"status", 207}, {"body", listing}, {"trickle", 1}}}}
            .dump());
    quick.set_routes(nlohmann::json{{"PROPFIND /*", {{"status", 207}, {"body", listing}}}}.dump());
    platform::FakeCredentials credentials;
    // A long request timeout, so that the slow listings do not end by themselves while the quick
    // one is measured.
    WebdavBackend backend{credentials, Options{.connect_timeout = std::chrono::seconds(5),
                                               .request_timeout = std::chrono::seconds(60)}};
    // Saves a password under the id and uses the id as the connection's name too. Both connections
    // go through one back end and therefore share its threads.
    const auto conn_to = [&](const std::string& id, int port) {
        RemoteConn c;
        c.id = id;
        c.name = id;
        c.kind = "webdav";
        c.host = "127.0.0.1";
        c.port = static_cast<std::uint16_t>(port);
        c.username = "alice";
        EXPECT_TRUE(remote::password_set(credentials, id, "pw"));
        return c;
    };
    const RemoteConn trickling = conn_to("slow", slow->port());
    const RemoteConn other = conn_to("quick", quick.port());

    // Shared with the sixteen tasks, as is the counter; that is why the test must not end before
    // they do.
    std::mutex m;
    std::condition_variable cv;
    int ended = 0;
    // As many listings as the pool has threads: if each held one while its answer trickles in,
    // none would be left for the other server.
    for (int i = 0; i < 16; ++i) {
        // The captures are references to this function's locals, which the wait at the end keeps
        // alive long enough. The result is dropped, as these listings may well fail when their
        // server goes.
        runtime::global().spawn([&]() -> runtime::Task<void> {
            // Made before the co_await: see core/runtime.hpp.
            auto listing = backend.list(trickling, "/", fscore::Hidden::Show);
            (void)co_await std::move(listing);
            const std::lock_guard lock(m);
            ++ended;
            cv.notify_all();
        });
    }
    // The first of them are being answered.
    for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
         slow->requests().size() < 4 && std::chrono::steady_clock::now() < until;) {
        // A short pause between two looks at the record, for ten seconds at most.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Without this the quick listing could run before the slow ones had started, and the test
    // would show nothing.
    ASSERT_GE(slow->requests().size(), 4U);

    const auto asked = std::chrono::steady_clock::now();
    auto listed = wait(backend.list(other, "/", fscore::Hidden::Show));
    // The quick server needs a moment only. Five seconds leave room for a busy machine, and a wait
    // for the trickling listings would still go past it.
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(5));
    ASSERT_TRUE(listed) << listed.error().message();
    EXPECT_EQ(listed->size(), 1U);

    // The trickling server goes; its listings end before what they use does.
    slow.reset();
    std::unique_lock lock(m);
    // Waits until the last task has counted itself, since the tasks use the back end, the
    // connection and the mutex of this function.
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(60), [&] { return ended == 16; }));
}

} // namespace
} // namespace corvane::webdav
