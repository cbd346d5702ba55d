#pragma once

#include <exception>
#include <string>
#include <utility>

// Every error of a TAS script; only the play command catches it and prints the message.
class TasParserException : public std::exception {
public:
    explicit TasParserException(std::string message) : message(std::move(message)) {}

    const char* what() const noexcept override { return message.c_str(); }

    std::string message;
};
