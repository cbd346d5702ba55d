#pragma once

// Binds engine variables and registers every own console entry of the running game at load;
// undoes it at exit.
class Cheats {
public:
    void Init();
    void Shutdown();
};
