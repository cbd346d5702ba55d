/* Engine code that the plugin finds by byte signatures, placed byte for byte.

   Conventions of this stand-in (the real engine's are not observable here):
   - A demo file object holds its read buffer 4 bytes in: { int tag; uint8_t* cursor; uint8_t* end; }.
     The buffer's readers are thiscall on that buffer (ECX = file + 4). The demo stream is a
     sequence of commands, each a type byte and then, by type:
       3 synctick, 7 stop: nothing;
       4 console command: int32 length, then the text (zero included);
       8 custom data: int32 callback index, int32 size, then the data;
       1, 2, 5, 6, 9 and any other: int32 size, then the data.
   - At the demo smoother's type switch (Testbed_ParseSmoothingInfo + 178) EAX holds the command
     type and EDI the demo file; EBX, ESI, EDI and EBP belong to the parse loop. The switch's
     case dispatch (+186) takes the type in EAX (3 to 9), the default case (+311) takes it too,
     and the loop head (+149) reads the next command. */

#include "common/asm.h"

    .intel_syntax noprefix
    .text

/* ------------------------------------------------------------------ demo buffer readers */

/* thiscall int ReadByte(): the next byte, or -1 at the end. */
DemoReadByte:
    mov edx, [ecx]
    cmp edx, [ecx + 4]
    jae 1f
    movzx eax, byte ptr [edx]
    inc edx
    mov [ecx], edx
    ret
1:  or eax, -1
    ret

/* thiscall int ReadInt(): the next 32-bit value, or 0 past the end. */
DemoReadInt:
    mov edx, [ecx]
    lea eax, [edx + 4]
    cmp eax, [ecx + 4]
    ja 1f
    mov [ecx], eax
    mov eax, [edx]
    ret
1:  xor eax, eax
    ret

/* thiscall void SkipSized(): an int32 size, then that many bytes. */
DemoSkipSized:
    push ecx
    call DemoReadInt
    pop ecx
    add [ecx], eax
    ret

/* thiscall const char* ReadConsoleCommand(): the text of a console-command message. */
DemoReadConsoleCommand:
    push ecx
    call DemoReadInt
    pop ecx
    mov edx, [ecx]
    add [ecx], eax
    mov eax, edx
    ret

/* thiscall int ReadCustomData(int* callbackIndex, uint8_t** data): the size of the message;
   either output may be null, and the message is skipped all the same. */
DemoReadCustomData:
    push ebx
    mov ebx, ecx
    call DemoReadInt
    mov edx, [esp + 8]
    test edx, edx
    jz 1f
    mov [edx], eax
1:  mov ecx, ebx
    call DemoReadInt
    mov ecx, [ebx]
    mov edx, [esp + 12]
    test edx, edx
    jz 2f
    mov [edx], ecx
2:  add [ebx], eax
    pop ebx
    ret 8

/* thiscall void PrepareCommand(int tick, int size, char* buffer): notes the tick. */
DemoPrepareCommand:
    mov eax, [esp + 12]
    mov [SYMBOL(Testbed_DemoCommandTick)], eax
    ret 12

/* ------------------------------------------------------------------ demo call sites */

/* int Testbed_DemoCustomDataSite(DemoFile* file): reads one custom-data message through the
   relative call at +12 of the signature; keeps its index and data; returns its size, or -1
   for the callback index -1. */
    .balign 16, 0xCC
FUNCTION(Testbed_DemoCustomDataSite)
    push ebp
    mov ebp, esp
    sub esp, 0x48
    push edi
    mov edi, [ebp + 8]
    mov dword ptr [ebp - 0x44], -1
    mov dword ptr [ebp - 0x18], 0
DATA(Testbed_DemoCustomDataRead)
    .byte 0x8D, 0x45, 0xE8              /* lea eax, [ebp-18h]  data out */
    .byte 0x50                          /* push eax */
    .byte 0x8D, 0x4D, 0xBC              /* lea ecx, [ebp-44h]  index out */
    .byte 0x51                          /* push ecx */
    .byte 0x8D, 0x4F, 0x04              /* lea ecx, [edi+4] */
    .byte 0xE8                          /* call ReadCustomData */
    REL32(DemoReadCustomData)
    .byte 0x8B, 0x4D, 0xBC              /* mov ecx, [ebp-44h] */
    .byte 0x83, 0xF9, 0xFF              /* cmp ecx, -1 */
    je 1f
    mov [SYMBOL(Testbed_DemoCustomDataIndex)], ecx
    mov edx, [ebp - 0x18]
    mov [SYMBOL(Testbed_DemoCustomDataPointer)], edx
    jmp 2f
1:  or eax, -1
2:  pop edi
    leave
    ret

/* const char* Testbed_DemoCommandSite(DemoFile* file, int tick): reads one console-command
   message through the relative call at +26 of the signature and returns the text the engine
   would run. */
    .balign 16, 0xCC
FUNCTION(Testbed_DemoCommandSite)
    push ebp
    mov ebp, esp
    sub esp, 0x74
    push edi
    mov edi, [ebp + 8]
    mov eax, [ebp + 12]
    mov [ebp - 0x0C], eax
DATA(Testbed_DemoCommandRead)
    .byte 0x8B, 0x45, 0xF4              /* mov eax, [ebp-0Ch]  tick */
    .byte 0x50                          /* push eax */
    .byte 0x68, 0xFE, 0x04, 0x00, 0x00  /* push 4FEh */
    .byte 0x68                          /* push offset buffer */
    .long DemoCommandBuffer
    .byte 0x8D, 0x4D, 0x90              /* lea ecx, [ebp-70h] */
    .byte 0xE8                          /* call PrepareCommand */
    REL32(DemoPrepareCommand)
    .byte 0x8D, 0x4F, 0x04              /* lea ecx, [edi+4] */
    .byte 0xE8                          /* call ReadConsoleCommand */
    REL32(DemoReadConsoleCommand)
    pop edi
    leave
    ret

/* ------------------------------------------------------------------ demo smoother */

/* int Testbed_ParseSmoothingInfo(DemoFile* file): walks the demo's commands up to "stop",
   counting each type in Testbed_SmootherCounts; returns the number of commands, or -1 at a
   custom-data message (which this smoother, like the engine's, cannot parse), or -2 at an
   unknown type. */
    .balign 16, 0xCC
FUNCTION(Testbed_ParseSmoothingInfo)
Smoother:
    .byte 0x55                          /* push ebp */
    .byte 0x8B, 0xEC                    /* mov ebp, esp */
    .byte 0x0F, 0x57, 0xC0              /* xorps xmm0, xmm0 */
    .byte 0x81, 0xEC                    /* sub esp, 100h */
    .long 0x100
    .byte 0xB9                          /* mov ecx, offset counts */
    .long SYMBOL(Testbed_SmootherCounts)
    .byte 0x8D, 0x85                    /* lea eax, [ebp-100h] */
    .long -0x100
    .byte 0xEB, SmootherSetup - SmootherTable   /* jmp over the case table */
SmootherTable:
    .long SmootherSyncTick, SmootherConsoleCommand, SmootherSized, SmootherSized
    .long SmootherStop, SmootherCustomData, SmootherSized
SmootherSetup:
    movups [eax], xmm0
    push ebx
    push esi
    push edi
    mov esi, ecx
    mov edi, esi
    xor eax, eax
    mov ecx, 256
    rep stosd
    mov edi, [ebp + 8]
    xor ebx, ebx
    jmp SmootherLoop

    .org Smoother + 149, 0xCC
SmootherLoop:                           /* +149, the switch - 29 */
    lea ecx, [edi + 4]
    call DemoReadByte
    cmp eax, -1
    .byte 0x0F, 0x84                    /* je near */
    REL32(SmootherStop)
    inc ebx
    inc dword ptr [esi + eax * 4]
    .org Smoother + 178, 0x90
DATA(Testbed_SmootherSwitch)            /* +178: the type switch, where the detour goes */
    .byte 0x8D, 0x48, 0xFD              /* lea ecx, [eax-3] */
    .byte 0x83, 0xF9, 0x06              /* cmp ecx, 6 */
    .byte 0x77, SmootherDefault - SmootherDispatch   /* ja default */
SmootherDispatch:                       /* +186: the case dispatch, type 3 to 9 in EAX */
    .byte 0xFF, 0x24, 0x85              /* jmp [table + eax*4 - 12] */
    .long SmootherTable - 12
SmootherConsoleCommand:
    lea ecx, [edi + 4]
    call DemoReadConsoleCommand
    jmp SmootherLoop
SmootherSized:
    lea ecx, [edi + 4]
    call DemoSkipSized
SmootherSyncTick:
    jmp SmootherLoop
SmootherCustomData:
    or eax, -1
    jmp SmootherExit
SmootherStop:
    mov eax, ebx
SmootherExit:
    pop edi
    pop esi
    pop ebx
    leave
    ret

    .org Smoother + 311, 0xCC
SmootherDefault:                        /* +311: signon and packet messages, or an unknown type */
    cmp eax, 2
    ja 1f
    test eax, eax
    jz 1f
    lea ecx, [edi + 4]
    call DemoSkipSized
    jmp SmootherLoop
1:  mov eax, -2
    jmp SmootherExit

/* ------------------------------------------------------------------ movie audio mixer */

/* void Testbed_AudioMix(): while a movie records and the mixer is not told to skip, scales the
   paint buffer's samples by the volume (sample * volume >> 8) and notes how many it mixed. The
   plugin reads the addresses at +5 (recording flag), +63 (mixed count), +98 (paint buffer
   pointer) and +108 (volume). */
    .balign 16, 0xCC
FUNCTION(Testbed_AudioMix)
AudioMix:
    .byte 0x55                          /* push ebp */
    .byte 0x8B, 0xEC                    /* mov ebp, esp */
    .byte 0x80, 0x3D                    /* cmp byte ptr [recording], 0 */
    .long SYMBOL(Testbed_MovieRecording)
    .byte 0x00
    .byte 0x53, 0x56, 0x57              /* push ebx, esi, edi */
    .byte 0x0F, 0x84                    /* je done */
    .long 0x115
    .byte 0xE8                          /* call ShouldSkip */
    REL32(AudioShouldSkip)
    .byte 0x84, 0xC0                    /* test al, al */
    .byte 0x0F, 0x85                    /* jne done */
    .long 0x108
    .byte 0xA1                          /* mov eax, [sampleCount] */
    .long SYMBOL(Testbed_AudioSampleCount)
    .byte 0x3B, 0x05                    /* cmp eax, [sampleLimit] */
    .long SYMBOL(Testbed_AudioSampleLimit)
    .byte 0x0F, 0x8F                    /* +43: jg done */
    REL32(AudioMixDone)
    .org AudioMix + 55, 0x90
    .byte 0x8B, 0x0D                    /* +55: mov ecx, [samples] */
    .long SYMBOL(Testbed_AudioSamples)
    .byte 0x89, 0x0D                    /* +61: mov [mixedCount], ecx */
    .long SYMBOL(Testbed_AudioMixedCount)
    .byte 0x85, 0xC9                    /* test ecx, ecx */
    .byte 0x0F, 0x8E                    /* jle done */
    REL32(AudioMixDone)
    .org AudioMix + 96, 0x90
    .byte 0x8B, 0x35                    /* +96: mov esi, [paintBuffer] */
    .long SYMBOL(Testbed_AudioPaintBuffer)
    .org AudioMix + 106, 0x90
    .byte 0x8B, 0x1D                    /* +106: mov ebx, [volume] */
    .long SYMBOL(Testbed_AudioVolume)
1:  mov eax, [esi]
    imul eax, ebx
    sar eax, 8
    mov [esi], eax
    add esi, 4
    dec ecx
    jnz 1b
    inc dword ptr [SYMBOL(Testbed_AudioEngineMixes)]
    .byte 0xE9                          /* jmp done */
    REL32(AudioMixDone)
    .org AudioMix + 0x128, 0xCC         /* where the je at +13 and the jne at +26 go */
AudioMixDone:
    pop edi
    pop esi
    pop ebx
    pop ebp
    ret

/* bool ShouldSkip() */
AudioShouldSkip:
    movzx eax, byte ptr [SYMBOL(Testbed_AudioSkip)]
    ret

/* ------------------------------------------------------------------ engine shutdown */

/* void Testbed_EngineShutdown(): two "push 0; push text; call trace; call routine" sequences,
   the first for another routine (a decoy for the scan), the second pushing "Cmd_Shutdown()"
   before the routine that frees every alias: it runs Testbed_CmdShutdownHandler when set. */
    .balign 16, 0xCC
FUNCTION(Testbed_EngineShutdown)
EngineShutdown:
    .byte 0x6A, 0x00                    /* push 0 */
    .byte 0x68                          /* push offset text */
    .long HostShutdownText
    .byte 0xE8
    REL32(ShutdownTrace)
    .byte 0xE8
    REL32(HostShutdown)
    add esp, 8
    .org EngineShutdown + 64, 0x90      /* further than a scan skips after the first match */
DATA(Testbed_CmdShutdownSite)
    .byte 0x6A, 0x00
    .byte 0x68
    .long CmdShutdownText
    .byte 0xE8
    REL32(ShutdownTrace)
    .byte 0xE8
    REL32(CmdShutdown)
    add esp, 8
    ret

/* cdecl void Trace(const char* text, int level) */
ShutdownTrace:
    mov eax, [esp + 4]
    mov [SYMBOL(Testbed_ShutdownTrace)], eax
    ret

HostShutdown:
    inc dword ptr [SYMBOL(Testbed_HostShutdownCount)]
    ret

FUNCTION(Testbed_CmdShutdown)
CmdShutdown:
    inc dword ptr [SYMBOL(Testbed_CmdShutdownCount)]
    mov eax, [SYMBOL(Testbed_CmdShutdownHandler)]
    test eax, eax
    jz 1f
    jmp eax
1:  ret

/* ------------------------------------------------------------------ data */

    RODATA_SECTION
HostShutdownText:
    .asciz "Host_Shutdown()"
CmdShutdownText:
    .asciz "Cmd_Shutdown()"

    .data
    /* Scanned data starts a page of its own: an ELF image maps the file page where its
       writable segment begins twice, so bytes there would match twice. */
    .balign 4096
DATA(Testbed_HelpFormat)
    .byte 0x25, 0x2d, 0x38, 0x30, 0x73, 0x20, 0x2d, 0x20, 0x25, 0x2e, 0x38, 0x30, 0x73, 0x0a, 0x00
    .balign 4
DATA(Testbed_SmootherCounts)
    .fill 256, 4, 0
DATA(Testbed_DemoCustomDataIndex)
    .long 0
DATA(Testbed_DemoCustomDataPointer)
    .long 0
DATA(Testbed_DemoCommandTick)
    .long 0
DemoCommandBuffer:
    .fill 0x4FE, 1, 0
    .balign 4
DATA(Testbed_AudioSampleCount)
    .long 0
DATA(Testbed_AudioSampleLimit)
    .long 0x7FFFFFFF
DATA(Testbed_AudioSamples)
    .long 0
DATA(Testbed_AudioMixedCount)
    .long 0
DATA(Testbed_AudioPaintBuffer)
    .long 0
DATA(Testbed_AudioVolume)
    .long 256
DATA(Testbed_AudioEngineMixes)
    .long 0
/* The movie-recording record "startmovie" fills: a 256-byte name, then frame number, type and
   quality (ints). The mixer's first test reads the name's first byte. */
DATA(Testbed_MovieRecording)
    .fill 268, 1, 0
DATA(Testbed_AudioSkip)
    .byte 0
    .balign 4
DATA(Testbed_ShutdownTrace)
    .long 0
DATA(Testbed_HostShutdownCount)
    .long 0
DATA(Testbed_CmdShutdownCount)
    .long 0
DATA(Testbed_CmdShutdownHandler)
    .long 0

EXPORT_FUNCTION(Testbed_DemoCustomDataSite)
EXPORT_FUNCTION(Testbed_DemoCommandSite)
EXPORT_FUNCTION(Testbed_ParseSmoothingInfo)
EXPORT_FUNCTION(Testbed_AudioMix)
EXPORT_FUNCTION(Testbed_EngineShutdown)
EXPORT_FUNCTION(Testbed_CmdShutdown)
EXPORT_DATA(Testbed_DemoCustomDataRead)
EXPORT_DATA(Testbed_DemoCommandRead)
EXPORT_DATA(Testbed_SmootherSwitch)
EXPORT_DATA(Testbed_CmdShutdownSite)
EXPORT_DATA(Testbed_HelpFormat)
EXPORT_DATA(Testbed_SmootherCounts)
EXPORT_DATA(Testbed_DemoCustomDataIndex)
EXPORT_DATA(Testbed_DemoCustomDataPointer)
EXPORT_DATA(Testbed_DemoCommandTick)
EXPORT_DATA(Testbed_AudioSampleCount)
EXPORT_DATA(Testbed_AudioSampleLimit)
EXPORT_DATA(Testbed_AudioSamples)
EXPORT_DATA(Testbed_AudioMixedCount)
EXPORT_DATA(Testbed_AudioPaintBuffer)
EXPORT_DATA(Testbed_AudioVolume)
EXPORT_DATA(Testbed_AudioEngineMixes)
EXPORT_DATA(Testbed_MovieRecording)
EXPORT_DATA(Testbed_AudioSkip)
EXPORT_DATA(Testbed_ShutdownTrace)
EXPORT_DATA(Testbed_HostShutdownCount)
EXPORT_DATA(Testbed_CmdShutdownCount)
EXPORT_DATA(Testbed_CmdShutdownHandler)
