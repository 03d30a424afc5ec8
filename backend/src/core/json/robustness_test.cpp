// Seeded random documents and mutated bytes: nothing may crash, what parses must write back to
// the same value, and another JSON reader must agree on what is well-formed.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "core/json/codec.hpp"
#include "core/unicode.hpp"
#include "testing/codec_records.hpp"
#include "testing/sanitizers.hpp"

namespace corvane::json {
namespace {

using namespace codec_fixture;

// Source of the random data in these tests. Each draw advances one engine, so the same seed gives
// the same sequence in a given build, and adding or removing a draw changes what is generated
// after it.
class Gen {
public:
    explicit Gen(std::uint64_t seed) : m_rng(seed) {}

    // Uniform over 0 to n - 1. n must be at least 1: for 0 the upper bound would wrap to the
    // largest 64-bit value.
    std::uint64_t below(std::uint64_t n) {
        return std::uniform_int_distribution<std::uint64_t>(0, n - 1)(m_rng);
    }
    bool chance(int percent) { return below(100) < static_cast<std::uint64_t>(percent); }
    std::uint64_t bits() { return m_rng(); }

    std::string text() {
        // Mixes characters the writer must escape with ones of one to four UTF-8 bytes. Surrogates
        // are left out, so the text is valid UTF-8.
        static constexpr char32_t pool[] = {
            U'a', U'Z', U'0', U' ', U'"', U'\\', U'/',   0x00,   0x01,   0x08,    0x09,    0x0A,
            0x0C, 0x0D, 0x1F, 0x7F, U'é', U'中', 0x2028, 0xFFFD, 0xFEFF, 0x1F600, 0x10FFFF};
        std::string s;
        const auto n = below(10);
        for (std::uint64_t i = 0; i < n; ++i) {
            unicode::append_utf8(s, pool[below(std::size(pool))]);
        }
        return s;
    }

    double number() {
        static constexpr double specials[] = {
            0.0, -0.0, 0.1, 1.0, 1e300, -1e-300, 5e-324, 1.7976931348623157e308, 123456789.0, 1e21};
        if (chance(50)) {
            return specials[below(std::size(specials))];
        }
        // Random bits spread over the whole exponent range; the rare patterns that are infinite or
        // NaN, which JSON cannot express, are drawn again.
        for (;;) {
            const std::uint64_t b = bits();
            double d = 0;
            std::memcpy(&d, &b, sizeof d);
            if (std::isfinite(d)) {
                return d;
            }
        }
    }

    Value value(int depth) {
        // From depth 5 on only the six scalar cases can be drawn, so the recursion ends.
        switch (below(depth < 5 ? 8 : 6)) {
        case 0:
            return {};
        case 1:
            return {chance(50)};
        case 2:
            // The shift varies the bit length, so short numbers turn up as well as long ones; at
            // most 63 keeps it defined.
            return chance(30) ? Value(std::numeric_limits<std::uint64_t>::max())
                              : Value(bits() >> below(64));
        case 3:
            // Always negative, since the parser reads non-negative integers as U64 and the kinds
            // would then differ. The shifted value is at most 2^63 - 1, so negating it and
            // subtracting 1 reaches at lowest -2^63, without overflow.
            return chance(30) ? Value(std::numeric_limits<std::int64_t>::min())
                              : Value(-static_cast<std::int64_t>((bits() >> 1) >> below(63)) - 1);
        case 4:
            return {number()};
        case 5:
            return {text()};
        case 6: {
            Value a = Value::array();
            const auto n = below(5);
            for (std::uint64_t i = 0; i < n; ++i) {
                a.push_back(value(depth + 1));
            }
            return a;
        }
        default: {
            Value o = Value::object();
            const auto n = below(5);
            for (std::uint64_t i = 0; i < n; ++i) {
                // Unique keys, so the other reader (which keeps one value per key) agrees.
                o.add(text() + "#" + std::to_string(i), value(depth + 1));
            }
            return o;
        }
        }
    }

    // Applies one to three edits: overwrite a byte, insert a token, erase up to three bytes, cut
    // off the tail, or repeat up to seven bytes. Works on a copy, so one base serves for many
    // mutants.
    std::string mutate(std::string s) {
        // Brackets and separators, along with literals, numbers, escapes and UTF-8 sequences that
        // break off midway.
        static constexpr std::string_view tokens[] = {
            "{", "}", "[",  "]", ",",    ":",   "\"", "\\", "\\u",  "\\ud800",
            "-", "0", "1e", ".", "null", "tru", " ",  "\n", "\xFF", "\xC3"};
        const auto rounds = 1 + below(3);
        for (std::uint64_t r = 0; r < rounds; ++r) {
            // May equal s.size(), which insert and resize accept; the other edits skip that case.
            const std::size_t at = s.empty() ? 0 : below(s.size() + 1);
            switch (below(5)) {
            case 0:
                if (at < s.size()) {
                    s[at] = static_cast<char>(bits());
                }
                break;
            case 1:
                s.insert(at, tokens[below(std::size(tokens))]);
                break;
            case 2:
                if (at < s.size()) {
                    s.erase(at, 1 + below(3));
                }
                break;
            case 3:
                s.resize(at);
                break;
            default:
                if (at < s.size()) {
                    s.insert(at, s.substr(at, below(8)));
                }
            }
        }
        return s;
    }

    Doc doc() {
        Doc d;
        const auto favs = below(4);
        for (std::uint64_t i = 0; i < favs; ++i) {
            d.favorites.push_back({text(), text(), static_cast<std::int64_t>(bits())});
        }
        d.prefs.sort_by = text();
        d.prefs.show_hidden = chance(50);
        if (chance(30)) {
            d.prefs.columns.clear();
        }
        const auto keys = below(4);
        for (std::uint64_t i = 0; i < keys; ++i) {
            d.shortcuts[text()] = text();
            d.folder_views[text()] = View{chance(50) ? std::optional(text()) : std::nullopt,
                                          chance(50) ? std::optional(text()) : std::nullopt};
        }
        return d;
    }

private:
    std::mt19937_64 m_rng;
};

// Builds the same tree in the other library, keeping signed, unsigned and floating numbers apart.
// For a repeated key the last value would win here; Gen::value makes keys unique.
nlohmann::json to_oracle(const Value& v) {
    switch (v.kind()) {
    case Kind::Null:
        return nullptr;
    case Kind::Bool:
        return v.as_bool();
    case Kind::U64:
        return v.as_u64();
    case Kind::I64:
        return v.as_i64();
    case Kind::F64:
        return v.as_f64();
    case Kind::String:
        return v.as_string();
    case Kind::Array: {
        nlohmann::json a = nlohmann::json::array();
        for (const Value& e : v.as_array()) {
            a.push_back(to_oracle(e));
        }
        return a;
    }
    case Kind::Object: {
        nlohmann::json o = nlohmann::json::object();
        for (const Member& m : v.as_object()) {
            o[m.key] = to_oracle(m.value);
        }
        return o;
    }
    }
    return nullptr;
}

// Lets a run be repeated or varied from outside. The tests add different offsets, so each draws
// its own sequence. A variable that is no number reads as 0.
std::uint64_t seed() {
    const char* env = std::getenv("CORVANE_FUZZ_SEED");
    return env != nullptr ? std::strtoull(env, nullptr, 10) : 20240611;
}

TEST(JsonRobustness, RandomDocumentsRoundTripAndAgreeWithAnotherReader) {
    Gen gen(seed());
    for (int i = 0; i < 5000; ++i) {
        const Value v = gen.value(0);
        const std::string text = to_string(v);
        auto back = parse(text);
        ASSERT_TRUE(back.has_value()) << text << "\n" << back.error().text();
        // back carries spans from the text and v was built without, so this relies on equality
        // leaving spans out.
        ASSERT_EQ(*back, v) << text;
        ASSERT_EQ(to_string(*back), text);
        // Guards against a writer and reader that agree with each other on the same mistake.
        ASSERT_EQ(nlohmann::json::parse(text), to_oracle(v)) << text;
    }
}

// Under AddressSanitizer every allocation goes through its quarantine onto fresh pages, which
// makes this loop some fifty times slower; the fuzz target of the reader covers breadth there.
#ifdef CORVANE_UNDER_ASAN
constexpr int mutated_bases = 600;
#else
// Each base gives ten mutants, so 60,000 texts are tried here.
constexpr int mutated_bases = 6000;
#endif

TEST(JsonRobustness, MutatedTextNeverCrashesAndAcceptanceMatchesAnotherReader) {
    Gen gen(seed() + 1);
    for (int i = 0; i < mutated_bases; ++i) {
        // About half the bases are Doc records, so that the typed reading below also gets texts
        // near the shape it expects.
        const std::string base = gen.chance(50) ? to_string(gen.value(0)) : write_text(gen.doc());
        for (int k = 0; k < 10; ++k) {
            const std::string m = gen.mutate(base);
            auto r = parse(m);
            // The other reader skips a leading byte-order mark, stops at a NUL byte and lets
            // numbers overflow to infinity; everything else it must accept exactly when we do.
            const bool bom = m.starts_with("\xEF\xBB\xBF");
            const bool nul = m.find('\0') != std::string::npos;
            // Matches the parser's message literally, so rewording it there would end this
            // exclusion.
            const bool range = !r && r.error().message == "number out of range";
            if (!bom && !nul && !range) {
                ASSERT_EQ(r.has_value(), nlohmann::json::accept(m))
                    << m << "\n"
                    << (r ? std::string("parsed") : r.error().text());
            }
            // Whatever was accepted must survive writing and reading unchanged, and be written as
            // valid UTF-8.
            if (r) {
                const std::string out = to_string(*r);
                auto again = parse(out);
                ASSERT_TRUE(again.has_value()) << out;
                ASSERT_EQ(*again, *r) << out;
                ASSERT_TRUE(unicode::is_valid_utf8(out));
            } else {
                ASSERT_TRUE(r.error().position.has_value());
            }
            // Typed reading of whatever parsed must fail cleanly or write back stably.
            if (auto d = read_text<Doc>(m)) {
                const std::string written = write_text(*d);
                // Compares records, not texts, since m may be spaced or ordered otherwise than the
                // writer does it.
                ASSERT_EQ(read_text<Doc>(written), d) << written;
            }
            if (r) {
                if (auto rule = read<Rule>(*r)) {
                    // Asks only that a written Rule can be read again, not that it is equal.
                    ASSERT_TRUE(read<Rule>(*parse(write_text(*rule))).has_value());
                }
            }
        }
    }
}

TEST(JsonRobustness, RandomRecordsRoundTripInTextMode) {
    Gen gen(seed() + 2);
    for (int i = 0; i < 1000; ++i) {
        const Doc d = gen.doc();
        const std::string text = write_text(d);
        auto back = read_text<Doc>(text);
        ASSERT_TRUE(back.has_value()) << text << "\n" << back.error().text();
        ASSERT_EQ(*back, d) << text;
    }
}

TEST(JsonRobustness, RandomBytesDecodeConsistently) {
    Gen gen(seed() + 3);
    for (int i = 0; i < 5000; ++i) {
        std::string bytes;
        const auto n = gen.below(16);
        for (std::uint64_t k = 0; k < n; ++k) {
            // Bias towards the lead and continuation bytes where decoders go wrong.
            bytes += static_cast<char>(gen.chance(70) ? 0x80 + gen.below(0x80) : gen.below(0x100));
        }
        const std::string lossy = unicode::decode_lossy(bytes);
        ASSERT_TRUE(unicode::is_valid_utf8(lossy));
        // Lossy decoding must change a text exactly when it is malformed, which makes the two
        // functions check each other.
        ASSERT_EQ(unicode::is_valid_utf8(bytes), lossy == bytes);
        // Length on raw bytes must count a malformed sequence as the characters that replace it.
        ASSERT_EQ(unicode::length(bytes), unicode::length(lossy));
        ASSERT_EQ(unicode::decode_lossy(lossy), lossy);
        // What the writer sends the page is always UTF-8: the bytes as decoded lossily.
        const std::string written = to_string(Value(bytes));
        ASSERT_EQ(written, to_string(Value(lossy)));
        ASSERT_TRUE(unicode::is_valid_utf8(written));
        // Trimming twice must equal trimming once, even where bytes are malformed at the ends.
        ASSERT_EQ(unicode::trim(unicode::trim(bytes)), unicode::trim(bytes));
        (void)parse(bytes);
        (void)unicode::to_lower(bytes);
    }
}

} // namespace
} // namespace corvane::json
