#pragma once
#include <string>

#include "tools/NetworkClasses.hpp"
#include "Utils/Feature.hpp"

// Lists, searches and writes to JSON the networked classes of the server and of the client with
// their property tables.
class ClassDumper : public Feature {
public:
    // A table nested in itself would recurse forever; the game nests a handful deep.
    static constexpr int MaxNesting = 32;

    const char* serverFile;
    const char* clientFile;

    ClassDumper();

    static std::string ServerJson(const NetworkClasses::ServerClass* first);
    static std::string ClientJson(const NetworkClasses::ClientClass* first);
};

extern ClassDumper* classDumper;
