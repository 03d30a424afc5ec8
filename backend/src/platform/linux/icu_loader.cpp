// ICU's case mapping, opened on the first name to fold instead of at start (with its 30 MB of
// data behind it).
#include "platform/linux/library_loader.hpp"

#include <unicode/ucasemap.h>
#include <unicode/uvernum.h>

namespace {

namespace loader = corvane::platform::loader;

// The library of the version the headers name; its functions carry the same suffix.
#define CORVANE_ICU_SONAME_(major) "libicuuc.so." #major
// The second macro is needed because # does not expand its argument. With a major version of 74
// this gives "libicuuc.so.74"; in one step it would give the macro's name as text.
#define CORVANE_ICU_SONAME(major) CORVANE_ICU_SONAME_(major)
constexpr const char* soname = CORVANE_ICU_SONAME(U_ICU_VERSION_MAJOR_NUM);

#define CORVANE_ICU_FUNCTIONS(X)                                                                   \
    X(ucasemap_open)                                                                               \
    X(ucasemap_close)                                                                              \
    X(ucasemap_utf8ToLower)                                                                        \
    X(ucasemap_utf8ToUpper)

struct Icu {
    CORVANE_ICU_FUNCTIONS(CORVANE_LOADER_FIELD)
};

const Icu* icu_table() {
    // Loaded on the first call and kept for the life of the process, including a null after a
    // failed load.
    static const auto* const table = loader::load<Icu>(
        soname, [](loader::Binder& bind, Icu& t) { CORVANE_ICU_FUNCTIONS(CORVANE_LOADER_BIND) });
    return table;
}

// A case map comes only from the loaded library.
const Icu& in_use() {
    return loader::in_use(icu_table(), soname);
}

} // namespace

U_CAPI UCaseMap* U_EXPORT2 ucasemap_open(const char* locale, uint32_t options,
                                         UErrorCode* pErrorCode) {
    const Icu* t = icu_table();
    if (t == nullptr) {
        // By ICU's convention an error already in pErrorCode is left alone. Warnings count as
        // success, so they are overwritten.
        if (pErrorCode != nullptr && U_SUCCESS(*pErrorCode)) {
            *pErrorCode = U_FILE_ACCESS_ERROR;
        }
        // The caller must stop at this null, as the two mapping functions have no fallback for a
        // missing library.
        return nullptr;
    }
    return t->ucasemap_open(locale, options, pErrorCode);
}

U_CAPI void U_EXPORT2 ucasemap_close(UCaseMap* csm) {
    // Closing a map that was never opened does nothing and does not load ICU.
    if (csm != nullptr) {
        in_use().ucasemap_close(csm);
    }
}

U_CAPI int32_t U_EXPORT2 ucasemap_utf8ToLower(const UCaseMap* csm, char* dest, int32_t destCapacity,
                                              const char* src, int32_t srcLength,
                                              UErrorCode* pErrorCode) {
    // A dest that is too small is reported by ICU through pErrorCode, with the needed length
    // returned, so callers can retry with a larger buffer.
    return in_use().ucasemap_utf8ToLower(csm, dest, destCapacity, src, srcLength, pErrorCode);
}

U_CAPI int32_t U_EXPORT2 ucasemap_utf8ToUpper(const UCaseMap* csm, char* dest, int32_t destCapacity,
                                              const char* src, int32_t srcLength,
                                              UErrorCode* pErrorCode) {
    return in_use().ucasemap_utf8ToUpper(csm, dest, destCapacity, src, srcLength, pErrorCode);
}
