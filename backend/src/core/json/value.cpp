#include "core/json/value.hpp"

#include <algorithm>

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

bool operator==(const Value& a, const Value& b) {
    return a.m_data == b.m_data;
}

} // namespace corvane::json
