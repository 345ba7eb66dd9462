/*
 * Set arithmetic on transaction codes, used to compare row tables with golden tables. It relies on
 * the ascending order of std::set, so *rbegin() is the highest code.
 */
#include "clienttesting/golden.h"

namespace clienttesting {

std::set<uint32_t> RowCodes(const CodeTable& table) {
    std::set<uint32_t> codes;
    for (const auto& entry : table) codes.insert(static_cast<uint32_t>(entry.first));
    return codes;
}

std::vector<uint32_t> Gaps(const std::set<uint32_t>& codes) {
    std::vector<uint32_t> gaps;
    if (codes.empty()) return gaps;
    // {1, 2, 5} gives 3 and 4. The empty set has already returned, because *rbegin() needs an
    // element.
    for (uint32_t c = 1; c < *codes.rbegin(); ++c)
        if (codes.count(c) == 0) gaps.push_back(c);
    return gaps;
}

std::vector<uint32_t> Missing(const std::set<uint32_t>& codes, const std::set<uint32_t>& other) {
    std::vector<uint32_t> missing;
    for (uint32_t c : codes)
        if (other.count(c) == 0) missing.push_back(c);
    return missing;
}

uint32_t FirstCodeAbove(const std::set<uint32_t>& codes) {
    return codes.empty() ? 1 : *codes.rbegin() + 1;
}

}  // namespace clienttesting
