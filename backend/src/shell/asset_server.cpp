/*
 * Turns a requested path into a complete response. The configuration's lookup yields a
 * Brotli-packed asset, which is unpacked whole in memory, so a damaged stream becomes a 500 and
 * never a partly filled 200.
 */
#include "shell/asset_server.hpp"

#include <brotli/decode.h>

#include <memory>

namespace corvane::shell {

namespace {

constexpr std::string_view page_missing =
    "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>Corvane</title>"
    "</head><body><h1>Corvane</h1><p>This build carries no page: the front end was not built "
    "before the back end. Run <code>scripts/build</code>, which builds both.</p></body></html>";

} // namespace

Result<std::string, std::string> brotli_decompress(std::string_view packed) {
    // The deleter frees the decoder on every return below.
    std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
        BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
    if (!state) {
        return fail(std::string("out of memory"));
    }
    std::string out;
    const auto* next_in = reinterpret_cast<const uint8_t*>(packed.data());
    size_t available_in = packed.size();
    char chunk[64 * 1024];
    while (true) {
        auto* next_out = reinterpret_cast<uint8_t*>(chunk);
        size_t available_out = sizeof chunk;
        const auto r = BrotliDecoderDecompressStream(state.get(), &available_in, &next_in,
                                                     &available_out, &next_out, nullptr);
        // The decoder lowers available_out by what it wrote: with 1,000 of the 65,536 bytes still
        // free, 64,536 are appended.
        out.append(chunk, sizeof chunk - available_out);
        if (r == BROTLI_DECODER_RESULT_SUCCESS) {
            // Success marks the end of the stream, not of the input, so leftover bytes are checked
            // separately.
            if (available_in != 0) {
                return fail(std::string("trailing bytes after the compressed stream"));
            }
            return out;
        }
        // All input was offered at the start, so a wish for more means the stream is cut short;
        // empty input ends here too.
        if (r == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT) {
            return fail(std::string("compressed stream is truncated"));
        }
        // The one result left is a full chunk: the loop goes on with the chunk reused and the
        // input position kept.
        if (r == BROTLI_DECODER_RESULT_ERROR) {
            return fail(
                std::string(BrotliDecoderErrorString(BrotliDecoderGetErrorCode(state.get()))));
        }
    }
}

AssetResponse serve_asset(const ShellConfig& config, std::string_view path) {
    // An unset lookup counts as a path not found.
    std::optional<Asset> asset = config.assets ? config.assets(path) : std::nullopt;
    if (!asset) {
        return {404, "text/html; charset=utf-8", std::string(page_missing)};
    }
    auto body = brotli_decompress(asset->brotli);
    if (!body) {
        return {500, "text/plain; charset=utf-8", "damaged page file: " + body.error()};
    }
    return {200, std::string(asset->mime), std::move(*body)};
}

} // namespace corvane::shell
