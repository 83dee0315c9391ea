// Building, signing and sending the authenticator's EAPOL-Key frames.
#include "driver/auth/eapol_key_tx.h"

#include <cstring>

#include "driver/auth/auth_keys.h"
#include "driver/auth/dot1x_context.h"
#include "driver/auth/os_trace.h"
#include "driver/auth/sib.h"
#include "driver/auth/wlan_buf.h"
#include "driver/core/adapter_context.h"
#include "driver/core/driver_services.h"
#include "driver/crypto/aes_keywrap.h"
#include "driver/crypto/hmac_md5.h"
#include "driver/crypto/hmac_sha1.h"
#include "driver/crypto/rc4.h"
#include "driver/crypto/wipe.h"
#include "driver/mac/auth_assoc.h"
#include "driver/mac/mgmt_requests.h"
#include "driver/mac/tx_framing.h"
#include "driver/mac/tx_descriptor.h"

namespace {

// Builds EAPOL-Key frames for a station and hands them to the transmit path. dot1xEapolKeySend
// checks sizes, encrypts the key data, fills the header, signs the result and passes it to
// dot1xEapolTx, which checks the receiver, copies the frame into the adapter's staging buffer and
// sends it as an NDIS packet. dot1xGtkKdeBuild produces a group key element in the form RSN key
// data takes. The order matters: key data and lengths must be final before the MIC is computed.
void putBe16(UCHAR* p, USHORT v) {
    p[0] = static_cast<UCHAR>(v >> 8);
    p[1] = static_cast<UCHAR>(v);
}

void putBe64(UCHAR* p, ULONGLONG v) {
    for (int i = 0; i < 8; ++i) p[i] = static_cast<UCHAR>(v >> (56 - 8 * i));
}

// Least significant byte first, as used for the receive sequence counter, unlike the big-endian
// replay counter: 0x0102 gives 02 01 and then six zeros.
void putLe64(UCHAR* p, ULONGLONG v) {
    for (int i = 0; i < 8; ++i) p[i] = static_cast<UCHAR>(v >> (8 * i));
}

constexpr USHORT kEtherTypeEapol = 0x888E;
constexpr UCHAR kEapolVersion = 1;
constexpr UCHAR kEapolPacketKey = 3;

}  // namespace

void dot1xEapolKeySend(Dot1xStation* station, UCHAR version, UCHAR secure, UCHAR mic, UCHAR ack, UCHAR install,
                       UCHAR keyIndex, UCHAR pairwise, UCHAR encrypt, ULONGLONG keyRsc, const UCHAR* nonce,
                       USHORT keyLength, ULONG n, const UCHAR* keyData, ULONG keyDataSize) {
    Dot1xContext* context = station->Owner;
    // Without a PTK there is no key to sign with, so nothing is sent.
    if (mic && station->PtkLength == 0) return;

    // The key data field's length, and whether it fits the frame's room.
    ULONG fieldLength = n;
    ULONG wrapLength = 0;
    if (n && encrypt && version == 2) {
        // AES key wrap works on 8-byte blocks and adds 8 bytes: 22 bytes of key data round up to
        // 24 and fill a 32-byte field. The padding is read from keyData itself, so the caller's
        // buffer must hold the rounded length.
        wrapLength = (n + 7) & ~7ul;
        if (keyDataSize < wrapLength) return;
        fieldLength = wrapLength + 8;
    }
    if (kEapolOffKeyData + fieldLength > kEapolFrameRoom) return;

    WlanBuf* buffer = nullptr;
    if (osBufAlloc(context, kEapolBufferBytes, &buffer) != 0) return;
    // Fields not written below, such as the nonce when it is null, rely on this zeroing. So does
    // the MIC, which is computed while its own field is still zero.
    std::memset(buffer->BufferStart, 0, kEapolBufferBytes);
    buffer->Data = buffer->BufferStart + kEapolHeadroom;
    buffer->FrameLength &= ~kWlanBufFrameFlag;
    UCHAR* f = buffer->Data;

    USHORT info = static_cast<USHORT>(version & kKeyInfoVersionMask);
    if (pairwise) info |= kKeyInfoPairwise;
    if (install) info |= kKeyInfoInstall;
    if (ack) info |= kKeyInfoAck;
    if (mic) info |= kKeyInfoMic;
    if (secure) info |= kKeyInfoSecure;
    if (station->ElementKind == kDot1xElementWpa) {
        f[kEapolOffDescriptorType] = kEapolDescriptorWpa;
        info = static_cast<USHORT>(info | ((keyIndex & 3) << kKeyInfoIndexShift));
    } else {
        f[kEapolOffDescriptorType] = kEapolDescriptorRsn;
        if (encrypt) info |= kKeyInfoEncryptedData;
    }

    bool sendable = true;
    if (n) {
        UCHAR* field = f + kEapolOffKeyData;
        if (!encrypt) {
            std::memcpy(field, keyData, n);
        } else {
            // The IV is taken from the key counter, which then advances so that the next encrypted
            // frame does not reuse it.
            std::memcpy(f + kEapolOffKeyIv, context->Group.KeyCounter, 16);
            dot1xKeyCounterIncr(context);
            const UCHAR* kek = station->Ptk + 16;
            if (version == 1) {
                UCHAR rc4Key[32];
                UCHAR scratch[256];
                // For version 1 the RC4 key is the 16-byte IV followed by the KEK, so this stack
                // copy is wiped after use.
                std::memcpy(rc4Key, f + kEapolOffKeyIv, 16);
                std::memcpy(rc4Key + 16, kek, 16);
                vx::rc4Crypt(field, keyData, n, rc4Key, sizeof rc4Key, scratch, 256);
                vx::cryptoWipe(rc4Key, sizeof rc4Key);
            } else {
                sendable = vx::aesKeyWrap(field, keyData, wrapLength, kek, 16) == 0;
            }
        }
    }
    if (!sendable) {
        osBufFree(context, buffer);
        return;
    }

    // Built: the replay counter advances only for a frame that goes out.
    ++station->ReplayCounter;
    putBe16(f + kEapolOffKeyInfo, info);
    putBe16(f + kEapolOffKeyLength, keyLength);
    putBe64(f + kEapolOffReplayCounter, station->ReplayCounter);
    if (nonce) std::memcpy(f + kEapolOffNonce, nonce, 32);
    putLe64(f + kEapolOffKeyRsc, keyRsc);
    putBe16(f + kEapolOffKeyDataLength, static_cast<USHORT>(fieldLength));
    f[kEapolOffVersion] = kEapolVersion;
    f[kEapolOffPacketType] = kEapolPacketKey;
    putBe16(f + kEapolOffBodyLength, static_cast<USHORT>(kEapolKeyBodyFixed + fieldLength));

    if (mic) {
        const UCHAR* kck = station->Ptk;
        // The MIC covers the frame from the EAPOL version byte on, including the 4-byte header.
        // The Ethernet addresses lie outside it, so they can be filled in later and dot1xEapolTx
        // can still replace the source.
        const ULONG covered = 4 + kEapolKeyBodyFixed + fieldLength;
        if (version == 1) {
            vx::hmacMd5(f + kEapolOffVersion, covered, kck, 16, f + kEapolOffMic);
        } else {
            UCHAR digest[20];
            vx::hmacSha1(f + kEapolOffVersion, covered, kck, 16, digest);
            std::memcpy(f + kEapolOffMic, digest, 16);
        }
    }

    std::memcpy(f + kEapolOffDestination, station->SPA, 6);
    std::memcpy(f + kEapolOffSource, station->AA, 6);
    putBe16(f + kEapolOffEtherType, kEtherTypeEapol);
    buffer->AllocatedLength = buffer->FrameLength = (kEapolOffKeyData + fieldLength) & kWlanBufLengthMask;

    dot1xEapolTx(context, buffer);
    // Freed whatever the result, since dot1xEapolTx sends from its own copy in the staging buffer.
    osBufFree(context, buffer);
}

ULONG dot1xGtkKdeBuild(Dot1xStation* station, UCHAR* output, ULONG room) {
    const GroupKeyState& group = station->Owner->Group;
    const ULONG gtkLength = group.GtkLength;
    // The element is 8 bytes longer than the key: refuse any room that does
    // not hold all of it.
    if (room < gtkLength + 8) return 0;
    output[0] = 221;
    // The length byte leaves out itself and the type byte: a 16-byte key gives 22 and an element
    // of 24 bytes, a 32-byte key gives 38 and 40.
    output[1] = static_cast<UCHAR>(gtkLength + 6);
    output[2] = 0x00;
    output[3] = 0x0F;
    output[4] = 0xAC;
    output[5] = 1;
    output[6] = static_cast<UCHAR>(group.GN & 3);
    output[7] = 0;
    std::memcpy(output + 8, group.Gtk[group.GN & 3], gtkLength);
    return gtkLength + 8;
}

// Returns -1 when the own entry is not ready or a halt cuts the retries short, and 0 otherwise,
// even for a dropped frame, so 0 does not prove that anything was sent.
int dot1xEapolTx(Dot1xContext* context, WlanBuf* buffer) {
    const sibEntry* own = context->OwnEntry;
    if (!own || !(own->StationFlags & kSibStationReady)) return -1;
    AdapterContext* a = context->Adapter;
    UCHAR* f = buffer->Data;
    const ULONG length = buffer->FrameLength & kWlanBufLengthMask;
    if (!a || length < 14 || length > kApEapolStagingBytes) return 0;
    if (!(f[0] & 1)) {
        const sibEntry* station = sibEntryFind(context, f);
        if (!station || !(station->StationFlags & kSibStationAssociated)) return 0;
    }
    Mgt_WaitSendSlot(a);
    if (a->ApKeyInstallState != 0) return 0;

    bool group = false;
    if (length > 21 && f[12] == 0x88 && f[13] == 0x8E) {
        std::memcpy(f + kEapolOffSource, a->PermanentAddress, 6);
        // Byte 20 is the low half of the big-endian key information field at 19 and 20. A clear
        // pairwise bit marks a group key message, which goes out under the adapter's encryption
        // mode; other frames are sent with protection 0.
        group = (f[20] & kKeyInfoPairwise) == 0;
    }
    if (context->EapolTxHook) {
        context->EapolTxHook(context->EapolTxHookUser, f, length);
        return 0;
    }
    UCHAR* staging = a->Ap.EapolStaging;
    std::memcpy(staging, f, length);

    NDIS_STATUS status;
    NDIS_PACKET* packet = nullptr;
    NdisAllocatePacket(&status, &packet, a->RxPacketPool);
    if (status != NDIS_STATUS_SUCCESS) return 0;
    NDIS_BUFFER* ndisBuffer = nullptr;
    NdisAllocateBuffer(&status, &ndisBuffer, a->RxBufferPool, staging, static_cast<UINT>(length));
    if (status != NDIS_STATUS_SUCCESS) {
        NdisFreePacket(packet);
        return 0;
    }
    NdisChainBufferAtBack(packet, ndisBuffer);
    NDIS_SET_PACKET_HEADER_SIZE(packet, 14);
    // Forces the packet's cached totals to be recomputed, now that a buffer has been chained.
    packet->Private.ValidCounts = FALSE;

    const UCHAR protection = group ? a->EncryptionMode : 0;
    const UCHAR queue = a->Edca.AcQueue[3];
    int result = 0;
    KIRQL irql;
    KeAcquireSpinLock(&a->AdapterLock, &irql);
    status = Tx_TransmitFrame(a, packet, 0x08, protection, TX_KIND_INTERNAL, nullptr, queue);
    // A full transmit path is waited out in 1-ms steps, but not forever: a
    // stalled device must not hold the authenticator's timer, and the
    // state machines send the message again.
    for (ULONG tries = 0; status == NDIS_STATUS_RESOURCES && tries < kEapolTxRetryLimit; ++tries) {
        // The lock is dropped for the wait so that other users of the adapter can make progress,
        // and the halt flag is checked before the next attempt. On a halt, status is still
        // NDIS_STATUS_RESOURCES, so the packet is freed below.
        KeReleaseSpinLock(&a->AdapterLock, irql);
        Drv_DelayMicroseconds(1000);
        KeAcquireSpinLock(&a->AdapterLock, &irql);
        if (a->MgmtRequestFlags & RQ_HALT) {
            result = -1;
            break;
        }
        status = Tx_TransmitFrame(a, packet, 0x08, protection, TX_KIND_INTERNAL, nullptr, queue);
    }
    KeReleaseSpinLock(&a->AdapterLock, irql);
    // A queued frame gives its packet back when it completes; one the
    // transmit path did not take stays here.
    if (status != NDIS_STATUS_PENDING) {
        NdisFreeBuffer(ndisBuffer);
        NdisFreePacket(packet);
    }
    return result;
}
