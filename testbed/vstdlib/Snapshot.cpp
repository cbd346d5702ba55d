// A text picture of everything in the console list that a plugin can change,
// so that a host can prove a plugin left the engine as it found it.
#include <cstdint>
#include <cstdio>
#include <string>
#include <unordered_set>

#include "vstdlib/Cvar.hpp"

namespace vstdlib {
namespace {

// More change callbacks than this on one variable means the list words are
// garbage; reading that many elements could fault.
constexpr int32_t kMaxListedCallbacks = 256;

std::string Hex(const void* pointer) {
    char text[16];
    std::snprintf(text, sizeof(text), "0x%08x",
                  static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(pointer)));
    return text;
}

std::string Hex(int32_t value) {
    char text[16];
    std::snprintf(text, sizeof(text), "0x%x", static_cast<unsigned>(value));
    return text;
}

void DescribeCommand(const CommandRecord& command, std::string& out) {
    out += " callback=" + Hex(command.callback);
    out += " completion=" + Hex(reinterpret_cast<const void*>(command.completion));
    out += " callbackFlags=" + Hex(command.callbackFlags);
}

void DescribeVariable(const VariableRecord& variable, std::string& out) {
    const ChangeCallbackList& list = variable.callbacks;
    out += " interfaceTable=" + Hex(variable.interfaceTable);
    out += " callbacks=" + Hex(list.storage) + "," + std::to_string(list.allocated) + "," +
           std::to_string(list.growth) + "," + std::to_string(list.count) + "," + Hex(list.elements) + " [";
    if (list.count < 0 || list.count > kMaxListedCallbacks || (list.count > 0 && list.elements == nullptr)) {
        out += "unreadable";
    } else {
        for (int32_t i = 0; i < list.count; ++i) {
            if (i > 0)
                out += ",";
            out += Hex(list.elements[i]);
        }
    }
    out += "]";
}

std::string Describe(const EntryRecord& entry) {
    std::string out = entry.name != nullptr ? entry.name : "(null)";
    out += " record=" + Hex(&entry);
    out += " registered=" + std::to_string(entry.registered);
    out += " flags=" + Hex(entry.flags);
    out += " table=" + Hex(entry.table);
    if (IsCommand(&entry)) {
        DescribeCommand(reinterpret_cast<const CommandRecord&>(entry), out);
    } else {
        DescribeVariable(reinterpret_cast<const VariableRecord&>(entry), out);
    }
    return out + "\n";
}

} // namespace
} // namespace vstdlib

using namespace vstdlib;

TB_EXPORT int Testbed_Cvar_Snapshot(char* out, int size) {
    EngineState& state = Engine();
    std::string text = "head=" + Hex(state.cvar.list.head) + "\n";
    std::unordered_set<const EntryRecord*> seen;
    for (const EntryRecord* entry = state.cvar.list.head; entry != nullptr; entry = entry->next) {
        if (!seen.insert(entry).second) {
            text += "cycle at " + Hex(entry) + "\n";
            break;
        }
        text += Describe(*entry);
    }
    return CopyOut(text, out, size);
}
