// Runs a fuzz target over given inputs (files, or folders of them) without libFuzzer, so that
// a build without sanitizers can replay a corpus under valgrind, which sees reads of
// uninitialised memory that the address sanitizer does not. Usage: PROGRAM INPUT...
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace fs = std::filesystem;

static void add_input(const fs::path& path, std::vector<std::vector<std::uint8_t>>& inputs)
{
    std::ifstream file(path, std::ios::binary);
    inputs.emplace_back(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

int main(int argc, char** argv)
{
    // Read everything first: a target may change the working directory when it starts.
    std::vector<std::vector<std::uint8_t>> inputs;
    for (int i = 1; i < argc; ++i) {
        fs::path given = argv[i];
        if (fs::is_directory(given)) {
            for (const fs::directory_entry& entry : fs::directory_iterator(given))
                if (entry.is_regular_file())
                    add_input(entry.path(), inputs);
        } else {
            add_input(given, inputs);
        }
    }
    if (LLVMFuzzerInitialize)
        LLVMFuzzerInitialize(&argc, &argv);
    for (const std::vector<std::uint8_t>& input : inputs)
        LLVMFuzzerTestOneInput(input.data(), input.size());
    std::printf("replayed %zu inputs\n", inputs.size());
    return 0;
}
