#pragma once
#include <string>
#include <vector>

// Console completion from a list of names: the typed word is the partial line after the command
// name and a blank (the whole line when it does not start with them); every name that contains it
// is offered as the command name, a blank and the name, at most 64 of them, each cut to the
// engine's 63 characters.
int CompleteFromList(const char* command, const std::vector<std::string>& names, const char* partial,
                     char commands[64][64]);
