#pragma once
#include <ostream>

#include "Utils/Command.hpp"
#include "Utils/Feature.hpp"

// Opens some engine variables up for speedrunning (and closes them again), lists the plugin's own
// entries, answers the engine's `help`, and dumps console entries to files.
class Cvars : public Feature {
public:
    bool locked = true;

    ~Cvars() override;

    void Unlock();
    void Lock();
    void ListAll();
    static void PrintHelp(const CommandArgs& args);
    // Each writes one record per entry and returns the number of records.
    int Dump(std::ostream& out);
    int DumpDoc(std::ostream& out);
};

extern Cvars* cvars;
