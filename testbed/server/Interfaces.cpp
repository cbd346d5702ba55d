// The server module's interface factory: every file of the stand-in registers what it offers.
#include "common/InterfaceRegistry.hpp"
#include "common/Testbed.hpp"

TB_EXPORT void* CreateInterface(const char* name, int* returnCode) {
    return TestbedInterface::Create(name, returnCode);
}
