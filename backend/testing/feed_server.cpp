/*
 * Runs a Python HTTPS server as a child process and exchanges files with it: routes.json carries
 * the answers in, gate files release chunks, and requests.log brings the requests back. The
 * certificates come first and are shared by all servers of the process; then the route file is
 * written and the child started. The port read from the child's first line is the sign of success,
 * so m_port stays 0 if a step before it fails.
 */
#include "testing/feed_server.hpp"

#include <fstream>
#include <random>
#include <sstream>

namespace corvane::testing {

namespace {

// Owns the folder that the three paths point into; `made` is true only when all openssl runs
// succeeded.
struct Certificates {
    std::unique_ptr<TempDir> dir;
    std::filesystem::path ca, cert, key;
    bool made = false;
};

bool openssl(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"openssl"};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_program(argv).exit_code == 0;
}

// A CA and a 127.0.0.1 certificate signed by it, made once per process.
const Certificates& certificates() {
    // The static is initialised once even with several threads calling, and a failed attempt is
    // kept, not retried.
    static const Certificates certs = [] {
        Certificates c;
        c.dir = std::make_unique<TempDir>();
        const TempDir& d = *c.dir;
        c.ca = d / "ca.pem";
        c.cert = d / "server.pem";
        c.key = d / "server.key";
        // The address is listed as an IP entry because url() names the host by its address, and
        // clients check that against this list.
        d.write("server.ext", "subjectAltName=IP:127.0.0.1,DNS:localhost\n"
                              "basicConstraints=CA:FALSE\n"
                              "keyUsage=critical,digitalSignature\n"
                              "extendedKeyUsage=serverAuth\n");
        std::random_device random;
        // The result lies between 1 and 1000000000, so the serial is never zero.
        const std::string serial = std::to_string(random() % 1000000000 + 1);
        const std::string curve = "ec_paramgen_curve:prime256v1";
        // Order matters: signing needs the CA key from the first run and the request from the
        // second. The chain stops at the first failure.
        c.made =
            openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", curve, "-nodes", "-keyout",
                     (d / "ca.key").string(), "-out", c.ca.string(), "-days", "2", "-subj",
                     "/CN=Corvane test CA", "-addext", "basicConstraints=critical,CA:TRUE",
                     "-addext", "keyUsage=critical,keyCertSign,cRLSign"}) &&
            openssl({"req", "-newkey", "ec", "-pkeyopt", curve, "-nodes", "-keyout", c.key.string(),
                     "-out", (d / "server.csr").string(), "-subj", "/CN=127.0.0.1"}) &&
            openssl({"x509", "-req", "-in", (d / "server.csr").string(), "-CA", c.ca.string(),
                     "-CAkey", (d / "ca.key").string(), "-set_serial", serial, "-days", "2",
                     "-extfile", (d / "server.ext").string(), "-out", c.cert.string()});
        return c;
    }();
    return certs;
}

} // namespace

FeedServer::FeedServer() {
    const Certificates& certs = certificates();
    if (!certs.made) {
        return;
    }
    // Written before the child starts, so the route file it is given already exists.
    set_routes("{}");
    m_child = std::make_unique<Child>(std::vector<std::string>{
        "/usr/bin/python3", std::string(CORVANE_TESTING_DIR) + "/feed_server.py",
        certs.cert.string(), certs.key.string(), (m_dir / "routes.json").string(),
        (m_dir / "requests.log").string()});
    // Waits for the port line itself: a start slowed by a loaded machine (a whole sanitizer
    // run beside other builds) is no failure, and a server that dies closes the pipe.
    if (auto line = m_child->read_line()) {
        m_port = port_in(*line);
    }
}

std::string FeedServer::url(std::string_view path) const {
    // Nothing is put between port and path, so a path must begin with a slash.
    return "https://127.0.0.1:" + std::to_string(m_port) + std::string(path);
}

const std::filesystem::path& FeedServer::ca_file() {
    // Needs no server: the first call makes the certificates if no one has yet.
    return certificates().ca;
}

void FeedServer::set_routes(const std::string& routes_json) {
    // Written beside and moved into place, so the server never reads half a file.
    m_dir.write("routes.json.tmp", routes_json);
    std::filesystem::rename(m_dir / "routes.json.tmp", m_dir / "routes.json");
}

void FeedServer::open_gate(const std::filesystem::path& gate, int index) const {
    std::filesystem::create_directories(gate);
    // The file's name carries the meaning: index 2 creates a file named "2" in the gate folder.
    std::ofstream(gate / std::to_string(index)).put('\n');
}

std::vector<std::string> FeedServer::requests() const {
    // Reads the whole log again on each call, so a later call also returns the earlier requests.
    std::istringstream in(read_file(m_dir / "requests.log"));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

} // namespace corvane::testing
