// Writing UDF descriptor tags; the CRC and checksum come from rebuild, which checks them too.
#include "tools/udf_tag.h"

#include "image/bytes.h"

namespace iso_builder {

void finish_tag(std::span<std::uint8_t> descriptor, std::uint16_t identifier,
                std::uint32_t location, std::size_t descriptor_length)
{
    put_le16(descriptor, udf_tag::identifier, identifier);
    put_le16(descriptor, udf_tag::version, 2);
    descriptor[udf_tag::reserved] = 0;
    put_le16(descriptor, udf_tag::serial, 1);
    put_le32(descriptor, udf_tag::location, location);
    reseal_tag(descriptor, descriptor_length - udf_tag::size);
}

} // namespace iso_builder
