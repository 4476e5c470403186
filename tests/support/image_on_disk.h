// Images on disk opened through an ImageReader for as long as the test needs them.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

#include "image/image_reader.h"
#include "tests/support/scratch.h"

// The image file name, read through an ImageReader until the end of the scope.
struct OpenImage {
    ImageReader reader;
    explicit OpenImage(const char* name) : reader(open_image_reader(open_checked(name, "rb"))) {}
    ~OpenImage()
    {
        close_image_reader(reader);
    }
    OpenImage(const OpenImage&) = delete;
    OpenImage& operator=(const OpenImage&) = delete;
};

// The bytes written to image.bin in a scratch folder and opened through an ImageReader.
struct ImageOnDisk {
    ScratchDir scratch;
    OpenImage open;
    ImageReader& image = open.reader;
    explicit ImageOnDisk(const std::vector<std::uint8_t>& bytes) : open(written(bytes)) {}

    static const char* written(const std::vector<std::uint8_t>& bytes)
    {
        write_whole_file("image.bin", bytes);
        return "image.bin";
    }
};
