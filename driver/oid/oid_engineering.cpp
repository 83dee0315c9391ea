// Dispatch of the engineering OID family, and its small members: the block
// upload, the radio-ownership switch, the single-register write and read.
#include "driver/oid/oid_engineering.h"

#include "driver/core/block_upload.h"
#include "driver/core/register_access.h"
#include "driver/oid/oid_buffer.h"
#include "driver/oid/statistics_clear.h"

namespace {

// Routes engineering requests by OID to their handlers. Oid_EngineeringSet and
// Oid_EngineeringQuery pack their arguments into one OidRequestArgs, whose BytesDone points at the
// bytes read for a set and the bytes written for a query. Small commands are handled here, while
// larger ones and the lists go to the other handlers of the family. Handlers check the length
// before they read the buffer and put the size they need in BytesNeeded when they refuse.
constexpr ULONG kUploadOffset = 6;
constexpr ULONG kUploadOverhead = 7;  // the block is length - 7 bytes from offset 6

NDIS_STATUS uploadBlock(const OidRequestArgs& r) {
    const ULONG length = Oid_Length(r);
    // This check also keeps the unsigned subtraction below from wrapping. A 20-byte request
    // uploads 13 bytes, offsets 6 to 18, and one of exactly 7 passes a length of zero.
    if (length < kUploadOverhead) {
        *r.BytesNeeded = kUploadOverhead;
        return NDIS_STATUS_INVALID_LENGTH;
    }
    return Usb_UploadBlock(r.Adapter, Oid_Bytes(r) + kUploadOffset, length - kUploadOverhead);
}

NDIS_STATUS radioOwned(const OidRequestArgs& r) {
    if (Oid_Length(r) < 4) {
        *r.BytesNeeded = 4;
        return NDIS_STATUS_INVALID_LENGTH;
    }
    // Any nonzero word is stored as 1, so 5 becomes 1.
    r.Adapter->RadioOwnerMode = Oid_ReadLe32(Oid_Bytes(r)) != 0 ? 1 : 0;
    return NDIS_STATUS_SUCCESS;
}

// A MAC-range address has bits 12-15 clear; the rest of the address must
// then be a register of the map. Any other address is a device word whose
// value is the address's upper half.
NDIS_STATUS writeRegister(const OidRequestArgs& r) {
    // Both words are required even for a device word, whose second word is then ignored.
    if (Oid_Length(r) < 8) {
        *r.BytesNeeded = 8;
        return NDIS_STATUS_INVALID_LENGTH;
    }
    const ULONG address = Oid_ReadLe32(Oid_Bytes(r));
    const ULONG value = Oid_ReadLe32(Oid_Bytes(r) + 4);
    // 0x180 takes this branch and is written. 0x00010180 takes it too, since only bits 12-15 are
    // tested, and is then refused because it lies past the map.
    if ((address & 0xF000) == 0) {
        if (!Oid_EngWriteMacRegister(r.Adapter, address, value)) return NDIS_STATUS_INVALID_DATA;
        return NDIS_STATUS_SUCCESS;
    }
    // For 0x00AB8E10 this writes 0x00AB to address 0x8E10.
    Hw_WriteRegisterRetry(r.Adapter, address & 0xFFFF, address >> 16, 0);
    return NDIS_STATUS_SUCCESS;
}

NDIS_STATUS readRegister(const OidRequestArgs& r) {
    if (Oid_Length(r) < 4) {
        *r.BytesNeeded = 4;
        return NDIS_STATUS_BUFFER_TOO_SHORT;
    }
    const ULONG address = Oid_ReadLe32(Oid_Bytes(r));
    ULONG value = 0;
    if ((address & 0xF000) == 0) {
        if (!Oid_EngReadMacRegister(r.Adapter, address, &value)) return NDIS_STATUS_INVALID_DATA;
    } else {
        // A read has no value to carry in the upper half, so an address with one is refused rather
        // than cut to 16 bits.
        if (address > 0xFFFF) return NDIS_STATUS_INVALID_DATA;
        Hw_ReadRegisterRetry(r.Adapter, address, &value, 0);
    }
    // The answer overwrites the address in the same buffer, which is why the address is copied out
    // first and 4 bytes serve both directions.
    Oid_WriteLe32(Oid_Bytes(r), value);
    *r.BytesDone = 4;
    return NDIS_STATUS_SUCCESS;
}

}  // namespace

// This list must match the cases of Oid_EngineeringSet; a new OID has to be added to both.
bool Oid_IsEngineeringSet(NDIS_OID oid) {
    switch (oid) {
        case OID_ENG_CONFIG: case OID_ENG_RADIO_TEST: case OID_ENG_UPLOAD_BLOCK: case OID_ENG_COUNTERS:
        case OID_ENG_RADIO_OWNED: case OID_ENG_REGISTER: case OID_ENG_CLEAR_STATISTICS: case OID_ENG_DEBUG_COMMAND:
            return true;
        default: return false;
    }
}

// Must cover the cases of Oid_EngineeringQuery together with those of Oid_EngListsQuery.
bool Oid_IsEngineeringQuery(NDIS_OID oid) {
    switch (oid) {
        case OID_ENG_CONFIG: case OID_ENG_RADIO_TEST: case OID_ENG_COUNTERS: case OID_ENG_BSS_QUALITY:
        case OID_ENG_BSS_SIGNAL: case OID_ENG_REGISTER_READ: case OID_ENG_AP_MODE: case OID_ENG_BSS_LIST:
        case OID_ENG_STATION_LIST: case OID_ENG_MAC_FILTER: case OID_ENG_MAC_FILTER_MODE: case OID_ENG_HW_COUNTERS:
            return true;
        default: return false;
    }
}

NDIS_STATUS Oid_EngineeringSet(AdapterContext* adapter, NDIS_OID oid, void* buffer, ULONG length, ULONG* bytesRead,
                               ULONG* bytesNeeded) {
    const OidRequestArgs r{adapter, oid, buffer, length, bytesRead, bytesNeeded};
    switch (oid) {
        case OID_ENG_CONFIG: return Oid_EngConfigSet(r);
        case OID_ENG_RADIO_TEST: return Oid_EngRadioTestSet(r);
        case OID_ENG_UPLOAD_BLOCK: return uploadBlock(r);
        // Accepted without any effect; clearing the statistics has its own OID below.
        case OID_ENG_COUNTERS: return NDIS_STATUS_SUCCESS;
        case OID_ENG_RADIO_OWNED: return radioOwned(r);
        case OID_ENG_REGISTER: return writeRegister(r);
        case OID_ENG_CLEAR_STATISTICS: Oid_ClearStatistics(adapter); return NDIS_STATUS_SUCCESS;
        case OID_ENG_DEBUG_COMMAND: return Oid_EngDebugCommand(r);
        default: return NDIS_STATUS_NOT_SUPPORTED;
    }
}

NDIS_STATUS Oid_EngineeringQuery(AdapterContext* adapter, NDIS_OID oid, void* buffer, ULONG length,
                                 ULONG* bytesWritten, ULONG* bytesNeeded) {
    const OidRequestArgs r{adapter, oid, buffer, length, bytesWritten, bytesNeeded};
    switch (oid) {
        case OID_ENG_CONFIG: return Oid_EngConfigQuery(r);
        case OID_ENG_RADIO_TEST: return Oid_EngRadioTestQuery(r);
        case OID_ENG_REGISTER_READ: return readRegister(r);
        default: {
            // The preset is the answer for an unknown OID, because Oid_EngListsQuery then leaves s
            // alone. That is why its return value can be ignored.
            NDIS_STATUS s = NDIS_STATUS_NOT_SUPPORTED;
            Oid_EngListsQuery(r, &s);
            return s;
        }
    }
}
