#include "core/json/value.hpp"

#include <algorithm>
#include <vector>

namespace corvane::json {

double Value::as_number() const {
    switch (kind()) {
    case Kind::U64:
        return static_cast<double>(as_u64());
    case Kind::I64:
        return static_cast<double>(as_i64());
    default:
        return as_f64();
    }
}

const Member* Value::find_member(std::string_view key) const {
    const Object* members = if_object();
    if (members == nullptr) {
        return nullptr;
    }
    auto it = std::find_if(members->rbegin(), members->rend(),
                           [&](const Member& m) { return m.key == key; });
    return it == members->rend() ? nullptr : &*it;
}

const Value* Value::find(std::string_view key) const {
    const Member* m = find_member(key);
    return m == nullptr ? nullptr : &m->value;
}

Value* Value::find(std::string_view key) {
    return const_cast<Value*>(std::as_const(*this).find(key));
}

Value& Value::push_back(Value v) {
    as_array().push_back(std::move(v));
    return *this;
}

Value& Value::add(std::string key, Value v) {
    as_object().push_back(Member{std::move(key), std::move(v), {}});
    return *this;
}

Value& Value::set(std::string_view key, Value v) {
    if (Value* existing = find(key)) {
        *existing = std::move(v);
        return *this;
    }
    return add(std::string(key), std::move(v));
}

void Value::empty_out(Data& data) noexcept {
    if (auto* array = std::get_if<Array>(&data)) {
        const Array gone = std::move(*array);
    } else if (auto* object = std::get_if<Object>(&data)) {
        const Object gone = std::move(*object);
    }
}

void Value::drop_nested() noexcept {
    // Levels up to this deep are destroyed by plain recursion; a value deeper down is moved
    // onto the outermost destructor's list and destroyed from there, so the stack holds at
    // most this many levels however deep the document (the parser takes 4096).
    constexpr std::size_t deepest = 64;
    thread_local std::size_t depth = 0;
    thread_local std::vector<Value>* deferred = nullptr;
    if (deferred != nullptr && depth >= deepest) {
        try {
            deferred->push_back(std::move(*this));
            return;
        } catch (...) {
            // No room on the list (it is left as it was): this level is destroyed here.
        }
    }
    std::vector<Value> mine;
    const bool outermost = deferred == nullptr;
    if (outermost) {
        deferred = &mine;
    }
    ++depth;
    empty_out(m_data);
    if (outermost) {
        const std::size_t level = depth;
        while (!mine.empty()) {
            Value next = std::move(mine.back());
            mine.pop_back();
            depth = level;
            empty_out(next.m_data);
        }
        deferred = nullptr;
    }
    --depth;
}

bool operator==(const Value& a, const Value& b) {
    return a.m_data == b.m_data;
}

} // namespace corvane::json
