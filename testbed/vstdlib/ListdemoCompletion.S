/*
 * The completion callback of the engine command "listdemo", placed byte by
 * byte: plugins find the engine's file-list completion routine as the
 * target of the relative call whose 32-bit operand lies at byte 66 of this
 * function (the call's E8 is at byte 65).
 *
 * int ListdemoCompletion(const char* partial, char lines[64][64])   cdecl
 * calls the routine (thiscall) with the record {"listdemo", null, "dem"}.
 *
 * Every instruction is written as bytes so that no assembler relaxation can
 * move the call; .org fails the build if the code before it grows past 65.
 */

#if defined(_WIN32)
#define SYM(name) _##name
#else
#define SYM(name) name
#endif

    .text
    .p2align 4
    .globl SYM(ListdemoCompletion)
#if !defined(_WIN32)
    .hidden SYM(ListdemoCompletion)
    .type SYM(ListdemoCompletion), @function
#endif
SYM(ListdemoCompletion):
    .byte 0x55                          /*  0: push ebp                      */
    .byte 0x89, 0xE5                    /*  1: mov ebp, esp                  */
    .byte 0xFF, 0x75, 0x0C              /*  3: push dword [ebp+12] (lines)   */
    .byte 0xFF, 0x75, 0x08              /*  6: push dword [ebp+8] (partial)  */
    .byte 0xB9                          /*  9: mov ecx, listdemo_files       */
    .long listdemo_files
    .byte 0xEB, 65 - 16                 /* 14: jmp short 65                  */
    .org SYM(ListdemoCompletion) + 65, 0xCC
    .byte 0xE8                          /* 65: call the routine; it pops the */
    .long SYM(Testbed_Cvar_FileListCompletion) - (. + 4) /* two arguments  */
    .byte 0x5D                          /* 70: pop ebp                       */
    .byte 0xC3                          /* 71: ret (count in eax)            */
#if !defined(_WIN32)
    .size SYM(ListdemoCompletion), . - SYM(ListdemoCompletion)
#endif

    .data
    .p2align 2
listdemo_files:
    .long listdemo_name
    .long 0
    .long listdemo_extension

#if defined(_WIN32)
    .section .rdata,"dr"
#else
    .section .rodata
#endif
listdemo_name:
    .asciz "listdemo"
listdemo_extension:
    .asciz "dem"

#if !defined(_WIN32)
    .section .note.GNU-stack,"",@progbits
#endif
