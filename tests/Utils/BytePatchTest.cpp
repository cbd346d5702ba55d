/*
 * Writes short patches over executable bytes and over memory that fails part way, and checks that
 * a patch is either applied whole or leaves the bytes as they were. A patch goes in through
 * Execute and comes out through Restore or the destructor, after which the bytes are compared with
 * the first ones. In the failure tests the patch lies across a page boundary, with two of its
 * three bytes on the good side.
 */
#include "Utils/BytePatch.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

#include "support/CodeBuffer.hpp"
#include "support/HexBytes.hpp"
#include "support/PageBeforeAHole.hpp"

namespace {

constexpr std::size_t Page = 4096;
const auto Original = HexBytes("0F 85 08 01 00 00 C3");
const std::array<std::uint8_t, 3> Nops{0x90, 0x90, 0x90};

std::uintptr_t Address(const std::uint8_t* at) {
    return reinterpret_cast<std::uintptr_t>(at);
}

TEST(BytePatch, PatchesAndRestoresCode) {
    const CodeBuffer code(Original);
    BytePatch patch;
    ASSERT_TRUE(patch.Execute(Address(code.At(2)), Nops));
    EXPECT_TRUE(patch.IsApplied());
    EXPECT_EQ(code.Bytes(0, 7), HexBytes("0F 85 90 90 90 00 C3"));

    ASSERT_TRUE(patch.Restore());
    EXPECT_EQ(code.Bytes(0, 7), Original);
    EXPECT_FALSE(patch.IsApplied());
    EXPECT_FALSE(patch.Restore()) << "nothing left to put back";
}

TEST(BytePatch, DestructorRestoresWhatWasSaved) {
    const CodeBuffer code(Original);
    {
        BytePatch patch;
        ASSERT_TRUE(patch.Execute(Address(code.At(0)), Nops));
    }
    EXPECT_EQ(code.Bytes(0, 7), Original);
}

TEST(BytePatch, SecondPatchKeepsTheOriginalBytes) {
    const CodeBuffer code(Original);
    BytePatch patch;
    ASSERT_TRUE(patch.Execute(Address(code.At(0)), Nops));
    const std::array<std::uint8_t, 2> jump{0xEB, 0x04};
    // The two patches overlap at bytes 1 and 2. Byte 0 is expected to be 0F again, not 90, so the
    // first patch is taken back before the second goes in and the saved bytes stay the original
    // ones.
    ASSERT_TRUE(patch.Execute(Address(code.At(1)), jump));
    EXPECT_EQ(code.Bytes(0, 7), HexBytes("0F EB 04 01 00 00 C3"));
    ASSERT_TRUE(patch.Restore());
    EXPECT_EQ(code.Bytes(0, 7), Original);
}

TEST(BytePatch, RestoreWithoutPatchFails) {
    BytePatch patch;
    EXPECT_FALSE(patch.Restore());
}

TEST(BytePatch, FailedReadChangesNothingAndSavesNothing) {
    const support::PageBeforeAHole memory;
    // Two bytes remain before the hole, so the three-byte patch reaches one byte into it.
    std::uint8_t* last = memory.End() - 2;
    last[0] = 0x11;
    last[1] = 0x22;
    {
        BytePatch patch;
        EXPECT_FALSE(patch.Execute(Address(last), Nops));
        EXPECT_FALSE(patch.IsApplied());
        EXPECT_EQ(last[0], 0x11);
        EXPECT_EQ(last[1], 0x22);
        last[0] = 0x33; // the destructor must not write anything back
    }
    EXPECT_EQ(last[0], 0x33);
}

#ifndef _WIN32
// A page that reads but never writes (a read-only file mapping) right after a writable one.
TEST(BytePatch, FailedWritePutsBackWhatWasWritten) {
    auto* memory = static_cast<std::uint8_t*>(
        mmap(nullptr, 2 * Page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(memory, MAP_FAILED);
    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    const std::vector<std::uint8_t> content(Page, 0x44);
    ASSERT_EQ(std::fwrite(content.data(), 1, Page, file), Page);
    // The content must be in the file before it is mapped: touching a mapped page beyond the end
    // of a file raises a signal.
    std::fflush(file);
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", fileno(file));
    std::FILE* readOnly = std::fopen(path, "rb");
    ASSERT_NE(readOnly, nullptr);
    // Replaces the second page of the mapping. A shared mapping of a file opened only for reading
    // cannot be made writable later, so changing the page's protection does not help the patch.
    ASSERT_NE(mmap(memory + Page, Page, PROT_READ, MAP_SHARED | MAP_FIXED, fileno(readOnly), 0), MAP_FAILED);

    std::uint8_t* last = memory + Page - 2;
    last[0] = 0x11;
    last[1] = 0x22;
    BytePatch patch;
    EXPECT_FALSE(patch.Execute(Address(last), Nops));
    EXPECT_FALSE(patch.IsApplied());
    EXPECT_EQ(last[0], 0x11);
    EXPECT_EQ(last[1], 0x22);
    EXPECT_EQ(memory[Page], 0x44);

    munmap(memory, 2 * Page);
    std::fclose(readOnly);
    std::fclose(file);
}
#endif

} // namespace
