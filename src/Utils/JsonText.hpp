#pragma once
#include <string>

// Appends a JSON string literal of the text: quotes, backslashes and control characters escaped.
void AppendJsonString(std::string& out, const char* text);
