/*
 * Appends the quoted text byte by byte; bytes from 0x80 up pass unchanged, null gives an empty
 * literal.
 */
#include "Utils/JsonText.hpp"

#include <cstdio>

void AppendJsonString(std::string& out, const char* text) {
    out += '"';
    for (const char* c = text != nullptr ? text : ""; *c != '\0'; ++c) {
        const auto byte = static_cast<unsigned char>(*c);
        if (byte == '"' || byte == '\\') {
            out += '\\';
            out += *c;
        } else if (byte < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof(escape), "\\u%04x", byte);
            out += escape;
        } else {
            out += *c;
        }
    }
    out += '"';
}
