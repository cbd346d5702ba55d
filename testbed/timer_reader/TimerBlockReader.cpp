// An outside timer reader for Windows, as timer programs read the game: it opens the game's process
// by its id, walks the process's committed read-write data regions, finds the plugin's external
// timer block in them by its two markers and reads the block's fields. Nothing of the plugin is
// used: only the block's published layout (44 bytes, little-endian).
//
//     timer_block_reader PID
//
// It stays running, because starting a program can cost seconds, and answers one line per request
// read from standard input:
//     find           -> "blocks" and the address of every block found ("blocks 0x1234 0x5678")
//     read ADDRESS   -> "block TOTAL INTERVAL ACTION", or "gone" once the markers are not there
// A request it does not know gets "error: ..." and changes nothing.
#include <windows.h>

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace {

static_assert(std::endian::native == std::endian::little,
              "the block's numbers are read as they lie in memory");

// The markers with their closing zero bytes, as the block holds them.
constexpr std::string_view StartMarker{"MOX_TIMER_START", 16};
constexpr std::string_view EndMarker{"MOX_TIMER_END", 14};
constexpr std::size_t EndMarkerAt = 28;
constexpr std::size_t TotalAt = 16;
constexpr std::size_t IntervalAt = 20;
constexpr std::size_t ActionAt = 24;
constexpr std::size_t BlockSize = 44;
// Regions are read a chunk at a time; consecutive chunks overlap by a block less one byte, so that
// a block across a chunk's end is found in the next chunk.
constexpr std::size_t ChunkSize = 1 << 20;
constexpr std::size_t PageSize = 4096;

struct BlockFields {
    std::int32_t total;
    float interval;
    std::int32_t action;
};

bool HasMarkers(std::span<const char> bytes) {
    return bytes.size() >= BlockSize && std::string_view(bytes.data(), StartMarker.size()) == StartMarker &&
           std::string_view(bytes.data() + EndMarkerAt, EndMarker.size()) == EndMarker;
}

template <typename T>
T Field(std::span<const char> block, std::size_t offset) {
    T value;
    std::memcpy(&value, block.data() + offset, sizeof(value));
    return value;
}

// The block lives on the heap: committed read-write memory that is the process's own or mapped.
// Code and image data are skipped (an image holds the marker texts as constants, never as a block),
// and so are guard pages, which a read would trip.
bool HoldsData(const MEMORY_BASIC_INFORMATION& region) {
    const DWORD access = region.Protect & 0xff;
    return region.State == MEM_COMMIT && (region.Type == MEM_PRIVATE || region.Type == MEM_MAPPED) &&
           access == PAGE_READWRITE && (region.Protect & PAGE_GUARD) == 0;
}

class Reader {
public:
    explicit Reader(HANDLE process) : process(process), buffer(ChunkSize + BlockSize) {}

    std::vector<std::uintptr_t> FindBlocks() {
        std::vector<std::uintptr_t> found;
        std::uintptr_t address = 0;
        MEMORY_BASIC_INFORMATION region;
        while (VirtualQueryEx(process, reinterpret_cast<void*>(address), &region, sizeof(region)) ==
               sizeof(region)) {
            const auto base = reinterpret_cast<std::uintptr_t>(region.BaseAddress);
            const std::uintptr_t end = base + region.RegionSize;
            if (HoldsData(region)) {
                SearchRegion(base, end, found);
            }
            if (end <= address) {
                break;
            }
            address = end;
        }
        std::sort(found.begin(), found.end());
        found.erase(std::unique(found.begin(), found.end()), found.end());
        return found;
    }

    std::optional<BlockFields> ReadBlock(std::uintptr_t address) {
        std::array<char, BlockSize> block;
        if (Read(address, block) != block.size() || !HasMarkers(block)) {
            return std::nullopt;
        }
        return BlockFields{Field<std::int32_t>(block, TotalAt), Field<float>(block, IntervalAt),
                           Field<std::int32_t>(block, ActionAt)};
    }

private:
    void SearchRegion(std::uintptr_t start, std::uintptr_t end, std::vector<std::uintptr_t>& found) {
        for (std::uintptr_t address = start; address < end; address += ChunkSize) {
            const std::size_t size = std::min<std::uintptr_t>(ChunkSize + BlockSize - 1, end - address);
            const std::span<char> chunk(buffer.data(), size);
            if (Read(address, chunk) != size) {
                SearchPages(address, chunk);
            }
            SearchChunk(address, chunk, found);
        }
    }

    // A region can change between the walk and the read (the game frees or protects memory while
    // it runs): what can no longer be read whole is read page by page, and pages that fail read as
    // zeros, which hold no marker.
    void SearchPages(std::uintptr_t address, std::span<char> chunk) {
        for (std::size_t at = 0; at < chunk.size(); at += PageSize) {
            const std::span<char> page = chunk.subspan(at, std::min(PageSize, chunk.size() - at));
            if (Read(address + at, page) != page.size()) {
                std::fill(page.begin(), page.end(), 0);
            }
        }
    }

    static void SearchChunk(std::uintptr_t address, std::span<const char> chunk,
                            std::vector<std::uintptr_t>& found) {
        const std::string_view text(chunk.data(), chunk.size());
        for (std::size_t at = text.find(StartMarker); at != std::string_view::npos;
             at = text.find(StartMarker, at + 1)) {
            if (HasMarkers(chunk.subspan(at))) {
                found.push_back(address + at);
            }
        }
    }

    std::size_t Read(std::uintptr_t address, std::span<char> into) {
        SIZE_T read = 0;
        if (!ReadProcessMemory(process, reinterpret_cast<const void*>(address), into.data(), into.size(),
                               &read)) {
            return 0;
        }
        return read;
    }

    HANDLE process;
    std::vector<char> buffer;
};

std::optional<std::uintptr_t> ParseNumber(std::string_view text, int base) {
    if (base == 16 && (text.starts_with("0x") || text.starts_with("0X"))) {
        text.remove_prefix(2);
    }
    std::uintptr_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

// Numbers as text through std::to_chars: exact and the same whatever C runtime's printf the
// program gets.
template <typename T, typename... Format>
std::string Text(T value, Format... format) {
    char text[64];
    const auto [end, error] = std::to_chars(text, text + sizeof(text), value, format...);
    return error == std::errc() ? std::string(text, end) : std::string("?");
}

std::string Answer(Reader& reader, std::string_view request) {
    if (request == "find") {
        std::string line = "blocks";
        for (const std::uintptr_t address : reader.FindBlocks()) {
            line += " 0x" + Text(address, 16);
        }
        return line;
    }
    if (request.starts_with("read ")) {
        const auto address = ParseNumber(request.substr(5), 16);
        if (!address) {
            return "error: not an address: " + std::string(request.substr(5));
        }
        const auto block = reader.ReadBlock(*address);
        if (!block) {
            return "gone";
        }
        // The interval as the double that holds the float exactly, in the shortest text that reads
        // back as that double: a reader can compare it bit for bit.
        const std::string line = "block " + Text(block->total) + " " +
                                 Text(static_cast<double>(block->interval)) + " " + Text(block->action);
        return line;
    }
    return "error: unknown request: " + std::string(request);
}

} // namespace

int main(int argc, char** argv) {
    const auto pid = argc == 2 ? ParseNumber(argv[1], 10) : std::nullopt;
    if (!pid) {
        std::cerr << "usage: timer_block_reader PID (then requests on standard input: find | read ADDRESS)\n";
        return 2;
    }
    HANDLE process =
        OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, static_cast<DWORD>(*pid));
    if (process == nullptr) {
        std::cout << "error: cannot open process " << *pid << " (error " << GetLastError() << ")"
                  << std::endl;
        return 1;
    }
    Reader reader(process);
    std::string request;
    while (std::getline(std::cin, request)) {
        if (!request.empty() && request.back() == '\r') {
            request.pop_back();
        }
        if (request == "quit") {
            break;
        }
        std::cout << Answer(reader, request) << std::endl;
    }
    CloseHandle(process);
    return 0;
}
