#pragma once
// Installs a console whose outputs are recorded, for tests of plugin code that prints.
#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "Utils/Console.hpp"

namespace support {

struct CapturedLine {
    std::string function;
    Color color;
    std::string text;
};

class ConsoleCapture {
public:
    ConsoleCapture();
    ~ConsoleCapture();
    ConsoleCapture(const ConsoleCapture&) = delete;
    ConsoleCapture& operator=(const ConsoleCapture&) = delete;

    const std::vector<CapturedLine>& Lines() const;
    std::string Text() const;
    void Clear();

private:
    Console* previous;
    Console capture;
};

} // namespace support
