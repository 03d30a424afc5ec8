// The JSON forms of the fscore records, as the page reads them.
#include "core/json/write.hpp"
#include "fs/fscore.hpp"

namespace corvane::fscore {

// The chain must emit the same keys in the same order as json_record for Entry. A field added to
// one belongs in the other at the same place.
void write_json(json::Writer& w, const Entry& e) {
    w.begin_object()
        .key("name")
        .string(e.name)
        .key("path")
        .string(e.path)
        .key("isDir")
        .boolean(e.is_dir)
        .key("isHidden")
        .boolean(e.is_hidden)
        .key("readonly")
        .boolean(e.readonly)
        .key("createdMs")
        .number(e.created_ms)
        .key("size")
        .number(e.size)
        .key("mtimeMs")
        .number(e.mtime_ms)
        .end_object();
}

// Reserves once from an upper estimate, then streams the entries through the Entry writer in the
// order they are stored, so sorting has to happen beforehand.
void write_json(json::Writer& w, const Listing& l) {
    // Keys, flags and numbers of one entry take under 160 bytes: one allocation for the lot.
    std::size_t bytes = w.str().size() + l.path.size() + 96;
    // The sum starts from the text already in the writer, so it is a total length rather than an
    // increment. Names and paths count at their raw size, without room for escapes.
    for (const auto& e : l.entries) {
        bytes += e.name.size() + e.path.size() + 160;
    }
    w.reserve(bytes);
    w.begin_object().key("path").string(l.path).key("entries").begin_array();
    for (const auto& e : l.entries) {
        write_json(w, e);
    }
    w.end_array()
        .key("truncated")
        .boolean(l.truncated)
        .key("total")
        .number(l.total)
        .key("readMs")
        .number(l.read_ms)
        .end_object();
}

void write_json(json::Writer& w, const DriveInfo& d) {
    w.begin_object().key("letter").string(d.letter).key("root").string(d.root).key("label");
    // The label key is already written, so a value has to follow in both branches. A volume
    // without a label gives null instead of dropping the key.
    if (d.label) {
        w.string(*d.label);
    } else {
        w.null();
    }
    w.key("kind")
        .string(d.kind)
        .key("freeBytes")
        .number(d.free_bytes)
        .key("totalBytes")
        .number(d.total_bytes)
        .end_object();
}

void write_json(json::Writer& w, const TextHead& t) {
    w.begin_object()
        .key("text")
        .string(t.text)
        .key("truncated")
        .boolean(t.truncated)
        .key("binary")
        .boolean(t.binary)
        .end_object();
}

void write_json(json::Writer& w, const OpenResult& o) {
    w.begin_object().key("via").string(o.via).end_object();
}

} // namespace corvane::fscore
