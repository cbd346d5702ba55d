/*
 * On Linux, defines a stub under the name of each listed library function and opens the libraries
 * behind them on demand. A call jumps through the function's LazyFunction record; while the group
 * is closed that leads to MoxLazyResolve, which calls Load and hands back the real address to jump
 * to. Load fills the records of one group after its libraries and functions are all found, and
 * Close points them back at the resolvers before unloading. One mutex orders Load and Close, while
 * the stubs read the records without it. On Windows both calls do nothing.
 */
#include "Utils/LazyLibraries.hpp"

#ifdef _WIN32

namespace LazyLibraries {

// The functions are linked into the plugin here, so either group counts as open from the start.
bool Load(Group) {
    return true;
}

void Close() {}

} // namespace LazyLibraries

#else

#include "LazyLibraryFiles.hpp"
#include "Utils/Console.hpp"
#include "Utils/LeakChecker.hpp"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <mutex>
#include <span>
#include <utility>
#include <vector>

// Every function the plugin calls in the libraries. A function missing here fails the plugin's
// link, which allows nothing undefined.
#define MOX_FFMPEG_FUNCTIONS(X)                                                                              \
    X(av_audio_fifo_alloc)                                                                                   \
    X(av_audio_fifo_free)                                                                                    \
    X(av_audio_fifo_read)                                                                                    \
    X(av_audio_fifo_size)                                                                                    \
    X(av_audio_fifo_write)                                                                                   \
    X(av_channel_layout_compare)                                                                             \
    X(av_channel_layout_copy)                                                                                \
    X(av_dict_copy)                                                                                          \
    X(av_dict_free)                                                                                          \
    X(av_dict_set)                                                                                           \
    X(av_filename_number_test)                                                                               \
    X(av_frame_alloc)                                                                                        \
    X(av_frame_free)                                                                                         \
    X(av_frame_get_buffer)                                                                                   \
    X(av_frame_make_writable)                                                                                \
    X(av_freep)                                                                                              \
    X(av_get_pix_fmt_name)                                                                                   \
    X(av_get_sample_fmt_name)                                                                                \
    X(av_interleaved_write_frame)                                                                            \
    X(av_packet_alloc)                                                                                       \
    X(av_packet_free)                                                                                        \
    X(av_packet_rescale_ts)                                                                                  \
    X(av_packet_unref)                                                                                       \
    X(av_rescale_q)                                                                                          \
    X(av_rescale_rnd)                                                                                        \
    X(av_samples_alloc_array_and_samples)                                                                    \
    X(av_samples_set_silence)                                                                                \
    X(av_strerror)                                                                                           \
    X(av_write_trailer)                                                                                      \
    X(avcodec_alloc_context3)                                                                                \
    X(avcodec_find_encoder)                                                                                  \
    X(avcodec_free_context)                                                                                  \
    X(avcodec_get_name)                                                                                      \
    X(avcodec_open2)                                                                                         \
    X(avcodec_parameters_from_context)                                                                       \
    X(avcodec_receive_packet)                                                                                \
    X(avcodec_send_frame)                                                                                    \
    X(av_guess_format)                                                                                       \
    X(avformat_alloc_output_context2)                                                                        \
    X(avformat_free_context)                                                                                 \
    X(avformat_new_stream)                                                                                   \
    X(avformat_query_codec)                                                                                  \
    X(avformat_write_header)                                                                                 \
    X(avio_closep)                                                                                           \
    X(avio_open)                                                                                             \
    X(swr_alloc_set_opts2)                                                                                   \
    X(swr_convert)                                                                                           \
    X(swr_free)                                                                                              \
    X(swr_init)                                                                                              \
    X(sws_freeContext)                                                                                       \
    X(sws_getContext)                                                                                        \
    X(sws_scale)

// Each name serves as the stub's symbol, as the string given to dlsym and as part of the record's
// name, so it must be spelled exactly as the library exports it.
#define MOX_CURL_FUNCTIONS(X)                                                                                \
    X(curl_easy_cleanup)                                                                                     \
    X(curl_easy_getinfo)                                                                                     \
    X(curl_easy_init)                                                                                        \
    X(curl_easy_perform)                                                                                     \
    X(curl_easy_reset)                                                                                       \
    X(curl_easy_setopt)                                                                                      \
    X(curl_easy_strerror)                                                                                    \
    X(curl_slist_append)                                                                                     \
    X(curl_slist_free_all)

namespace LazyLibraries {

// One function of a library. The stub of the same name as the function jumps to `target`: the
// function itself once its group is open, its resolver before.
struct LazyFunction {
    // Must stay the first field: the stubs jump through the address of the record itself, with no
    // offset added.
    void* target;
    // Keeps the starting value of target, so that Close can put it back.
    void* resolver;
    const char* name;
    Group group;
};

} // namespace LazyLibraries

using LazyLibraries::Group;
using LazyLibraries::LazyFunction;

extern "C" {

// Reached from a stub whose group is not open yet: opens it and returns the function to go on to.
// Callers open the group first (Load), so that a missing library is a message and not this abort.
[[gnu::used]] void* MoxLazyResolve(LazyFunction* function) {
    // Two threads may both get here on a first call. One opens the group while the other waits for
    // the mutex in Load, which then finds the group open and returns true at once.
    if (!LazyLibraries::Load(function->group)) {
        std::fprintf(stderr, "MOX: %s was called without its library\n", function->name);
        std::abort();
    }
    // Load has replaced the resolver in target by now, so this is the library's function. The
    // assembly below jumps to it with the caller's arguments still in place, and it returns
    // straight to the caller.
    return __atomic_load_n(&function->target, __ATOMIC_ACQUIRE);
}

} // extern "C"

// The stubs take nothing from the stack and leave every argument where the caller put it, so they
// serve every function, variable argument lists included. They may use EAX, which no function of
// these libraries takes an argument in. The resolver's call is made with the stack aligned to 16
// bytes, as the ABI wants it.
asm(".text\n"
    ".p2align 4\n"
    "mox_lazy_resolve_common:\n"
    "    subl $12, %esp\n"
    "    movl %eax, (%esp)\n"
    "    call MoxLazyResolve\n"
    "    addl $12, %esp\n"
    "    jmp *%eax\n");

// Emits two entry points for a name: the stub and its resolver. Each calls the next instruction
// and pops the return address to learn where it runs, then adds the fixed distance to the record,
// so the code works at any load address. The stub jumps through the record; the resolver passes
// the record's address on in EAX. Both get there by jumps, so the stack top is still the caller's
// return address: its 4 bytes and the 12 subtracted in the common part make the 16 of the
// alignment.
#define MOX_LAZY_STUB(name)                                                                                  \
    asm(".text\n"                                                                                            \
        ".p2align 4\n"                                                                                       \
        ".globl " #name "\n"                                                                                 \
        ".hidden " #name "\n"                                                                                \
        ".type " #name ", @function\n" #name ":\n"                                                           \
        "    call 1f\n"                                                                                      \
        "1:  popl %eax\n"                                                                                    \
        "    jmp *(mox_lazy_" #name " - 1b)(%eax)\n"                                                         \
        ".size " #name ", . - " #name "\n"                                                                   \
        ".globl mox_lazy_resolve_" #name "\n"                                                                \
        ".hidden mox_lazy_resolve_" #name "\n"                                                               \
        "mox_lazy_resolve_" #name ":\n"                                                                      \
        "    call 1f\n"                                                                                      \
        "1:  popl %eax\n"                                                                                    \
        "    leal (mox_lazy_" #name " - 1b)(%eax), %eax\n"                                                   \
        "    jmp mox_lazy_resolve_common\n");                                                                \
    extern "C" void mox_lazy_resolve_##name();                                                               \
    extern "C" LazyFunction mox_lazy_##name;

// Both pointers start at the resolver, so the first call through the stub opens the group. The
// record has C linkage from the declaration in MOX_LAZY_STUB, which lets the assembly refer to it
// by its plain name.
#define MOX_LAZY_FUNCTION(name, group)                                                                       \
    MOX_LAZY_STUB(name)                                                                                      \
    LazyFunction mox_lazy_##name{reinterpret_cast<void*>(&mox_lazy_resolve_##name),                          \
                                 reinterpret_cast<void*>(&mox_lazy_resolve_##name), #name, group};
#define MOX_LAZY_FFMPEG(name) MOX_LAZY_FUNCTION(name, Group::FFmpeg)
#define MOX_LAZY_CURL(name) MOX_LAZY_FUNCTION(name, Group::Curl)
// The comma belongs to the entry, so that the two lists can follow each other directly in one
// array initializer.
#define MOX_LAZY_ENTRY(name) &mox_lazy_##name,

// Expands to a stub, a resolver and a record for each name. These must stand at global scope,
// before the table that takes the records' addresses.
MOX_FFMPEG_FUNCTIONS(MOX_LAZY_FFMPEG)
MOX_CURL_FUNCTIONS(MOX_LAZY_CURL)

namespace LazyLibraries {
namespace {

// Holds the records of both groups; Load picks its own by the group field, while Close goes
// through the whole table.
LazyFunction* const functions[] = {MOX_FFMPEG_FUNCTIONS(MOX_LAZY_ENTRY) MOX_CURL_FUNCTIONS(MOX_LAZY_ENTRY)};

// Guards openLibraries and the writes to the targets. Stubs don't take it, which is why the
// targets are written with atomic stores.
std::mutex mutex;
// Indexed by the value of Group: FFmpeg is 0 and Curl is 1, so another group needs a larger array.
// A vector that isn't empty means that its group is open.
std::array<std::vector<void*>, 2> openLibraries;

// Any group other than FFmpeg gets the curl files, so a new group needs a case here too.
std::span<const char* const> FilesOf(Group group) {
    return group == Group::FFmpeg ? std::span<const char* const>(ffmpegFiles)
                                  : std::span<const char* const>(curlFiles);
}

// The same format and arguments go to either output, so they must suit printf. Standard error
// serves while there is no console object.
template <typename... Args>
void Say(const char* format, Args... args) {
    if (console != nullptr) {
        console->Print(format, args...);
    } else {
        std::fprintf(stderr, format, args...);
    }
}

// Closes in the reverse of the opening order, so a library goes before those opened ahead of it.
// Clearing the vector is what marks a group as closed when it is an entry of openLibraries.
void CloseAll(std::vector<void*>& handles) {
    for (auto each = handles.rbegin(); each != handles.rend(); ++each) {
        dlclose(*each);
    }
    handles.clear();
}

// The libraries are opened with RTLD_LOCAL, so a name has to be looked up through their handles.
// The first handle that yields an address wins; null means that none did.
void* Find(const std::vector<void*>& handles, const char* name) {
    for (void* handle : handles) {
        if (void* address = dlsym(handle, name)) {
            return address;
        }
    }
    return nullptr;
}

} // namespace

// Works on local lists until nothing can fail any more. A failed attempt therefore leaves targets
// and openLibraries as they were, and a later call tries again from the beginning.
bool Load(Group group) {
    std::lock_guard lock(mutex);
    auto& opened = openLibraries[static_cast<int>(group)];
    if (!opened.empty()) {
        return true;
    }
    std::vector<void*> handles;
    for (const char* file : FilesOf(group)) {
        // Libraries these load (libgomp, pixman, libgcrypt among them) allocate tables at their start
        // that they keep until the process ends; once unloaded with the group, those would be
        // reported as leaks that no suppression can name.
        const LeakChecker::Pause keptByTheLibraries;
        // RTLD_NOW binds the library's functions at once, so an unresolved one fails here with a
        // message and not in the middle of a later call. RTLD_LOCAL keeps its symbols from serving
        // libraries loaded afterwards.
        void* handle = dlopen(file, RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) {
            // dlerror has to be read before CloseAll, whose dlclose calls may replace the message.
            Say("MOX: Cannot open %s: %s\n", file, dlerror());
            CloseAll(handles);
            return false;
        }
        handles.push_back(handle);
    }
    // Every function is found before any stub is pointed at one: a group is open whole or not at all.
    std::vector<std::pair<LazyFunction*, void*>> found;
    for (LazyFunction* function : functions) {
        if (function->group != group) {
            continue;
        }
        void* address = Find(handles, function->name);
        if (address == nullptr) {
            // All files of the group were searched; the message names just the first to identify
            // the group.
            Say("MOX: Cannot find %s in %s\n", function->name, FilesOf(group).front());
            CloseAll(handles);
            return false;
        }
        found.emplace_back(function, address);
    }
    for (auto [function, address] : found) {
        // The release store pairs with the acquire load in MoxLazyResolve. From here on the stub
        // reaches the library directly, even before the remaining targets are set.
        __atomic_store_n(&function->target, address, __ATOMIC_RELEASE);
    }
    // Hands the handles over for Close to release, and makes later calls for this group return
    // early.
    opened = std::move(handles);
    return true;
}

// The targets go back first, so no stub points into a library that has been unloaded. A later call
// through a stub reaches the resolver and opens its group again. With nothing open, this changes
// nothing.
void Close() {
    std::lock_guard lock(mutex);
    for (LazyFunction* function : functions) {
        __atomic_store_n(&function->target, function->resolver, __ATOMIC_RELEASE);
    }
    for (auto& handles : openLibraries) {
        CloseAll(handles);
    }
}

} // namespace LazyLibraries

#endif
