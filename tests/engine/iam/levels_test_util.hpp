/*
 * Builds Level values in a single call, so a test can write db("a", "b") without spelling out the
 * variant alternative; the strings are taken by value and moved into the level.
 */
#pragma once
// Short makers of levels for the identity tests.

#include <string>

#include "engine/iam/auth.hpp"

namespace engine::iam::test_levels {

inline Level no() {
    return Level{Level::No{}};
}
inline Level root() {
    return Level{Level::Root{}};
}
inline Level ns(std::string n) {
    return Level{Level::Namespace{std::move(n)}};
}
inline Level db(std::string n, std::string d) {
    return Level{Level::Database{std::move(n), std::move(d)}};
}
inline Level rec(std::string n, std::string d, std::string i) {
    return Level{Level::Record{std::move(n), std::move(d), std::move(i)}};
}

}  // namespace engine::iam::test_levels
