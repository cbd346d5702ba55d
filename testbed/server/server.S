/* Server code that plugins read or detour, placed byte for byte: the game's air move with the
   air-control check, the movement destructor leading to the base movement table, the
   player-by-index function and the function that leads to it, the entity-list locator of the
   server tools, the entity input and end-node touch functions every entity shares, and the
   callback of the "say" command. The work itself is done by C functions of the stand-in
   (cdecl unless noted); the placed code calls them. */

#include "common/asm.h"

#ifdef _WIN32
#define INTERNAL(name)
#else
/* C functions of this module: resolved inside the module, no dynamic relocation */
#define INTERNAL(name) .hidden SYMBOL(name)
#endif

INTERNAL(Testbed_AirMoveWish)
INTERNAL(Testbed_AirMoveFinish)
INTERNAL(Testbed_PlayerAt)
INTERNAL(Testbed_EntityInputDispatch)
INTERNAL(Testbed_EndNodeTouched)
INTERNAL(Testbed_SayBegin)
INTERNAL(Testbed_SayTooSoon)
INTERNAL(Testbed_SayRefused)
INTERNAL(Testbed_SayDeliver)

    .intel_syntax noprefix
    .text

/* ------------------------------------------------------------------ movement */

/* thiscall void AirMove(GameMovement* this): the game's air move. The wish velocity of the keys
   is computed first into a record on the stack; at byte 679 the velocity's x is loaded for the
   air-control limit, which ends at byte 821, where the acceleration and the move follow.
   At byte 679: EAX = the MoveData, ESI = the movement object, EDI = the wish record
   (x, y floats), EBP = the frame; no SSE register is live. Bytes 684 to 820 read EAX, EDI and
   xmm2; from 821 on only ESI, EDI and EBP are read. */
    .balign 16, 0xCC
FUNCTION(Testbed_GameAirMove)
AirMove:
    .byte 0x55                          /*   0: push ebp */
    .byte 0x8B, 0xEC                    /*   1: mov ebp, esp */
    .byte 0x83, 0xEC, 0x10              /*   3: sub esp, 16 (the wish record) */
    .byte 0x56                          /*   6: push esi */
    .byte 0x57                          /*   7: push edi */
    .byte 0x8B, 0xF1                    /*   8: mov esi, ecx */
    .byte 0x8D, 0x7D, 0xF0              /*  10: lea edi, [ebp-16] */
    .byte 0x57                          /*  13: push edi */
    .byte 0x56                          /*  14: push esi */
    .byte 0xE8                          /*  15: call Testbed_AirMoveWish */
    REL32(SYMBOL(Testbed_AirMoveWish))
    .byte 0x83, 0xC4, 0x08              /*  20: add esp, 8 */
    .byte 0x8B, 0x46, 0x08              /*  23: mov eax, [esi+8] (the MoveData) */
    .byte 0xE9                          /*  26: jmp 679 */
    .long (AirMove + 679) - (. + 4)
    .org AirMove + 679, 0xCC
AirControlCheck:
    .byte 0xF3, 0x0F, 0x10, 0x50, 0x40  /* 679: movss xmm2, [eax+40h] (velocity x) */
    .byte 0xF3, 0x0F, 0x10, 0x58, 0x44  /* 684: movss xmm3, [eax+44h] (velocity y) */
    .byte 0x0F, 0x28, 0xC2              /* movaps xmm0, xmm2 */
    .byte 0xF3, 0x0F, 0x59, 0xC2        /* mulss xmm0, xmm2 */
    .byte 0x0F, 0x28, 0xCB              /* movaps xmm1, xmm3 */
    .byte 0xF3, 0x0F, 0x59, 0xCB        /* mulss xmm1, xmm3 */
    .byte 0xF3, 0x0F, 0x58, 0xC1        /* addss xmm0, xmm1 */
    .byte 0x0F, 0x2F, 0x05              /* comiss xmm0, [limit squared] */
    .long AirControlSpeedSquared
    .byte 0x76, AirMoveAccelerate - 1f  /* jbe 821 */
1:  .byte 0x0F, 0x28, 0xC2              /* movaps xmm0, xmm2 */
    .byte 0x0F, 0x54, 0x05              /* andps xmm0, [absolute mask] */
    .long AbsoluteMask
    .byte 0x0F, 0x2F, 0x05              /* comiss xmm0, [axis limit] */
    .long AirControlAxisSpeed
    .byte 0x76, 2f - 1f                 /* jbe y */
1:  .byte 0xF3, 0x0F, 0x10, 0x07        /* movss xmm0, [edi] (wish x) */
    .byte 0xF3, 0x0F, 0x59, 0xC2        /* mulss xmm0, xmm2 */
    .byte 0x0F, 0x57, 0xC9              /* xorps xmm1, xmm1 */
    .byte 0x0F, 0x2F, 0xC1              /* comiss xmm0, xmm1 */
    .byte 0x73, 2f - 1f                 /* jae y */
1:  .byte 0xC7, 0x07, 0, 0, 0, 0        /* mov dword ptr [edi], 0 */
2:  .byte 0x0F, 0x28, 0xC3              /* y: movaps xmm0, xmm3 */
    .byte 0x0F, 0x54, 0x05              /* andps xmm0, [absolute mask] */
    .long AbsoluteMask
    .byte 0x0F, 0x2F, 0x05              /* comiss xmm0, [axis limit] */
    .long AirControlAxisSpeed
    .byte 0x76, AirMoveAccelerate - 1f  /* jbe 821 */
1:  .byte 0xF3, 0x0F, 0x10, 0x47, 0x04  /* movss xmm0, [edi+4] (wish y) */
    .byte 0xF3, 0x0F, 0x59, 0xC3        /* mulss xmm0, xmm3 */
    .byte 0x0F, 0x57, 0xC9              /* xorps xmm1, xmm1 */
    .byte 0x0F, 0x2F, 0xC1              /* comiss xmm0, xmm1 */
    .byte 0x73, 2f - 1f                 /* jae done */
1:  .byte 0xC7, 0x47, 0x04, 0, 0, 0, 0  /* mov dword ptr [edi+4], 0 */
2:  .byte 0xEB, AirMoveAccelerate - 1f  /* jmp 821 */
1:
    .org AirMove + 821, 0xCC
AirMoveAccelerate:
    .byte 0x57                          /* 821: push edi */
    .byte 0x56                          /* push esi */
    .byte 0xE8                          /* call Testbed_AirMoveFinish */
    REL32(SYMBOL(Testbed_AirMoveFinish))
    .byte 0x83, 0xC4, 0x08              /* add esp, 8 */
    .byte 0x5F                          /* pop edi */
    .byte 0x5E                          /* pop esi */
    .byte 0x8B, 0xE5                    /* mov esp, ebp */
    .byte 0x5D                          /* pop ebp */
    .byte 0xC3                          /* ret */

/* thiscall GameMovement* Destructor(GameMovement* this, int flags): movement slot 0. It calls
   the base destructor (the relative call's operand at byte 7), which puts the base movement
   table in place (its address at byte 5 of the base destructor). The objects are static:
   nothing is freed. */
    .balign 16, 0xCC
FUNCTION(Testbed_MovementDestructor)
    .byte 0x55                          /* 0: push ebp */
    .byte 0x8B, 0xEC                    /* 1: mov ebp, esp */
    .byte 0x56                          /* 3: push esi */
    .byte 0x8B, 0xF1                    /* 4: mov esi, ecx */
    .byte 0xE8                          /* 6: call BaseDestructor */
    REL32(BaseDestructor)
    .byte 0x8B, 0xC6                    /* mov eax, esi */
    .byte 0x5E                          /* pop esi */
    .byte 0x5D                          /* pop ebp */
    .byte 0xC2, 0x04, 0x00              /* ret 4 */

    .balign 16, 0xCC
BaseDestructor:
    .byte 0x56                          /* 0: push esi */
    .byte 0x8B, 0xF1                    /* 1: mov esi, ecx */
    .byte 0xC7, 0x06                    /* 3: mov dword ptr [esi], offset base table */
    .long SYMBOL(Testbed_BaseMovementTable)
    .byte 0x5E                          /* pop esi */
    .byte 0xC3                          /* ret */

/* ------------------------------------------------------------------ game DLL */

/* thiscall const char* PlayerNameByIndex(void* this, int index): ServerGameDLL005 slot 31. The
   player-by-index call's operand is at byte 39. */
    .balign 16, 0xCC
FUNCTION(Testbed_PlayerNameByIndex)
PlayerNameByIndex:
    .byte 0x55                          /*  0: push ebp */
    .byte 0x8B, 0xEC                    /*  1: mov ebp, esp */
    .byte 0xFF, 0x75, 0x08              /*  3: push dword ptr [ebp+8] */
    .byte 0xEB, 38 - 8                  /*  6: jmp 38 */
    .org PlayerNameByIndex + 38, 0xCC
    .byte 0xE8                          /* 38: call Testbed_PlayerByIndex */
    REL32(SYMBOL(Testbed_PlayerByIndex))
    .byte 0x83, 0xC4, 0x04              /* 43: add esp, 4 */
    .byte 0x85, 0xC0                    /* 46: test eax, eax */
    .byte 0x74, 0x03                    /* 48: jz 53 */
    .byte 0x8B, 0x40, 0x68              /* 50: mov eax, [eax+104] (the name) */
    .byte 0x5D                          /* 53: pop ebp */
    .byte 0xC2, 0x04, 0x00              /* ret 4 */

/* cdecl ServerEntity* PlayerByIndex(int index): the player of a 1-based index, or null. The
   address of the globals pointer is at byte 14; indices above the globals' maxClients are
   refused. */
    .balign 16, 0xCC
FUNCTION(Testbed_PlayerByIndex)
PlayerByIndex:
    .byte 0x55                          /*  0: push ebp */
    .byte 0x8B, 0xEC                    /*  1: mov ebp, esp */
    .byte 0x8B, 0x45, 0x08              /*  3: mov eax, [ebp+8] */
    .byte 0x85, 0xC0                    /*  6: test eax, eax */
    .byte 0x7E, 2f - 1f                 /*  8: jle none */
1:  .byte 0x33, 0xD2                    /* 10: xor edx, edx */
    .byte 0x8B, 0x0D                    /* 12: mov ecx, [globals pointer] */
    .long SYMBOL(Testbed_ServerGlobalsPointer)
    .byte 0x3B, 0x41, 0x14              /* 18: cmp eax, [ecx+20] (maxClients) */
    .byte 0x7F, 2f - 1f                 /* 21: jg none */
1:  .byte 0x50                          /* 23: push eax */
    .byte 0xE8                          /* 24: call Testbed_PlayerAt */
    REL32(SYMBOL(Testbed_PlayerAt))
    .byte 0x83, 0xC4, 0x04              /* add esp, 4 */
    .byte 0x5D                          /* pop ebp */
    .byte 0xC3                          /* ret */
2:  .byte 0x33, 0xC0                    /* none: xor eax, eax */
    .byte 0x5D                          /* pop ebp */
    .byte 0xC3                          /* ret */

/* ------------------------------------------------------------------ server tools */

/* thiscall ServerEntity* EntityByIndex(void* this, int index): VSERVERTOOLS001 slot 1. The
   entity list's address is the displacement at byte 61. */
    .balign 16, 0xCC
FUNCTION(Testbed_EntityByIndex)
EntityByIndex:
    .byte 0x55                          /*  0: push ebp */
    .byte 0x8B, 0xEC                    /*  1: mov ebp, esp */
    .byte 0x8B, 0x45, 0x08              /*  3: mov eax, [ebp+8] */
    .byte 0x85, 0xC0                    /*  6: test eax, eax */
    .byte 0x78, 2f - 1f                 /*  8: js none */
1:  .byte 0x3D, 0x00, 0x20, 0x00, 0x00  /* 10: cmp eax, 8192 */
    .byte 0x7D, 2f - 1f                 /* 15: jge none */
1:  .byte 0x8D, 0x04, 0x40              /* 17: lea eax, [eax+eax*2] */
    .byte 0xEB, 58 - 22                 /* 20: jmp 58 */
    .org EntityByIndex + 58, 0xCC
    .byte 0x8B, 0x04, 0xC5              /* 58: mov eax, [eax*8 + entity list] */
    .long SYMBOL(Testbed_ServerEntityList)
    .byte 0x5D                          /* 65: pop ebp */
    .byte 0xC2, 0x04, 0x00              /* ret 4 */
2:  .byte 0x33, 0xC0                    /* none: xor eax, eax */
    .byte 0x5D                          /* pop ebp */
    .byte 0xC2, 0x04, 0x00              /* ret 4 */

/* ------------------------------------------------------------------ entities */

/* thiscall bool AcceptInput(ServerEntity* this, const char* input, ServerEntity* activator,
   ServerEntity* caller, EntityInputValue value (20 bytes by value), int outputId): the entity
   table's slot 40, one function for every entity. Starts with ordinary instructions so that a
   detour can take its first bytes. */
    .balign 16, 0xCC
FUNCTION(Testbed_EntityAcceptInput)
    .byte 0x55                          /* push ebp */
    .byte 0x8B, 0xEC                    /* mov ebp, esp */
    .byte 0x8D, 0x45, 0x08              /* lea eax, [ebp+8] (the arguments) */
    .byte 0x50                          /* push eax */
    .byte 0x51                          /* push ecx */
    .byte 0xE8                          /* call Testbed_EntityInputDispatch */
    REL32(SYMBOL(Testbed_EntityInputDispatch))
    .byte 0x83, 0xC4, 0x08              /* add esp, 8 */
    .byte 0x5D                          /* pop ebp */
    .byte 0xC2, 0x24, 0x00              /* ret 36 */

/* thiscall void EndNodeTouch(ServerEntity* node, ServerEntity* other): slot 102 of the
   challenge end node's table. */
    .balign 16, 0xCC
FUNCTION(Testbed_EndNodeTouch)
    .byte 0x55                          /* push ebp */
    .byte 0x8B, 0xEC                    /* mov ebp, esp */
    .byte 0xFF, 0x75, 0x08              /* push dword ptr [ebp+8] */
    .byte 0x51                          /* push ecx */
    .byte 0xE8                          /* call Testbed_EndNodeTouched */
    REL32(SYMBOL(Testbed_EndNodeTouched))
    .byte 0x83, 0xC4, 0x08              /* add esp, 8 */
    .byte 0x5D                          /* pop ebp */
    .byte 0xC2, 0x04, 0x00              /* ret 4 */

/* ------------------------------------------------------------------ say */

/* cdecl void SayCallback(const CommandArgs* args): the "say" command. A line said within the
   flood interval of the speaker's previous one is dropped: the branch at byte 53 leaves for the
   refusal when the flood test said so; its displacement (byte 54) 0x5C would lead to the
   delivery at byte 147 as well. */
    .balign 16, 0xCC
FUNCTION(Testbed_SayCallback)
SayCallback:
    .byte 0x55                          /*   0: push ebp */
    .byte 0x8B, 0xEC                    /*   1: mov ebp, esp */
    .byte 0xFF, 0x75, 0x08              /*   3: push dword ptr [ebp+8] */
    .byte 0xE8                          /*   6: call Testbed_SayBegin */
    REL32(SYMBOL(Testbed_SayBegin))
    .byte 0x83, 0xC4, 0x04              /*  11: add esp, 4 */
    .byte 0x85, 0xC0                    /*  14: test eax, eax */
    .byte 0x0F, 0x84                    /*  16: jz done */
    .long SayDone - (. + 4)
    .byte 0xE8                          /*  22: call Testbed_SayTooSoon */
    REL32(SYMBOL(Testbed_SayTooSoon))
    .byte 0xEB, 51 - 29                 /*  27: jmp 51 */
    .org SayCallback + 51, 0xCC
    .byte 0x85, 0xC0                    /*  51: test eax, eax */
    .byte 0x75, SayRefuse - (SayCallback + 55) /* 53: jnz refuse */
    .byte 0xEB, SayDeliver - (SayCallback + 57) /* 55: jmp deliver */
SayRefuse:
    .byte 0xE8                          /*  57: call Testbed_SayRefused */
    REL32(SYMBOL(Testbed_SayRefused))
    .byte 0xEB, SayDone - 1f            /*  62: jmp done */
1:
    .org SayCallback + 147, 0xCC
SayDeliver:
    .byte 0xE8                          /* 147: call Testbed_SayDeliver */
    REL32(SYMBOL(Testbed_SayDeliver))
SayDone:
    .byte 0x5D                          /* 152: pop ebp */
    .byte 0xC3                          /* ret */

/* ------------------------------------------------------------------ data */

    RODATA_SECTION
    .balign 16
AbsoluteMask:
    .long 0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF
AirControlSpeedSquared:
    .float 90000
AirControlAxisSpeed:
    .float 150

    .data
    .balign 4
DATA(Testbed_ServerGlobalsPointer)
    .long 0

    .bss
    .balign 16
DATA(Testbed_ServerEntityList)
    .space 8192 * 24

EXPORT_FUNCTION(Testbed_GameAirMove)
EXPORT_FUNCTION(Testbed_MovementDestructor)
EXPORT_FUNCTION(Testbed_PlayerNameByIndex)
EXPORT_FUNCTION(Testbed_PlayerByIndex)
EXPORT_FUNCTION(Testbed_EntityByIndex)
EXPORT_FUNCTION(Testbed_EntityAcceptInput)
EXPORT_FUNCTION(Testbed_EndNodeTouch)
EXPORT_FUNCTION(Testbed_SayCallback)
EXPORT_DATA(Testbed_ServerGlobalsPointer)
EXPORT_DATA(Testbed_ServerEntityList)
