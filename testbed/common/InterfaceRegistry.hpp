#pragma once
// A stand-in module's interfaces: each file registers the objects it offers with a static
// TestbedInterface, and the module's CreateInterface answers from the list.
#include <cstring>

struct TestbedInterface {
    const char* name;
    void* (*object)();
    TestbedInterface* next;

    TestbedInterface(const char* name, void* (*object)()) : name(name), object(object), next(Head()) {
        Head() = this;
    }

    static TestbedInterface*& Head() {
        static TestbedInterface* head = nullptr;
        return head;
    }

    // The object for the name, or null when the module does not offer it (then 1 in the code).
    static void* Create(const char* name, int* returnCode) {
        void* found = nullptr;
        for (auto* entry = Head(); entry != nullptr && found == nullptr; entry = entry->next) {
            if (std::strcmp(entry->name, name) == 0) {
                found = entry->object();
            }
        }
        if (returnCode != nullptr) {
            *returnCode = found != nullptr ? 0 : 1;
        }
        return found;
    }

    // Builds every registered object; whether the module offers it stays decided at each request.
    static void BuildAll() {
        for (auto* entry = Head(); entry != nullptr; entry = entry->next) {
            entry->object();
        }
    }
};
