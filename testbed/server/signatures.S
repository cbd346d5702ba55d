/* Server code and data that the plugin finds by byte signatures, placed byte for byte.

   Conventions of this stand-in:
   - Global states are 12-byte entries { const char* name; int reserved; int state; } behind
     the record { Entry* entries; int count; } (Testbed_GlobalStateTable); names are compared
     exactly. Setting is refused while Testbed_GlobalStatesLocked is not 0.
   - A data-description map is { void* fields; int fieldCount; const char* className;
     DataMap* baseMap; }; its field array is reserved here and laid out in DataMaps.cpp. */

#include "common/asm.h"

    .intel_syntax noprefix
    .text

/* ------------------------------------------------------------------ global states */

/* thiscall void Find(short* index, const char* name): the entry's index, or 0xFFFF. */
GlobalStateFind:
    push ebx
    push esi
    push edi
    mov esi, [ecx]                      /* entries */
    mov edi, [ecx + 4]                  /* count */
    xor ebx, ebx
1:  cmp ebx, edi
    jge 4f
    mov eax, [esi]
    mov edx, [esp + 20]                 /* name */
2:  mov cl, [eax]
    cmp cl, [edx]
    jne 3f
    test cl, cl
    jz 5f
    inc eax
    inc edx
    jmp 2b
3:  add esi, 12
    inc ebx
    jmp 1b
4:  mov ebx, 0xFFFF
5:  mov eax, [esp + 16]
    mov [eax], bx
    pop edi
    pop esi
    pop ebx
    ret 8

/* int Testbed_GlobalStateIndex(const char* name): the state's index, or -1. */
    .balign 16, 0xCC
FUNCTION(Testbed_GlobalStateIndex)
    .byte 0x55                          /* push ebp */
    .byte 0x8B, 0xEC                    /* mov ebp, esp */
    .byte 0x51                          /* push ecx */
    .byte 0x8B, 0x45, 0x08              /* mov eax, [ebp+8] */
    .byte 0x50                          /* push eax */
    .byte 0x8D, 0x4D, 0xFC              /* lea ecx, [ebp-4] */
    .byte 0x51                          /* push ecx */
    .byte 0xB9                          /* mov ecx, offset table */
    .long SYMBOL(Testbed_GlobalStateTable)
    .byte 0xE8                          /* call Find */
    REL32(GlobalStateFind)
    .byte 0x66, 0x8B, 0x55, 0xFC        /* mov dx, [ebp-4] */
    .byte 0xB8, 0xFF, 0xFF, 0x00, 0x00  /* mov eax, 0FFFFh */
    cmp dx, ax
    je 1f
    movzx eax, dx
    jmp 2f
1:  or eax, -1
2:  mov esp, ebp
    pop ebp
    ret

/* void Testbed_GlobalStateSet(int index, int state) */
    .balign 16, 0xCC
FUNCTION(Testbed_GlobalStateSet)
GlobalStateSet:
    .byte 0x55                          /* push ebp */
    .byte 0x8B, 0xEC                    /* mov ebp, esp */
    .byte 0x80, 0x3D                    /* cmp byte ptr [locked], 0 */
    .long SYMBOL(Testbed_GlobalStatesLocked)
    .byte 0x00
    .byte 0x75, 0x1F                    /* jne done */
    .byte 0x8B, 0x45, 0x08              /* mov eax, [ebp+8] */
    .byte 0x85, 0xC0                    /* test eax, eax */
    .byte 0x78, 0x18                    /* js done */
    .byte 0x3B, 0x05                    /* cmp eax, [count] */
    .long SYMBOL(Testbed_GlobalStateTable) + 4
    .byte 0x7D, 0x10                    /* jge done */
    .byte 0x8B, 0x4D, 0x0C              /* mov ecx, [ebp+0Ch] */
    .byte 0x8B, 0x15                    /* mov edx, [entries] */
    .long SYMBOL(Testbed_GlobalStateTable)
    .byte 0x8D, 0x04, 0x40              /* lea eax, [eax+eax*2] */
    .byte 0x89, 0x4C, 0x82, 0x08        /* mov [edx+eax*4+8], ecx */
    .org GlobalStateSet + 43, 0xCC      /* done: where all three branches go */
    pop ebp
    ret

/* ------------------------------------------------------------------ data-map initialisers */

/* DataMap* Testbed_BaseDataMapInit(): sets the map's field count and fields, returns the map. */
    .balign 16, 0xCC
FUNCTION(Testbed_BaseDataMapInit)
    .byte 0xC7, 0x05                    /* mov dword ptr [map.fieldCount], 2 */
    .long SYMBOL(Testbed_BaseDataMap) + 4
    .long 2
    .byte 0xC7, 0x05                    /* mov dword ptr [map.fields], offset fields */
    .long SYMBOL(Testbed_BaseDataMap)
    .long SYMBOL(Testbed_BaseDataMapFields)
    .byte 0xB8                          /* mov eax, offset map */
    .long SYMBOL(Testbed_BaseDataMap)
    ret

/* void Testbed_PlayerDataMapInit(): the same without a result. */
    .balign 16, 0xCC
FUNCTION(Testbed_PlayerDataMapInit)
    .byte 0xC7, 0x05
    .long SYMBOL(Testbed_PlayerDataMap) + 4
    .long 3
    .byte 0xC7, 0x05
    .long SYMBOL(Testbed_PlayerDataMap)
    .long SYMBOL(Testbed_PlayerDataMapFields)
    .byte 0xC3
    .balign 16, 0xCC

/* Decoys: code of the same shape whose stores are no data map's. The first writes to an address
   outside the module, the second stores a field count of 0. */
FUNCTION(Testbed_DecoyDataMapInit)
    .byte 0xC7, 0x05
    .long 0x1004
    .long 4
    .byte 0xC7, 0x05
    .long 0x1000
    .long 0x2000
    .byte 0xC3
    .balign 16, 0xCC
FUNCTION(Testbed_EmptyDataMapInit)
    .byte 0xC7, 0x05
    .long SYMBOL(Testbed_BaseDataMap) + 4
    .long 0
    .byte 0xC7, 0x05
    .long SYMBOL(Testbed_BaseDataMap)
    .long SYMBOL(Testbed_BaseDataMapFields)
    .byte 0xC3
    .balign 16, 0xCC

/* ------------------------------------------------------------------ data */

    RODATA_SECTION
GlobalStateName0: .asciz "glados_spoken_flags0"
GlobalStateName1: .asciz "glados_spoken_flags1"
GlobalStateName2: .asciz "glados_spoken_flags2"
GlobalStateName3: .asciz "glados_spoken_flags3"
GlobalStateName4: .asciz "portalgun_nospawn"
BaseDataMapName: .asciz "CTestbedBaseEntity"
PlayerDataMapName: .asciz "CTestbedPlayer"

    .data
    /* Scanned data starts a page of its own: an ELF image maps the file page where its
       writable segment begins twice, so bytes there would match twice. */
    .balign 4096
/* The default view vectors: standing view, hull min and max, ducked hull min and max, ducked
   view, observer hull min and max, dead view. The signature starts 10 bytes in. */
DATA(Testbed_DefaultViewVectors)
    .float 0, 0, 64
    .float -16, -16, 0
    .float 16, 16, 72
    .float -16, -16, 0
    .float 16, 16, 36
    .float 0, 0, 28
    .float -10, -10, -10
    .float 10, 10, 10
    .float 0, 0, 14

DATA(Testbed_GlobalStateTable)
    .long GlobalStates, 5
GlobalStates:
DATA(Testbed_GlobalStates)
    .long GlobalStateName0, 0, 1
    .long GlobalStateName1, 0, 1
    .long GlobalStateName2, 0, 1
    .long GlobalStateName3, 0, 1
    .long GlobalStateName4, 0, 0
DATA(Testbed_GlobalStatesLocked)
    .byte 0
    .balign 4

DATA(Testbed_BaseDataMap)
    .long SYMBOL(Testbed_BaseDataMapFields), 2, BaseDataMapName, 0
DATA(Testbed_PlayerDataMap)
    .long SYMBOL(Testbed_PlayerDataMapFields), 3, PlayerDataMapName, SYMBOL(Testbed_BaseDataMap)
DATA(Testbed_BaseDataMapFields)
    .fill 512, 1, 0
DATA(Testbed_PlayerDataMapFields)
    .fill 512, 1, 0

EXPORT_FUNCTION(Testbed_GlobalStateIndex)
EXPORT_FUNCTION(Testbed_GlobalStateSet)
EXPORT_FUNCTION(Testbed_BaseDataMapInit)
EXPORT_FUNCTION(Testbed_PlayerDataMapInit)
EXPORT_FUNCTION(Testbed_DecoyDataMapInit)
EXPORT_FUNCTION(Testbed_EmptyDataMapInit)
EXPORT_DATA(Testbed_DefaultViewVectors)
EXPORT_DATA(Testbed_GlobalStateTable)
EXPORT_DATA(Testbed_GlobalStates)
EXPORT_DATA(Testbed_GlobalStatesLocked)
EXPORT_DATA(Testbed_BaseDataMap)
EXPORT_DATA(Testbed_PlayerDataMap)
EXPORT_DATA(Testbed_BaseDataMapFields)
EXPORT_DATA(Testbed_PlayerDataMapFields)
