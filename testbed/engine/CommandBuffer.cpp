// The three command buffers (one per split-screen slot, then the server's). Text appended to a buffer is
// split into command lines at once; at the start of every frame each buffer runs its lines until it is
// empty or a `wait` stops it. `wait` is the buffer's own word, not a console command: while the
// buffer's wait-allowed byte is set the buffer takes the line itself; while it is clear the line
// goes to the console like any other (where a plugin may have a `wait` command of its own).
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <deque>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "engine/EngineState.hpp"

extern "C" {
engine::CommandBufferRecord Engine_CommandBuffers[engine::kCommandBufferCount];
}

namespace engine {
namespace {

// The engine's buffer holds this much text; more is refused as an overflow.
constexpr std::size_t kBufferCapacity = 8191;
// A frame runs at most this many lines of one buffer, so that commands that keep appending
// lines to their own buffer cannot hang the frame; the rest runs in the next frames.
constexpr int kLinesPerFrame = 4096;

struct QueuedLine {
    std::string text;
    int source;
};

struct Buffer {
    std::deque<QueuedLine> lines;
    std::size_t bytes = 0;
    int waitFrames = 0;
};

struct BufferState {
    Buffer buffers[kCommandBufferCount];
};

BufferState& Get() {
    static BufferState state;
    return state;
}

int QueuedLines(int slot) {
    return slot >= 0 && slot < kCommandBufferCount ? static_cast<int>(Get().buffers[slot].lines.size()) : -1;
}

// The engine's main thread, which loads the engine; its buffers are unguarded, so no other thread
// may append to them.
const std::thread::id engineThread = std::this_thread::get_id();

struct WaitAllowedAtStart {
    WaitAllowedAtStart() {
        for (auto& record : Engine_CommandBuffers) {
            record.waitAllowed = 1;
        }
    }
} waitAllowedAtStart;

bool IsBlank(char c) {
    return c != '\0' && static_cast<unsigned char>(c) <= ' ';
}

std::string_view Trim(std::string_view text) {
    while (!text.empty() && IsBlank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && IsBlank(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

// Lines end at newlines and at ';' outside double quotes; a quote does not continue past a
// newline. Blank lines are dropped.
std::vector<std::string> SplitLines(std::string_view text) {
    std::vector<std::string> lines;
    bool quoted = false;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= text.size(); ++i) {
        const char c = i < text.size() ? text[i] : '\n';
        if (c == '"') {
            quoted = !quoted;
        }
        if ((c == ';' && !quoted) || c == '\n') {
            std::string_view line = Trim(text.substr(start, i - start));
            if (!line.empty()) {
                lines.emplace_back(line);
            }
            start = i + 1;
            quoted = false;
        }
    }
    return lines;
}

// The line's first word and the text after it.
std::pair<std::string_view, std::string_view> SplitFirstWord(std::string_view line) {
    line = Trim(line);
    std::size_t end = 0;
    while (end < line.size() && !IsBlank(line[end])) {
        ++end;
    }
    return {line.substr(0, end), Trim(line.substr(end))};
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

// `wait` [n]: n frames, 1 when n is missing or not a positive number.
int WaitFrames(std::string_view argument) {
    const std::string count(SplitFirstWord(argument).first);
    char* end = nullptr;
    const long frames = std::strtol(count.c_str(), &end, 10);
    return count.empty() || *end != '\0' || frames < 1 || frames > INT_MAX ? 1 : static_cast<int>(frames);
}

// Lines of entries flagged not to be recorded stay out of the demo.
bool Recorded(std::string_view name) {
    const std::string copy(name);
    const vstdlib::EntryRecord* entry = FindConsoleEntry(copy.c_str());
    return entry == nullptr || (entry->flags & vstdlib::kFlagDontRecord) == 0;
}

// Runs one line as part of a buffer; returns whether it asked the buffer to wait.
bool RunLine(int buffer, const QueuedLine& line) {
    const auto [name, argument] = SplitFirstWord(line.text);
    if (EqualsIgnoringCase(name, "wait") && Engine_CommandBuffers[buffer].waitAllowed != 0) {
        Get().buffers[buffer].waitFrames = WaitFrames(argument);
        return true;
    }
    if (Recorded(name)) {
        WriteDemoCommand(line.text.c_str());
    }
    if (Host().executeLine != nullptr) {
        Host().executeLine(line.text.c_str(), line.source);
    }
    return false;
}

void RunBuffer(int index) {
    Buffer& buffer = Get().buffers[index];
    if (buffer.waitFrames > 0 && --buffer.waitFrames > 0) {
        return;
    }
    for (int run = 0; run < kLinesPerFrame && !buffer.lines.empty(); ++run) {
        QueuedLine line = std::move(buffer.lines.front());
        buffer.lines.pop_front();
        buffer.bytes -= line.text.size() + 1;
        // A slot's lines act for that slot's player, as the engine serves the slot while its
        // buffer runs (a button command presses that player's button).
        const int served = ServeSlot(index);
        const bool waited = RunLine(index, line);
        ServeSlot(served);
        if (waited) {
            return;
        }
    }
}

std::size_t Bytes(const std::vector<std::string>& lines) {
    std::size_t bytes = 0;
    for (const auto& line : lines) {
        bytes += line.size() + 1;
    }
    return bytes;
}

const EngineQuery queries[] = {
    {"queued_lines0", [] { return QueuedLines(0); }},
    {"queued_lines1", [] { return QueuedLines(1); }},
    {"wait_frames0", [] { return Get().buffers[0].waitFrames; }},
    {"wait_frames1", [] { return Get().buffers[1].waitFrames; }},
};

} // namespace

void AppendText(int slot, const char* text, int source) {
    Testbed_NoteEngineCall("AppendText");
    if (text == nullptr) {
        return;
    }
    if (slot < 0 || slot >= kCommandBufferCount) {
        Warning("Cbuf_AddText: no command buffer for slot %d\n", slot);
        return;
    }
    if (std::this_thread::get_id() != engineThread) {
        Warning("Cbuf_AddText: called from a thread other than the engine's\n");
        return;
    }
    Buffer& buffer = Get().buffers[slot];
    const std::vector<std::string> lines = SplitLines(text);
    const std::size_t bytes = Bytes(lines);
    if (buffer.bytes + bytes > kBufferCapacity) {
        Warning("Cbuf_AddText: buffer overflow\n");
        return;
    }
    for (const auto& line : lines) {
        buffer.lines.push_back({line, source});
    }
    buffer.bytes += bytes;
}

// Console text runs at once, as part of the first buffer: a `wait` puts the rest of the text
// at the front of that buffer, ahead of what the commands run so far appended.
void ExecuteNow(const char* text, int source) {
    const std::vector<std::string> lines = SplitLines(text);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (!RunLine(0, {lines[i], source})) {
            continue;
        }
        Buffer& buffer = Get().buffers[0];
        for (std::size_t rest = lines.size(); rest > i + 1; --rest) {
            buffer.lines.push_front({lines[rest - 1], source});
            buffer.bytes += lines[rest - 1].size() + 1;
        }
        return;
    }
}

void RunCommandBuffers() {
    for (int index = 0; index < kCommandBufferCount; ++index) {
        RunBuffer(index);
    }
}

} // namespace engine

using namespace engine;

// The command-buffer append routine's work: `value` is kept with each line as its source.
TB_CALLED_FROM_CODE void Engine_AppendCommand(CommandBufferRecord* buffers, int slot, const char* text,
                                              int value) {
    if (buffers != Engine_CommandBuffers) {
        return;
    }
    AppendText(slot, text, value);
}
