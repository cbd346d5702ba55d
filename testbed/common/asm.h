/* Macros for hand-placed engine code: one preprocessed assembly source (.S) serves the ELF and
   the PE stand-in modules. Offsets inside a block are pinned with .org, data inside code is
   jumped over with explicit short jumps (.byte 0xEB, n) so that no relaxed jump can grow, and
   signature bytes are written as .byte so that the assembler cannot pick another encoding. */
#pragma once

#ifdef _WIN32
/* mingw's C names carry a leading underscore */
#define SYMBOL(name) _##name
#define FUNCTION_TYPE(name)
#define DATA_TYPE(name)
#define RODATA_SECTION .section .rdata, "dr"
/* Exports go into the linker's directive section; the stand-ins export more than these. */
#define EXPORT_FUNCTION(name) .section .drectve; .ascii " -export:" #name; .text
#define EXPORT_DATA(name) .section .drectve; .ascii " -export:" #name ",data"; .text
#else
#define SYMBOL(name) name
#define FUNCTION_TYPE(name) .type name, @function
#define DATA_TYPE(name) .type name, @object
#define RODATA_SECTION .section .rodata
/* hand-written objects must say that they need no executable stack */
.section .note.GNU-stack, "", @progbits
#define EXPORT_FUNCTION(name)
#define EXPORT_DATA(name)
#endif

/* A C-callable function exported by the module: FUNCTION(Testbed_Foo) then its code. */
#define FUNCTION(name) .globl SYMBOL(name); FUNCTION_TYPE(SYMBOL(name)); SYMBOL(name):
/* An exported data label in the current section. */
#define DATA(name) .globl SYMBOL(name); DATA_TYPE(SYMBOL(name)); SYMBOL(name):

/* A rel32 operand that reaches a label: E8/E9 followed by REL32(label). */
#define REL32(label) .long label - . - 4
