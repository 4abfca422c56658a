// Small helpers of the wipexa benchmarks and of the tests that lay out many bench drives.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

namespace benchdrives {

// The kernel's name of the i-th disk: sda ... sdz, sdaa ...
inline std::string nodeName(unsigned i)
{
    std::string suffix;
    for (unsigned n = i + 1; n > 0; n = (n - 1) / 26) suffix.insert(suffix.begin(), char('a' + (n - 1) % 26));
    return "sd" + suffix;
}

inline double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace benchdrives
