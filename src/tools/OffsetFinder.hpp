#pragma once
#include <cstddef>

#include "Utils/Feature.hpp"

// Finds the byte offset of a networked property inside an entity by walking the engine's network
// class tables. The engine modules fill NetPropOffsets with it when they initialise.
class OffsetFinder : public Feature {
public:
    OffsetFinder();

    // The offset of the class's property, stored in *out when found (a found offset is never 0);
    // a miss leaves *out alone and says so as a developer warning.
    static void ClientSide(const char* className, const char* propName, int* out);
    static void ServerSide(const char* className, const char* propName, int* out);
};

extern OffsetFinder* offsetFinder;

// Entity offsets of networked properties; 0 means not found, and every reader treats it as absent.
// A name without its array suffix stands for element 0 ("m_vecVelocity" is "m_vecVelocity[0]").
namespace NetPropOffsets {

// Client side (client.dll entities).
extern int C_m_vecVelocity;
extern int C_m_vecViewOffset;
extern int C_m_hGroundEntity;
extern int C_m_iBonusChallenge;
extern int C_m_StatsThisLevel;

// Server side (server.dll entities).
extern int S_m_nWaterLevel;
extern int S_m_iName;
extern int S_m_vecVelocity;
extern int S_m_fFlags;
extern int S_m_flMaxspeed;
extern int S_m_vecViewOffset;
extern int S_m_hGroundEntity;
extern int S_m_bDucked;
extern int S_m_flFriction;
extern int S_m_nTickBase;
extern int S_m_InAirState;
extern int S_m_StatsThisLevel;
extern int S_iNumPortalsPlaced;
extern int S_m_hActiveWeapon;
extern int S_m_bActivated;
extern int S_m_bIsPortal2;
extern int S_m_bCanFirePortal1;
extern int S_m_bCanFirePortal2;
extern int S_m_hPrimaryPortal;
extern int S_m_hSecondaryPortal;
extern int S_m_iPortalLinkageGroupID;

struct Entry {
    const char* className;
    const char* propName;
    int* offset;
};

inline constexpr std::size_t ClientCount = 5;
inline constexpr std::size_t ServerCount = 21;
extern const Entry clientSide[ClientCount];
extern const Entry serverSide[ServerCount];

// Searched in table order, each offset from 0; the Client and Server modules call these at Init.
void FindClientSide();
void FindServerSide();

} // namespace NetPropOffsets
