// The two command buffers (one per split-screen slot). Text appended to a buffer is split into
// command lines at once; at the start of every frame each buffer runs its lines until it is
// empty or a `wait` stops it. A `wait` counts only when the buffer's wait-allowed byte is set.
#include <deque>
#include <string>
#include <string_view>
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
    int executing = -1;
    bool waitRequested = false;
};

BufferState& Get() {
    static BufferState state;
    return state;
}

int QueuedLines(int slot) {
    return slot >= 0 && slot < kCommandBufferCount ? static_cast<int>(Get().buffers[slot].lines.size()) : -1;
}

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

// Runs one line as part of a buffer; returns whether it asked the buffer to wait.
bool RunLine(int buffer, const QueuedLine& line) {
    BufferState& state = Get();
    const int outer = state.executing;
    const bool outerWait = state.waitRequested;
    state.executing = buffer;
    state.waitRequested = false;
    WriteDemoCommand(line.text.c_str());
    if (Host().executeLine != nullptr) {
        Host().executeLine(line.text.c_str(), line.source);
    }
    const bool waited = state.waitRequested;
    state.executing = outer;
    state.waitRequested = outerWait;
    return waited;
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
        if (RunLine(index, line)) {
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

void RequestWait(int frames) {
    BufferState& state = Get();
    if (state.executing < 0 || Engine_CommandBuffers[state.executing].waitAllowed == 0) {
        return;
    }
    state.buffers[state.executing].waitFrames = frames;
    state.waitRequested = true;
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
