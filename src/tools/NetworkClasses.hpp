#pragma once
#include <cstddef>
#include <cstdint>

// The engine's network class lists. The client's receive side and the server's send side lay out
// their classes, tables and properties differently; only these fields are read.
namespace NetworkClasses {

// A property of this type holds a nested table, whose offsets count from the property's.
constexpr int NestedTableType = 6;

struct RecvProp {
    const char* name;
    std::int32_t type;
    std::uint8_t unused[32];
    struct RecvTable* dataTable;
    std::int32_t offset;
    std::uint8_t tail[12];
};
static_assert(offsetof(RecvProp, name) == 0);
static_assert(offsetof(RecvProp, type) == 4);
static_assert(offsetof(RecvProp, dataTable) == 40);
static_assert(offsetof(RecvProp, offset) == 44);
static_assert(sizeof(RecvProp) == 60);

struct RecvTable {
    RecvProp* props;
    std::int32_t count;
    void* decoder;
    const char* name;
    std::uint8_t tail[4];
};
static_assert(offsetof(RecvTable, count) == 4);
static_assert(offsetof(RecvTable, name) == 12);
static_assert(sizeof(RecvTable) == 20);

struct ClientClass {
    void* create;
    void* createEvent;
    const char* name;
    RecvTable* table;
    ClientClass* next;
    std::int32_t classId;
};
static_assert(offsetof(ClientClass, name) == 8);
static_assert(offsetof(ClientClass, table) == 12);
static_assert(offsetof(ClientClass, next) == 16);

struct SendProp {
    std::uint8_t head[8];
    std::int32_t type;
    std::uint8_t middle[36];
    const char* name;
    std::uint8_t unused[20];
    struct SendTable* dataTable;
    std::int32_t offset;
    const void* extraData;
};
static_assert(offsetof(SendProp, type) == 8);
static_assert(offsetof(SendProp, name) == 48);
static_assert(offsetof(SendProp, dataTable) == 72);
static_assert(offsetof(SendProp, offset) == 76);
static_assert(sizeof(SendProp) == 84);

struct SendTable {
    SendProp* props;
    std::int32_t count;
    const char* name;
    std::uint8_t tail[8];
};
static_assert(offsetof(SendTable, count) == 4);
static_assert(offsetof(SendTable, name) == 8);
static_assert(sizeof(SendTable) == 20);

struct ServerClass {
    const char* name;
    SendTable* table;
    ServerClass* next;
};
static_assert(offsetof(ServerClass, table) == 4);
static_assert(offsetof(ServerClass, next) == 8);

} // namespace NetworkClasses
