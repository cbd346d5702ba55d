/* Places for hooks and detours made of ordinary compiled-code instructions, for the plugin's
   own hooking tests. Every byte between Testbed_HookSites and Testbed_HookSitesEnd is code. */

#include "common/asm.h"

    .intel_syntax noprefix
    .text
    .balign 16, 0xCC

FUNCTION(Testbed_HookSites)

/* int Testbed_HookSiteAdd(int x): x + Testbed_HookSiteBias. Its first 5 bytes read memory
   at an absolute address. */
FUNCTION(Testbed_HookSiteAdd)
    .byte 0xA1                          /* mov eax, [bias] */
    .long SYMBOL(Testbed_HookSiteBias)
    add eax, [esp + 4]
    ret

/* int Testbed_HookSiteBranch(const int* p): 100 when *p is 0, else *p + Testbed_HookSiteBias.
   Testbed_HookSiteMiddle, 4 bytes in, starts with a memory read, a test and a short
   conditional jump. */
FUNCTION(Testbed_HookSiteBranch)
    mov ecx, [esp + 4]
FUNCTION(Testbed_HookSiteMiddle)
    mov eax, [ecx]
    test eax, eax
    .byte 0x74, 1f - 0f                 /* je zero */
0:  .byte 0x03, 0x05                    /* add eax, [bias] */
    .long SYMBOL(Testbed_HookSiteBias)
    ret
1:  mov eax, 100
    ret

/* float Testbed_HookSiteScale(float x): x * Testbed_HookSiteFactor, with SSE, as the engine's
   movement code does. */
FUNCTION(Testbed_HookSiteScale)
    push ebp
    mov ebp, esp
    sub esp, 4
    movss xmm0, [ebp + 8]
    mulss xmm0, [SYMBOL(Testbed_HookSiteFactor)]
    movss [ebp - 4], xmm0
    fld dword ptr [ebp - 4]
    leave
    ret

FUNCTION(Testbed_HookSitesEnd)

    .data
    .balign 4
DATA(Testbed_HookSiteBias)
    .long 7
DATA(Testbed_HookSiteFactor)
    .float 1.5

EXPORT_FUNCTION(Testbed_HookSites)
EXPORT_FUNCTION(Testbed_HookSiteAdd)
EXPORT_FUNCTION(Testbed_HookSiteBranch)
EXPORT_FUNCTION(Testbed_HookSiteMiddle)
EXPORT_FUNCTION(Testbed_HookSiteScale)
EXPORT_FUNCTION(Testbed_HookSitesEnd)
EXPORT_DATA(Testbed_HookSiteBias)
EXPORT_DATA(Testbed_HookSiteFactor)
