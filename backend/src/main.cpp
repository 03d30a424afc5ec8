/*
 * Hands control to `corvane::run` and returns its result as exit status.
 */
#include "lib.hpp"

int main() {
    return corvane::run();
}
