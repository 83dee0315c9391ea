// WMM EDCA: default and announced parameters, the access-category to queue
// map, the contention-window and AIFS registers, and the software
// contention that picks the queue of every bulk-out transfer.
#include "driver/mac/wmm_arbitration.h"

#include <cstring>

#include "driver/core/register_access.h"
#include "driver/mac/tx_descriptor.h"
#include "driver/mac/tx_device_header.h"

namespace {

using AcRecord = AdapterContext::EdcaParams::AcRecord;

// Defaults, BK, BE, VI, VO.
constexpr AcRecord kDefaultAc[4] = {
    {4, 10, 0, 7, 0},
    {4, 10, 0, 3, 0},
    {3, 4, 0, 2, 94},
    {2, 3, 0, 2, 47},
};

// OFDM rate codes 8 to 15 of the device header as rate indexes.
constexpr UCHAR kOfdmCodeToRate[8] = {10, 8, 6, 4, 11, 9, 7, 5};

// First frame-control byte of a QoS data frame (type 2, subtype 8). The whole byte is compared, so
// a management or non-QoS frame never opens a TXOP.
constexpr ULONG kQosData = 0x88;

// In microseconds; channels above 14 lie in the 5 GHz band, which has the longer SIFS.
ULONG sifs(const AdapterContext* a) { return a->CurrentChannel > 14 ? 16 : 10; }

// Arbitration arrays are kept VO, VI, BE, BK: slot of an access category.
ULONG slotOf(ULONG ac) { return 3 - ac; }

// Random backoff in microseconds, in 9 us slots. The seed's upper half is used because the low
// bits of a linear congruential generator repeat quickly. Exponent 4 gives cw 15, so 0 to 14 slots
// or 0 to 126 us; exponent 0 gives cw 0 and returns early, since the modulo would divide by zero.
ULONG drawBackoff(AdapterContext* a, USHORT exponent) {
    a->Edca.BackoffSeed = a->Edca.BackoffSeed * 1103515245u + 12345u;
    const ULONG cw = (1u << (exponent & 15)) - 1;
    if (cw == 0) return 0;
    return ((a->Edca.BackoffSeed >> 16) % cw) * 9;
}

}  // namespace

// The low four bits of byte 0 are the rate code and bytes 1 and 2 the little-endian length. Codes
// 8 to 15 go through the OFDM table (0x0B gives rate index 4); lower codes are the index already.
ULONG Wmm_HeadAirtime(const UCHAR* deviceHeader) {
    const UCHAR code = deviceHeader[0] & 0x0F;
    const UCHAR rate = code >= 8 ? kOfdmCodeToRate[code - 8] : code;
    const ULONG length = static_cast<ULONG>(deviceHeader[1] | deviceHeader[2] << 8);
    USHORT plcp = 0;
    UCHAR service = 0;
    Tx_PlcpLength(rate, length, &plcp, &service);
    return plcp;
}

UCHAR Wmm_BestEffortQueue(AdapterContext* a) { return a->Edca.DefaultDataQueue; }

// With WmmAssociation at 0, the closing Wmm_ApplyEdca writes the fixed non-WMM register values.
// The records loaded here reach the registers only when it runs again with WmmAssociation at 1.
void Wmm_SetDefaultParams(AdapterContext* a) {
    a->WmmAssociation = 0;
    a->Edca.ChosenQueue = 0;
    for (ULONG ac = 0; ac < 4; ++ac) a->Edca.Ac[ac] = kDefaultAc[ac];
    a->Edca.TxopLeft = 0;
    for (ULONG i = 0; i < 4; ++i) {
        a->Edca.BackoffLeft[i] = 0;
        a->Edca.ContentionExponent[i] = 0;
    }
    a->Edca.DurationFlag[0] = a->Edca.DurationFlag[1] = 0;
    Wmm_ApplyEdca(a);
}

// Only updates the stored records and duration flags; Wmm_ApplyEdca must follow for the registers
// to change. The AC records start at byte 10 and take 4 bytes each: with a length of 24 the loop
// reads at 10, 14, 18 and 22, ending exactly at the element's 26 bytes. A truncated record is
// ignored and its category keeps its old values.
void Wmm_ParseParamElement(AdapterContext* a, const UCHAR* element) {
    const ULONG length = element[1];
    for (ULONG at = 10; at < length && at + 4 <= length + 2; at += 4) {
        const UCHAR* r = element + at;
        static constexpr ULONG kAcOfAci[4] = {kAcBe, kAcBk, kAcVi, kAcVo};
        // On the air BE is 0 and BK is 1, the reverse of the AC record order, hence the table. A
        // first byte of 0x27 means ACI 1 (BK), no admission control, AIFSN 7.
        AcRecord& ac = a->Edca.Ac[kAcOfAci[(r[0] >> 5) & 3]];
        ac.Aifsn = r[0] & 0x0F;
        ac.Acm = (r[0] >> 4) & 1;
        ac.EcwMin = r[1] & 0x0F;
        ac.EcwMax = r[1] >> 4;
        ac.TxopLimit = static_cast<USHORT>(r[2] | r[3] << 8);
    }
    UCHAR& vo = a->Edca.DurationFlag[0];
    UCHAR& vi = a->Edca.DurationFlag[1];
    vo = vi = 0;
    // At most one flag ends up set: VO's normally, VI's when all four categories share the same
    // contention window. A flagged category announces its TXOP in the Duration field instead of
    // having its follow-up frames marked in the device header.
    if (a->EncryptionStatus == 1) {
        vo = 1;
        bool same = true;
        for (ULONG ac = 1; ac < 4; ++ac)
            same = same && a->Edca.Ac[ac].EcwMin == a->Edca.Ac[0].EcwMin && a->Edca.Ac[ac].EcwMax == a->Edca.Ac[0].EcwMax;
        if (same) {
            vo = 0;
            vi = 1;
        }
    }
    if (a->EncryptionStatus == 4) {
        vo = 0;
        vi = 1;
    }
}

// Must run again after a change of parameters, channel or association, since the AIFS depends on
// all three. The registers are written while each category still maps to its own queue; admission
// control redirects the map only afterwards.
void Wmm_ApplyEdca(AdapterContext* a) {
    AdapterContext::EdcaParams& e = a->Edca;
    if (a->WmmAssociation != 1) {
        e.DefaultDataQueue = e.ManagementQueue = 0;
        for (UCHAR& q : e.AcQueue) q = 0;
        for (ULONG q = 0; q < 4; ++q) Hw_WriteRegister(a, 0xB00 + 4 * q, 0x007F003F);
        Hw_WriteRegister(a, 0xB10, 0x000A000A);
        Hw_WriteRegister(a, 0xB14, 0x000A000A);
        Hw_WriteRegister(a, 0xB20, 0x01400824);
        Hw_WriteRegister(a, 0xB28, 0x02020202);
        Hw_WriteRegister(a, 0x6F0, 0x0400);
        return;
    }
    for (UCHAR ac = 0; ac < 4; ++ac) e.AcQueue[ac] = ac;
    e.DefaultDataQueue = e.AcQueue[kAcBe];
    e.ManagementQueue = e.AcQueue[kAcVo];
    // This mode gets the one-to-one queue map but leaves registers and contention state untouched.
    if (a->OperatingMode == 4) return;

    for (ULONG ac = 0; ac < 4; ++ac) {
        const ULONG q = e.AcQueue[ac];
        const AcRecord& r = e.Ac[ac];
        // Maximum window in the upper half, minimum in the lower, each 2^n - 1: exponents 4 and 10
        // give 0x03FF000F.
        const ULONG cw = (((1u << (r.EcwMax & 15)) - 1) << 16) | ((1u << (r.EcwMin & 15)) - 1);
        Hw_WriteRegister(a, 0xB00 + 4 * q, cw);
        // Two queues share each AIFS register, odd ones in the upper half, so the neighbour's half
        // is read back and kept. BE's default AIFSN 3 gives 10 + 27 = 37 us on 2.4 GHz.
        const ULONG reg = q < 2 ? 0xB10 : 0xB14;
        ULONG value = 0;
        Hw_ReadRegister(a, reg, &value);
        const ULONG aifs = (sifs(a) + 9 * r.Aifsn) & 0xFFFF;
        if (q & 1)
            value = (value & 0x0000FFFF) | (aifs << 16);
        else
            value = (value & 0xFFFF0000) | aifs;
        Hw_WriteRegister(a, reg, value);
    }
    // The order matters, because each line uses the map as the earlier ones left it: with
    // admission control on BE and VI, BE moves to BK's queue and VI follows it there.
    // ManagementQueue was copied before and stays on VO's queue.
    if (e.Ac[kAcBk].Acm) e.AcQueue[kAcBk] = e.AcQueue[kAcBe];
    if (e.Ac[kAcBe].Acm) e.AcQueue[kAcBe] = e.AcQueue[kAcBk];
    if (e.Ac[kAcVi].Acm) e.AcQueue[kAcVi] = e.AcQueue[kAcBe];
    if (e.Ac[kAcVo].Acm) e.AcQueue[kAcVo] = e.AcQueue[kAcBe];

    // Contention restarts from the new minimum windows; leftovers from the old parameters would
    // distort the first rounds.
    for (ULONG ac = 0; ac < 4; ++ac) {
        e.BackoffLeft[slotOf(ac)] = 0;
        e.ContentionExponent[slotOf(ac)] = e.Ac[ac].EcwMin;
    }

    Hw_WriteRegister(a, 0xB20, 0x01400824 | (static_cast<ULONG>(e.ManagementQueue) << 16));
    Hw_WriteRegister(a, 0xB28, 0x03030303);
    Hw_WriteRegister(a, 0x6F0, 0x2400);
    ULONG r698 = a->CurrentChannel > 14 ? 0x1047C000 : 0x0A47C000;
    if (a->GModeEnabled) {
        if (a->EncryptionStatus == 0) r698 = 0x1547C000;
        else if (a->EncryptionStatus == 4) r698 = 0x1A47C000;
    }
    Hw_WriteRegister(a, 0x698, r698);
}

// Runs in three steps: find the queues that may send, continue an open TXOP if the next frame
// fits, otherwise contend. BackoffLeft, ContentionExponent and TxopLeft carry the state from one
// call to the next.
void Wmm_SelectQueue(AdapterContext* a) {
    AdapterContext::EdcaParams& e = a->Edca;
    if (a->WmmAssociation != 1) {
        e.ChosenQueue = e.DefaultDataQueue;
        // Frames left on another queue (queued while WMM was in use) are
        // still sent once the default queue is empty.
        if (e.ChosenQueue >= kTxQueueCount || !a->TxPendingList[e.ChosenQueue].Head)
            for (ULONG q = 0; q < kTxQueueCount; ++q)
                if (a->TxPendingList[q].Head) {
                    e.ChosenQueue = q;
                    break;
                }
        return;
    }

    // Category c contends with the frames of queue c. Admission control
    // moves a category's traffic to another queue; the management queue's
    // frames stay eligible whatever its category's ACM says.
    bool eligible[4] = {};
    bool oversize[4] = {};  // QoS head frame longer than a TXOP: sent alone
    ULONG airtime[4] = {};
    bool any = false;
    for (ULONG ac = 0; ac < 4; ++ac) {
        TxDescriptor* head = a->TxPendingList[ac].Head;
        if (!head) continue;
        if (e.Ac[ac].Acm && ac != e.ManagementQueue) continue;
        eligible[ac] = true;
        any = true;
        airtime[ac] = Wmm_HeadAirtime(head->DeviceHeader);
        oversize[ac] = e.Ac[ac].TxopLimit != 0 && head->WlanHeader[0] == kQosData &&
                       32u * e.Ac[ac].TxopLimit < airtime[ac];
    }
    // TxopLeft may stay positive here, but no category equals kNoQueue, so the next call with
    // frames drops it and contends.
    if (!any) {
        e.ChosenQueue = kNoQueue;
        return;
    }

    // TXOP continuation.
    if (e.TxopLeft > 0) {
        for (ULONG ac = 4; ac-- > 0;) {
            if (ac != e.ChosenQueue) continue;
            if (!eligible[ac]) break;
            // Signed, so a frame longer than the remaining time gives a negative value instead of
            // wrapping. With 1504 us left, a 200 us frame leaves 1304; a frame that uses up the
            // time exactly goes to contention.
            const LONG left = static_cast<LONG>(e.TxopLeft) - static_cast<LONG>(airtime[ac]);
            if (left > 0 && !oversize[ac]) {
                e.TxopLeft = static_cast<int16_t>(left);
                const bool flagged = (ac == kAcVo && e.DurationFlag[0]) || (ac == kAcVi && e.DurationFlag[1]);
                if (!flagged) {
                    UCHAR* h = a->TxPendingList[ac].Head->DeviceHeader;
                    h[0] |= 0x80;
                    h[11] &= static_cast<UCHAR>(~0x81);
                }
                return;
            }
            break;
        }
    }
    e.TxopLeft = 0;

    // Contention: VO first, so ties go to the higher category.
    ULONG wait[4] = {};
    // The strict comparison below keeps the first of equal waits. With defaults on 2.4 GHz and no
    // backoff, VO waits 10 + 18 = 28 us and BE 37, so VO wins.
    ULONG best = 0xFFFF;
    ULONG winner = kNoQueue;
    for (ULONG ac = 4; ac-- > 0;) {
        if (!eligible[ac]) continue;
        wait[ac] = (sifs(a) + 9 * e.Ac[ac].Aifsn + e.BackoffLeft[slotOf(ac)]) & 0xFFFF;
        if (wait[ac] < best) {
            best = wait[ac];
            winner = ac;
        }
    }
    if (winner == kNoQueue) {  // every wait at 0xFFFF: take the first eligible
        for (ULONG ac = 4; ac-- > 0;)
            if (eligible[ac]) {
                winner = ac;
                best = wait[ac];
                break;
            }
    }

    for (ULONG ac = 4; ac-- > 0;) {
        const ULONG s = slotOf(ac);
        if (eligible[ac] && ac != winner) {
            // A loser whose backoff outlasts the winner's wait counts down by it: 90 against 28
            // leaves 62. Otherwise it counts as a collision, and a new backoff is drawn from a
            // window doubled up to EcwMax.
            if (e.BackoffLeft[s] > best) {
                e.BackoffLeft[s] = static_cast<USHORT>(e.BackoffLeft[s] - best);
            } else {
                if (e.ContentionExponent[s] < e.Ac[ac].EcwMax) ++e.ContentionExponent[s];
                e.BackoffLeft[s] = static_cast<USHORT>(drawBackoff(a, e.ContentionExponent[s]));
            }
        } else {
            // The winner and categories that may not send return to the minimum window. A winner
            // other than VO also draws a backoff, which gives the others a chance in the next
            // round.
            e.BackoffLeft[s] = 0;
            e.ContentionExponent[s] = e.Ac[ac].EcwMin;
            if (ac == winner && ac != kAcVo)
                e.BackoffLeft[s] = static_cast<USHORT>(drawBackoff(a, e.ContentionExponent[s]));
        }
    }

    e.ChosenQueue = winner;
    TxDescriptor* head = a->TxPendingList[winner].Head;
    if (head->WlanHeader[0] == kQosData && !oversize[winner]) {
        ULONG txop = 32u * e.Ac[winner].TxopLimit;
        // TxopLeft is a signed 16-bit value: a limit of 1024 units would be 32768 and turn
        // negative. A limit of 0 leaves no TXOP, so the next frame contends again.
        if (txop > 0x7FFF) txop = 0x7FFF;
        e.TxopLeft = static_cast<int16_t>(txop);
        const bool flagged = (winner == kAcVo && e.DurationFlag[0]) || (winner == kAcVi && e.DurationFlag[1]);
        if (flagged && txop) {
            // Bytes 2 and 3 are the little-endian Duration field. VI's default limit of 94 units
            // is 3008 us, 0x0BC0, stored as C0 0B.
            head->WlanHeader[2] = static_cast<UCHAR>(txop);
            head->WlanHeader[3] = static_cast<UCHAR>(txop >> 8);
        }
    }
}

void Wmm_ClearTrafficCounters(AdapterContext* a) { std::memset(a->WmmTrafficCounters, 0, sizeof a->WmmTrafficCounters); }
