// The Brotli decoder, opened on the first page asset served instead of at start.
#include "platform/linux/library_loader.hpp"

#include <brotli/decode.h>

namespace {

namespace loader = corvane::platform::loader;

constexpr const char* soname = "libbrotlidec.so.1";

// The one list of decoder functions, expanded once into the table's fields and once into the code
// that binds them, so the two cannot drift apart. A function added here still needs its own
// forwarder below.
#define CORVANE_BROTLI_FUNCTIONS(X)                                                                \
    X(BrotliDecoderCreateInstance)                                                                 \
    X(BrotliDecoderDecompressStream)                                                               \
    X(BrotliDecoderDestroyInstance)                                                                \
    X(BrotliDecoderErrorString)                                                                    \
    X(BrotliDecoderGetErrorCode)

struct Brotli {
    CORVANE_BROTLI_FUNCTIONS(CORVANE_LOADER_FIELD)
};

// The first call loads the library, and the static keeps the outcome for the whole process, even
// when threads race to be first. A null result is kept too, so a failed load is not tried again.
const Brotli* brotli() {
    static const auto* const table =
        loader::load<Brotli>(soname, [](loader::Binder& bind, Brotli& t) {
            CORVANE_BROTLI_FUNCTIONS(CORVANE_LOADER_BIND)
        });
    return table;
}

// A decoder comes only from the loaded library.
const Brotli& in_use() {
    return loader::in_use(brotli(), soname);
}

} // namespace

extern "C" {

// Defined under the library's own C name, so callers use the normal Brotli API. A library that did
// not load looks like a decoder that could not be created: null, which callers must check.
BrotliDecoderState* BrotliDecoderCreateInstance(brotli_alloc_func alloc_func,
                                                brotli_free_func free_func, void* opaque) {
    const Brotli* t = brotli();
    return t != nullptr ? t->BrotliDecoderCreateInstance(alloc_func, free_func, opaque) : nullptr;
}

void BrotliDecoderDestroyInstance(BrotliDecoderState* state) {
    // Null is handled before the table is asked for, so cleanup after a failed create does not
    // need the library.
    if (state != nullptr) {
        in_use().BrotliDecoderDestroyInstance(state);
    }
}

BrotliDecoderResult BrotliDecoderDecompressStream(BrotliDecoderState* state, size_t* available_in,
                                                  const uint8_t** next_in, size_t* available_out,
                                                  uint8_t** next_out, size_t* total_out) {
    return in_use().BrotliDecoderDecompressStream(state, available_in, next_in, available_out,
                                                  next_out, total_out);
}

BrotliDecoderErrorCode BrotliDecoderGetErrorCode(const BrotliDecoderState* state) {
    return in_use().BrotliDecoderGetErrorCode(state);
}

// Takes no decoder, yet relies on the loaded table as well: pass it a code that a decoder gave.
const char* BrotliDecoderErrorString(BrotliDecoderErrorCode c) {
    return in_use().BrotliDecoderErrorString(c);
}

} // extern "C"
