// libxml2, opened on the first WebDAV answer to read instead of at start.
#include "platform/linux/library_loader.hpp"

#include <libxml/xmlreader.h>

namespace {

namespace loader = corvane::platform::loader;

constexpr const char* soname = "libxml2.so.2";

// One list drives both the fields of `Xml` and their binding in `xml()`, so the two can't drift
// apart. A newly needed libxml2 function takes an entry here and a forwarder of the same name in
// the extern "C" block below.
#define CORVANE_XML_FUNCTIONS(X)                                                                   \
    X(xmlFreeTextReader)                                                                           \
    X(xmlReaderForMemory)                                                                          \
    X(xmlTextReaderConstLocalName)                                                                 \
    X(xmlTextReaderConstName)                                                                      \
    X(xmlTextReaderConstValue)                                                                     \
    X(xmlTextReaderIsEmptyElement)                                                                 \
    X(xmlTextReaderNodeType)                                                                       \
    X(xmlTextReaderRead)                                                                           \
    X(xmlTextReaderSetStructuredErrorHandler)

struct Xml {
    CORVANE_XML_FUNCTIONS(CORVANE_LOADER_FIELD)
};

// The static local makes the first call do the load, with other threads waiting for it to finish.
// Its result is kept for the life of the process, null included, so a failed load is not tried
// again.
const Xml* xml() {
    static const auto* const table = loader::load<Xml>(
        soname, [](loader::Binder& bind, Xml& t) { CORVANE_XML_FUNCTIONS(CORVANE_LOADER_BIND) });
    return table;
}

// A reader comes only from the loaded library.
const Xml& in_use() {
    return loader::in_use(xml(), soname);
}

} // namespace

extern "C" {

// The one entry point that copes with an absent library: callers get null, just as when libxml2
// itself cannot make a reader, and so need one check for both.
xmlTextReaderPtr xmlReaderForMemory(const char* buffer, int size, const char* URL,
                                    const char* encoding, int options) {
    const Xml* t = xml();
    return t != nullptr ? t->xmlReaderForMemory(buffer, size, URL, encoding, options) : nullptr;
}

void xmlFreeTextReader(xmlTextReaderPtr reader) {
    // Cleanup after a failed `xmlReaderForMemory` may pass null; it ends here without reaching
    // `in_use()`, which expects a loaded table.
    if (reader != nullptr) {
        in_use().xmlFreeTextReader(reader);
    }
}

const xmlChar* xmlTextReaderConstLocalName(xmlTextReaderPtr reader) {
    return in_use().xmlTextReaderConstLocalName(reader);
}
const xmlChar* xmlTextReaderConstName(xmlTextReaderPtr reader) {
    return in_use().xmlTextReaderConstName(reader);
}
// The text belongs to the reader, so callers must not free it, and must copy what they need beyond
// the next `xmlTextReaderRead`.
const xmlChar* xmlTextReaderConstValue(xmlTextReaderPtr reader) {
    return in_use().xmlTextReaderConstValue(reader);
}
int xmlTextReaderIsEmptyElement(xmlTextReaderPtr reader) {
    return in_use().xmlTextReaderIsEmptyElement(reader);
}
int xmlTextReaderNodeType(xmlTextReaderPtr reader) {
    return in_use().xmlTextReaderNodeType(reader);
}
int xmlTextReaderRead(xmlTextReaderPtr reader) {
    return in_use().xmlTextReaderRead(reader);
}
void xmlTextReaderSetStructuredErrorHandler(xmlTextReaderPtr reader, xmlStructuredErrorFunc f,
                                            void* arg) {
    in_use().xmlTextReaderSetStructuredErrorHandler(reader, f, arg);
}

} // extern "C"
