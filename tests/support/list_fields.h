// A line of `tessalune list` read back by its columns' names, as a script reads it.
#pragma once

#include <cstddef>
#include <iterator>
#include <string>
#include <vector>

#include "report/list_columns.h"

// The fields of a line without its line end, between its tabs.
inline std::vector<std::string> list_fields(const std::string& line)
{
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (std::size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1)
        fields.push_back(line.substr(start, tab - start));
    fields.push_back(line.substr(start));
    return fields;
}

// Where the column named name stands in a line: past the last field where no column has it.
inline std::size_t list_column_at(const std::string& name)
{
    std::size_t at = 0;
    while (at < std::size(list_columns) && list_columns[at].name != name)
        ++at;
    return at;
}
