// The columns of `tessalune list`, joined into its lines.
#include "report/list_columns.h"

#include <string>

std::string list_header()
{
    std::string line;
    for (const ListColumn& column : list_columns) {
        if (&column != &list_columns[0])
            line += '\t';
        line += column.name;
    }
    return line + '\n';
}

std::string list_line(const ListRow& row)
{
    std::string line;
    for (const ListColumn& column : list_columns) {
        if (&column != &list_columns[0])
            line += '\t';
        line += column.value(row);
    }
    return line + '\n';
}
