// The 802.11 security OIDs: authentication mode, encryption status, and the
// association information record (request and response elements of the
// current association); the key, PMKID, capability and privacy-filter OIDs
// are handed to their own files.
#include "driver/oid/oid_80211_security.h"

#include <cstring>

#include "driver/core/usb_sync.h"
#include "driver/oid/oid_80211_keys.h"
#include "driver/oid/oid_80211_values.h"
#include "driver/oid/oid_buffer.h"

namespace {

constexpr USHORT kPrivacyCapability = 0x0010;
constexpr ULONG kAuthModeCount = 8;  // open .. WPA2-PSK
constexpr ULONG kAssocInfoFixedLength = 40;
constexpr ULONG kAssocInfoBlockSize = 4096;
constexpr UCHAR kRsnElementId = 0x30;
constexpr UCHAR kWpaElementId = 0xDD;

// NDIS_802_11_ENCRYPTION_STATUS values.
constexpr UCHAR kWepEnabled = 0;
constexpr UCHAR kEncryptionDisabled = 1;
constexpr UCHAR kWepKeyAbsent = 2;
constexpr UCHAR kTkipEnabled = 4;
constexpr UCHAR kTkipKeyAbsent = 5;
constexpr UCHAR kAesEnabled = 6;
constexpr UCHAR kAesKeyAbsent = 7;

NDIS_STATUS setAuthenticationMode(const OidRequestArgs& r) {
    AdapterContext* a = r.Adapter;
    NDIS_STATUS status = NDIS_STATUS_SUCCESS;
    if (Oid_Length(r) == 0) return NDIS_STATUS_INVALID_LENGTH;
    if (a->WlanConfigApplied) return NDIS_STATUS_SUCCESS;  // the configuration block decides
    // The value is a u32: a shorter buffer is refused before it is read.
    if (Oid_SetTooShort(r, 4, &status)) return status;
    const ULONG mode = Oid_ReadLe32(Oid_Bytes(r));
    if (mode >= kAuthModeCount) return NDIS_STATUS_INVALID_DATA;
    a->AuthMode = mode & 0xFF;
    a->SecurityMode = mode;
    Oid_SetDone(r, 4);
    return NDIS_STATUS_SUCCESS;
}

NDIS_STATUS setEncryptionStatus(const OidRequestArgs& r) {
    AdapterContext* a = r.Adapter;
    NDIS_STATUS status = NDIS_STATUS_SUCCESS;
    if (Oid_Length(r) == 0) return NDIS_STATUS_INVALID_LENGTH;
    if (Oid_SetTooShort(r, 4, &status)) return status;
    const ULONG value = Oid_ReadLe32(Oid_Bytes(r));
    switch (value) {
    case kEncryptionDisabled:
        Oid_SetEncryptionMode(a, 0);
        a->EncryptionStatus = kEncryptionDisabled;
        break;
    case kWepEnabled:
    case kTkipEnabled:
    case kAesEnabled: a->EncryptionStatus = static_cast<UCHAR>(value); break;
    default: return NDIS_STATUS_INVALID_DATA;
    }
    Oid_SetDone(r, 4);
    return NDIS_STATUS_SUCCESS;
}

// The status a key-absent state reports for a cipher.
UCHAR keyAbsent(UCHAR status) {
    switch (status) {
    case kWepEnabled: return kWepKeyAbsent;
    case kTkipEnabled: return kTkipKeyAbsent;
    case kAesEnabled: return kAesKeyAbsent;
    default: return status;
    }
}

ULONG encryptionStatusAnswer(const AdapterContext* a) {
    if (a->DtSystem || a->WHQLOn) return a->PortOpen ? a->EncryptionStatus : keyAbsent(a->EncryptionStatus);
    if (a->EncryptionStatus < 3) return a->EncryptionMode == 0 ? kEncryptionDisabled : kWepEnabled;
    if (!a->MediaConnected) return keyAbsent(a->EncryptionStatus);
    return a->EncryptionStatus;
}

// Appends one element {id, length, bytes} at `pos`; returns the new end.
ULONG putElement(UCHAR* block, ULONG pos, UCHAR id, UCHAR length, const UCHAR* bytes) {
    block[pos] = id;
    block[pos + 1] = length;
    std::memcpy(block + pos + 2, bytes, length);
    return pos + 2 + length;
}

ULONG putRates(UCHAR* block, ULONG pos, const RateElement& rates) {
    const UCHAR n = rates.Length <= kRateElementRates ? rates.Length : kRateElementRates;
    return putElement(block, pos, rates.Id, n, rates.Rates);
}

// Builds the association information record in `block` (4096 bytes);
// returns its total length.
ULONG buildAssociationInformation(const AdapterContext* a, UCHAR* block) {
    std::memset(block, 0, kAssocInfoFixedLength);
    Oid_WriteLe32(block + 0, kAssocInfoFixedLength);
    Oid_WriteLe16(block + 4, 3);  // capabilities, listen interval
    Oid_WriteLe16(block + 6, a->CapabilityInfo);
    Oid_WriteLe16(block + 8, 1);
    Oid_WriteLe32(block + 20, kAssocInfoFixedLength);
    Oid_WriteLe16(block + 24, 7);  // capabilities, status code, association id
    Oid_WriteLe16(block + 26, a->CapabilityInfo);
    Oid_WriteLe16(block + 28, 0);
    Oid_WriteLe16(block + 30, a->Aid);

    ULONG pos = kAssocInfoFixedLength;
    const UCHAR ssidLength = a->DesiredSsid[1] <= 32 ? a->DesiredSsid[1] : 32;
    pos = putElement(block, pos, 0, ssidLength, a->DesiredSsid + 2);
    pos = putRates(block, pos, a->SupportedRatesElement);
    if (a->ExtendedRatesElement.Length) pos = putRates(block, pos, a->ExtendedRatesElement);
    // The security element the association request carried: RSN or WPA,
    // each kept as a whole element (id, length, body) by the exchange.
    if (a->SentElementIsRsn) {
        const UCHAR n = a->RsnElement[1];
        if (n && n + 2u <= sizeof a->RsnElement) pos = putElement(block, pos, kRsnElementId, n, a->RsnElement + 2);
    } else {
        const UCHAR n = a->WpaElementArea[1];
        if (n && n + 2u <= sizeof a->WpaElementArea) pos = putElement(block, pos, kWpaElementId, n, a->WpaElementArea + 2);
    }
    const ULONG requestLength = pos - kAssocInfoFixedLength;
    Oid_WriteLe32(block + 16, requestLength);
    Oid_WriteLe32(block + 36, kAssocInfoFixedLength + requestLength);

    if (a->SupportedRatesElement.Length) pos = putRates(block, pos, a->SupportedRatesElement);
    if (a->ExtendedRatesElement.Length) pos = putRates(block, pos, a->ExtendedRatesElement);
    Oid_WriteLe32(block + 32, pos - kAssocInfoFixedLength - requestLength);
    return pos;
}

void queryAssociationInformation(const OidRequestArgs& r, QueryAnswer& answer) {
    const AdapterContext* a = r.Adapter;
    const ULONG length = Oid_Length(r);
    // Nothing to report: the default answer of four zero bytes.
    if (length < kAssocInfoFixedLength || !a->MediaConnected) return;
    void* memory = nullptr;
    if (NdisAllocateMemoryWithTag(&memory, kAssocInfoBlockSize, kDriverPoolTag) != NDIS_STATUS_SUCCESS) {
        Oid_QueryWritten(r, 0, answer);
        return;
    }
    UCHAR* block = static_cast<UCHAR*>(memory);
    const ULONG total = buildAssociationInformation(a, block);
    const ULONG copied = total < length ? total : length;
    std::memcpy(Oid_Bytes(r), block, copied);
    NdisFreeMemory(memory, kAssocInfoBlockSize, 0);
    Oid_QueryWritten(r, copied, answer);
    if (total > length) {
        // The truncated copy stays in the caller's buffer.
        answer.Status = NDIS_STATUS_BUFFER_TOO_SHORT;
        if (r.BytesNeeded) *r.BytesNeeded = total;
    }
}

}  // namespace

void Oid_SetEncryptionMode(AdapterContext* adapter, UCHAR mode) {
    adapter->EncryptionMode = mode;
    adapter->KeyType = 0;  // the group cipher: set again by the next group key
    if (mode)
        adapter->CapabilityInfo = static_cast<USHORT>(adapter->CapabilityInfo | kPrivacyCapability);
    else
        adapter->CapabilityInfo = static_cast<USHORT>(adapter->CapabilityInfo & ~kPrivacyCapability);
}

bool Oid_Query80211Security(const OidRequestArgs& r, QueryAnswer& answer) {
    switch (r.Oid) {
    case OID_802_11_AUTHENTICATION_MODE: answer.Word = r.Adapter->AuthMode; return true;
    case OID_802_11_ENCRYPTION_STATUS: answer.Word = encryptionStatusAnswer(r.Adapter); return true;
    case OID_802_11_ASSOCIATION_INFORMATION: queryAssociationInformation(r, answer); return true;
    default: return Oid_Query80211Keys(r, answer) || Oid_Query80211Pmkid(r, answer);
    }
}

bool Oid_Set80211Security(const OidRequestArgs& r, NDIS_STATUS* status) {
    switch (r.Oid) {
    case OID_802_11_AUTHENTICATION_MODE: *status = setAuthenticationMode(r); return true;
    case OID_802_11_ENCRYPTION_STATUS: *status = setEncryptionStatus(r); return true;
    case OID_802_11_ASSOCIATION_INFORMATION: *status = NDIS_STATUS_SUCCESS; return true;  // nothing stored
    default: return Oid_Set80211Keys(r, status) || Oid_Set80211Pmkid(r, status);
    }
}
