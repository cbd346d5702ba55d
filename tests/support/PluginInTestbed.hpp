#pragma once
// mox.dll loaded into a testbed game tree as the engine loads it, with what the engine looked like
// before, and the console lines printed since a mark.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/Host.hpp"

namespace support {

// The plugin's own colours: normal output and banners.
inline bool IsPluginPrint(const testbed::LogLine& line) {
    return line.function == "ConColorMsg" && ((line.r == 247 && line.g == 214 && line.b == 68) ||
                                              (line.r == 110 && line.g == 247 && line.b == 76));
}

// The lines the client's chat element shows, oldest first.
inline std::vector<std::string> ChatLines(const testbed::Host& host) {
    std::vector<std::string> lines;
    auto count = host.Function<int (*)()>("client", "Testbed_Client_ChatCount");
    auto line = host.Function<int (*)(int, char*, int)>("client", "Testbed_Client_ChatLine");
    for (int i = 0; i < count(); ++i) {
        char text[1024];
        line(i, text, sizeof(text));
        lines.emplace_back(text);
    }
    return lines;
}

class PluginInTestbed {
public:
    explicit PluginInTestbed(const std::string& game = "portal2") : host(game) {}

    // Loads the plugin; the capture of the engine before is kept.
    bool Load() {
        before = host.Capture();
        const bool loaded = host.LoadPlugin();
        Mark();
        return loaded;
    }

    void Mark() { mark = host.LogSize(); }

    std::vector<testbed::LogLine> NewLines() const {
        auto log = host.Log();
        return {log.begin() + static_cast<std::ptrdiff_t>(std::min(mark, log.size())), log.end()};
    }

    // The texts printed since the mark through the given output ("ConColorMsg", "DevMsg"...), or
    // through any output.
    std::vector<std::string> NewTexts(const std::string& function = "") const {
        std::vector<std::string> texts;
        for (const auto& line : NewLines()) {
            if (function.empty() || line.function == function) {
                texts.push_back(line.text);
            }
        }
        return texts;
    }

    // The texts the plugin printed since the mark in its own colours.
    std::vector<std::string> PluginPrints() const {
        std::vector<std::string> texts;
        for (const auto& line : NewLines()) {
            if (IsPluginPrint(line)) {
                texts.push_back(line.text);
            }
        }
        return texts;
    }

    // How many of the lines since the mark begin with the text.
    int CountNew(const std::string& prefix) const {
        int count = 0;
        for (const auto& line : NewLines()) {
            count += line.text.rfind(prefix, 0) == 0 ? 1 : 0;
        }
        return count;
    }

    // Console lines the engine ran since the given position of its execution log, as
    // "line @source".
    std::vector<std::string> ExecutedSince(std::size_t first) const {
        std::vector<std::string> lines;
        auto log = host.ExecutionLog();
        for (std::size_t i = first; i < log.size(); ++i) {
            lines.push_back(log[i].line + " @" + std::to_string(log[i].source));
        }
        return lines;
    }

    // The value of an engine variable as the console shows it.
    std::string Value(const std::string& variable) {
        const std::size_t start = host.LogSize();
        host.Execute(variable);
        const auto log = host.Log();
        const std::string prefix = "\"" + variable + "\" = \"";
        for (std::size_t i = start; i < log.size(); ++i) {
            if (log[i].text.rfind(prefix, 0) == 0) {
                const auto& text = log[i].text;
                return text.substr(prefix.size(), text.find('"', prefix.size()) - prefix.size());
            }
        }
        return "(none)";
    }

    testbed::Host host;
    std::string before;
    std::size_t mark = 0;
};

} // namespace support
