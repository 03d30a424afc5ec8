// Build-time generator: writes a C++ source holding the page assets of one folder, each
// Brotli-compressed with its content type, sorted by key, plus raw blobs (the window icon).
//
//   embed_files OUT.cpp [--assets DIR] [--blob NAME FILE]...
//
// A missing assets folder gives an empty table, so the back end builds before the page does.
#include <brotli/encode.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Blob {
    std::string name;
    fs::path file;
};

std::string mime_of(const fs::path& p) {
    static const std::map<std::string, std::string> types = {
        {".html", "text/html; charset=utf-8"},
        {".htm", "text/html; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".json", "application/json"},
        {".map", "application/json"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},
        {".gif", "image/gif"},
        {".webp", "image/webp"},
        {".ico", "image/x-icon"},
        {".woff", "font/woff"},
        {".woff2", "font/woff2"},
        {".ttf", "font/ttf"},
        {".txt", "text/plain; charset=utf-8"},
        {".wasm", "application/wasm"},
    };
    std::string ext = p.extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    auto it = types.find(ext);
    return it == types.end() ? "application/octet-stream" : it->second;
}

bool read_all(const fs::path& p, std::string& out) {
    std::ifstream in(p, std::ios::binary);
    if (!in) {
        return false;
    }
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

bool compress(const std::string& in, bool text, std::string& out) {
    out.resize(BrotliEncoderMaxCompressedSize(in.size()) + 16);
    size_t size = out.size();
    const auto mode = text ? BROTLI_MODE_TEXT : BROTLI_MODE_GENERIC;
    if (BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, mode, in.size(),
                              reinterpret_cast<const uint8_t*>(in.data()), &size,
                              reinterpret_cast<uint8_t*>(out.data())) == BROTLI_FALSE) {
        return false;
    }
    out.resize(size);
    return true;
}

void write_bytes(std::ostream& os, const std::string& name, const std::string& bytes) {
    os << "alignas(8) const unsigned char " << name << "[] = {";
    if (bytes.empty()) {
        os << "0";
    }
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i % 24 == 0) {
            os << "\n    ";
        }
        os << static_cast<unsigned>(static_cast<unsigned char>(bytes[i])) << ',';
    }
    os << "\n};\n";
}

// Keys and types are plain ASCII from the build output; anything else is escaped.
std::string c_string(const std::string& s) {
    std::ostringstream os;
    os << '"';
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            os << '\\' << c;
        } else if (c < 0x20 || c >= 0x7f) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\%03o", c);
            os << buf;
        } else {
            os << c;
        }
    }
    os << '"';
    return os.str();
}

int fail(const std::string& what) {
    std::fprintf(stderr, "embed_files: %s\n", what.c_str());
    return 1;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        return fail("usage: embed_files OUT.cpp [--assets DIR] [--blob NAME FILE]...");
    }
    const fs::path out_path = argv[1];
    fs::path assets_dir;
    std::vector<Blob> blobs;
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--assets" && i + 1 < argc) {
            assets_dir = argv[++i];
        } else if (arg == "--blob" && i + 2 < argc) {
            blobs.push_back({argv[i + 1], argv[i + 2]});
            i += 2;
        } else {
            return fail("unknown argument " + arg);
        }
    }

    std::vector<std::pair<std::string, fs::path>> files; // key -> file
    std::error_code ec;
    if (!assets_dir.empty() && fs::is_directory(assets_dir, ec)) {
        for (auto it = fs::recursive_directory_iterator(assets_dir, ec);
             !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
            if (it->is_regular_file(ec)) {
                const auto rel = fs::relative(it->path(), assets_dir, ec).generic_string();
                files.emplace_back("/" + rel, it->path());
            }
        }
        if (ec) {
            return fail("cannot walk " + assets_dir.string() + ": " + ec.message());
        }
    }
    std::sort(files.begin(), files.end());

    std::ostringstream os;
    os << "// Generated by embed_files at build time. Do not edit.\n"
          "#include \"context/embedded.hpp\"\n\n"
          "namespace corvane::context {\n\nnamespace {\n\n";
    std::size_t raw_total = 0;
    std::size_t packed_total = 0;
    for (std::size_t i = 0; i < files.size(); ++i) {
        std::string raw;
        std::string packed;
        if (!read_all(files[i].second, raw)) {
            return fail("cannot read " + files[i].second.string());
        }
        const std::string mime = mime_of(files[i].second);
        const bool text = mime.starts_with("text/") || mime.find("json") != std::string::npos ||
                          mime.find("svg") != std::string::npos;
        if (!compress(raw, text, packed)) {
            return fail("cannot compress " + files[i].second.string());
        }
        raw_total += raw.size();
        packed_total += packed.size();
        write_bytes(os, "asset_" + std::to_string(i), packed);
    }
    for (std::size_t i = 0; i < blobs.size(); ++i) {
        std::string raw;
        if (!read_all(blobs[i].file, raw)) {
            return fail("cannot read " + blobs[i].file.string());
        }
        write_bytes(os, "blob_" + std::to_string(i), raw);
        os << "constexpr std::size_t blob_" << i << "_size = " << raw.size() << ";\n";
    }
    if (!files.empty()) {
        os << "\nconst EmbeddedAsset assets[] = {\n";
        for (std::size_t i = 0; i < files.size(); ++i) {
            os << "    {" << c_string(files[i].first) << ", " << c_string(mime_of(files[i].second))
               << ", {reinterpret_cast<const char*>(asset_" << i << "), sizeof asset_" << i
               << "}},\n";
        }
        os << "};\n";
    }
    os << "\n} // namespace\n\n"
          "std::span<const EmbeddedAsset> embedded_assets() {\n";
    os << (files.empty() ? "    return {};\n" : "    return assets;\n");
    os << "}\n";
    for (std::size_t i = 0; i < blobs.size(); ++i) {
        os << "\nstd::span<const unsigned char> " << blobs[i].name << "() {\n"
           << "    return {blob_" << i << ", blob_" << i << "_size};\n}\n";
    }
    os << "\n} // namespace corvane::context\n";

    // Rewrite only on change, so an unchanged page does not recompile the table.
    std::string old;
    const std::string text = os.str();
    if (!read_all(out_path, old) || old != text) {
        fs::create_directories(out_path.parent_path(), ec);
        std::ofstream out(out_path, std::ios::binary | std::ios::trunc);
        out << text;
        if (!out) {
            return fail("cannot write " + out_path.string());
        }
    }
    std::printf("embed_files: %zu page files, %zu bytes packed to %zu\n", files.size(), raw_total,
                packed_total);
    return 0;
}
