#pragma once
// Tables of dump cases: each case holds the dump made and the text it should be.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "engine/err/dump.hpp"

namespace dump_test {

struct Case {
    std::string got;
    std::string_view want;
};

template <typename T>
Case compact(const T& v, std::string_view want) {
    return {engine::dump::to_dump(v), want};
}
template <typename T>
Case multi(const T& v, std::string_view want) {
    return {engine::dump::to_dump(v, true), want};
}

inline void check(const std::vector<Case>& cases) {
    for (size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(cases[i].got, cases[i].want) << "case " << i;
}

}  // namespace dump_test
