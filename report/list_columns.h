// The columns of `tessalune list`: the header line and every file's line are made from this one
// table, so that the two cannot disagree and a column is named, placed and printed in one place;
// scripts that read the list by its header find each value under its name.
#pragma once

#include <cstdint>
#include <string>

struct ListRow {
    int layer = 0;          // 0, or 1 for the second layer of a dual-layer image
    std::int64_t lba = 0;   // as the file's record holds it, counted from its layer's start
    std::uint64_t size = 0; // in bytes
    std::int64_t room = 0;  // the sectors a keep-LBA rebuild lets the file fill
    std::string path;       // inside the files directory dump writes the layer to
};

struct ListColumn {
    const char* name;
    std::string (*value)(const ListRow& row);
};

// Tab separated, in this order, for scripts and spreadsheets.
inline constexpr ListColumn list_columns[] = {
    {"layer", [](const ListRow& row) { return std::to_string(row.layer); }},
    {"lba", [](const ListRow& row) { return std::to_string(row.lba); }},
    {"size", [](const ListRow& row) { return std::to_string(row.size); }},
    {"room", [](const ListRow& row) { return std::to_string(row.room); }},
    {"path", [](const ListRow& row) { return row.path; }},
};

// Both lines end in "\n".
std::string list_header();
std::string list_line(const ListRow& row);
