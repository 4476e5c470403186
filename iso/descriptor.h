// Recognising a volume descriptor of the kind every image of these discs starts with.
#pragma once

#include <cstdint>
#include <span>

// True when head, the first descriptor::head_length bytes of a volume descriptor (or more),
// begins a primary volume descriptor: type 1 and the standard identifier "CD001".
bool is_primary_descriptor(std::span<const std::uint8_t> head);
