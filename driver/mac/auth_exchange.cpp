// Open-system and shared-key authentication with the access point being
// joined (CurrentBssid): the request frames staged in MgmtFrameBuffer, and
// the waits for the access point's answers, which are taken only from that
// access point.
#include <cstring>

#include "driver/mac/auth_assoc.h"
#include "driver/mac/mgmt_send.h"
#include "driver/mac/mgmt_wait.h"

namespace {

constexpr UCHAR kAuthentication = 0xB0;
constexpr UCHAR kSubtypeMask = 0xFC;

constexpr USHORT kAlgorithmOpen = 0;
constexpr USHORT kAlgorithmSharedKey = 1;
constexpr USHORT kAlgorithmNetworkEap = 0x80;

// Body: algorithm, transaction sequence number, status (16 bits each).
constexpr ULONG kFixedBytes = 6;
constexpr ULONG kAlgorithmAt = kMgmtRxBody;
constexpr ULONG kSequenceAt = kMgmtRxBody + 2;
constexpr ULONG kStatusAt = kMgmtRxBody + 4;
constexpr ULONG kElementsAt = kMgmtRxBody + kFixedBytes;

// The challenge text element of the second and third shared-key frames.
constexpr UCHAR kChallengeTextId = 16;
constexpr UCHAR kChallengeBytes = 128;
constexpr ULONG kChallengeElementBytes = 2 + kChallengeBytes;

constexpr ULONG kAnswerLimit = 5'000'000;       // 0.5 s in 100-ns units
constexpr ULONG kLastAnswerLimit = 30'000'000;  // 3 s

void putLe16(UCHAR* p, USHORT v) {
    p[0] = static_cast<UCHAR>(v);
    p[1] = static_cast<UCHAR>(v >> 8);
}

// Stages an authentication frame to CurrentBssid: the fixed fields, and
// `extraBytes` of body the caller writes after them. Returns the body.
UCHAR* stageAuthentication(AdapterContext* a, USHORT algorithm, USHORT sequence, ULONG extraBytes) {
    UCHAR* body = Mgt_StageHeader(a, a->CurrentBssid, kFixedBytes + extraBytes);
    putLe16(body, algorithm);
    putLe16(body + 2, sequence);
    putLe16(body + 4, 0);
    return body;
}

ULONG stagedLength(ULONG extraBytes) { return kMgmtStagedHeaderBytes + kFixedBytes + extraBytes; }

bool isAuthentication(const MgmtRxFrame& f) { return f.holds(kMgmtRxFc0 + 1) && (f.area[kMgmtRxFc0] & kSubtypeMask) == kAuthentication; }

// A successful answer of the access point being joined with this
// transaction sequence number (and algorithm, when one is asked for).
bool isSuccessAnswer(const AdapterContext* a, const MgmtRxFrame& f, USHORT sequence, const USHORT* algorithm) {
    if (!isAuthentication(f) || !Mgt_FromCurrentBss(a, f) || !f.holds(kElementsAt)) return false;
    if (algorithm && f.le16(kAlgorithmAt) != *algorithm) return false;
    return f.le16(kSequenceAt) == sequence && f.le16(kStatusAt) == 0;
}

// The last refusal the access point being joined answered with during one
// exchange (an answer with a status other than 0 does not end the wait).
struct AuthWait {
    USHORT RefusedStatus = 0;
};

void rememberRefusal(const AdapterContext* a, const MgmtRxFrame& f, void* context) {
    if (!context || !isAuthentication(f) || !Mgt_FromCurrentBss(a, f) || !f.holds(kElementsAt)) return;
    const USHORT status = f.le16(kStatusAt);
    if (status != 0) static_cast<AuthWait*>(context)->RefusedStatus = status;
}

// Tells the machine's watcher how the exchange ended.
void noteOutcome(BOOLEAN answered, const AuthWait& wait) {
    if (answered)
        Kx_NoteLink(KxNoteAuthentication, KxExchangeOk, 0);
    else if (wait.RefusedStatus != 0)
        Kx_NoteLink(KxNoteAuthentication, KxExchangeRefused, wait.RefusedStatus);
    else
        Kx_NoteLink(KxNoteAuthentication, KxExchangeTimeout, 0);
}

bool openSystemAnswer(AdapterContext* a, const MgmtRxFrame& f, void* context) {
    rememberRefusal(a, f, context);
    if (f.holds(kMgmtRxFc0 + 1) && !isAuthentication(f)) {
        ++a->MgmtFramesSkipped;
        return false;
    }
    return isSuccessAnswer(a, f, 2, nullptr);
}

// Position of the challenge text element among the elements after the
// fixed fields, 0 when the frame holds none of 128 bytes wholly. The walk
// reads only id and length bytes that lie inside the frame.
ULONG findChallenge(const MgmtRxFrame& f) {
    ULONG pos = kElementsAt;
    while (pos + 2 <= f.bytes) {
        const UCHAR id = f.area[pos];
        const UCHAR length = f.area[pos + 1];
        if (pos + 2 + length > f.bytes) return 0;
        if (id == kChallengeTextId) return length == kChallengeBytes ? pos : 0;
        pos += 2 + length;
    }
    return 0;
}

// Second frame: on a match the third frame, carrying the challenge back,
// is staged before the record goes back.
bool challengeAnswer(AdapterContext* a, const MgmtRxFrame& f, void* context) {
    rememberRefusal(a, f, context);
    const USHORT algorithm = kAlgorithmSharedKey;
    if (!isSuccessAnswer(a, f, 2, &algorithm)) return false;
    const ULONG challenge = findChallenge(f);
    if (challenge == 0) return false;
    UCHAR* body = stageAuthentication(a, kAlgorithmSharedKey, 3, kChallengeElementBytes);
    std::memcpy(body + kFixedBytes, f.area + challenge, kChallengeElementBytes);
    return true;
}

bool sharedKeyResult(AdapterContext* a, const MgmtRxFrame& f, void* context) {
    rememberRefusal(a, f, context);
    const USHORT algorithm = kAlgorithmSharedKey;
    return isSuccessAnswer(a, f, 4, &algorithm);
}

}  // namespace

BOOLEAN Mgt_Authenticate(AdapterContext* a) {
    Mgt_WaitSendSlot(a);
    stageAuthentication(a, a->NetworkEapAuth ? kAlgorithmNetworkEap : kAlgorithmOpen, 1, 0);
    if (Mgt_SendStagedFrame(a, stagedLength(0), kAuthentication, 0, false) == MgmtSendResult::GivenUp) return TRUE;
    AuthWait wait;
    if (Mgt_WaitForFrame(a, kAnswerLimit, openSystemAnswer, &wait)) {
        noteOutcome(TRUE, wait);
        return TRUE;
    }
    noteOutcome(FALSE, wait);
    ++a->AuthTimeoutCount;
    return FALSE;
}

BOOLEAN Mgt_AuthenticateSharedKey(AdapterContext* a) {
    Mgt_WaitSendSlot(a);
    stageAuthentication(a, kAlgorithmSharedKey, 1, 0);
    if (Mgt_SendStagedFrame(a, stagedLength(0), kAuthentication, 0, false) == MgmtSendResult::GivenUp) return TRUE;
    AuthWait wait;
    if (!Mgt_WaitForFrame(a, kAnswerLimit, challengeAnswer, &wait)) {
        noteOutcome(FALSE, wait);
        return FALSE;
    }
    // The third frame is encrypted with the installed WEP key.
    if (Mgt_SendStagedFrame(a, stagedLength(kChallengeElementBytes), kAuthentication, a->EncryptionMode, false) ==
        MgmtSendResult::GivenUp)
        return TRUE;
    const BOOLEAN answered = Mgt_WaitForFrame(a, kLastAnswerLimit, sharedKeyResult, &wait);
    noteOutcome(answered, wait);
    return answered;
}
