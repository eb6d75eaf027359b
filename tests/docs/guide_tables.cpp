/*
 * Reads the hosting guide line by line, splits its pipe-delimited table rows into trimmed cells,
 * and pulls integers out of a cell's text.
 */
#include "tests/docs/guide_tables.h"

#include <cctype>
#include <fstream>
#include <sstream>

namespace {

// The line must start with a pipe, which substr(1) drops. The closing pipe adds no cell: "| a |
// `b` |" gives "a" and "b", while a blank cell between pipes stays as "", so columns keep their
// positions.
std::vector<std::string> Cells(const std::string &line)
{
    std::vector<std::string> cells;
    std::string cell;
    std::istringstream in(line.substr(1));
    while (std::getline(in, cell, '|')) {
        std::string clean;
        for (char c : cell)
            if (c != '`')
                clean += c;
        const size_t first = clean.find_first_not_of(' ');
        const size_t last = clean.find_last_not_of(' ');
        cells.push_back(first == std::string::npos ? "" : clean.substr(first, last - first + 1));
    }
    return cells;
}

}  // namespace

std::vector<GuideRow> GuideTable(const std::vector<std::string> &header)
{
    std::ifstream guide(TL_HOSTING_GUIDE);
    std::vector<GuideRow> rows;
    std::string line;
    bool inTable = false;
    while (std::getline(guide, line)) {
        const bool tableLine = !line.empty() && line[0] == '|';
        if (!inTable) {
            if (!tableLine)
                continue;
            const std::vector<std::string> cells = Cells(line);
            // The size test comes first because std::equal reads header.size() cells. Extra
            // columns on the right do not prevent a match.
            inTable = cells.size() >= header.size() && std::equal(header.begin(), header.end(), cells.begin());
            if (inTable)
                std::getline(guide, line);  // the separator row
            continue;
        }
        if (!tableLine)
            break;
        rows.push_back(Cells(line));
    }
    return rows;
}

std::vector<long> NumbersIn(const std::string &cell)
{
    std::vector<long> numbers;
    for (size_t i = 0; i < cell.size();) {
        // A minus counts as a sign only directly before a digit, so std::stol finds a number at i
        // and used is at least 1, which moves the loop on.
        const bool negative =
            cell[i] == '-' && i + 1 < cell.size() && std::isdigit(static_cast<unsigned char>(cell[i + 1]));
        if (!negative && !std::isdigit(static_cast<unsigned char>(cell[i]))) {
            ++i;
            continue;
        }
        size_t used = 0;
        numbers.push_back(std::stol(cell.substr(i), &used));
        i += used;
    }
    return numbers;
}
