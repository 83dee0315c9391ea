// The engineering settings OID (OID_ENG_CONFIG: settings, TX power,
// configuration-image writes and dumps, test counters), the radio test OID
// (radio on and off, register writes and reads, transmit test modes), the
// block upload, the radio-ownership switch and the single-register OIDs.
// Each command checks that the buffer holds the words it reads or writes
// before it touches them, and every register it names stays inside the MAC
// register map.
#include <algorithm>
#include <cstring>
#include <span>

#include "driver/core/block_upload.h"
#include "driver/core/register_access.h"
#include "driver/mac/mac_mode_registers.h"
#include "driver/mac/mgmt_requests.h"
#include "driver/mac/test_traffic.h"
#include "driver/oid/oid_80211_keys.h"
#include "driver/oid/oid_80211_security.h"
#include "driver/oid/oid_buffer.h"
#include "driver/oid/oid_engineering.h"
#include "driver/oid/statistics_clear.h"
#include "driver/phy/channel_setting.h"
#include "driver/phy/radio_switch.h"
#include "driver/phy/tx_power.h"
#include "platform/kernel/kernel.h"

namespace {

// The wait for bit 25 of register 0x6C8 in the transmit test modes, in
// 1-microsecond steps: at most 1 ms, then the test mode is not entered.
constexpr ULONG kTxTestWaitSteps = 1000;

// Words of the settings buffer: the u16 at byte offset `at`.
USHORT word(const UCHAR* b, ULONG at) { return static_cast<USHORT>(b[at] | b[at + 1] << 8); }
void putWord(UCHAR* b, ULONG at, USHORT v) { Oid_WriteLe16(b + at, v); }

// Bytes a settings sub-command reads (set) from the buffer.
ULONG setNeed(USHORT sub) {
    // The size includes the 4-byte header; arguments follow as u16 words from offset 4. For 0xFFFA
    // that is 30 words, the last read at offset 62. A sub-command not listed falls to 6, header
    // plus one word; for the WEP keys `setSetting` then checks the full length itself.
    switch (sub) {
        case 0xFC02: return 6;  // the text from 6 is bounded by the buffer
        case 0xFC37: return 4 + 14;
        case 0xFFF0: case 0xFFF6: case 0xFFFC: return 4;
        case 0xFFF5: return 4 + 8;
        case 0xFFF7: case 0xFFF8: case 0xFFF9: return 4 + 4;
        case 0xFFFA: return 4 + 60;
        case 0xFFFB: return 4 + 12;
        default: return 6;
    }
}

// Bytes a settings query writes.
ULONG queryNeed(USHORT sub) {
    switch (sub) {
        case 0xFC02: case 0xFC04: case 0xFD41: return 38;
        case 0xFC37: return 4 + 14;
        case 0xFC86: return 4;
        case 0xFD43: return 10;
        case 0xFFFD: return 516;
        case 0xFFFE: return 24;
        default: return 6;
    }
}

// The rate index of a one-bit rate mask (0xFF: not a mask of a rate).
UCHAR rateOfMask(USHORT mask) {
    // Mask 3 has two bits set but is taken as index 1. Otherwise just a single bit among the low
    // 12 matches: 0x0010 gives 4, 0x0800 gives 11, while 0 and 5 give 0xFF.
    if (mask == 3) return 1;
    for (UCHAR i = 0; i < 12; ++i)
        if (mask == (1u << i)) return i;
    return 0xFF;
}

// Low byte of the u16 argument k (from offset 4).
ULONG argByte(const UCHAR* b, ULONG k) { return b[4 + 2 * k]; }
// Joins the low bytes of four successive u16 arguments, the first lowest; the high bytes are
// ignored. The words 0x78, 0x56, 0x34, 0x12 make 0x12345678.
ULONG argBytes4(const UCHAR* b, ULONG k) {
    return argByte(b, k) | argByte(b, k + 1) << 8 | argByte(b, k + 2) << 16 | argByte(b, k + 3) << 24;
}

void writeHalf(AdapterContext* a, ULONG reg, bool high, USHORT v) {
    ULONG cur = 0;
    Hw_ReadRegister(a, reg, &cur);
    cur = high ? ((cur & 0xFFFF) | static_cast<ULONG>(v) << 16) : ((cur & 0xFFFF0000) | v);
    Hw_WriteRegister(a, reg, cur);
}

// Carries out one sub-command on `b`, whose length `Oid_EngConfigSet` has compared with `setNeed`.
// `INVALID_LENGTH` is returned by the key sub-commands only, and the caller relies on that when it
// works out the size to report.
NDIS_STATUS setSetting(AdapterContext* a, const UCHAR* b, ULONG length, USHORT sub) {
    const USHORT A = word(b, 4);
    switch (sub) {
        case 0xFC00:
            if (A == 0 || A == 1 || A == 3) a->OperatingMode = static_cast<UCHAR>(A);
            return NDIS_STATUS_SUCCESS;
        case 0xFC02: {
            // The text ends at the first zero byte, at the end of the buffer or at
            // `kMaxSsidBytes`, whichever comes first; the word at offset 4 is not used as its
            // length. A 6-byte buffer gives an empty SSID.
            ULONG n = 0;
            while (n < kMaxSsidBytes && 6 + n < length && b[6 + n] != 0) ++n;
            a->DesiredSsid[0] = 0;
            a->DesiredSsid[1] = static_cast<UCHAR>(n);
            std::memset(a->DesiredSsid + 2, 0, sizeof a->DesiredSsid - 2);
            std::memcpy(a->DesiredSsid + 2, b + 6, n);
            return NDIS_STATUS_SUCCESS;
        }
        case 0xFC03: Rf_SetChannel(a, A & 0xFF, static_cast<UCHAR>(a->RfType), 1); return NDIS_STATUS_SUCCESS;
        case 0xFC09:
            a->PowerSaveEnable = static_cast<UCHAR>(A);
            a->AtimWindow = a->PowerSaveEnable ? 5 : 0;
            Mgt_SetPreTbtt(a, static_cast<ULONG>(a->BeaconInterval) - 5);
            return NDIS_STATUS_SUCCESS;
        case 0xFC0A:
            a->LowTrafficThreshold = static_cast<ULONG>(A) * 5000;
            a->ForceIdle = A == 4 ? 1 : 0;
            return NDIS_STATUS_SUCCESS;
        case 0xFC23: a->DefaultKeyIndex = static_cast<UCHAR>(A); return NDIS_STATUS_SUCCESS;
        case 0xFC24: case 0xFC25: case 0xFC26: case 0xFC27: {
            const UCHAR index = static_cast<UCHAR>(sub - 0xFC24);
            // The key length comes from the current encryption mode, not from the buffer, so the
            // mode has to be set before the keys. Outside modes 2 and 3 the key is dropped and the
            // answer is still success.
            const ULONG keyLength = a->EncryptionMode == 2 ? 5 : a->EncryptionMode == 3 ? 13 : 0;
            if (keyLength == 0) return NDIS_STATUS_SUCCESS;
            // `setNeed` has made sure of 6 bytes only; a 13-byte key needs 17.
            if (length < 4 + keyLength) return NDIS_STATUS_INVALID_LENGTH;
            // Keys are packed by their own length: index 2 lies at offset 10 with 5-byte keys and
            // at 26 with 13-byte keys.
            std::memcpy(a->WepKeyTable + index * keyLength, b + 4, keyLength);
            Oid_InstallHwKey(a, 0x80, a->EncryptionMode, index, std::span<const UCHAR>(b + 4, keyLength));
            return NDIS_STATUS_SUCCESS;
        }
        case 0xFC28: {
            a->EngCapabilityWord = A;
            // Bits 0 and 1 must both be set for a key mode, and bit 8 then picks between them:
            // 0x0003 gives mode 2, 0x0103 gives 3, and 0x0101 gives 0.
            const UCHAR m = (A & 0x103) == 3 ? 2 : (A & 0x103) == 0x103 ? 3 : 0;
            Oid_SetEncryptionMode(a, m);
            a->WepOpenFlag = (A & 0x60) == 0 ? 1 : 0;
            return NDIS_STATUS_SUCCESS;
        }
        case 0xFC36: a->TxPowerControlOn = A & 1; return NDIS_STATUS_SUCCESS;
        case 0xFC37:
            for (ULONG k = 0; k < 7; ++k) {
                const USHORT v = word(b, 4 + 2 * k);
                a->CalPowerTable[2 * k] = v & 0xFF;
                a->CalPowerTable[2 * k + 1] = v >> 8;
            }
            return NDIS_STATUS_SUCCESS;
        case 0xFC7F:
            // Rearranges the word and drops its bit 0: for 0x0502, 0x02 << 7 is 0x0100 and 0x0502
            // >> 8 is 0x05, so 0x0105 is stored.
            a->TestFilterValue = A == 0 ? 0 : static_cast<USHORT>(((A & 0xFE) << 7) | (A >> 8));
            return NDIS_STATUS_SUCCESS;
        // Bit 0 is cleared to keep the threshold even, as 802.11 fragments need: 2347 becomes
        // 2346.
        case 0xFC82: a->FragmentThreshold = A & ~1u; return NDIS_STATUS_SUCCESS;
        case 0xFC83: a->RTSCTSThreshold = A; return NDIS_STATUS_SUCCESS;
        case 0xFC84:
            if (A == 15) {
                a->FixedTxRate = 0;
                a->TxRateIndex = a->MaxRateIndex;
                return NDIS_STATUS_SUCCESS;
            }
            a->FixedTxRate = 1;
            if (const UCHAR i = rateOfMask(A); i != 0xFF) a->TxRateIndex = i;
            return NDIS_STATUS_SUCCESS;
        case 0xFC86: case 0xFCB3: return NDIS_STATUS_SUCCESS;
        case 0xFCB0: a->PreambleMode = static_cast<UCHAR>(A); return NDIS_STATUS_SUCCESS;
        case 0xFCB5: a->RegionCode2 = A; return NDIS_STATUS_SUCCESS;
        case 0xFCB6: a->RegionCode = A; return NDIS_STATUS_SUCCESS;
        case 0xFE00: Rf_SetTxPowerReg(a, A); return NDIS_STATUS_SUCCESS;
        // Configuration-image writes: fixed window registers only.
        case 0xFFF0: Oid_OpenConfigImage(a); return NDIS_STATUS_SUCCESS;
        case 0xFFF5: Hw_WriteRegister(a, 0x900, argBytes4(b, 0)); return NDIS_STATUS_SUCCESS;
        case 0xFFF6: return NDIS_STATUS_SUCCESS;
        case 0xFFF7: case 0xFFF8: case 0xFFF9:
            writeHalf(a, sub == 0xFFF9 ? 0x904 : 0x930, sub != 0xFFF8,
                      static_cast<USHORT>(argByte(b, 0) | argByte(b, 1) << 8));
            return NDIS_STATUS_SUCCESS;
        case 0xFFFA:
            // Each group fills four registers from 14 of its 16 arguments: 0x910 to 0x91C from
            // arguments 0 to 13, 0x920 to 0x92C from 16 to 29. Arguments 14 and 15 are skipped,
            // and the fourth register of a group gets zero in its upper half.
            for (ULONG g = 0; g < 2; ++g) {
                const ULONG base = 0x910 + 0x10 * g, k = 16 * g;
                Hw_WriteRegister(a, base, argBytes4(b, k));
                Hw_WriteRegister(a, base + 4, argBytes4(b, k + 4));
                Hw_WriteRegister(a, base + 8, argBytes4(b, k + 8));
                Hw_WriteRegister(a, base + 12, argByte(b, k + 12) | argByte(b, k + 13) << 8);
            }
            return NDIS_STATUS_SUCCESS;
        case 0xFFFB:
            Hw_WriteRegister(a, 0x908, argBytes4(b, 0));
            Hw_WriteRegister(a, 0x90C, argByte(b, 4) | argByte(b, 5) << 8);
            return NDIS_STATUS_SUCCESS;
        case 0xFFFC: Oid_CloseConfigImage(a); return NDIS_STATUS_SUCCESS;
        default: return NDIS_STATUS_NOT_SUPPORTED;
    }
}

// The test counters answer (0xFFFE).
void testCounters(AdapterContext* a, UCHAR* b) {
    const ULONG* hw = a->HwStatCounters;  // 0x6A0 0x6A4 0x6A8 0x6AC 0x6B0 0x6BC 0x6CC 0x6F4 0x688 0x6E4
    putWord(b, 4, static_cast<USHORT>(hw[1]));
    putWord(b, 6, static_cast<USHORT>(hw[2]));
    putWord(b, 8, static_cast<USHORT>(hw[6]));
    putWord(b, 10, static_cast<USHORT>(hw[0]));
    putWord(b, 12, static_cast<USHORT>(hw[7]));
    putWord(b, 14, a->RxSignal);
    putWord(b, 16, a->RxTrailerByte5);
    putWord(b, 18, a->RxTrailerByte3);
    USHORT txPerMs = 0, rxPerMs = 0;
    Mgt_ReadTestRates(a, &txPerMs, &rxPerMs);
    putWord(b, 20, txPerMs);
    putWord(b, 22, rxPerMs);
    Oid_ClearStatistics(a);
}

// Writes the answer into the request's own buffer from offset 4, leaving the two header words in
// place except in the dump. `queryNeed` has to cover the last word written here, because nothing
// below checks the length again.
NDIS_STATUS querySetting(AdapterContext* a, UCHAR* b, USHORT sub) {
    switch (sub) {
        case 0xFC00: putWord(b, 4, a->OperatingMode); return NDIS_STATUS_SUCCESS;
        case 0xFC02: case 0xFC04: case 0xFD41: {
            const ULONG n = std::min<ULONG>(a->DesiredSsid[1], kMaxSsidBytes);
            putWord(b, 4, static_cast<USHORT>(n));
            std::memcpy(b + 6, a->DesiredSsid + 2, n);
            return NDIS_STATUS_SUCCESS;
        }
        case 0xFC03: case 0xFDC1: putWord(b, 4, a->CurrentChannel); return NDIS_STATUS_SUCCESS;
        case 0xFC09: putWord(b, 4, a->PowerSaveEnable); return NDIS_STATUS_SUCCESS;
        case 0xFC0A: putWord(b, 4, static_cast<USHORT>(a->LowTrafficThreshold / 5000)); return NDIS_STATUS_SUCCESS;
        case 0xFC23: putWord(b, 4, a->DefaultKeyIndex); return NDIS_STATUS_SUCCESS;
        case 0xFC28: putWord(b, 4, a->EncryptionMode == 3 ? 0x100 : 0); return NDIS_STATUS_SUCCESS;
        case 0xFC36: putWord(b, 4, static_cast<USHORT>(a->TxPowerControlOn << 8)); return NDIS_STATUS_SUCCESS;
        case 0xFC37:
            for (ULONG k = 0; k < 7; ++k)
                putWord(b, 4 + 2 * k, static_cast<USHORT>(a->CalPowerTable[2 * k] + a->CalPowerTable[2 * k + 1] * 256));
            return NDIS_STATUS_SUCCESS;
        case 0xFC43: putWord(b, 4, a->Ap.HiddenSsid); return NDIS_STATUS_SUCCESS;
        case 0xFC7F: {
            const USHORT w = a->TestFilterValue;
            // Undoes the packing of the set: 0x0105 becomes 0x0500 | 0x0002. Bit 0 was not stored,
            // so it is taken from the caller's own word at offset 4; a stored 0 answers 0
            // outright.
            putWord(b, 4, w == 0 ? 0 : static_cast<USHORT>((word(b, 4) & 1) | (w << 8) | ((w & 0xFF00) >> 7)));
            return NDIS_STATUS_SUCCESS;
        }
        case 0xFC82: putWord(b, 4, static_cast<USHORT>(a->FragmentThreshold)); return NDIS_STATUS_SUCCESS;
        case 0xFC83: putWord(b, 4, static_cast<USHORT>(a->RTSCTSThreshold)); return NDIS_STATUS_SUCCESS;
        case 0xFC84: case 0xFD44:
            // 15 again means that no rate is fixed. A fixed index 4 answers 0x0010, and a rate set
            // with mask 3 comes back as 2. The cap at 15 keeps the bit inside the u16.
            putWord(b, 4, a->FixedTxRate == 0 ? 15 : static_cast<USHORT>(1u << std::min<UCHAR>(a->TxRateIndex, 15)));
            return NDIS_STATUS_SUCCESS;
        case 0xFC86: return NDIS_STATUS_SUCCESS;
        case 0xFCB0: putWord(b, 4, a->PreambleMode); return NDIS_STATUS_SUCCESS;
        case 0xFCB5: putWord(b, 4, a->RegionCode2); return NDIS_STATUS_SUCCESS;
        case 0xFCB6: putWord(b, 4, a->RegionCode); return NDIS_STATUS_SUCCESS;
        case 0xFD40: putWord(b, 4, !a->MediaConnected ? 2 : a->OperatingMode == 3 ? 9 : 4); return NDIS_STATUS_SUCCESS;
        case 0xFD43: {
            KIRQL irql;
            // Both values are read under one lock hold, so code that updates them under the same
            // lock cannot change one between the two reads.
            KeAcquireSpinLock(&a->AdapterLock, &irql);
            putWord(b, 6, a->RxSignal);
            putWord(b, 4, a->RxQuality);
            KeReleaseSpinLock(&a->AdapterLock, irql);
            putWord(b, 8, 1);
            return NDIS_STATUS_SUCCESS;
        }
        case 0xFFFD:
            // Dumps registers 0x900 to 0x9FC with each byte in a u16 of its own: byte 2 of 0x904
            // lands at offset 4 + 2 x 6 = 16.
            for (ULONG r = 0; r < 64; ++r) {
                ULONG v = 0;
                Hw_ReadRegister(a, 0x900 + 4 * r, &v);
                for (ULONG k = 0; k < 4; ++k) putWord(b, 4 + 2 * (4 * r + k), static_cast<USHORT>((v >> (8 * k)) & 0xFF));
            }
            putWord(b, 0, 256);
            return NDIS_STATUS_SUCCESS;
        case 0xFFFE: testCounters(a, b); return NDIS_STATUS_SUCCESS;
        default: return NDIS_STATUS_NOT_SUPPORTED;
    }
}

// The baseband register a radio-test argument names.
ULONG basebandRegister(USHORT a1) {
    // Five arguments have registers of their own; the others are doubled, so 20 names 0x28. The
    // result is not bounded here; the register accessors below do that.
    switch (a1) {
        case 8: return 0x20;
        case 10: return 0x10;
        case 12: return 0x14;
        case 14: return 0x18;
        case 16: return 0x1C;
        default: return static_cast<ULONG>(a1) * 2;
    }
}

void setBits(AdapterContext* a, ULONG reg, ULONG clear, ULONG set) {
    ULONG v = 0;
    Hw_ReadRegister(a, reg, &v);
    Hw_WriteRegister(a, reg, (v & ~clear) | set);
}

// Waits until bit 25 of register 0x6C8 is clear, at most kTxTestWaitSteps.
bool waitTxIdle(AdapterContext* a) {
    // The processor is held for the whole wait. The bit is read before each stall, so an idle
    // transmitter costs no delay.
    for (ULONG i = 0; i < kTxTestWaitSteps; ++i) {
        ULONG v = 0;
        Hw_ReadRegister(a, 0x6C8, &v);
        if (!(v & (1u << 25))) return true;
        KeStallExecutionProcessor(1);
    }
    return false;
}

// Enters or leaves test mode `kind`. The calls come in pairs: for kind 0 the rate index picks the
// register on both ways, so it has to be the same at leaving as at entering. An unknown kind
// changes none of the test registers and answers success.
NDIS_STATUS txTestMode(AdapterContext* a, bool on, USHORT kind) {
    const bool cck = a->TxRateIndex < 4;
    // `Rf_PhyRegHook` runs before the first register change and again on each way out, the timeout
    // included; a new return has to keep that.
    Rf_PhyRegHook(a);
    if (!on) {
        switch (kind) {
            case 0:
                if (cck) Hw_WriteRegister(a, 0x58, 0x23);
                else Hw_WriteRegister(a, 0x27C, 0);
                Hw_WriteRegister(a, 0x644, 0);
                break;
            case 1: setBits(a, 0x24, 0x18, 0); Hw_WriteRegister(a, 0x464, 0); break;
            case 2:
                setBits(a, 0x24, 0x18, 0);
                setBits(a, 0x80, 0x4, 0);
                Hw_WriteRegister(a, 0x464, 0);
                break;
            default: break;
        }
        Rf_PhyRegHook(a);
        return NDIS_STATUS_SUCCESS;
    }
    switch (kind) {
        case 0:
            if (cck) {
                setBits(a, 0x58, 0, 0x80);
                Hw_WriteRegister(a, 0x644, 3);
            } else {
                Hw_WriteRegister(a, 0x27C, 4);
                Hw_WriteRegister(a, 0x644, 7);
            }
            break;
        case 1: case 2:
            if (kind == 1) {
                setBits(a, 0x80, 0x4, 0);
                setBits(a, 0x24, 0, 0x18);
            } else {
                setBits(a, 0x24, 0x10, 0x08);
                setBits(a, 0x80, 0, 0x4);
            }
            // 4 is written first and 5 only after bit 25 of 0x6C8 has cleared; if it stays set,
            // 0x464 goes back to 0 and the caller gets a failure.
            Hw_WriteRegister(a, 0x464, 4);
            if (!waitTxIdle(a)) {
                Hw_WriteRegister(a, 0x464, 0);
                Rf_PhyRegHook(a);
                return NDIS_STATUS_FAILURE;
            }
            Hw_WriteRegister(a, 0x464, 5);
            break;
        default: break;
    }
    Rf_PhyRegHook(a);
    return NDIS_STATUS_SUCCESS;
}

}  // namespace

// Both guard words are written before the control register gets the open word. Sub-commands 0xFFF0
// and 0xFFFC open and close the image, and the writes between them do not open it on their own, so
// the caller keeps the order.
void Oid_OpenConfigImage(AdapterContext* a) {
    Hw_WriteRegister(a, kImageGuardRegister1, kImageGuardWord1);
    Hw_WriteRegister(a, kImageGuardRegister2, kImageGuardWord2);
    Hw_WriteRegister(a, kImageControlRegister, kImageOpenWord);
}

void Oid_CloseConfigImage(AdapterContext* a) { Hw_WriteRegister(a, kImageControlRegister, kImageCloseWord); }

bool Oid_EngWriteMacRegister(AdapterContext* a, ULONG reg, ULONG value) {
    if (reg > kEngLastMacRegister) return false;
    Hw_WriteRegister(a, reg, value);
    return true;
}

bool Oid_EngReadMacRegister(AdapterContext* a, ULONG reg, ULONG* value) {
    if (reg > kEngLastMacRegister) return false;
    Hw_ReadRegister(a, reg, value);
    return true;
}

// The header is checked before the sub-command is read from it, then the sub-command's own size.
// `Oid_Length` gives 0 for a null buffer, so that case ends at the first check. `BytesNeeded` and
// `BytesDone` are written without a null test here, so the caller has to supply both.
NDIS_STATUS Oid_EngConfigSet(const OidRequestArgs& r) {
    const ULONG length = Oid_Length(r);
    UCHAR* b = Oid_Bytes(r);
    if (length < 4) {
        *r.BytesNeeded = 4;
        return NDIS_STATUS_INVALID_LENGTH;
    }
    const USHORT sub = word(b, 2);
    if (const ULONG need = setNeed(sub); length < need) {
        *r.BytesNeeded = need;
        return NDIS_STATUS_INVALID_LENGTH;
    }
    const NDIS_STATUS s = setSetting(r.Adapter, b, length, sub);
    if (s == NDIS_STATUS_INVALID_LENGTH) *r.BytesNeeded = 4 + (r.Adapter->EncryptionMode == 2 ? 5 : 13);
    if (s == NDIS_STATUS_SUCCESS) *r.BytesDone = length;
    return s;
}

NDIS_STATUS Oid_EngConfigQuery(const OidRequestArgs& r) {
    const ULONG length = Oid_Length(r);
    UCHAR* b = Oid_Bytes(r);
    if (length < 4) {
        *r.BytesNeeded = 4;
        return NDIS_STATUS_BUFFER_TOO_SHORT;
    }
    const USHORT sub = word(b, 2);
    if (const ULONG need = queryNeed(sub); length < need) {
        *r.BytesNeeded = need;
        return NDIS_STATUS_BUFFER_TOO_SHORT;
    }
    return querySetting(r.Adapter, b, sub);
}

NDIS_STATUS Oid_EngRadioTestSet(const OidRequestArgs& r) {
    const ULONG length = Oid_Length(r);
    UCHAR* b = Oid_Bytes(r);
    if (length < 8) {
        *r.BytesNeeded = 8;
        return NDIS_STATUS_INVALID_LENGTH;
    }
    AdapterContext* a = r.Adapter;
    // All four words are read before the code is looked at, which is why 8 bytes are needed even
    // for codes without arguments.
    const USHORT code = word(b, 0), a1 = word(b, 2), a2 = word(b, 4), a3 = word(b, 6);
    NDIS_STATUS s = NDIS_STATUS_SUCCESS;
    switch (code) {
        case 0: break;
        case 1: Rf_RadioOn(a); Mgt_SendNotification(a, RQ_CONNECT); break;
        case 2:
            Rf_RadioOff(a);
            a->MediaConnected = 0;
            Mgt_SendNotification(a, RQ_DISCONNECT);
            break;
        case 49:
            if (!Oid_EngWriteMacRegister(a, basebandRegister(a1), a2)) s = NDIS_STATUS_INVALID_DATA;
            break;
        case 51:
            // The low word comes first: 0x5678 and 0x1234 write 0x12345678. Code 49 passes one
            // word, so the upper half of its register becomes zero.
            if (!Oid_EngWriteMacRegister(a, a1, a2 | static_cast<ULONG>(a3) << 16)) s = NDIS_STATUS_INVALID_DATA;
            break;
        case 64: s = txTestMode(a, a1 != 0, a2); break;
        case 65: {
            // Starts from the register, takes one step when asked, then writes the result back and
            // returns it in the word at offset 2. An argument other than 1 or 0xFFFF leaves the
            // power at the value just read.
            ULONG v = a->TxPowerRegValue;
            Hw_ReadRegister(a, 0xBC, &v);
            a->TxPowerRegValue = static_cast<UCHAR>(v);
            const UCHAR band = static_cast<UCHAR>(a->BandMode);
            if (a1 == 1) Rf_TxPowerStepDown(a, band);
            else if (a1 == 0xFFFF) Rf_TxPowerStepUp(a, band);
            putWord(b, 2, a->TxPowerRegValue);
            Hw_WriteRegister(a, 0xBC, a->TxPowerRegValue);
            break;
        }
        case 66: {
            USHORT v = a1;
            a->TxRateIndex = static_cast<UCHAR>(std::min<USHORT>(a1 & 0xFF, 11));
            if (a->PreambleMode == 1) a->PreambleFlag = 0;
            else if (a->PreambleMode == 2) a->PreambleFlag = 0x20;
            // The preamble bit is only added; one the caller sent stays. Selector values other
            // than 1 and 2 leave bit 6 as sent. With argument 4, preamble mode 2 and selector 2
            // the register gets 0x64.
            if (a->PreambleFlag) v |= 0x20;
            if (a->TestFrameBit6Selector == 1) v &= ~0x40;
            else if (a->TestFrameBit6Selector == 2) v |= 0x40;
            putWord(b, 2, v);
            Hw_WriteRegister(a, 0x10, v);
            a->FixedTxRate = 1;
            break;
        }
        case 70: Hw_WriteRegister(a, 0x500, 3); break;
        default: s = NDIS_STATUS_NOT_SUPPORTED; break;
    }
    if (s == NDIS_STATUS_SUCCESS) *r.BytesDone = length;
    return s;
}

NDIS_STATUS Oid_EngRadioTestQuery(const OidRequestArgs& r) {
    const ULONG length = Oid_Length(r);
    UCHAR* b = Oid_Bytes(r);
    // Six bytes cover the largest answer, code 50, which returns 32 bits in the words at 2 and 4.
    // The register number stands in the same words and is overwritten.
    if (length < 6) {
        *r.BytesNeeded = 6;
        return NDIS_STATUS_BUFFER_TOO_SHORT;
    }
    AdapterContext* a = r.Adapter;
    const USHORT code = word(b, 0);
    ULONG v = 0;
    switch (code) {
        case 48:
            if (!Oid_EngReadMacRegister(a, basebandRegister(word(b, 2)), &v)) return NDIS_STATUS_INVALID_DATA;
            putWord(b, 2, static_cast<USHORT>(v));
            return NDIS_STATUS_SUCCESS;
        case 50:
            if (!Oid_EngReadMacRegister(a, word(b, 2) | static_cast<ULONG>(word(b, 4)) << 16, &v))
                return NDIS_STATUS_INVALID_DATA;
            putWord(b, 2, static_cast<USHORT>(v));
            putWord(b, 4, static_cast<USHORT>(v >> 16));
            return NDIS_STATUS_SUCCESS;
        case 67:
            Hw_ReadRegister(a, 0xE8, &v);
            putWord(b, 2, static_cast<USHORT>(v));
            return NDIS_STATUS_SUCCESS;
        // Answers the stored value without reading 0xBC; code 65 of the set is what refreshes it
        // here.
        case 69: putWord(b, 2, a->TxPowerRegValue); return NDIS_STATUS_SUCCESS;
        default: return NDIS_STATUS_NOT_SUPPORTED;
    }
}
