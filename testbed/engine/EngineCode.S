/* Engine functions whose code the plugin reads: relative calls and absolute addresses at fixed
   byte offsets (the offsets are pinned with .org), and one function it detours with a 5-byte
   jump. The work itself is done by C++ functions of this module (Engine_*), called cdecl.
   Interface slots are thiscall (object in ECX, callee pops its stack arguments). */

#include "common/asm.h"

    .intel_syntax noprefix
    .text

/* ------------------------------------------------------------------ engine client */

/* VEngineClient015 slot 7, thiscall void ClientCommand(const char* text): appends the text to
   the active slot's command buffer, marked restricted. +4: the operand of the call to the
   client-state getter; +46: the operand of the call to the command-buffer append routine. */
    .balign 16, 0xCC
FUNCTION(Engine_ClientCommandCode)
ClientCommand:
    .byte 0x55                          /* +0 push ebp */
    .byte 0x8B, 0xEC                    /* +1 mov ebp, esp */
    .byte 0xE8                          /* +3 call GetClientState */
    REL32(SYMBOL(Engine_GetClientState))
    .byte 0xE8                          /* +8 call ActiveSlot */
    REL32(SYMBOL(Engine_ActiveSlot))
    .byte 0x6A, 0xFF                    /* +13 push -1 (restricted client command) */
    .byte 0xFF, 0x75, 0x08              /* +15 push [ebp+8] text */
    .byte 0x50                          /* +18 push eax slot */
    .org ClientCommand + 45, 0x90
    .byte 0xE8                          /* +45 call AddText */
    REL32(AddText)
    .byte 0x83, 0xC4, 0x0C              /* add esp, 12 */
    .byte 0x5D                          /* pop ebp */
    .byte 0xC2, 0x04, 0x00              /* ret 4 */

/* cdecl void AddText(int slot, const char* text, int value): the command-buffer append routine.
   +82: the address of the first command buffer. */
    .balign 16, 0xCC
FUNCTION(Engine_AddTextCode)
AddText:
    .byte 0x55                          /* +0 push ebp */
    .byte 0x8B, 0xEC                    /* +1 mov ebp, esp */
    .byte 0xEB, AddTextBody - AddTextSkip   /* +3 jmp over the unused part */
AddTextSkip:
    .org AddText + 81, 0xCC
AddTextBody:
    .byte 0xB9                          /* +81 mov ecx, offset buffers */
    .long SYMBOL(Engine_CommandBuffers)
    .byte 0xFF, 0x75, 0x10              /* push [ebp+16] value */
    .byte 0xFF, 0x75, 0x0C              /* push [ebp+12] text */
    .byte 0xFF, 0x75, 0x08              /* push [ebp+8] slot */
    .byte 0x51                          /* push ecx */
    .byte 0xE8                          /* call AppendCommand */
    REL32(SYMBOL(Engine_AppendCommand))
    .byte 0x83, 0xC4, 0x10              /* add esp, 16 */
    .byte 0x5D                          /* pop ebp */
    .byte 0xC3                          /* ret */

/* VEngineClient015 slot 19, thiscall void SetViewAngles(const float angles[3]): writes the
   angles into the active slot's client record. +128: the operand of the call to the per-slot
   client record getter. */
    .balign 16, 0xCC
FUNCTION(Engine_SetViewAnglesCode)
SetViewAngles:
    .byte 0x55                          /* +0 push ebp */
    .byte 0x8B, 0xEC                    /* +1 mov ebp, esp */
    .byte 0xE8                          /* +3 call ActiveSlot */
    REL32(SYMBOL(Engine_ActiveSlot))
    .byte 0x50                          /* +8 push eax */
    .org SetViewAngles + 127, 0x90
    .byte 0xE8                          /* +127 call GetSlotState */
    REL32(SYMBOL(Engine_GetSlotState))
    .byte 0x83, 0xC4, 0x04              /* add esp, 4 */
    .byte 0xFF, 0x75, 0x08              /* push [ebp+8] angles */
    .byte 0x50                          /* push eax record */
    .byte 0xE8                          /* call StoreViewAngles */
    REL32(SYMBOL(Engine_StoreViewAngles))
    .byte 0x83, 0xC4, 0x08              /* add esp, 8 */
    .byte 0x5D                          /* pop ebp */
    .byte 0xC2, 0x04, 0x00              /* ret 4 */

/* ------------------------------------------------------------------ client state */

/* Client-state slot 15, thiscall bool SetSignonState(int state, int count, int message).
   +684: the operand of the call to the function that holds the host-state address. */
    .balign 16, 0xCC
FUNCTION(Engine_SetSignonStateCode)
SetSignonState:
    .byte 0x55                          /* +0 push ebp */
    .byte 0x8B, 0xEC                    /* +1 mov ebp, esp */
    .byte 0x56                          /* +3 push esi */
    .byte 0x8B, 0xF1                    /* +4 mov esi, ecx */
    .byte 0xE9                          /* +6 jmp to the host-state lookup */
    REL32(SetSignonStateBody)
    .org SetSignonState + 683, 0xCC
SetSignonStateBody:
    .byte 0xE8                          /* +683 call HostState */
    REL32(SYMBOL(Engine_HostStateCode))
    .byte 0xFF, 0x75, 0x10              /* push [ebp+16] message */
    .byte 0xFF, 0x75, 0x0C              /* push [ebp+12] count */
    .byte 0xFF, 0x75, 0x08              /* push [ebp+8] state */
    .byte 0x50                          /* push eax host state */
    .byte 0x56                          /* push esi client state */
    .byte 0xE8                          /* call SetSignonState */
    REL32(SYMBOL(Engine_SetSignonState))
    .byte 0x83, 0xC4, 0x14              /* add esp, 20 */
    .byte 0x5E                          /* pop esi */
    .byte 0x5D                          /* pop ebp */
    .byte 0xC2, 0x0C, 0x00              /* ret 12 */

/* HostStateRecord* HostState(): +1 holds the host-state address. */
    .balign 16, 0xCC
FUNCTION(Engine_HostStateCode)
    .byte 0xB8                          /* +0 mov eax, offset host state */
    .long SYMBOL(Engine_HostState)
    .byte 0xC3                          /* ret */

/* Client-state slot 16, thiscall void Disconnect(bool flag): stops demo playback and recording
   and leaves the level. +74 and +87 hold the addresses of the demo-player and demo-recorder
   pointers. */
    .balign 16, 0xCC
FUNCTION(Engine_DisconnectCode)
Disconnect:
    .byte 0x55                          /* +0 push ebp */
    .byte 0x8B, 0xEC                    /* +1 mov ebp, esp */
    .byte 0x56                          /* +3 push esi */
    .byte 0x8B, 0xF1                    /* +4 mov esi, ecx */
    .byte 0xEB, DisconnectBody - DisconnectSkip   /* +6 jmp over the unused part */
DisconnectSkip:
    .org Disconnect + 72, 0xCC
DisconnectBody:
    .byte 0x8B, 0x0D                    /* +72 mov ecx, [demo player pointer] */
    .long SYMBOL(Engine_DemoPlayerPointer)
    .byte 0x51                          /* +78 push ecx */
    .org Disconnect + 85, 0x90
    .byte 0x8B, 0x15                    /* +85 mov edx, [demo recorder pointer] */
    .long SYMBOL(Engine_DemoRecorderPointer)
    .byte 0x52                          /* push edx */
    .byte 0xFF, 0x75, 0x08              /* push [ebp+8] flag */
    .byte 0x56                          /* push esi */
    .byte 0xE8                          /* call Disconnect(client state, flag, recorder, player) */
    REL32(SYMBOL(Engine_Disconnect))
    .byte 0x83, 0xC4, 0x10              /* add esp, 16 */
    .byte 0x5E                          /* pop esi */
    .byte 0x5D                          /* pop ebp */
    .byte 0xC2, 0x04, 0x00              /* ret 4 */

/* Slot 1 of the client state's message handler (the sub-object 8 bytes in), thiscall
   bool ProcessTick(const NetTickMessage* message). Its first five bytes are whole ordinary
   instructions, so that a 5-byte jump can replace them and the original bytes can be put back
   and called. +65: the address of the interval per tick; +95: the address of the host tick. */
    .balign 16, 0xCC
FUNCTION(Engine_NetTickCode)
NetTick:
    .byte 0x55                          /* +0 push ebp */
    .byte 0x8B, 0xEC                    /* +1 mov ebp, esp */
    .byte 0x53                          /* +3 push ebx */
    .byte 0x56                          /* +4 push esi */
    .byte 0x57                          /* +5 push edi */
    .byte 0x8B, 0xF1                    /* +6 mov esi, ecx */
    .byte 0x8B, 0x7D, 0x08              /* +8 mov edi, [ebp+8] message */
    .org NetTick + 61, 0x90
    .byte 0xF3, 0x0F, 0x10, 0x05        /* +61 movss xmm0, [interval per tick] */
    .long SYMBOL(Engine_IntervalPerTick)
    .org NetTick + 94, 0x90
    .byte 0xA1                          /* +94 mov eax, [host tick] */
    .long SYMBOL(Engine_HostTickCount)
    .byte 0x83, 0xEC, 0x04              /* sub esp, 4 */
    .byte 0xF3, 0x0F, 0x11, 0x04, 0x24  /* movss [esp], xmm0 */
    .byte 0x50                          /* push eax */
    .byte 0x57                          /* push edi */
    .byte 0x56                          /* push esi */
    .byte 0xE8                          /* call ProcessTick(handler, message, tick, interval) */
    REL32(SYMBOL(Engine_ProcessTick))
    .byte 0x83, 0xC4, 0x10              /* add esp, 16 */
    .byte 0x5F                          /* pop edi */
    .byte 0x5E                          /* pop esi */
    .byte 0x5B                          /* pop ebx */
    .byte 0x5D                          /* pop ebp */
    .byte 0xC2, 0x04, 0x00              /* ret 4 */

/* ------------------------------------------------------------------ engine tool */

/* VENGINETOOL003 slot 25, thiscall const char* GetCurrentMap(): +36 holds the address of the
   level-name text. */
    .balign 16, 0xCC
FUNCTION(Engine_LevelNameCode)
LevelName:
    .byte 0x55                          /* +0 push ebp */
    .byte 0x8B, 0xEC                    /* +1 mov ebp, esp */
    .org LevelName + 35, 0x90
    .byte 0xB8                          /* +35 mov eax, offset level name */
    .long SYMBOL(Engine_LevelNames)
    .byte 0x5D                          /* pop ebp */
    .byte 0xC3                          /* ret */

/* ------------------------------------------------------------------ launcher */

/* VENGINE_LAUNCHER_API_VERSION004 slot 12, thiscall IEngine* GetEngine(): +2 holds the address
   of the engine API object pointer. */
    .balign 16, 0xCC
FUNCTION(Engine_ApiLocatorCode)
    .byte 0x8B, 0x0D                    /* +0 mov ecx, [engine api pointer] */
    .long SYMBOL(Engine_ApiPointer)
    .byte 0x8B, 0xC1                    /* mov eax, ecx */
    .byte 0xC3                          /* ret */

/* VENGINE_LAUNCHER_API_VERSION004 slot 3, thiscall IVideoMode* GetVideoMode(): +88 is the
   operand of a call to a function whose +35 holds the address of the video-mode pointer. */
    .balign 16, 0xCC
FUNCTION(Engine_VideoModeLocatorCode)
VideoModeLocator:
    .byte 0x55                          /* +0 push ebp */
    .byte 0x8B, 0xEC                    /* +1 mov ebp, esp */
    .org VideoModeLocator + 87, 0x90
    .byte 0xE8                          /* +87 call VideoMode */
    REL32(VideoMode)
    .byte 0x5D                          /* pop ebp */
    .byte 0xC3                          /* ret */

    .balign 16, 0xCC
VideoMode:
    .byte 0x55                          /* +0 push ebp */
    .byte 0x8B, 0xEC                    /* +1 mov ebp, esp */
    .org VideoMode + 34, 0x90
    .byte 0xA1                          /* +34 mov eax, [video mode pointer] */
    .long SYMBOL(Engine_VideoModePointer)
    .byte 0x5D                          /* pop ebp */
    .byte 0xC3                          /* ret */

/* ------------------------------------------------------------------ game events */

/* GAMEEVENTSMANAGER002 slot 8, thiscall bool FireEvent(IGameEvent* event, bool dontBroadcast):
   +12 is the operand of the call to the delivery routine, whose +303 is the operand of the call
   to the routine that prints a fired event (taken only while the engine shows events). */
    .balign 16, 0xCC
FUNCTION(Engine_FireEventCode)
FireEvent:
    .byte 0x55                          /* +0 push ebp */
    .byte 0x8B, 0xEC                    /* +1 mov ebp, esp */
    .byte 0xFF, 0x75, 0x08              /* +3 push [ebp+8] event */
    .byte 0x51                          /* +6 push ecx manager */
    .org FireEvent + 11, 0x90
    .byte 0xE8                          /* +11 call DeliverEvent */
    REL32(DeliverEvent)
    .byte 0x83, 0xC4, 0x08              /* add esp, 8 */
    .byte 0x5D                          /* pop ebp */
    .byte 0xC2, 0x08, 0x00              /* ret 8 */

/* cdecl bool DeliverEvent(manager, event) */
    .balign 16, 0xCC
DeliverEvent:
    .byte 0x55                          /* +0 push ebp */
    .byte 0x8B, 0xEC                    /* +1 mov ebp, esp */
    .byte 0xFF, 0x75, 0x0C              /* +3 push [ebp+12] event */
    .byte 0xFF, 0x75, 0x08              /* +6 push [ebp+8] manager */
    .byte 0xE8                          /* +9 call DeliverEvent */
    REL32(SYMBOL(Engine_DeliverEvent))
    .byte 0x83, 0xC4, 0x08              /* +14 add esp, 8 */
    .byte 0x50                          /* +17 push eax (the result) */
    .byte 0x80, 0x3D                    /* +18 cmp byte ptr [print events], 0 */
    .long SYMBOL(Engine_PrintEvents)
    .byte 0x00
    .byte 0x0F, 0x84                    /* +25 je done */
    REL32(DeliverEventDone)
    .org DeliverEvent + 299, 0x90
    .byte 0xFF, 0x75, 0x0C              /* +299 push [ebp+12] event */
    .byte 0xE8                          /* +302 call PrintEvent */
    REL32(SYMBOL(Engine_PrintEvent))
    .byte 0x83, 0xC4, 0x04              /* add esp, 4 */
DeliverEventDone:
    .byte 0x58                          /* pop eax */
    .byte 0x5D                          /* pop ebp */
    .byte 0xC3                          /* ret */

/* ------------------------------------------------------------------ demo recorder */

/* Demo-recorder slot 1, thiscall double GetRecordingTime(): +19 holds the address of the
   engine time (a double). */
    .balign 16, 0xCC
FUNCTION(Engine_RecordingTimeCode)
RecordingTime:
    .byte 0x55                          /* +0 push ebp */
    .byte 0x8B, 0xEC                    /* +1 mov ebp, esp */
    .org RecordingTime + 17, 0x90
    .byte 0xDD, 0x05                    /* +17 fld qword ptr [host time] */
    .long SYMBOL(Engine_HostTime)
    .byte 0x5D                          /* pop ebp */
    .byte 0xC3                          /* ret */
