// A check of raw 2352-byte CD sectors of the tests' own, sharing nothing with the builder's
// sector code: EDC bit by bit and the P and Q parity by their syndromes, each held to the known
// answers in cd_image_test.cpp. Tests of every raw image (the builder's, the rebuild's) use it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <string>

// The CD-ROM EDC computed bit by bit (polynomial 0x8001801B, least significant bit first).
std::uint32_t edc_bitwise(std::span<const std::uint8_t> bytes);

// What is wrong with the raw sector at this LBA, "" when nothing: its sync, its address (LBA +
// 150 in BCD), its mode (1 or 2), for Mode 2 its subheader's copy, its EDC (Mode 1 and Form 1;
// Form 2 where it is not 0) and its P and Q parity (Mode 1 over the header, Form 1 with the
// header taken as zero; Form 2 has none).
std::string raw_sector_fault(std::span<const std::uint8_t> sector, std::uint32_t lba);

// Every sector of the first sectors of the .bin at path (its data track) passes the check; else
// names the first bad sector, its fault and the count of bad ones.
testing::AssertionResult raw_track_holds(const std::string& path, std::uint32_t sectors);
