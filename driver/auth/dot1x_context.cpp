// The authenticator's global state: purge of station records and teardown.
#include "driver/auth/dot1x_context.h"

#include "driver/auth/os_memory.h"
#include "platform/kernel/machine.h"

// Unlinks and frees station records, and takes the whole authenticator down. A purge frees either
// every record or just those marked deleted. Teardown runs the full purge first, which cancels the
// timer, and only then releases the key table, the start-up records and the pools.
AuthGlobals& Auth_Globals() { return vx::Kx_Machine().state<AuthGlobals>(); }

void dot1xPurge(Dot1xContext* context, BOOLEAN all) {
    if (all && context->Started) {
        osTimerCancel(&context->Timer);
        osTimerFree(&context->Timer);
        osBufChainFree(context, context->EapolQueue);
        context->EapolQueue = nullptr;
        context->Started = 0;
    }
    Dot1xStation** link = &context->FirstStation;
    while (*link) {
        Dot1xStation* s = *link;
        if (all || (s->Flags & kDot1xStationDeleted)) {
            *link = s->Next;
            if (s->Next) s->Next->PrevLink = link;
            s->Flags = 0;
            osMemFree(s, sizeof(Dot1xStation));
        } else {
            link = &s->Next;
        }
    }
    // Appends go through this pointer, so it must end on the last survivor's Next, or on
    // FirstStation when none is left; otherwise the next append would write into a freed record.
    context->LastStationNext = link;
    if (all) {
        // A partial purge leaves StationCount alone because dot1xStaMarkDeleted has already
        // counted those records out.
        context->StationCount = 0;
        context->AuthenticatedStations = 0;
        context->StationsToUpdate = 0;
    }
}

void dot1xTeardown(AdapterContext*) {
    Dot1xContext* context = &Auth_Globals().Context;
    dot1xPurge(context, TRUE);
    wlanKeyTableFree(context);
    if (context->OwnSecurity) {
        osMemFree(context->OwnSecurity, sizeof(WlanOwnSecurity));
        context->OwnSecurity = nullptr;
    }
    if (context->Bss) {
        osMemFree(context->Bss, sizeof(WlanBss));
        context->Bss = nullptr;
    }
    if (context->Sib) {
        osMemFree(context->Sib, sizeof(SibTable));
        context->Sib = nullptr;
    }
    dot1xFreePools(context);
}
