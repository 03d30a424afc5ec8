#pragma once

// The shape of the JSON that json::Codec<T> writes, from the same descriptions, so that the page
// can hold its mirrored records against it. A shape is one of
//
//   "string" | "number" | "boolean" | "any" (a json::Value)
//   {"array": shape} | {"map": shape} (keyed by text) | {"nullable": shape} (an optional)
//   {"enum": ["word", ...], "name": "Set"}
//   {"enum": ["word", ...], "free": true, "name": "Set"}   a json::Word: any text is read and
//                                          kept as given, the words are the ones the page uses
//   {"record": "Name"}   the book holds {"fields": {"key": shape, ...}, "required": ["key", ...],
//                        "default": the record at its defaults}
//   {"tagged": "Name"}   the book holds {"tag": "kind", "alternatives": {"word": {"key": shape}},
//                        "required": {"word": ["key", ...]}}
//
// Every field is written; "required" names the keys a reader refuses to go without (the rest
// keep their defaults when missing).
// Records and tagged enumerations go into a book by their description's name, once each.

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/json/codec.hpp"
#include "core/json/value.hpp"
#include "core/json/word.hpp"
#include "core/json/write.hpp"

namespace corvane::json {

/// The records and tagged enumerations that shapes refer to, by name.
struct ShapeBook {
    struct Entry {
        const void* type = nullptr;
        std::string json;
    };
    std::map<std::string, Entry, std::less<>> entries;
    /// Names given to two different types, which a reader of the shapes could not tell apart.
    std::vector<std::string> clashes;
};

namespace detail {

template <class T> inline constexpr char shape_id = 0;

template <class T> struct ShapeOf;

template <> struct ShapeOf<std::string> {
    static void write(Writer& w, ShapeBook&) { w.string("string"); }
};
template <> struct ShapeOf<bool> {
    static void write(Writer& w, ShapeBook&) { w.string("boolean"); }
};
template <class T>
requires(std::is_arithmetic_v<T> && !std::is_same_v<T, bool>) struct ShapeOf<T> {
    static void write(Writer& w, ShapeBook&) { w.string("number"); }
};
template <> struct ShapeOf<Usize> {
    static void write(Writer& w, ShapeBook&) { w.string("number"); }
};
template <> struct ShapeOf<Value> {
    static void write(Writer& w, ShapeBook&) { w.string("any"); }
};

template <class T> struct ShapeOf<std::vector<T>> {
    static void write(Writer& w, ShapeBook& book) {
        w.begin_object().key("array");
        ShapeOf<T>::write(w, book);
        w.end_object();
    }
};
template <class T> struct ShapeOf<std::map<std::string, T>> {
    static void write(Writer& w, ShapeBook& book) {
        w.begin_object().key("map");
        ShapeOf<T>::write(w, book);
        w.end_object();
    }
};
template <class T> struct ShapeOf<std::optional<T>> {
    static void write(Writer& w, ShapeBook& book) {
        w.begin_object().key("nullable");
        ShapeOf<T>::write(w, book);
        w.end_object();
    }
};

template <class Desc> void write_field_shapes(Writer& w, const Desc& desc, ShapeBook& book) {
    w.begin_object();
    for_each_indexed(desc.fields, [&](const auto& f, std::size_t) {
        using M = typename std::remove_cvref_t<decltype(f)>::member_type;
        w.key(f.key);
        ShapeOf<M>::write(w, book);
    });
    w.end_object();
}

template <class Desc> void write_required_keys(Writer& w, const Desc& desc) {
    w.begin_array();
    for_each_indexed(desc.fields, [&](const auto& f, std::size_t) {
        if (f.presence == Presence::required) {
            w.string(f.key);
        }
    });
    w.end_array();
}

// Puts T's entry into the book unless it is there; `body` writes the entry.
template <class T, class F> void enter(ShapeBook& book, std::string_view name, F&& body) {
    if (const auto found = book.entries.find(name); found != book.entries.end()) {
        if (found->second.type != &shape_id<T>) {
            book.clashes.emplace_back(name);
        }
        return;
    }
    // Entered before its body, so that a record holding itself ends; the map keeps the
    // reference through the body's own entries.
    auto& entry = book.entries[std::string(name)];
    entry.type = &shape_id<T>;
    Writer body_writer;
    body(body_writer);
    entry.json = std::move(body_writer).str();
}

template <class T>
requires described_record<T>
struct ShapeOf<T> {
    static void write(Writer& w, ShapeBook& book) {
        const auto& desc = Codec<T>::description();
        enter<T>(book, desc.name, [&](Writer& entry) {
            entry.begin_object().key("fields");
            write_field_shapes(entry, desc, book);
            entry.key("required");
            write_required_keys(entry, desc);
            if constexpr (std::is_default_constructible_v<T>) {
                // What a reader fills in for a key left out, and what the page starts from.
                entry.key("default");
                Codec<T>::write(entry, T{});
            }
            entry.end_object();
        });
        w.begin_object().key("record").string(desc.name).end_object();
    }
};

template <class T>
requires described_enum<T>
struct ShapeOf<T> {
    static void write(Writer& w, ShapeBook&) {
        const auto& desc = Codec<T>::description();
        w.begin_object().key("enum").begin_array();
        for (const auto& [word, value] : desc.words) {
            w.string(word);
        }
        w.end_array().key("name").string(desc.name).end_object();
    }
};

template <class E> struct ShapeOf<Word<E>> {
    static void write(Writer& w, ShapeBook&) {
        w.begin_object().key("enum").begin_array();
        for (const std::string_view word : words<E>()) {
            w.string(word);
        }
        w.end_array().key("free").boolean(true);
        w.key("name").string(json_enum(tag<E>{}).name).end_object();
    }
};

template <class T>
requires described_tagged<T>
struct ShapeOf<T> {
    static void write(Writer& w, ShapeBook& book) {
        const auto& desc = Codec<T>::description();
        enter<T>(book, desc.name, [&](Writer& entry) {
            entry.begin_object().key("tag").string(desc.tag_key).key("alternatives");
            entry.begin_object();
            for_each_indexed(desc.alternatives, [&](const auto& alt, std::size_t) {
                entry.key(alt.word);
                write_field_shapes(entry, alt.desc, book);
            });
            entry.end_object().key("required").begin_object();
            for_each_indexed(desc.alternatives, [&](const auto& alt, std::size_t) {
                entry.key(alt.word);
                write_required_keys(entry, alt.desc);
            });
            entry.end_object().end_object();
        });
        w.begin_object().key("tagged").string(desc.name).end_object();
    }
};

} // namespace detail

/// A type whose JSON a description gives, so that it has a shape.
template <class T>
concept described =
    detail::described_record<T> || detail::described_enum<T> || detail::described_tagged<T>;

/// Writes the shape of T's JSON, entering the records it holds into `book`.
template <class T> void write_shape(Writer& w, ShapeBook& book) {
    detail::ShapeOf<T>::write(w, book);
}

} // namespace corvane::json
