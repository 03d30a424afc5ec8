#pragma once

// Values of a described type made from its description, for holding a writer written by hand to
// that description: the JSON of each sample, written both ways, must be the same text.
//
//   Sample::empty     the type's default value (empty lists, absent optionals)
//   Sample::zeros     every field at its default, every list holding one such item, every
//                     optional present with its default inside
//   Sample::distinct  every field unlike its default: texts named after their place, numbers
//                     counted from 1 (signed ones below zero), flags set, the last word of an
//                     enumeration, lists of two
//
// Between them a key dropped, renamed, moved, written as another type, or left out while its
// value is the default, changes the text.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "core/json/codec.hpp"

namespace corvane::json {

/// Which sample; see the top of this file.
enum class Sample { empty, zeros, distinct };

namespace detail {

template <class T> struct SampleOf;

template <> struct SampleOf<std::string> {
    static std::string make(Sample kind, std::size_t seed) {
        return kind == Sample::distinct ? "s" + std::to_string(seed) : std::string();
    }
};
template <> struct SampleOf<bool> {
    static bool make(Sample kind, std::size_t) { return kind == Sample::distinct; }
};
template <class T>
requires(std::is_arithmetic_v<T> && !std::is_same_v<T, bool>) struct SampleOf<T> {
    static T make(Sample kind, std::size_t seed) {
        if (kind != Sample::distinct) {
            return T{};
        }
        const auto n = static_cast<T>(seed % 1000 + 1);
        return std::is_signed_v<T> ? static_cast<T>(-n) : n;
    }
};
template <> struct SampleOf<Usize> {
    static Usize make(Sample kind, std::size_t seed) {
        return {kind == Sample::distinct ? seed + 1 : 0};
    }
};
template <class T> struct SampleOf<std::optional<T>> {
    static std::optional<T> make(Sample kind, std::size_t seed) {
        if (kind == Sample::empty) {
            return std::nullopt;
        }
        return SampleOf<T>::make(kind, seed);
    }
};
template <class T> struct SampleOf<std::vector<T>> {
    static std::vector<T> make(Sample kind, std::size_t seed) {
        std::vector<T> out;
        if (kind == Sample::empty) {
            return out;
        }
        out.push_back(SampleOf<T>::make(kind, seed * 2));
        if (kind == Sample::distinct) {
            out.push_back(SampleOf<T>::make(kind, seed * 2 + 1));
        }
        return out;
    }
};

template <class T>
requires described_enum<T>
struct SampleOf<T> {
    static T make(Sample kind, std::size_t) {
        return kind == Sample::distinct ? Codec<T>::description().words.back().second : T{};
    }
};

template <class T>
requires described_record<T>
struct SampleOf<T> {
    static T make(Sample kind, std::size_t seed) {
        T out{};
        if (kind == Sample::empty) {
            return out;
        }
        for_each_indexed(Codec<T>::description().fields, [&](const auto& f, std::size_t i) {
            using M = typename std::remove_cvref_t<decltype(f)>::member_type;
            out.*(f.member) = SampleOf<M>::make(kind, seed * 16 + i + 1);
        });
        return out;
    }
};

} // namespace detail

/// A sample of T (see the top of this file).
template <class T> [[nodiscard]] T sample(Sample kind) {
    return detail::SampleOf<T>::make(kind, 0);
}

} // namespace corvane::json
