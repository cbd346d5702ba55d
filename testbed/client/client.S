/* Client code that plugins read, placed byte for byte: the "+leaderboard" callback with its two
   calls into the HUD, the VClient016 slot that leads to the client-mode array, and the mouse
   slots that lead to the input object. The work itself is done by C functions of the stand-in. */

#include "common/asm.h"

#ifdef _WIN32
#define INTERNAL(name)
#else
/* C functions of this module: resolved inside the module, no dynamic relocation */
#define INTERNAL(name) .hidden SYMBOL(name)
#endif

INTERNAL(Testbed_GetHud)
INTERNAL(Testbed_FindElement)

    .intel_syntax noprefix
    .text

/* cdecl void LeaderboardCallback(const CommandArgs* args): shows the challenge statistics.
   GetHud (cdecl, slot -1 for the active user) is called with its operand at byte 125,
   FindElement (thiscall on the HUD, the class name) with its operand at byte 135. */
    .balign 16, 0xCC
FUNCTION(Testbed_LeaderboardCallback)
Leaderboard:
    .byte 0x55                          /*   0: push ebp */
    .byte 0x8B, 0xEC                    /*   1: mov ebp, esp */
    .byte 0xEB, 117 - 5                 /*   3: jmp 117 */
    .org Leaderboard + 117, 0xCC
    .byte 0x68                          /* 117: push offset "CHUDChallengeStats" */
    .long ChallengeStatsName
    .byte 0x6A, 0xFF                    /* 122: push -1 */
    .byte 0xE8                          /* 124: call GetHud */
    REL32(SYMBOL(Testbed_GetHud))
    .byte 0x83, 0xC4, 0x04              /* 129: add esp, 4 */
    .byte 0x8B, 0xC8                    /* 132: mov ecx, eax */
    .byte 0xE8                          /* 134: call FindElement (pops the name) */
    REL32(SYMBOL(Testbed_FindElement))
    .byte 0x85, 0xC0                    /* 139: test eax, eax */
    .byte 0x74, 0x04                    /* 141: jz 147 */
    .byte 0xC6, 0x40, 0x08, 0x01        /* 143: mov byte ptr [eax+8], 1 (active) */
    .byte 0x5D                          /* 147: pop ebp */
    .byte 0xC3                          /* ret */

/* thiscall void HudVidInit(void* this): VClient016 slot 10, which asks for the active user's
   client mode: the call at byte 3 (operand at 4) reaches GetClientMode, whose code holds the
   address of the client-mode array at byte 19. */
    .balign 16, 0xCC
FUNCTION(Testbed_HudVidInit)
    .byte 0x55                          /* 0: push ebp */
    .byte 0x8B, 0xEC                    /* 1: mov ebp, esp */
    .byte 0xE8                          /* 3: call GetClientMode */
    REL32(SYMBOL(Testbed_GetClientMode))
    .byte 0x5D                          /* pop ebp */
    .byte 0xC3                          /* ret */

/* cdecl ClientMode* GetClientMode(): the client mode of the active split-screen user. */
    .balign 16, 0xCC
FUNCTION(Testbed_GetClientMode)
GetClientMode:
    .byte 0x55                          /*  0: push ebp */
    .byte 0x8B, 0xEC                    /*  1: mov ebp, esp */
    .byte 0xA1                          /*  3: mov eax, [active user] */
    .long SYMBOL(Testbed_ActiveUser)
    .byte 0x83, 0xE0, 0x01              /*  8: and eax, 1 */
    .byte 0xEB, 16 - 13                 /* 11: jmp 16 */
    .org GetClientMode + 16, 0xCC
    .byte 0x8B, 0x04, 0x85              /* 16: mov eax, [eax*4 + client modes] */
    .long SYMBOL(Testbed_ClientModes)
    .byte 0x5D                          /* 23: pop ebp */
    .byte 0xC3                          /* ret */

/* thiscall void ActivateMouse(void* this) and DeactivateMouse: VClient016 slots 15 and 16. The
   input object's pointer is read from the address at byte 2, and the input object's own slot
   (15 or 16) takes over. Called as plain functions with one argument they work the same. */
    .balign 16, 0xCC
FUNCTION(Testbed_ActivateMouse)
    .byte 0x8B, 0x0D                    /* 0: mov ecx, [input pointer] */
    .long SYMBOL(Testbed_InputPointer)
    .byte 0x8B, 0x01                    /* 6: mov eax, [ecx] */
    .byte 0xFF, 0x60, 15 * 4            /* 8: jmp [eax + 15*4] */

    .balign 16, 0xCC
FUNCTION(Testbed_DeactivateMouse)
    .byte 0x8B, 0x0D                    /* 0: mov ecx, [input pointer] */
    .long SYMBOL(Testbed_InputPointer)
    .byte 0x8B, 0x01                    /* 6: mov eax, [ecx] */
    .byte 0xFF, 0x60, 16 * 4            /* 8: jmp [eax + 16*4] */

    RODATA_SECTION
ChallengeStatsName:
    .asciz "CHUDChallengeStats"

    .data
    .balign 4
DATA(Testbed_ClientModes)
    .long 0, 0
DATA(Testbed_InputPointer)
    .long 0
DATA(Testbed_ActiveUser)
    .long 0

EXPORT_FUNCTION(Testbed_LeaderboardCallback)
EXPORT_FUNCTION(Testbed_HudVidInit)
EXPORT_FUNCTION(Testbed_GetClientMode)
EXPORT_FUNCTION(Testbed_ActivateMouse)
EXPORT_FUNCTION(Testbed_DeactivateMouse)
EXPORT_DATA(Testbed_ClientModes)
EXPORT_DATA(Testbed_InputPointer)
EXPORT_DATA(Testbed_ActiveUser)
