// A stand-in module's exports for its interfaces, built into every module that offers any: the
// factory answers from the objects the module's files registered.
#include "common/InterfaceRegistry.hpp"
#include "common/Testbed.hpp"

TB_EXPORT void* CreateInterface(const char* name, int* returnCode) {
    return TestbedInterface::Create(name, returnCode);
}

// A real module's objects exist once it is loaded; the stand-ins build theirs on first use, so the
// host has them built as the engine starts, before anything asks for them.
TB_EXPORT void Testbed_BuildInterfaces() {
    TestbedInterface::BuildAll();
}
