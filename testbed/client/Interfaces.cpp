// The client module's interface factory; the interfaces come with the client stand-in's records.
#include "common/Testbed.hpp"

TB_EXPORT void* CreateInterface(const char*, int* returnCode) {
    if (returnCode != nullptr) {
        *returnCode = 1;
    }
    return nullptr;
}
