#pragma once

// Binds engine variables and registers every own console entry of the running game at load;
// undoes it at exit.
class Cheats {
public:
    void Init();
    void Shutdown();
};

class ConsoleVariable;

// Game-play tweaks read by the server's movement and entity-input hooks.
extern ConsoleVariable mox_aircontrol;
extern ConsoleVariable mox_autojump;
extern ConsoleVariable mox_duckjump;
extern ConsoleVariable mox_jumpboost;
extern ConsoleVariable mox_show_entinp;
