// TKIP countermeasures and the per-key cipher contexts.
#include "driver/auth/wlan_cipher.h"

#include <cstring>

#include "driver/auth/auth_status.h"
#include "driver/auth/dot1x_context.h"
#include "driver/auth/os_memory.h"
#include "driver/auth/os_timer.h"
#include "driver/auth/wlan_key.h"
#include "driver/core/adapter_context.h"
#include "driver/core/pending_parts.h"
#include "driver/crypto/aes.h"
#include "driver/crypto/wipe.h"
#include "driver/mac/mgmt_requests.h"

namespace {
constexpr USHORT kReasonMicFailure = 14;
constexpr ULONG kAes128ScheduleWords = 44;  // 176 bytes, then the 16-byte key
}  // namespace

// Both kinds of failure count alike, as frame, address and kind are ignored. After a failure at
// 10,000 ms, one at 69,999 starts countermeasures, while one at 70,000 merely becomes the new
// first failure. A separate flag marks a recorded failure because 0 is a valid up-time.
int tkipCountermeasures(Dot1xContext* context, const UCHAR*, const UCHAR*, ULONG) {
    const ULONG now = osUpTimeMs();
    // The unsigned difference stays right across the up-time's wrap.
    if (!context->MicFailureRecorded || now - context->FirstMicFailureTime >= kCountermeasureWindowMs) {
        context->FirstMicFailureTime = now;
        context->MicFailureRecorded = 1;
        return 0;
    }
    // The pair is used up, so the next failure opens a new window instead of triggering at once.
    context->MicFailureRecorded = 0;
    context->FirstMicFailureTime = 0;
    context->CountermeasureActive = 1;
    context->CountermeasureStart = now;
    // Without an adapter there are no stations to deauthenticate here, but the block on new TKIP
    // associations is already in force.
    if (AdapterContext* a = context->Adapter) {
        a->Ap.RequestReason = kReasonMicFailure;
        Mgt_SendNotification(a, RQ_AP_DEAUTH_ALL);
    }
    return 1;
}

// No timer ends the block: the first query at or after 60 s clears the flag, so asking can change
// the context.
BOOLEAN tkipCountermeasuresBlocking(Dot1xContext* context) {
    if (!context->CountermeasureActive) return FALSE;
    if (osUpTimeMs() - context->CountermeasureStart < kCountermeasureWindowMs) return TRUE;
    context->CountermeasureActive = 0;
    return FALSE;
}

// Returns no status; when memory is short, the entry is left with a null CipherContext. Other
// cipher types leave the entry as it is.
void wlanKeyCipherInit(KeyEntry* entry) {
    switch (entry->CipherType) {
        case kKeyCipherTypeCcmp: ccmpCtxInit(entry); break;
        case kKeyCipherTypeTkip:
        case kKeyCipherTypeTkipAlt: tkipIvBuild(entry, nullptr, 1); break;
        default: break;
    }
}

namespace {
// The entry's context of `bytes`: an existing one of that size is reused,
// one of the other cipher is freed first (a key can change its cipher at
// install). False when memory is short.
bool haveContext(KeyEntry* entry, USHORT bytes) {
    // A reused context keeps its old contents; a newly allocated one is zeroed below.
    if (entry->CipherContext && entry->ContextBytes == bytes) return true;
    if (entry->CipherContext) {
        // The context can hold key material, so it is wiped before the memory goes back.
        vx::cryptoWipe(entry->CipherContext, entry->ContextBytes);
        osMemFree(entry->CipherContext, entry->ContextBytes);
        entry->CipherContext = nullptr;
        entry->ContextBytes = 0;
    }
    entry->CipherContext = static_cast<UCHAR*>(osMemAlloc(bytes));
    if (!entry->CipherContext) return false;
    std::memset(entry->CipherContext, 0, bytes);
    entry->ContextBytes = bytes;
    return true;
}

void freeContext(KeyEntry* entry) {
    if (!entry->CipherContext) return;
    vx::cryptoWipe(entry->CipherContext, entry->ContextBytes);
    osMemFree(entry->CipherContext, entry->ContextBytes);
    entry->CipherContext = nullptr;
    entry->ContextBytes = 0;
}
}  // namespace

int tkipCtxInit(KeyEntry* entry) {
    // The transmit counter restarts from zero, which is right only with a new key: repeating
    // counter values under the same key would reuse per-packet keys.
    entry->TxSequence[0] = entry->TxSequence[1] = 0;
    return haveContext(entry, kTkipContextBytes) ? kAuthSuccess : kAuthNoResources;
}

// Operation 1 sets up the context; other values do nothing and succeed. The output pointer is not
// used.
int tkipIvBuild(KeyEntry* entry, UCHAR*, ULONG operation) {
    return operation == 1 ? tkipCtxInit(entry) : kAuthSuccess;
}

void tkipCtxFree(KeyEntry* entry) { freeContext(entry); }

// Expands the 16-byte CcmpKey into 44 words and stores them, then the key itself at offset 176,
// filling 192 bytes. As in tkipCtxInit, the transmit counter restarts even when the allocation
// fails.
int ccmpCtxInit(KeyEntry* entry) {
    entry->TxSequence[0] = entry->TxSequence[1] = 0;
    if (!haveContext(entry, kCcmpContextBytes)) return kAuthNoResources;
    vx::AesKeySchedule schedule{};
    vx::aesSetEncryptKey(&schedule, entry->CcmpKey, 128);
    UCHAR* out = entry->CipherContext;
    // Words are written high byte first whatever the processor's byte order: 0x01020304 becomes 01
    // 02 03 04.
    for (ULONG w = 0; w < kAes128ScheduleWords; ++w)
        for (ULONG b = 0; b < 4; ++b) out[4 * w + b] = static_cast<UCHAR>(schedule.roundKey[w] >> (24 - 8 * b));
    std::memcpy(out + 4 * kAes128ScheduleWords, entry->CcmpKey, 16);
    // The local schedule reveals the key as much as the key itself does, so it must not stay on
    // the stack.
    vx::cryptoWipe(&schedule, sizeof schedule);
    return kAuthSuccess;
}

void ccmpCtxFree(KeyEntry* entry) { freeContext(entry); }
