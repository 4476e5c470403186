// The check of a written patch: decoded against the old image and compared with the new one, it
// refuses what Debian's xdelta3 refuses (the oracle, where it runs) and finds other bytes.
#include "rebuild/vcdiff_decode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "rebuild/vcdiff.h"
#include "tests/support/random_files.h"
#include "tests/support/scratch.h"

#if !defined(_WIN32)
#include "tests/tools/readers.h"
#endif

namespace {

using Bytes = std::vector<std::uint8_t>;

// The delta of these windows, each with the target bytes it gives, as the encoder writes it.
Bytes delta_of(const std::vector<std::pair<VcdiffWindow, Bytes>>& windows)
{
    std::FILE* out = open_checked("DELTA", "wb");
    const Bytes header = vcdiff_file_header();
    EXPECT_EQ(std::fwrite(header.data(), 1, header.size(), out), header.size());
    for (const auto& [window, target] : windows)
        EXPECT_TRUE(write_window(out, window, adler32(target)));
    EXPECT_EQ(std::fclose(out), 0);
    return read_whole_file("DELTA");
}

Bytes slice(const Bytes& bytes, std::size_t at, std::size_t count)
{
    return Bytes(bytes.begin() + std::ptrdiff_t(at), bytes.begin() + std::ptrdiff_t(at + count));
}

PatchCheck check_files()
{
    std::FILE* patch = open_checked("PATCH", "rb");
    std::FILE* old_image = open_checked("OLD.ISO", "rb");
    std::FILE* new_image = open_checked("NEW.ISO", "rb");
    const PatchCheck check = check_patch(patch, old_image, new_image);
    std::fclose(patch);
    std::fclose(old_image);
    std::fclose(new_image);
    return check;
}

} // namespace

// Each case: a patch, the new image it is checked against, what the check finds and whether
// xdelta3 applies it. Where xdelta3 applies it, it gives the new image exactly when the check
// finds the same bytes.
TEST(PatchCheck, RefusesWhatXdelta3RefusesAndFindsOtherBytes)
{
    ScratchDir scratch;
    const Bytes old_bytes = random_bytes(64 * 1024, 1);
    write_whole_file("OLD.ISO", old_bytes);
    const Bytes added = random_bytes(10, 2);

    // A copy of 16 bytes from 100, 10 bytes added and a run of 20 zeros: the source segment
    // starts at 100, so the copy's address is 0.
    VcdiffWindow window;
    add_copy(window, 100, 16);
    add_bytes(window, added);
    add_run(window, 0, 20);
    Bytes target = slice(old_bytes, 100, 16);
    target.insert(target.end(), added.begin(), added.end());
    target.insert(target.end(), 20, 0);
    const Bytes good = delta_of({{window, target}});

    // A copy of 16 bytes from 0 in a source segment of length bytes.
    const auto with_segment = [&](std::uint64_t length) {
        VcdiffWindow copy;
        add_copy(copy, 0, 16);
        copy.source_end = std::int64_t(length);
        return delta_of({{copy, slice(old_bytes, 0, 16)}});
    };
    const auto run_of = [&](std::uint64_t count) {
        VcdiffWindow run;
        add_run(run, 7, count);
        return delta_of({{run, Bytes(count, 7)}});
    };
    Bytes damaged = good;
    *std::search(damaged.begin(), damaged.end(), added.begin(), added.end()) ^= 0x01;
    Bytes other_target = target;
    other_target[30] ^= 0x80;
    Bytes longer_target = target;
    longer_target.push_back(0);
    VcdiffWindow past_end;
    add_copy(past_end, std::int64_t(old_bytes.size()) - 8, 16);

    // A window without a source, as the encoder writes none: an ADD of 4 bytes, then a COPY of
    // 8 of the window's own bytes in address mode "here" (code 40, 4 bytes back), which
    // overlaps what it makes.
    const Bytes own = {'a', 'b', 'c', 'd', 'a', 'b', 'c', 'd', 'a', 'b', 'c', 'd'};
    Bytes own_window = vcdiff_file_header();
    {
        const Bytes body = {12, 0, 4, 2, 1};
        const std::uint32_t checksum = adler32(own);
        Bytes encoding = body;
        for (int shift = 24; shift >= 0; shift -= 8)
            encoding.push_back(std::uint8_t(checksum >> shift));
        encoding.insert(encoding.end(), {'a', 'b', 'c', 'd', 5, 40, 4});
        own_window.push_back(0x04);
        append_varint(own_window, encoding.size());
        own_window.insert(own_window.end(), encoding.begin(), encoding.end());
    }

    struct CheckCase {
        const char* what;
        Bytes patch;
        Bytes new_bytes;
        PatchVerdict verdict;
        bool xdelta3_applies;
    } cases[] = {
        {"copies, an add, a run", good, target, PatchVerdict::same, true},
        {"two windows", delta_of({{window, target}, {window, target}}),
         [&] {
             Bytes twice = target;
             twice.insert(twice.end(), target.begin(), target.end());
             return twice;
         }(),
         PatchVerdict::same, true},
        {"a window copying its own bytes", own_window, own, PatchVerdict::same, true},
        {"a segment and target window of 2^32 - 1 bytes", with_segment((1ULL << 32) - 17),
         slice(old_bytes, 0, 16), PatchVerdict::same, true},
        {"a segment and target window of 2^32 bytes", with_segment((1ULL << 32) - 16),
         slice(old_bytes, 0, 16), PatchVerdict::refused, false},
        {"a segment of 4 GiB", with_segment(1ULL << 32), slice(old_bytes, 0, 16),
         PatchVerdict::refused, false},
        {"a target window of 16 MiB", run_of(1 << 24), Bytes(1 << 24, 7), PatchVerdict::same, true},
        {"a target window of 16 MiB and a byte", run_of((1 << 24) + 1), Bytes((1 << 24) + 1, 7),
         PatchVerdict::refused, false},
        {"a copy from past the old image's end", delta_of({{past_end, Bytes(16, 0)}}), Bytes(16, 0),
         PatchVerdict::refused, false},
        {"an added byte damaged", damaged, target, PatchVerdict::refused, false},
        {"cut short by a byte", slice(good, 0, good.size() - 1), target, PatchVerdict::refused,
         false},
        {"no VCDIFF header", slice(good, 1, good.size() - 1), target, PatchVerdict::refused, false},
        {"a new image with another byte", good, other_target, PatchVerdict::other_bytes, true},
        {"a new image with a byte more", good, longer_target, PatchVerdict::other_bytes, true},
    };
    for (const CheckCase& c : cases) {
        SCOPED_TRACE(c.what);
        write_whole_file("PATCH", c.patch);
        write_whole_file("NEW.ISO", c.new_bytes);
        const PatchCheck check = check_files();
        EXPECT_EQ(check.verdict, c.verdict) << check.problem;
        if (c.verdict == PatchVerdict::other_bytes) {
            EXPECT_EQ(check.target_at, c.new_bytes == longer_target ? 46 : 30);
        }
#if !defined(_WIN32)
        std::remove("OUT.ISO");
        const CommandResult decoded = run_command("xdelta3 -d -f -s OLD.ISO PATCH OUT.ISO");
        EXPECT_EQ(decoded.status == 0, c.xdelta3_applies) << decoded.err;
        if (decoded.status == 0) {
            EXPECT_EQ(read_whole_file("OUT.ISO") == c.new_bytes, c.verdict == PatchVerdict::same);
        }
#endif
    }
}
