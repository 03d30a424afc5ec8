#include "lib.hpp"

#include <cstdio>

namespace corvane {

int run() {
    std::puts("corvane 0.1.0");
    return 0;
}

} // namespace corvane
