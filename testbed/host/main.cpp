// The testbed program: loads a game tree and mox.dll, runs a script of console lines and host
// directives (from a file or standard input) and prints the console transcript.
#include <cstring>
#include <exception>
#include <fstream>
#include <iostream>
#include <string>

#include "host/Host.hpp"

namespace {

void Usage() {
    std::cerr << "usage: testbed [--game portal2|aperturetag|twtm|mel|reloaded|unsupported] [--interactive] "
                 "[--no-plugin] [script]\n"
                 "A script holds console lines and directives; '#' starts a comment. Directives:\n"
              << testbed::Host::DirectiveHelp();
}

} // namespace

int main(int argc, char** argv) {
    std::string game = "portal2";
    std::string script;
    bool interactive = false;
    bool plugin = true;
    for (int i = 1; i < argc; ++i) {
        // A trailing --game with no value fails the count test, falls through to the '-' case and
        // ends in the usage text with exit code 2.
        if (std::strcmp(argv[i], "--game") == 0 && i + 1 < argc) {
            game = argv[++i];
        } else if (std::strcmp(argv[i], "--interactive") == 0) {
            interactive = true;
        } else if (std::strcmp(argv[i], "--no-plugin") == 0) {
            plugin = false;
        } else if (argv[i][0] == '-') {
            Usage();
            return 2;
        } else {
            script = argv[i];
        }
    }
    try {
        testbed::Host host(game);
        if (plugin) {
            std::cout << "testbed: " << game << " tree loaded; loading mox.dll\n";
            // The transcript is printed whether or not the plugin loaded, so a failed load shows
            // its messages before the verdict; the run then goes on either way.
            bool loaded = host.LoadPlugin();
            std::cout << host.Transcript();
            std::cout << "testbed: plugin load " << (loaded ? "succeeded" : "failed") << "\n";
        } else {
            std::cout << "testbed: " << game << " tree loaded without mox.dll\n";
        }
        if (interactive) {
            // Starting at the present log size keeps lines logged while loading out of the first
            // answer.
            std::size_t printed = host.LogSize();
            std::string line;
            // Quit is tested before the prompt, so a quit request ends the loop without reading
            // another line; end of input ends it too, with exit code 0.
            while (!host.QuitRequested() && (std::cout << "] " << std::flush, std::getline(std::cin, line))) {
                if (!host.RunLine(line)) {
                    break;
                }
                std::cout << host.TakeTranscript(printed);
            }
        } else if (!script.empty()) {
            // The script is opened after the tree and plugin are loaded, and interactive mode
            // takes precedence over it.
            std::ifstream file(script);
            if (!file) {
                std::cerr << "testbed: cannot open " << script << "\n";
                return 2;
            }
            host.RunScript(file, std::cout);
        } else {
            host.RunScript(std::cin, std::cout);
        }
    } catch (const std::exception& error) {
        std::cerr << error.what() << "\n";
        return 1;
    }
    return 0;
}
