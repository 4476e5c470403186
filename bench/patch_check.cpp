// The rebuild's check of its patch on its own, for the bench: decodes PATCH against OLD and
// compares the result with NEW, as the rebuild does before it completes. Exit status 0 when the
// patch gives NEW byte for byte.
#include <cstdio>

#include "rebuild/vcdiff_decode.h"

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: patch_check OLD PATCH NEW\n");
        return 2;
    }
    std::FILE* old_image = std::fopen(argv[1], "rb");
    std::FILE* patch = std::fopen(argv[2], "rb");
    std::FILE* new_image = std::fopen(argv[3], "rb");
    if (!old_image || !patch || !new_image) {
        std::fprintf(stderr, "patch_check: cannot open the files\n");
        return 2;
    }
    const PatchCheck check = check_patch(patch, old_image, new_image);
    if (check.verdict != PatchVerdict::same) {
        std::fprintf(stderr, "patch_check: verdict %d at byte %lld: %s\n", int(check.verdict),
                     static_cast<long long>(check.target_at), check.problem);
        return 1;
    }
    return 0;
}
