#pragma once

// System libraries that only some commands need, opened on their first call instead of at the
// program's start: each one mapped and relocated at start cost the loopback face several
// milliseconds before it could listen. A stand-in file defines the library's functions the
// program calls; each forwards to the library's own, bound on first use.
//
//   #define MYLIB_FUNCTIONS(X) X(mylib_open) X(mylib_read)
//   struct MyLib { MYLIB_FUNCTIONS(CORVANE_LOADER_FIELD) };
//   const MyLib* mylib() {
//       static const MyLib* const table = loader::load<MyLib>(
//           "libmy.so.1", [](loader::Binder& bind, MyLib& t) { MYLIB_FUNCTIONS(CORVANE_LOADER_BIND)
//           });
//       return table;
//   }
//
// The file comes from the system's library folder the program was built against, by its full
// path: never from the working folder or a search path the environment sets. Symbols are bound
// the way the dynamic linker binds them at start, so a preloaded library still interposes.

#include <string>

#define CORVANE_LOADER_NAME_(name) #name
// Expands `name` first: some libraries rename their functions with macros (ICU's version suffix).
#define CORVANE_LOADER_NAME(name) CORVANE_LOADER_NAME_(name)
// NOLINTNEXTLINE(bugprone-macro-parentheses): a declaration, not an expression
#define CORVANE_LOADER_FIELD(name) decltype(&::name) name = nullptr;
#define CORVANE_LOADER_BIND(name) bind(t.name, CORVANE_LOADER_NAME(name));

namespace corvane::platform::loader {

/// The full path of `soname` in the system's library folder.
std::string system_path(const char* soname);

/// Binds one library's functions into a table; failures are collected for one message.
class Binder {
public:
    explicit Binder(void* library) : m_library(library) {}
    template <class F> void operator()(F& slot, const char* name) {
        slot = reinterpret_cast<F>(find(name));
    }
    [[nodiscard]] const std::string& missing() const { return m_missing; }

private:
    void* find(const char* name);

    void* m_library;
    std::string m_missing;
};

/// Opens `soname` (never closed: its users live as long as the process) and binds every
/// function of `Table`. Null when the library or one of its functions is missing; the reason is
/// logged once as an error.
void* open(const char* soname, std::string* reason = nullptr);
void report_missing(const char* soname, const std::string& missing);

template <class Table, class BindAll> const Table* load(const char* soname, BindAll bind_all) {
    void* library = open(soname);
    if (library == nullptr) {
        return nullptr;
    }
    static Table table;
    Binder bind(library);
    bind_all(bind, table);
    if (!bind.missing().empty()) {
        report_missing(soname, bind.missing());
        return nullptr;
    }
    return &table;
}

/// For a function that only an object from the library can reach: the library is loaded.
[[noreturn]] void not_loaded(const char* soname);

/// The table of a library its caller's arguments prove loaded.
template <class Table> const Table& in_use(const Table* table, const char* soname) {
    if (table == nullptr) {
        not_loaded(soname);
    }
    return *table;
}

} // namespace corvane::platform::loader
