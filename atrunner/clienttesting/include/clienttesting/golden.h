// Support for the golden wire tables of the client interfaces: the codes a
// row table declares, and the codes it leaves out.
#ifndef CLIENTTESTING_GOLDEN_H
#define CLIENTTESTING_GOLDEN_H

#include <stdint.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

#include <binderclient/Rows.h>

namespace clienttesting {

using CodeTable = std::vector<std::pair<int, std::string>>;

// The codes of a row table: RowCodes(BC_CODE_TABLE(ROWS)).
std::set<uint32_t> RowCodes(const CodeTable& table);

// The codes from 1 to the highest of `codes` that are not among them.
std::vector<uint32_t> Gaps(const std::set<uint32_t>& codes);

// The codes of `codes` that `other` lacks.
std::vector<uint32_t> Missing(const std::set<uint32_t>& codes, const std::set<uint32_t>& other);

// The first code above the highest of `codes`.
uint32_t FirstCodeAbove(const std::set<uint32_t>& codes);

}  // namespace clienttesting

#endif
