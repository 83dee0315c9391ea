// A machine with the authenticator's records built as the adapter start-up
// builds them (pools, station information base, own entry, own-security and
// BSS records), without an adapter: for tests of the authenticator's
// building blocks. Time is virtual; `advanceMs` moves it.
#pragma once

#include <cstring>

#include "driver/auth/auth_status.h"
#include "driver/auth/dot1x_context.h"
#include "driver/auth/os_memory.h"
#include "platform/clock/clock.h"
#include "platform/kernel/machine.h"

// The records, in the calling thread's machine.
struct AuthRecords {
    AuthGlobals& g = Auth_Globals();
    Dot1xContext* ctx = &g.Context;

    AuthRecords() {
        std::memset(ctx, 0, sizeof *ctx);
        g.ContextTable[0] = ctx;
        g.ContextCount = 1;
        ctx->Device = &g.Device;
        ctx->LastStationNext = &ctx->FirstStation;
        g.Device.RunState = kWlanDeviceSetUp;
        g.Device.Present = 1;
        ok = osBufDescPoolInit(ctx, kWlanBufDescriptorCount * sizeof(WlanBuf)) == kAuthSuccess &&
             osBufPoolInit(ctx, 0) == kAuthSuccess;
        ctx->Sib = static_cast<SibTable*>(osMemAlloc(sizeof(SibTable)));
        std::memset(ctx->Sib, 0, sizeof(SibTable));
        sibInit(ctx->Sib);
        ctx->OwnSecurity = static_cast<WlanOwnSecurity*>(osMemAlloc(sizeof(WlanOwnSecurity)));
        std::memset(ctx->OwnSecurity, 0, sizeof(WlanOwnSecurity));
        ctx->Bss = static_cast<WlanBss*>(osMemAlloc(sizeof(WlanBss)));
        std::memset(ctx->Bss, 0, sizeof(WlanBss));
        ctx->Bss->Context = ctx;
        std::memcpy(ctx->Bss->Address, kOwnMac, 6);
        std::memset(&g.OwnEntry, 0, sizeof g.OwnEntry);
        std::memcpy(g.OwnEntry.Mac, kOwnMac, 6);
        g.OwnEntry.EntryType = 1;
        g.OwnEntry.StationFlags = kSibStationReady;
        ctx->OwnEntry = &g.OwnEntry;
        ctx->Group.Owner = ctx;
    }
    ~AuthRecords() {
        osMemFree(ctx->Sib, sizeof(SibTable));
        osMemFree(ctx->OwnSecurity, sizeof(WlanOwnSecurity));
        osMemFree(ctx->Bss, sizeof(WlanBss));
        ctx->Sib = nullptr;
        ctx->OwnSecurity = nullptr;
        ctx->Bss = nullptr;
        dot1xFreePools(ctx);
    }

    static constexpr UCHAR kOwnMac[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
    bool ok = false;
};

// A machine of its own with the records.
struct AuthRig {
    vx::Clock clock{vx::ClockMode::Virtual};
    vx::Machine m{clock, "ap"};
    vx::PlatformThreadScope scope{m};
    AuthRecords records;
    Dot1xContext* ctx = records.ctx;
    AuthGlobals& g = records.g;
    bool ok = records.ok;

    void advanceMs(ULONG ms) { clock.sleepFor(static_cast<vx::Nanos>(ms) * vx::kNanosPerMilli); }

    static constexpr const UCHAR* kOwnMac = AuthRecords::kOwnMac;
};
