/* The surface's panel traversal (VGUI_Surface031 slot 117), placed byte by byte: plugins find the
   surface's start-drawing and finish-drawing routines as the targets of the relative calls whose
   32-bit operands lie at bytes 127 and 603 of this function (the calls' E8 at 126 and 602).

   void PaintTraverse(TestbedPanel* panel, bool paintPopups)   thiscall, ecx = the surface
   marks the engine's own drawing, starts drawing (thiscall on the surface), lets the panel
   paint itself (cdecl, the panel as its argument; a null panel paints nothing), finishes drawing
   (no object) and pops its two arguments.

   The start routine takes the surface in ecx, as the engine's member function does, and hands it
   to the recorder; the finish routine takes nothing. */

#include "common/asm.h"

#ifdef _WIN32
#define INTERNAL(name) .globl SYMBOL(name); SYMBOL(name):
#else
#define INTERNAL(name) .globl name; .hidden name; .type name, @function; name:
#endif

    .text
    .balign 16, 0xCC

INTERNAL(Testbed_Surface_PaintTraverse)
    .byte 0x55                              /*   0: push ebp                         */
    .byte 0x89, 0xE5                        /*   1: mov ebp, esp                     */
    .byte 0x56                              /*   3: push esi                         */
    .byte 0x51                              /*   4: push ecx (the surface)           */
    .byte 0xE8                              /*   5: call EnterTraversal              */
    REL32(SYMBOL(Testbed_Surface_EnterTraversal))
    .byte 0x59                              /*  10: pop ecx                          */
    .byte 0xEB, 126 - 13                    /*  11: jmp short 126                    */
    .org SYMBOL(Testbed_Surface_PaintTraverse) + 126, 0xCC
    .byte 0xE8                              /* 126: call StartDrawing (ecx = surface) */
    REL32(SYMBOL(Testbed_Surface_StartDrawing))
    .byte 0x8B, 0x75, 0x08                  /* 131: mov esi, [ebp + 8] (panel)       */
    .byte 0x85, 0xF6                        /* 134: test esi, esi                    */
    .byte 0x74, 144 - 138                   /* 136: je 144                           */
    .byte 0x56                              /* 138: push esi                         */
    .byte 0xFF, 0x16                        /* 139: call [esi] (panel->paint)        */
    .byte 0x83, 0xC4, 0x04                  /* 141: add esp, 4                       */
    .byte 0xE9                              /* 144: jmp 602                          */
    REL32(SYMBOL(Testbed_Surface_PaintTraverse) + 602)
    .org SYMBOL(Testbed_Surface_PaintTraverse) + 602, 0xCC
    .byte 0xE8                              /* 602: call FinishDrawing               */
    REL32(SYMBOL(Testbed_Surface_FinishDrawing))
    .byte 0xE8                              /* 607: call LeaveTraversal              */
    REL32(SYMBOL(Testbed_Surface_LeaveTraversal))
    .byte 0x5E                              /* 612: pop esi                          */
    .byte 0x5D                              /* 613: pop ebp                          */
    .byte 0xC2, 0x08, 0x00                  /* 614: ret 8                            */

/* The engine's start-drawing routine: a member function of the surface (thiscall, no arguments). */
    .balign 16, 0xCC
INTERNAL(Testbed_Surface_StartDrawing)
    .byte 0x51                              /* push ecx                              */
    .byte 0xE8                              /* call the recorder (cdecl, surface)    */
    REL32(SYMBOL(Testbed_Surface_RecordStartDrawing))
    .byte 0x59                              /* pop ecx                               */
    .byte 0xC3                              /* ret                                   */
