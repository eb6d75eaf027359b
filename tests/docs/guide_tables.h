// The tables of docs/hosting.md as the tests read them: each table found by
// its header row, each row as its trimmed cells (backquotes removed).
#pragma once

#include <string>
#include <vector>

using GuideRow = std::vector<std::string>;

// The rows (without the header and the separator) of the first table in the
// hosting guide whose header row's first cells are `header`; empty when
// there is none.
std::vector<GuideRow> GuideTable(const std::vector<std::string> &header);

// The whole-number words of a cell ("0 2 1", "1, writes 0 and 0"), in order.
std::vector<long> NumbersIn(const std::string &cell);
