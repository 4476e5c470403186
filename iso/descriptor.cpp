// Recognising a volume descriptor of the kind every image of these discs starts with.
#include "iso/descriptor.h"

#include <cstring>

#include "image/layout.h"

bool is_primary_descriptor(std::span<const std::uint8_t> head)
{
    return head.size() >= std::size_t(descriptor::head_length) &&
           head[descriptor::type] == descriptor::primary_type &&
           std::memcmp(head.data() + descriptor::standard_id, "CD001", 5) == 0;
}
