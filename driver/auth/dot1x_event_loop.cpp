// The authenticator's task: start and configuration, the EAPOL frame queue
// that received frames and port messages share, and the timer pass that
// feeds the station machines one frame (10 ms apart while frames wait) or
// one tick (every second).
#include "driver/auth/dot1x_event_loop.h"

#include <cstring>

#include "driver/auth/auth_status.h"
#include "driver/auth/dot1x_station.h"
#include "driver/auth/eapol_rx.h"
#include "driver/auth/group_key_state_machine.h"
#include "driver/core/adapter_context.h"
#include "driver/core/pending_parts.h"
#include "platform/kernel/kernel.h"

namespace {

// Drives the station and group machines from one timer. Received frames and port messages are
// appended to a locked queue; a timer pass handles one frame from it, or with none waiting counts
// the countdowns down, then purges deleted records and rearms the timer. Started gates all this:
// while it is 0, queued chains are freed and the timer is not rearmed. It is set only when key
// management is on, after the list, configuration and group machine have been prepared.
constexpr ULONG kFramePassMs = 10;
constexpr ULONG kTickPassMs = 1000;
constexpr ULONG kMinRekeySeconds = 30;

bool keyManagementOn(const Dot1xContext* context) {
    return context->Config.KeyManagement == 1 || context->Config.KeyManagement == 2;
}

// The queue is appended to by the receive path and the management thread
// and taken from by the timer callback.
struct QueueLock {
    explicit QueueLock(Dot1xContext* c) : context(c) { KeAcquireSpinLock(&context->QueueLock, &irql); }
    ~QueueLock() { KeReleaseSpinLock(&context->QueueLock, irql); }
    Dot1xContext* context;
    KIRQL irql = 0;
};

void armTimer(Dot1xContext* context, ULONG ms) { drvNdisTimerSet(&context->Timer, ms, context, 0); }

}  // namespace

int dot1xConfigRead(Dot1xContext* context) {
    if (!context || !keyManagementOn(context)) return kAuthSuccess;
    GroupKeyState& g = context->Group;
    g.Owner = context;
    g.TickUnit = 1;
    g.LastTick = osUpTimeMs();
    const ULONG period = context->Config.RekeyPeriod;
    // A period of 0 turns rekeying off, as does a profile with neither WPA nor WPA2. A period of
    // 10 is raised to 30, while 600 stays 600.
    g.RekeyEnabled = (period != 0 && (context->Security.WpaEnabled || context->Security.Wpa2Enabled)) ? 1 : 0;
    if (g.RekeyEnabled) g.RekeyPeriod = period < kMinRekeySeconds ? kMinRekeySeconds : period;
    return kAuthSuccess;
}

int dot1xTask(Dot1xContext* context) {
    dot1xStaListInit(context);
    context->EapolQueue = nullptr;
    dot1xConfigRead(context);
    GroupKeyState& g = context->Group;
    // dot1xStaSmRun clears this again at the end of a station's run.
    g.GInit = 1;
    g.GtkReady = 1;
    g.GTKReKey = 0;
    g.RekeyCountdown = g.RekeyEnabled ? static_cast<LONG>(g.RekeyPeriod) : 0;
    g.GN = 1;
    g.GM = 2;
    const ULONG auth = context->Config.AuthType;
    if (auth == 5 || auth == 7 || auth == 9) {
        g.PskMode = 1;
        std::memcpy(g.Psk, context->Config.PreSharedKey, sizeof g.Psk);
    } else {
        g.PskMode = 0;
    }
    dot1xGroupSmRun(&g);
    osTimerInit(context, &context->Timer, dot1xTimerHandler, 0);
    armTimer(context, kTickPassMs);
    return kAuthSuccess;
}

int dot1xInit(Dot1xContext* context) {
    if (context->Started) return kAuthSuccess;
    if (keyManagementOn(context)) {
        dot1xTask(context);
        context->Started = 1;
    }
    return kAuthSuccess;
}

BOOLEAN dot1xGroupTick(GroupKeyState* group) {
    const ULONG now = osUpTimeMs();
    // The unsigned subtraction survives a wrap of the up-time counter: from 0xFFFFFF00 to
    // 0x000003E8 is 1256 ms, so one second has elapsed. The 256 ms left over are dropped, because
    // LastTick moves to now.
    const LONG diff = static_cast<LONG>(now - group->LastTick);
    const LONG elapsed = (diff < 0 ? -diff : diff) / 1000;
    if (elapsed < group->TickUnit) return FALSE;
    group->LastTick = now;
    if (group->RekeyCountdown == 0) return FALSE;
    group->RekeyCountdown = group->RekeyCountdown > elapsed ? group->RekeyCountdown - elapsed : 0;
    return group->RekeyCountdown == 0;
}

void dot1xEventProcess(Dot1xContext* context, const UCHAR* frame, ULONG length) {
    if (frame && length != 0) {
        if (length < 14) return;
        Dot1xStation* station = dot1xEapolInput(frame + 14, length - 14, frame + 6, context, 0);
        if (station) dot1xStaSmRun(station);
        return;
    }
    // Marking a record deleted leaves it linked until the purge at the end of the timer pass, so
    // this walk can still go on through s->Next.
    for (Dot1xStation* s = context->FirstStation; s; s = s->Next)
        if ((s->Flags & kDot1xStationLive) && dot1xStaTick(s)) dot1xStaSmRun(s);
    GroupKeyState& g = context->Group;
    if (!g.RekeyEnabled) return;
    // With no station authenticated, neither the countdown nor LastTick is touched here, so the
    // first tick afterwards subtracts the whole idle time at once.
    if (context->AuthenticatedStations > 0 && dot1xGroupTick(&g)) {
        g.GTKReKey = 1;
        g.RekeyCountdown = static_cast<LONG>(g.RekeyPeriod);
        dot1xGroupSmRun(&g);
        for (Dot1xStation* s = context->FirstStation; s; s = s->Next) {
            if (!(s->Flags & kDot1xStationLive) || s->Owner != context) continue;
            s->GUpdateStationKeys = 1;
            dot1xStaSmRun(s);
        }
    } else {
        dot1xGroupSmRun(&g);
    }
}

void dot1xTimerHandler(void* userData) {
    auto* context = static_cast<Dot1xContext*>(userData);
    WlanBuf* head = nullptr;
    {
        QueueLock lock(context);
        // The head stays linked while it is processed. An append in the meantime sees a non-empty
        // queue, joins the tail and leaves the timer alone, so the pop below still removes this
        // same buffer.
        head = context->EapolQueue;
    }
    const UCHAR* frame = head ? head->Data : nullptr;
    const ULONG length = head ? (head->FrameLength & kWlanBufLengthMask) : 0;
    dot1xEventProcess(context, frame, length);
    {
        QueueLock lock(context);
        if (head) {
            context->EapolQueue = head->Next;
            head->Next = nullptr;
        }
    }
    if (head) osBufFree(context, head);
    dot1xPurge(context, FALSE);
    // Armed under the queue's lock, so an append that found the queue
    // empty and asked for a 10-ms pass is not overridden by a 1-s one.
    QueueLock lock(context);
    if (context->Started) armTimer(context, context->EapolQueue ? kFramePassMs : kTickPassMs);
}

// Takes over the whole chain, which is freed at once if the task is not started. Only an append to
// an empty queue touches the timer, swapping the pending one-second tick for a 10-ms pass.
void dot1xEapolEnqueue(Dot1xContext* context, WlanBuf* chain) {
    if (!chain) return;
    if (!context->Started) {
        osBufChainFree(context, chain);
        return;
    }
    QueueLock lock(context);
    if (!context->EapolQueue) {
        context->EapolQueue = chain;
        osTimerCancel(&context->Timer);
        armTimer(context, kFramePassMs);
    } else {
        WlanBuf* last = context->EapolQueue;
        while (last->Next) last = last->Next;
        last->Next = chain;
    }
}

// Lays the message out like a received frame, with the station as source address at offset 6, so
// dot1xEventProcess needs no special case for it. The two body-length bytes stay zero. When no
// buffer can be had, the message is silently dropped.
void eapPortMsg(Dot1xContext* context, const UCHAR* address, UCHAR type) {
    WlanBuf* buffer = nullptr;
    if (osBufAlloc(context, kEapPortMsgBytes, &buffer) != kAuthSuccess || !buffer) return;
    UCHAR* m = buffer->Data;
    std::memset(m, 0, kEapPortMsgBytes);
    if (const UCHAR* own = dot1xOwnAddress(context)) std::memcpy(m, own, 6);
    std::memcpy(m + 6, address, 6);
    m[12] = 0x88;
    m[13] = 0x8E;
    m[14] = 1;
    m[15] = type;
    buffer->FrameLength = kEapPortMsgBytes;
    buffer->AllocatedLength = kEapPortMsgBytes;
    buffer->Next = nullptr;
    dot1xEapolEnqueue(context, buffer);
}

void dot1xStationLeft(AdapterContext* adapter, const UCHAR* address) {
    if (!adapter->AuthenticatorReady) return;
    Dot1xContext* context = &Auth_Globals().Context;
    if (!context->Sib) return;
    if (sibEntry* entry = sibEntryFind(context, address)) sibEntryFree(context, entry);
}
