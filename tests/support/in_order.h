#pragma once
// A check on logs and program output: the lines appear in order, each found
// after the one before.
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vell_test {

inline void expect_in_order(const std::string& text, const std::vector<std::string>& lines) {
    size_t at = 0;
    for (const auto& l : lines) {
        const size_t found = text.find(l, at);
        ASSERT_NE(found, std::string::npos) << "\"" << l << "\" missing after offset " << at << " in:\n" << text;
        at = found + l.size();
    }
}

}  // namespace vell_test
