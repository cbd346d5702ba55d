// The engine's interface factory.
#include <cstring>

#include "common/Testbed.hpp"

// Maps one exact interface name to the plugin helpers object; code 0 means found, 1 means the
// result is null.
void* EnginePluginHelpers();

TB_EXPORT void* CreateInterface(const char* name, int* returnCode) {
    void* object = nullptr;
    if (std::strcmp(name, "ISERVERPLUGINHELPERS001") == 0) {
        object = EnginePluginHelpers();
    }
    if (returnCode != nullptr) {
        *returnCode = object != nullptr ? 0 : 1;
    }
    return object;
}
