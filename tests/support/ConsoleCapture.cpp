/*
 * Swaps the global console for one whose print functions format their text and append it to a
 * list, with the function's name and a color. The destructor puts the earlier console back, so
 * nested captures must end in reverse order. The list is shared by all captures, and starting
 * another one empties it.
 */
#include "support/ConsoleCapture.hpp"

namespace support {

namespace {

std::vector<CapturedLine> lines;

std::string FormatList(const char* format, va_list args) {
    // Text beyond 4095 characters is cut, as vsnprintf keeps room for the closing null.
    char buffer[4096];
    std::vsnprintf(buffer, sizeof(buffer), format, args);
    return buffer;
}

// The function using this must name its last fixed parameter format, which va_start needs.
#define CAPTURE(function, color)                                                                             \
    va_list args;                                                                                            \
    va_start(args, format);                                                                                  \
    lines.push_back({function, color, FormatList(format, args)});                                            \
    va_end(args);

void CaptureMsg(const char* format, ...) {
    CAPTURE("Msg", Color(255, 255, 255))
}
void CaptureWarning(const char* format, ...) {
    CAPTURE("Warning", Color(255, 90, 90))
}
void CaptureDevMsg(const char* format, ...) {
    CAPTURE("DevMsg", Color(200, 200, 200))
}
void CaptureDevWarning(const char* format, ...) {
    CAPTURE("DevWarning", Color(255, 90, 90))
}
void CaptureColorMsg(const Color& color, const char* format, ...) {
    CAPTURE("ConColorMsg", color)
}

} // namespace

ConsoleCapture::ConsoleCapture() : previous(console) {
    lines.clear();
    capture.Msg = CaptureMsg;
    capture.ConColorMsg = CaptureColorMsg;
    capture.Warning = CaptureWarning;
    capture.DevMsg = CaptureDevMsg;
    capture.DevWarning = CaptureDevWarning;
    console = &capture;
}

ConsoleCapture::~ConsoleCapture() {
    console = previous;
}

const std::vector<CapturedLine>& ConsoleCapture::Lines() const {
    return lines;
}

std::string ConsoleCapture::Text() const {
    std::string text;
    for (const auto& line : lines) {
        text += line.text;
    }
    return text;
}

void ConsoleCapture::Clear() {
    lines.clear();
}

} // namespace support
