// The null-terminated array of C strings that exec wants, over strings that
// stay owned by the caller (and must outlive the array).
#pragma once

#include <string>
#include <vector>

namespace tv::test {

inline std::vector<char*> CStringArray(const std::vector<std::string>& strings) {
    std::vector<char*> array;
    array.reserve(strings.size() + 1);
    for (const std::string& s : strings) {
        array.push_back(const_cast<char*>(s.c_str()));
    }
    array.push_back(nullptr);
    return array;
}

}  // namespace tv::test
