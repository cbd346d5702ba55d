#pragma once

#include <string_view>

// Byte signatures of engine code and data, with the place each one's caller uses relative to
// the match. A signature that ends with "?" keeps a trailing blank so that its text never
// ends right after a wildcard.

// engine.dll: the demo smoother's parse loop; its command-type switch is 178 bytes in.
inline constexpr std::string_view SigParseSmoothingInfo =
    "55 8B EC 0F 57 C0 81 EC ? ? ? ? B9 ? ? ? ? 8D 85 ? ? ? ? EB";
inline constexpr int SigParseSmoothingInfoOffset = 178;

// engine.dll: a relative call of the demo file's custom-data reader; the operand is 12 bytes in.
inline constexpr std::string_view SigDemoCustomDataRead =
    "8D 45 E8 50 8D 4D BC 51 8D 4F 04 E8 ? ? ? ? 8B 4D BC 83 F9 FF";
inline constexpr int SigDemoCustomDataReadOffset = 12;

// engine.dll: a relative call of the demo file's console-command reader; the operand is 26 bytes in.
inline constexpr std::string_view SigDemoCommandRead =
    "8B 45 F4 50 68 FE 04 00 00 68 ? ? ? ? 8D 4D 90 E8 ? ? ? ? 8D 4F 04 E8";
inline constexpr int SigDemoCommandReadOffset = 26;

// engine.dll: the text "%-80s - %.80s\n" that the help command lists descriptions with.
inline constexpr std::string_view SigHelpFormat = "25 2d 38 30 73 20 2d 20 25 2e 38 30 73 0a 00";

// engine.dll: the movie-recording audio mixer.
inline constexpr std::string_view SigAudioMix = "55 8B EC 80 3D ? ? ? ? 00 53 56 57 0F 84 15 01 00 00 E8 ? ? "
                                                "? ? 84 C0 0F 85 08 01 00 00 A1 ? ? ? ? 3B 05";

// engine.dll: "push 0; push text; call; call" sequences, one of which pushes "Cmd_Shutdown()"
// (3 bytes in) before calling the alias-freeing routine.
inline constexpr std::string_view SigCmdShutdown = "6A 00 68 ? ? ? ? E8 ? ? ? ? E8 ? ? ? ? ";
inline constexpr int SigCmdShutdownOffset = 3;

// server.dll: a piece of the default player view-vector record; the record starts 10 bytes before.
inline constexpr std::string_view SigDefaultViewVectors =
    "80 42 00 00 80 C1 00 00 80 C1 00 00 00 00 00 00 80 41 00 00 80 41 00 00 90 42 00 00 80 C1 00 00";
inline constexpr int SigDefaultViewVectorsOffset = -10;

// server.dll: the global-state index lookup.
inline constexpr std::string_view SigGlobalStateIndex =
    "55 8B EC 51 8B 45 08 50 8D 4D FC 51 B9 ? ? ? ? E8 ? ? ? ? 66 8B 55 FC B8 FF FF 00 00";

// server.dll: the global-state setter.
inline constexpr std::string_view SigGlobalStateSet =
    "55 8B EC 80 3D ? ? ? ? 00 75 1F 8B 45 08 85 C0 78 18 3B 05 ? ? ? ? 7D 10 8B 4D 0C 8B 15 ? ? ? ? 8D 04 "
    "40 89 4C 82 08";

// client.dll or server.dll: the two forms of a data-description map's initialiser; 6 bytes in
// is the map's field count, 12 bytes in the address of the map.
inline constexpr std::string_view SigDataMapMovEax =
    "C7 05 ? ? ? ? ? ? ? ? C7 05 ? ? ? ? ? ? ? ? B8 ? ? ? ? ";
inline constexpr std::string_view SigDataMapRet = "C7 05 ? ? ? ? ? ? ? ? C7 05 ? ? ? ? ? ? ? ? C3";
inline constexpr int SigDataMapFieldCountOffset = 6;
inline constexpr int SigDataMapAddressOffset = 12;

// server.dll: "movss xmm2, [eax+40h]", compared with the bytes at the air-control check.
inline constexpr std::string_view SigAirControlCheck = "F3 0F 10 50 40";
