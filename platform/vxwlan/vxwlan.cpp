// VXWLAN's calls over the adapter's DriverLink.
#include "platform/vxwlan/vxwlan.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/vxwlan/control_socket_link.h"
#include "tools/ctl/ap_records.h"

namespace vx::vxwlan {

namespace {

// Turns flat calls on an adapter record into OID requests over the record's DriverLink, and the
// answers into plain results with -1 for failure. An adapter is registered by name, then
// VxOpenAdapter connects the record; requests on a closed record fail before anything is sent.
// Each request runs under the record's lock, which serialises the users of the link. While the
// access point runs, several setters only edit the shadow kept in the record, and startApLocked
// sends that shadow as a whole on the next start.
constexpr std::uint32_t OID_GEN_LINK_SPEED = 0x00010107;
constexpr std::uint32_t OID_GEN_MEDIA_CONNECT_STATUS = 0x00010114;
constexpr std::uint32_t OID_GEN_VENDOR_DRIVER_VERSION = 0x00010116;
constexpr std::uint32_t OID_GEN_XMIT_OK = 0x00020101;
constexpr std::uint32_t OID_GEN_RCV_OK = 0x00020102;
constexpr std::uint32_t OID_802_3_CURRENT_ADDRESS = 0x01010102;
constexpr std::uint32_t OID_802_11_BSSID = 0x0D010101;
constexpr std::uint32_t OID_802_11_SSID = 0x0D010102;
constexpr std::uint32_t OID_802_11_INFRASTRUCTURE_MODE = 0x0D010108;
constexpr std::uint32_t OID_802_11_DISASSOCIATE = 0x0D010115;
constexpr std::uint32_t OID_802_11_AUTHENTICATION_MODE = 0x0D010118;
constexpr std::uint32_t OID_802_11_ENCRYPTION_STATUS = 0x0D01011B;
constexpr std::uint32_t OID_802_11_NETWORK_TYPE_IN_USE = 0x0D010204;
constexpr std::uint32_t OID_802_11_RSSI = 0x0D010206;
constexpr std::uint32_t OID_802_11_FRAGMENTATION_THRESHOLD = 0x0D010209;
constexpr std::uint32_t OID_802_11_RTS_THRESHOLD = 0x0D01020A;
constexpr std::uint32_t OID_802_11_SUPPORTED_RATES = 0x0D01020E;
constexpr std::uint32_t OID_802_11_CONFIGURATION = 0x0D010211;
constexpr std::uint32_t OID_802_11_POWER_MODE = 0x0D010216;
constexpr std::uint32_t OID_802_11_BSSID_LIST = 0x0D010217;
constexpr std::uint32_t OID_VX_COMM_QUALITY = 0xFF00002A;
constexpr std::uint32_t OID_QRW_OPERATION_MODE = 0xFFA30002;
constexpr std::uint32_t OID_VX_BSSID = 0xFF12FF01;
constexpr std::uint32_t OID_VX_SSID = 0xFF12FF02;
constexpr std::uint32_t OID_VX_INFRASTRUCTURE_MODE = 0xFF12FF08;
constexpr std::uint32_t OID_VX_CONFIGURATION = 0xFF12FF11;
constexpr std::uint32_t OID_VX_ADD_WEP = 0xFF12FF13;
constexpr std::uint32_t OID_VX_AUTHENTICATION_MODE = 0xFF12FF18;
constexpr std::uint32_t OID_VX_BSSID_LIST_SCAN = 0xFF12FF1A;
constexpr std::uint32_t OID_VX_ENCRYPTION_STATUS = 0xFF12FF1B;
constexpr std::uint32_t OID_EE_NETWORK_TYPE_IN_USE = 0xEE010204;
constexpr std::uint32_t OID_EE_FRAGMENTATION_THRESHOLD = 0xEE010209;
constexpr std::uint32_t OID_EE_RTS_THRESHOLD = 0xEE01020A;
constexpr std::uint32_t OID_EE_DESIRED_RATES = 0xEE010210;
constexpr std::uint32_t OID_EE_POWER_MODE = 0xEE010216;
constexpr std::uint32_t OID_EXT_CONFIG = 0xFF129901;

// Extension command codes.
constexpr std::uint32_t kExtPreamble = 48;
constexpr std::uint32_t kExtRegion = 50;
constexpr std::uint32_t kExtChannelLists = 51;
constexpr std::uint32_t kExtStationList = 80;
constexpr std::uint32_t kExtFilterMode = 81;
constexpr std::uint32_t kExtFilterList = 82;
constexpr std::uint32_t kExtHiddenSsid = 83;
constexpr std::uint32_t kExtBasicRates = 85;
constexpr std::uint32_t kExtRadioOwner = 113;
constexpr std::uint32_t kExtTxPowerBackoff = 116;
constexpr std::uint32_t kExtAdHocMode = 117;
constexpr std::uint32_t kExtBand = 121;
constexpr std::uint32_t kExtAdvertisedRates = 130;
constexpr std::uint32_t kExtVersion = 132;
constexpr std::uint32_t kExtPspxLinkMode = 133;
constexpr std::uint32_t kExtWmmQos = 134;
constexpr std::uint32_t kExtProtection = 136;
// Two 32-bit words, the record length and the command code, stand before the data in both
// directions.
constexpr std::uint32_t kExtHeader = 8;
constexpr std::uint32_t kExtListQuery = kExtHeader + 512;  // room for any channel or rate list
// The 8-byte header and 20 bytes of driver information.
constexpr std::uint32_t kExtVersionRecord = 28;

// On is 0 here, so a status must be compared with these names and not tested for truth.
constexpr int kWepOn = 0, kWepOff = 1;  // NDIS encryption status
constexpr int kAuthOpen = 0, kAuthShared = 1;

constexpr std::uint32_t kNdisBufferTooShort = 0xC0010016;
constexpr std::uint32_t kNdisInvalidLength = 0xC0010014;
// Upper limit for the second survey query, whatever size the driver asks for.
constexpr std::uint32_t kLargestQuery = 65536;

// A closed record, a refused request and a bad argument all give this value; callers cannot tell
// them apart.
constexpr int kFail = -1;

// Function-local statics are built on first use, so an adapter can be registered even while other
// static objects are still being initialised.
std::mutex& sourcesLock() {
    static std::mutex m;
    return m;
}
// To be touched only with sourcesLock held.
std::vector<AdapterSource>& sources() {
    static std::vector<AdapterSource> s;
    return s;
}

// Little-endian. A read past the end gives 0 rather than failing, so callers that must tell a real
// 0 from a missing one check bytesDone first.
std::uint32_t get32(const Bytes& b, std::size_t at) {
    if (at + 4 > b.size()) return 0;
    return static_cast<std::uint32_t>(b[at]) | static_cast<std::uint32_t>(b[at + 1]) << 8 |
           static_cast<std::uint32_t>(b[at + 2]) << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}
// Little-endian and without a range check: at + 4 must not exceed the size. The value 0x0D010102
// is stored as 02 01 01 0D.
void put32(Bytes& b, std::size_t at, std::uint32_t v) {
    for (int k = 0; k < 4; ++k) b[at + k] = static_cast<std::uint8_t>(v >> (8 * k));
}
Bytes u32Bytes(std::uint32_t v) {
    Bytes b(4);
    put32(b, 0, v);
    return b;
}

// Cuts the text to size - 1 bytes and fills the rest with zeros, so the result is always
// terminated. The size must be at least 1.
void copyText(char* out, std::size_t size, const std::string& s) {
    std::memset(out, 0, size);
    std::memcpy(out, s.data(), std::min(s.size(), size - 1));
}

// One request on the open link, the record's lock held by the caller.
bool setLocked(WlanAdapter& rec, std::uint32_t oid, Bytes data) {
    // Does not take the lock itself, so that a function can send several records and update the
    // shadow in one locked stretch.
    if (!rec.link || rec.handle < 0) return false;
    return rec.link->set(oid, std::move(data)).ok();
}

// One request on the open link, under the record's lock.
std::optional<OidAnswer> queryOid(WlanAdapter& rec, std::uint32_t oid, std::uint32_t length, const Bytes& input = {}) {
    // Held until the answer is back: a link may serve only one thread at a time. Nothing in the
    // optional means that the record is closed, while a refusal by the driver comes back as an
    // answer with a failing status.
    std::lock_guard g(rec.lock);
    if (!rec.link || rec.handle < 0) return std::nullopt;
    return rec.link->query(oid, length, input);
}
int setOid(WlanAdapter& rec, std::uint32_t oid, Bytes data) {
    std::lock_guard g(rec.lock);
    return setLocked(rec, oid, std::move(data)) ? 0 : kFail;
}

// The extension record of a set: length, code, data.
Bytes extSetRecord(std::uint32_t code, const std::uint8_t* data, std::size_t n) {
    Bytes b(kExtHeader + n, 0);
    // The length word counts the header too: a single 32-bit value makes a record of 12 bytes.
    put32(b, 0, static_cast<std::uint32_t>(b.size()));
    put32(b, 4, code);
    if (n > 0) std::copy_n(data, n, b.begin() + kExtHeader);
    return b;
}
// For callers that already hold the lock; extSetValue does the same for those that do not.
bool extSetLocked(WlanAdapter& rec, std::uint32_t code, std::uint32_t value) {
    const Bytes v = u32Bytes(value);
    return setLocked(rec, OID_EXT_CONFIG, extSetRecord(code, v.data(), v.size()));
}
int extSet(WlanAdapter& rec, std::uint32_t code, const std::uint8_t* data, std::size_t n) {
    return setOid(rec, OID_EXT_CONFIG, extSetRecord(code, data, n));
}
int extSetValue(WlanAdapter& rec, std::uint32_t code, std::uint32_t value) {
    const Bytes v = u32Bytes(value);
    return extSet(rec, code, v.data(), v.size());
}

// An extension query: the record asks with its buffer's length; the answer
// is the whole buffer, data from offset 8.
std::optional<OidAnswer> extQuery(WlanAdapter& rec, std::uint32_t code, std::uint32_t length) {
    Bytes in(kExtHeader, 0);
    // Only the 8 header bytes are given as input, but the length word names the whole buffer,
    // since the answer is written over it from offset 8.
    put32(in, 0, length);
    put32(in, 4, code);
    auto a = queryOid(rec, OID_EXT_CONFIG, length, in);
    // The size check lets callers read anywhere in the first `length` bytes; how many of them the
    // driver really wrote is still for them to check.
    if (!a || !a->ok() || a->buffer.size() < length) return std::nullopt;
    return a;
}
int extQueryValue(WlanAdapter& rec, std::uint32_t code) {
    auto a = extQuery(rec, code, kExtHeader + 4);
    // bytesDone counts the header, so a 32-bit value needs 12.
    if (!a || a->bytesDone < kExtHeader + 4) return kFail;
    return static_cast<int>(get32(a->buffer, kExtHeader));
}

// A list answer (channel or rate bytes from offset 8, the bytes written
// counting the header) into the caller's room; *count: room in, bytes out.
int extQueryList(WlanAdapter& rec, std::uint32_t code, std::uint8_t* list, int* count) {
    if (!list || !count || *count < 0) return kFail;
    auto a = extQuery(rec, code, kExtListQuery);
    // Below 8 the subtraction that follows would wrap around; above the buffer size the copy would
    // read past its end.
    if (!a || a->bytesDone < kExtHeader || a->bytesDone > a->buffer.size()) return kFail;
    const std::size_t n = a->bytesDone - kExtHeader;
    // A list that does not fit is refused whole, with list and *count unchanged. An answer of 19
    // bytes holds 11 entries, so a room of 8 fails.
    if (n > static_cast<std::size_t>(*count)) return kFail;
    std::copy_n(a->buffer.begin() + kExtHeader, n, list);
    *count = static_cast<int>(n);
    return 0;
}

// The access point's start from the shadow (the record's lock held): see
// the header. Nothing is sent when the shadow asks for what the driver
// cannot start.
int startApLocked(WlanAdapter& rec) {
    ApShadow& ap = rec.ap;
    // All checks on the shadow come before the first request, so a refused start leaves the driver
    // and the running flag as they were.
    if (ap.ssid.size() > 32) return kFail;
    ctl::ApSettings s;
    s.ssid = ap.ssid;
    // Channel 0 in the shadow stands for the default channel.
    s.channel = ap.channel == 0 ? ctl::kApDefaultChannel : ap.channel;
    if (s.channel < 1 || s.channel > 14) return kFail;
    s.hidden = ap.hidden != 0 || ap.ssid.empty();  // no name yet: answer no one
    if (ap.wepStatus == kWepOn) {
        const int n = ap.keyLengths[static_cast<std::size_t>(ap.defaultKey)];
        // SetWL_WriteKey also accepts a 29-byte key into the shadow, but a start takes only 5 or
        // 13 bytes. An empty slot fails here as well.
        if (n != 5 && n != 13) return kFail;
        const auto& key = ap.keys[static_cast<std::size_t>(ap.defaultKey)];
        s.wepKey.assign(key.begin(), key.begin() + n);
        s.sharedKey = ap.authMode == kAuthShared;
    } else if (ap.wepStatus != kWepOff) {
        return kFail;
    }
    ctl::ApFilter f;
    // With any other mode the filter keeps its default and no addresses are gathered.
    if (ap.filterMode == 1 || ap.filterMode == 2) {
        f.mode = static_cast<ctl::ApFilterMode>(ap.filterMode);
        for (std::size_t i = 0; i < 16 && f.macs.size() < ctl::kApFilterMaxEntries; ++i) {
            // The list has 16 entries of 12 bytes: the first byte says whether the entry is used,
            // and the next six are the address. Entry 2 starts at offset 24, its address at 25.
            const std::uint8_t* e = ap.filterList.data() + 12 * i;
            if (e[0] == 0) continue;
            ctl::Mac m;
            std::copy_n(e + 1, 6, m.begin());
            f.macs.push_back(m);
        }
    }
    // The configuration record goes first, and the start record is sent only if the driver took
    // it.
    bool ok = setLocked(rec, ctl::kOidApConfig, ctl::apConfigStartRecord(s)) &&
              setLocked(rec, ctl::kOidApStart, ctl::apStartRecord(s, f));
    // Wipes this copy of the key whether or not the start succeeded. The shadow keeps its own for
    // the next restart.
    std::fill(s.wepKey.begin(), s.wepKey.end(), 0);
    // Set before the settings below are sent again: if one of those fails, the call returns -1
    // although the access point is running.
    if (ok) ap.running = true;
    // What the two records reset.
    if (ok && ap.filterListGiven)
        ok = setLocked(rec, OID_EXT_CONFIG, extSetRecord(kExtFilterList, ap.filterList.data(), ap.filterList.size()));
    // A negative value means that nobody has set it yet, so the driver keeps its own. The same
    // holds for the two thresholds below.
    if (ok && ap.preamble >= 0) ok = extSetLocked(rec, kExtPreamble, static_cast<std::uint32_t>(ap.preamble));
    if (ok && ap.fragmentation >= 0)
        ok = setLocked(rec, OID_EE_FRAGMENTATION_THRESHOLD, u32Bytes(static_cast<std::uint32_t>(ap.fragmentation)));
    if (ok && ap.rts >= 0) ok = setLocked(rec, OID_EE_RTS_THRESHOLD, u32Bytes(static_cast<std::uint32_t>(ap.rts)));
    return ok ? 0 : kFail;
}

// While the access point runs, `change` edits the shadow (false: a value
// it cannot take, -1); nothing when it does not run.
template <typename Change>
std::optional<int> whileApRuns(WlanAdapter& rec, Change change) {
    std::lock_guard g(rec.lock);
    // A closed record gives a value and not an empty optional, so the calling setter stops here
    // instead of going on to send its OID.
    if (!rec.link || rec.handle < 0) return kFail;
    if (!rec.ap.running) return std::nullopt;
    // Nothing is sent from here. The edit reaches the driver with the next startApLocked, for
    // example when SetWL_SSID restarts the access point.
    return change(rec.ap) ? 0 : kFail;
}

// A u32 query answered in full, or -1.
int queryScalar(WlanAdapter& rec, std::uint32_t oid) {
    auto a = queryOid(rec, oid, 4);
    if (!a || !a->ok() || a->bytesDone < 4) return kFail;
    // A value with its top bit set comes out negative, which callers that test for v < 0 read as a
    // failure.
    return static_cast<int>(get32(a->buffer, 0));
}

// All or nothing: an answer shorter than n leaves out untouched.
int queryBytes(WlanAdapter& rec, std::uint32_t oid, std::uint8_t* out, std::size_t n) {
    if (!out) return kFail;
    auto a = queryOid(rec, oid, static_cast<std::uint32_t>(n));
    if (!a || !a->ok() || a->bytesDone < n || a->buffer.size() < n) return kFail;
    std::copy_n(a->buffer.begin(), n, out);
    return 0;
}

}  // namespace

// A second registration under the same name replaces the first and moves to the end of the list.
// Names therefore stay unique, which the search in VxOpenAdapter relies on.
void RegisterAdapter(AdapterSource source) {
    std::lock_guard g(sourcesLock());
    auto& s = sources();
    std::erase_if(s, [&](const AdapterSource& e) { return e.name == source.name; });
    s.push_back(std::move(source));
}

// Removes only the entry in the list; a record already opened on the adapter keeps its link.
void UnregisterAdapter(const std::string& name) {
    std::lock_guard g(sourcesLock());
    std::erase_if(sources(), [&](const AdapterSource& e) { return e.name == name; });
}

void RegisterControlSocketAdapter(const std::string& socketPath, const std::string& name,
                                  const std::string& instanceKey) {
    // The path is copied into the closure. No connection is made until a record is opened.
    RegisterAdapter({name, "VX7100BU wireless adapter (" + socketPath + ")", instanceKey,
                     [socketPath] { return openControlSocketLink(socketPath); }});
}

// Hands out shared ownership, so a thread still waiting on the channel keeps it alive after the
// adapter is closed. Null when the record is closed or the channel could not be opened.
std::shared_ptr<EapolTransport> EapolPath(WlanAdapter& rec) {
    std::lock_guard g(rec.lock);
    return rec.eapol;
}

void SleepMs(WlanAdapter& rec, int ms) {
    // The pause runs outside the lock: only the link's clock is borrowed.
    DriverLink* link = nullptr;
    {
        std::lock_guard g(rec.lock);
        link = rec.link.get();
    }
    // Without a link there is no other clock to borrow, so the pause uses the real one.
    if (link) link->sleepMs(ms);
    else std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Puts the record back to its unopened state. VxCloseAdapter takes the lock itself and so has to
// run before the guard below.
void NICAdapte(WlanAdapter& rec) {
    VxCloseAdapter(rec);
    std::lock_guard g(rec.lock);
    rec.handle = -1;
    std::memset(rec.name, 0, sizeof rec.name);
    std::memset(rec.description, 0, sizeof rec.description);
    rec.instanceKey.clear();
    rec.startField1 = 0;
    rec.startField2 = 0;
    rec.ap = ApShadow{};
}

// Returns the number of entries written, which is at most max and may be less than the number
// registered. Texts too long for their field are cut.
int CreateAllNICAdapterList(AdapterListEntry* list, int max) {
    if (!list || max < 0) return kFail;
    std::lock_guard g(sourcesLock());
    int n = 0;
    for (const AdapterSource& s : sources()) {
        if (n >= max) break;
        AdapterListEntry& e = list[n++];
        copyText(e.name, sizeof e.name, s.name);
        copyText(e.description, sizeof e.description, s.description);
        copyText(e.instanceKey, sizeof e.instanceKey, s.instanceKey);
    }
    return n;
}

// Every adapter the system has that a bridge could use: here the same list.
int CreateNICAdapterList(AdapterListEntry* list, int max) { return CreateAllNICAdapterList(list, max); }

// Returns 1 for success and 0 for failure, unlike the 0 and -1 of the query and set calls. Every
// failure leaves the record as it was, including a link that was already open.
int VxOpenAdapter(WlanAdapter& rec) {
    std::function<std::unique_ptr<DriverLink>()> open;
    std::string instanceKey;
    {
        std::lock_guard g(rec.lock);
        // The name field may be filled to its last byte without a terminator, so the length is
        // bounded.
        const std::string name(rec.name, strnlen(rec.name, sizeof rec.name));
        // Taken inside the record's lock. Code that ever needs both must keep this order, or two
        // threads could block each other.
        std::lock_guard s(sourcesLock());
        for (const AdapterSource& e : sources())
            if (e.name == name) {
                // Copied so that it can be called with both locks released: connecting may take
                // time, and the list may change meanwhile.
                open = e.open;
                instanceKey = e.instanceKey;
            }
    }
    if (!open) return 0;
    std::unique_ptr<DriverLink> link;
    try {
        link = open();
    } catch (const std::exception&) {
        return 0;
    }
    if (!link) return 0;
    // A missing EAPOL channel does not fail the opening; EapolPath then returns null while OID
    // requests still work.
    std::shared_ptr<EapolTransport> eapol = link->openEapol();
    std::lock_guard g(rec.lock);
    rec.link = std::move(link);
    rec.eapol = std::move(eapol);
    rec.handle = 1;
    rec.instanceKey = std::move(instanceKey);
    rec.ap = ApShadow{};  // the adapter's own state is learnt again
    return 1;
}

// The two locals stand before the guard on purpose. Destruction runs in reverse order, so the lock
// is released first and the connections are torn down outside it. Closing a closed record changes
// nothing.
void VxCloseAdapter(WlanAdapter& rec) {
    std::unique_ptr<DriverLink> link;
    std::shared_ptr<EapolTransport> eapol;
    std::lock_guard g(rec.lock);
    link = std::move(rec.link);
    eapol = std::move(rec.eapol);
    rec.handle = -1;
}

// ---- queries ------------------------------------------------------------------

int QueryWL_DriverVersion(WlanAdapter& rec) { return queryScalar(rec, OID_GEN_VENDOR_DRIVER_VERSION); }

int QueryWL_ConnectState(WlanAdapter& rec) {
    const int v = queryScalar(rec, OID_GEN_MEDIA_CONNECT_STATUS);
    // NDIS reports 0 for connected, and that value is passed on; any other state becomes 1.
    return v < 0 ? kFail : v == 0 ? 0 : 1;
}

int QueryWL_BSSID(WlanAdapter& rec, std::uint8_t* out6) { return queryBytes(rec, OID_802_11_BSSID, out6, 6); }

int GetNICAdapterMAC(WlanAdapter& rec, std::uint8_t* out6) {
    return queryBytes(rec, OID_802_3_CURRENT_ADDRESS, out6, 6);
}

int QueryWL_SSID(WlanAdapter& rec, std::uint8_t* out32) {
    if (!out32) return kFail;
    auto a = queryOid(rec, OID_802_11_SSID, 36);
    if (!a || !a->ok() || a->bytesDone < 4) return kFail;
    // Takes the smallest of the length the driver claims, the 32 bytes of out32 and what was
    // written after the length word. The rest of out32 is not cleared, so the returned count is
    // the only mark of the end.
    const std::uint32_t n = std::min<std::uint32_t>({get32(a->buffer, 0), 32, a->bytesDone - 4});
    std::copy_n(a->buffer.begin() + 4, n, out32);
    return static_cast<int>(n);
}

int QueryWL_Channel(WlanAdapter& rec) {
    auto a = queryOid(rec, OID_802_11_CONFIGURATION, 32);
    if (!a || !a->ok() || a->bytesDone < 16) return kFail;
    // The frequency in kHz at offset 12 of the configuration record.
    const std::uint32_t khz = get32(a->buffer, 12);
    // Channel 14 lies off the 5-MHz grid: the formula below would give (2484 - 2407) / 5 = 15.
    if (khz == 2484000) return 14;
    // 2437000 kHz gives (2437 - 2407) / 5 = 6.
    if (khz >= 2412000 && khz <= 2472000) return static_cast<int>((khz / 1000 - 2407) / 5);
    // 5180000 kHz gives (5180 - 5000) / 5 = 36.
    if (khz >= 5000000 && khz <= 5980000) return static_cast<int>((khz / 1000 - 5000) / 5);
    return kFail;
}

int QueryWL_NetworkType(WlanAdapter& rec) { return queryScalar(rec, OID_802_11_INFRASTRUCTURE_MODE); }
int QueryWL_802_11_NetworkTypeInUse(WlanAdapter& rec) { return queryScalar(rec, OID_802_11_NETWORK_TYPE_IN_USE); }

int QueryWL_CurrentLinkSpeed(WlanAdapter& rec) {
    const int v = queryScalar(rec, OID_GEN_LINK_SPEED);  // units of 100 bit/s
    // The result is in kbit/s: 11 Mbit/s arrives as 110000 and leaves as 11000.
    return v < 0 ? kFail : v / 10;
}

int QueryWL_SupportedRate(WlanAdapter& rec, std::uint8_t* out16) {
    if (!out16) return kFail;
    auto a = queryOid(rec, OID_802_11_SUPPORTED_RATES, 16);
    if (!a || !a->ok()) return kFail;
    // Unlike queryBytes this accepts a short answer; zeros fill the places behind the rates that
    // came.
    std::fill_n(out16, 16, 0);
    std::copy_n(a->buffer.begin(), std::min<std::size_t>({a->bytesDone, 16, a->buffer.size()}), out16);
    return 0;
}

int QueryWL_UISupportTxRate(WlanAdapter& rec, std::uint8_t* list, int* count) {
    return extQueryList(rec, kExtAdvertisedRates, list, count);
}
int QueryWL_WEPStatus(WlanAdapter& rec) { return queryScalar(rec, OID_802_11_ENCRYPTION_STATUS); }
int QueryWL_AuthenticationMode(WlanAdapter& rec) { return queryScalar(rec, OID_802_11_AUTHENTICATION_MODE); }

int QueryWL_RSSI(WlanAdapter& rec) {
    auto a = queryOid(rec, OID_802_11_RSSI, 4);
    if (!a || !a->ok() || a->bytesDone < 4) return kFail;
    return static_cast<std::int32_t>(get32(a->buffer, 0));  // dBm, negative
}

int QueryWL_CommQuality(WlanAdapter& rec) { return queryScalar(rec, OID_VX_COMM_QUALITY); }

int GetTxRxFrameCount(WlanAdapter& rec, std::uint32_t* tx, std::uint32_t* rx) {
    if (!tx || !rx) return kFail;
    const int t = queryScalar(rec, OID_GEN_XMIT_OK);
    const int r = queryScalar(rec, OID_GEN_RCV_OK);
    // Fails only when both counters fail. If one does, its output keeps the caller's old value and
    // the call still succeeds, so callers should initialise both.
    if (t < 0 && r < 0) return kFail;
    if (t >= 0) *tx = static_cast<std::uint32_t>(t);
    if (r >= 0) *rx = static_cast<std::uint32_t>(r);
    return 0;
}

int QueryWL_OperationRegionCode(WlanAdapter& rec) { return extQueryValue(rec, kExtRegion); }
int QueryWL_PSMode(WlanAdapter& rec) { return queryScalar(rec, OID_802_11_POWER_MODE); }
int QueryWL_FragmentationThreshold(WlanAdapter& rec) { return queryScalar(rec, OID_802_11_FRAGMENTATION_THRESHOLD); }
int QueryWL_RTS_CTS_Threshold(WlanAdapter& rec) { return queryScalar(rec, OID_802_11_RTS_THRESHOLD); }
int QueryWL_MultiDomainCapability(WlanAdapter&) { return kFail; }
int QueryWL_VXAdhocMode(WlanAdapter& rec) { return extQueryValue(rec, kExtAdHocMode); }
int QueryWL_VXWirelessMode(WlanAdapter& rec) { return extQueryValue(rec, kExtBand); }
int QueryWL_SupportChannel(WlanAdapter& rec, std::uint8_t* list, int* count) {
    return extQueryList(rec, kExtChannelLists, list, count);
}

int QueryWL_OperationMode_STA_AP(WlanAdapter& rec) {
    const int v = queryScalar(rec, OID_QRW_OPERATION_MODE);
    if (v < 0) return kFail;
    // queryScalar takes the lock on its own, so it is taken here only after the query has
    // returned.
    std::lock_guard g(rec.lock);
    rec.ap.running = v == 0;  // an access point started before this record was opened
    // The driver's 0 means access point and is turned into 1, the value that
    // SetWL_OperationMode_STA_AP takes for a start.
    return v == 0 ? 1 : 0;
}

int Query_VXDriverInfo(WlanAdapter& rec, std::uint8_t* out, int length) {
    constexpr int kInfoBytes = kExtVersionRecord - kExtHeader;
    if (!out || length < 0) return kFail;
    auto a = extQuery(rec, kExtVersion, kExtVersionRecord);
    if (!a || a->bytesDone < kExtVersionRecord) return kFail;
    const int n = std::min(length, kInfoBytes);
    // Clears the caller's whole buffer before at most 20 bytes are copied: with a length of 32 the
    // last 12 stay zero.
    std::fill_n(out, length, 0);
    std::copy_n(a->buffer.begin() + kExtHeader, n, out);
    return 0;
}
int QueryWL_CheckWZCStatus(WlanAdapter&) { return 2; }

// ---- survey -----------------------------------------------------------------------

int WL_SiteSurveyStart(WlanAdapter& rec) { return setOid(rec, OID_VX_BSSID_LIST_SCAN, {}); }

// Copies the leading records that arrived complete and fit into capacity, then writes a count that
// matches them. With a capacity of 300 and records of 120 and 200 bytes the first ends at 124, the
// second would end at 324, so the result is 124 bytes with a count of 1. An empty result means
// that not even the count word was there or fitted.
Bytes WholeSurveyRecords(std::span<const std::uint8_t> answer, std::size_t written, std::size_t capacity) {
    written = std::min(written, answer.size());
    if (written < 4 || capacity < 4) return {};
    const std::uint32_t count = static_cast<std::uint32_t>(answer[0]) | answer[1] << 8 | answer[2] << 16 |
                                static_cast<std::uint32_t>(answer[3]) << 24;
    Bytes out(4, 0);
    std::size_t at = 4;
    std::uint32_t kept = 0;
    // The driver's count is not relied on alone: each record's length word must also lie within
    // the bytes written.
    for (std::uint32_t k = 0; k < count && at + 4 <= written; ++k) {
        const std::size_t length = static_cast<std::uint32_t>(answer[at]) | answer[at + 1] << 8 |
                                   answer[at + 2] << 16 | static_cast<std::uint32_t>(answer[at + 3]) << 24;
        if (length < 4 || length > written - at) break;  // a record cut or malformed ends the list
        if (out.size() + length > capacity) break;
        out.insert(out.end(), answer.begin() + static_cast<std::ptrdiff_t>(at),
                   answer.begin() + static_cast<std::ptrdiff_t>(at + length));
        at += length;
        ++kept;
    }
    // Filled in last, because the number kept is known only after the loop.
    put32(out, 0, kept);
    return out;
}

int WL_RetrieveSiteSurveyData(WlanAdapter& rec, std::uint8_t* buffer, int length) {
    if (!buffer || length < 4) return kFail;
    // Asks for at least 32 KB however small the caller's buffer is, since a query that is too
    // short is refused whole. The records are trimmed to the caller's length afterwards.
    std::uint32_t ask = std::max<std::uint32_t>(static_cast<std::uint32_t>(length), 32768);
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto a = queryOid(rec, OID_802_11_BSSID_LIST, ask);
        if (!a) return kFail;
        if (a->ok()) {
            Bytes whole = WholeSurveyRecords(a->buffer, a->bytesDone, static_cast<std::size_t>(length));
            if (whole.empty()) return kFail;
            std::copy(whole.begin(), whole.end(), buffer);
            return 0;
        }
        // A second attempt makes sense only if the buffer was too small and the driver names a
        // larger size. Anything else is final.
        if ((a->status != kNdisBufferTooShort && a->status != kNdisInvalidLength) || a->bytesNeeded <= ask ||
            ask == kLargestQuery)
            return kFail;
        // If 40000 bytes are needed, the second query asks for 40000; above 65536 it asks for
        // 65536.
        ask = std::min(a->bytesNeeded, kLargestQuery);
    }
    return kFail;
}

int WL_RetrieveStationList(WlanAdapter& rec, std::uint8_t* buffer, int length) {
    if (!buffer || length <= 0 || length > 4096) return kFail;
    // The table must be filled to exactly the length the caller expects: for 100 bytes the driver
    // has to report 108 written.
    const std::uint32_t size = kExtHeader + static_cast<std::uint32_t>(length);
    auto a = extQuery(rec, kExtStationList, size);
    if (!a || a->bytesDone < size) return kFail;
    std::copy_n(a->buffer.begin() + kExtHeader, length, buffer);
    return 0;
}

// ---- setters --------------------------------------------------------------------

int SetWL_SSID(WlanAdapter& rec, const std::uint8_t* ssid, int length) {
    if (length < 0 || length > 32 || (length > 0 && !ssid)) return kFail;
    {
        // The access point takes its name in a restart.
        std::lock_guard g(rec.lock);
        // Restarts under the same lock as the edit, so no other call can change the shadow in
        // between. An empty name is allowed and starts the access point hidden. If the start
        // fails, the new name stays in the shadow.
        if (rec.ap.running && rec.link && rec.handle >= 0) {
            rec.ap.ssid.clear();
            if (length > 0) rec.ap.ssid.assign(reinterpret_cast<const char*>(ssid), static_cast<std::size_t>(length));
            return startApLocked(rec);
        }
    }
    // A fixed record of 36 bytes: the length word and 32 bytes for the name, with zeros behind a
    // shorter one.
    Bytes b(36, 0);
    put32(b, 0, static_cast<std::uint32_t>(length));
    if (length > 0) std::copy_n(ssid, length, b.begin() + 4);
    return setOid(rec, OID_VX_SSID, std::move(b));
}

int SetWL_BSSID(WlanAdapter& rec, const std::uint8_t* bssid6) {
    if (!bssid6) return kFail;
    return setOid(rec, OID_VX_BSSID, Bytes(bssid6, bssid6 + 6));
}

int SetWL_WriteKey(WlanAdapter& rec, int index, int lengthCode, int defaultKey, const std::uint8_t* key) {
    // Indexed by lengthCode: 0, 1 and 2 mean 5, 13 and 29 bytes, and key must point to that many.
    static constexpr int kLengths[] = {5, 13, 29};
    if (index < 0 || index > 3 || lengthCode < 0 || lengthCode > 2 || !key) return kFail;
    const int n = kLengths[lengthCode];
    // The optional tests true even when it holds 0, so a successful edit also returns here and no
    // OID is sent. The setters below use the same pattern.
    if (auto r = whileApRuns(rec, [&](ApShadow& ap) {
            auto& slot = ap.keys[static_cast<std::size_t>(index)];
            // Clears the remains of a longer key before a shorter one is written.
            slot.fill(0);
            std::copy_n(key, n, slot.begin());
            ap.keyLengths[static_cast<std::size_t>(index)] = n;
            if (defaultKey) ap.defaultKey = index;
            return true;
        }))
        return *r;
    // NDIS_802_11_WEP: Length, KeyIndex (bit 31: the transmit key), KeyLength, material.
    Bytes b(12 + static_cast<std::size_t>(n), 0);
    put32(b, 0, static_cast<std::uint32_t>(b.size()));
    // Key 2 as the transmit key is sent as 0x80000002.
    put32(b, 4, static_cast<std::uint32_t>(index) | (defaultKey ? 0x80000000u : 0));
    put32(b, 8, static_cast<std::uint32_t>(n));
    std::copy_n(key, n, b.begin() + 12);
    const int r = setOid(rec, OID_VX_ADD_WEP, std::move(b));
    std::fill(b.begin(), b.end(), 0);
    return r;
}

int SetWL_AuthenticationMode(WlanAdapter& rec, int mode) {
    if (auto r = whileApRuns(rec, [&](ApShadow& ap) {
            // Checked only for the access point. For a station the mode goes to the driver as it
            // is, and the driver decides.
            if (mode != kAuthOpen && mode != kAuthShared) return false;
            ap.authMode = mode;
            return true;
        }))
        return *r;
    return setOid(rec, OID_VX_AUTHENTICATION_MODE, u32Bytes(static_cast<std::uint32_t>(mode)));
}
int SetWL_WEPStatus(WlanAdapter& rec, int status) {
    if (auto r = whileApRuns(rec, [&](ApShadow& ap) {
            if (status != kWepOn && status != kWepOff) return false;  // no passphrase reaches the access point
            ap.wepStatus = status;
            return true;
        }))
        return *r;
    return setOid(rec, OID_VX_ENCRYPTION_STATUS, u32Bytes(static_cast<std::uint32_t>(status)));
}
int SetWL_NetworkType(WlanAdapter& rec, int type) {
    return setOid(rec, OID_VX_INFRASTRUCTURE_MODE, u32Bytes(static_cast<std::uint32_t>(type)));
}
int SetWL_802_11_NetworkTypeInUse(WlanAdapter& rec, int type) {
    return setOid(rec, OID_EE_NETWORK_TYPE_IN_USE, u32Bytes(static_cast<std::uint32_t>(type)));
}

int SetWL_Channel(WlanAdapter& rec, int channel) {
    // The inverse of QueryWL_Channel: 6 gives 2437000 and 36 gives 5180000. It stays 0 for a
    // channel without a frequency.
    std::uint32_t khz = 0;
    if (channel >= 1 && channel <= 13) khz = static_cast<std::uint32_t>(2407 + 5 * channel) * 1000;
    else if (channel == 14) khz = 2484000;
    else if (channel >= 34 && channel <= 196) khz = static_cast<std::uint32_t>(5000 + 5 * channel) * 1000;
    if (auto r = whileApRuns(rec, [&](ApShadow& ap) {
            // The access point has only the 2.4-GHz channels, and 0 asks for the default at its
            // next start.
            if (channel < 0 || channel > 14) return false;
            ap.channel = channel;
            return true;
        }))
        return *r;
    // Tested only now, because channel 0 has no frequency but is valid for a running access point.
    if (!khz) return kFail;
    auto a = queryOid(rec, OID_802_11_CONFIGURATION, 32);
    if (!a || !a->ok() || a->buffer.size() < 32) return kFail;
    // The current record is read and sent back with only its length and frequency changed, so its
    // other fields keep their values.
    Bytes b(a->buffer.begin(), a->buffer.begin() + 32);
    put32(b, 0, 32);
    put32(b, 12, khz);
    return setOid(rec, OID_VX_CONFIGURATION, std::move(b));
}

int SetWL_DesiredRate(WlanAdapter& rec, const std::uint8_t* rates16) {
    if (!rates16) return kFail;
    return setOid(rec, OID_EE_DESIRED_RATES, Bytes(rates16, rates16 + 16));
}
int SetWL_BasicRate(WlanAdapter& rec, const std::uint8_t* rates, int count) {
    if (!rates || count <= 0 || count > 12) return kFail;
    return extSet(rec, kExtBasicRates, rates, static_cast<std::size_t>(count));
}
int SetWL_PSMode(WlanAdapter& rec, int mode) {
    return setOid(rec, OID_EE_POWER_MODE, u32Bytes(static_cast<std::uint32_t>(mode)));
}
int SetWL_FragmentationThreshold(WlanAdapter& rec, int bytes) {
    std::lock_guard g(rec.lock);
    // The driver is asked first and the shadow follows only if it accepted, so a later restart
    // never replays a value that was refused. One lock covers both steps.
    if (!setLocked(rec, OID_EE_FRAGMENTATION_THRESHOLD, u32Bytes(static_cast<std::uint32_t>(bytes)))) return kFail;
    rec.ap.fragmentation = bytes;
    return 0;
}
int SetWL_RTS_CTS_Threshold(WlanAdapter& rec, int bytes) {
    std::lock_guard g(rec.lock);
    if (!setLocked(rec, OID_EE_RTS_THRESHOLD, u32Bytes(static_cast<std::uint32_t>(bytes)))) return kFail;
    rec.ap.rts = bytes;
    return 0;
}
int SetWL_PreambleMode(WlanAdapter& rec, int mode) {
    if (mode < 0 || mode > 2) return kFail;
    std::lock_guard g(rec.lock);
    // Sent at once and also remembered, because starting the access point resets it and
    // startApLocked has to send it again.
    if (!extSetLocked(rec, kExtPreamble, static_cast<std::uint32_t>(mode))) return kFail;
    rec.ap.preamble = mode;
    return 0;
}
int SetWL_MultiDomainCapability(WlanAdapter&, int) { return kFail; }  // the driver has no OID for it
int SetWL_OperationRegionCode(WlanAdapter& rec, int code) {
    if (code < 0 || code > 0xFFFF) return kFail;
    return extSetValue(rec, kExtRegion, static_cast<std::uint32_t>(code));
}
int SetWL_SupportChannel(WlanAdapter& rec, const std::uint8_t* list, int count) {
    // An empty list is allowed, even with a null pointer, and sends a record of just the 8-byte
    // header.
    if (count < 0 || count > 256 || (count > 0 && !list)) return kFail;
    return extSet(rec, kExtChannelLists, list, static_cast<std::size_t>(count));
}
int SetWL_RegionAndSupportChannel(WlanAdapter& rec, int code, const std::uint8_t* list, int count) {
    // The list is checked before the region is set, so a bad list changes nothing. The two
    // requests are separate, though: if the second fails, the new region stays.
    if (count < 0 || count > 256 || (count > 0 && !list)) return kFail;
    if (SetWL_OperationRegionCode(rec, code) != 0) return kFail;
    return SetWL_SupportChannel(rec, list, count);
}
int SetWL_VXWirelessMode(WlanAdapter& rec, int mode) {
    return extSetValue(rec, kExtBand, static_cast<std::uint32_t>(mode));
}
int SetWL_VXPSPXLinkMode(WlanAdapter& rec, int mode) {
    return extSetValue(rec, kExtPspxLinkMode, static_cast<std::uint32_t>(mode));
}
int SetWL_VXWMMQosMode(WlanAdapter& rec, int mode) {
    return extSetValue(rec, kExtWmmQos, static_cast<std::uint32_t>(mode));
}
int SetWL_VXUseVXXOidState(WlanAdapter& rec, int state) {
    return extSetValue(rec, kExtRadioOwner, static_cast<std::uint32_t>(state));
}

int SetWL_OperationMode_STA_AP(WlanAdapter& rec, int mode) {
    std::lock_guard g(rec.lock);
    // Also restarts an access point that is already running, with whatever the shadow holds by
    // then.
    if (mode == 1) return startApLocked(rec);
    if (mode != 0) return kFail;
    if (!setLocked(rec, ctl::kOidApConfig, ctl::apConfigStopRecord())) return kFail;
    // The rest of the shadow survives the stop, so a later start uses the same name, keys and
    // filter.
    rec.ap.running = false;
    return 0;
}

int SetWLAP_HideSSIDState(WlanAdapter& rec, int hidden) {
    std::lock_guard g(rec.lock);
    if (!extSetLocked(rec, kExtHiddenSsid, static_cast<std::uint32_t>(hidden))) return kFail;
    const int flag = hidden != 0 ? 1 : 0;
    // Compared before the flag is overwritten; otherwise no change would ever be seen. Values
    // other than 0 count as the same state, so going from 1 to 2 does not restart.
    const bool changed = rec.ap.hidden != flag;
    rec.ap.hidden = flag;
    // The beacon is built at the start: a running access point restarts.
    return rec.ap.running && changed ? startApLocked(rec) : 0;
}
int SetWLAP_TxPowerLevel(WlanAdapter& rec, int level) {
    if (level < 0 || level > 3) return kFail;
    return extSetValue(rec, kExtTxPowerBackoff, static_cast<std::uint32_t>(level));
}
int SetWLAP_FilterMode(WlanAdapter& rec, int mode) {
    if (mode < 0 || mode > 2) return kFail;
    std::lock_guard g(rec.lock);
    // Takes effect without a restart; the shadow copy is for the next start.
    if (!extSetLocked(rec, kExtFilterMode, static_cast<std::uint32_t>(mode))) return kFail;
    rec.ap.filterMode = mode;
    return 0;
}
int SetWLAP_FilterList(WlanAdapter& rec, const std::uint8_t* list192) {
    if (!list192) return kFail;
    std::lock_guard g(rec.lock);
    if (!setLocked(rec, OID_EXT_CONFIG, extSetRecord(kExtFilterList, list192, kApFilterListBytes))) return kFail;
    std::copy_n(list192, kApFilterListBytes, rec.ap.filterList.begin());
    // Tells a list that was set, even one full of zeros, from one never given; only the former is
    // sent again after a start.
    rec.ap.filterListGiven = true;
    return 0;
}
// The 2.4-GHz modes start the driver's 802.11b/g access point; 4 (5 GHz)
// cannot be started with the record's own name.
int SetWL_ApWirelessMode(WlanAdapter& rec, int mode) {
    if (mode != 1 && mode != 2 && mode != 3 && mode != 5) return kFail;
    // Sends nothing: the call only confirms that the mode is one of the accepted ones and that the
    // adapter is open.
    std::lock_guard g(rec.lock);
    return rec.link && rec.handle >= 0 ? 0 : kFail;
}
int SetWL_ApProtectionMode(WlanAdapter& rec, int mode) {
    if (mode < 0 || mode > 3) return kFail;
    // Modes 1 to 3 all switch protection on; the driver gets just 0 or 1.
    return extSetValue(rec, kExtProtection, mode != 0 ? 1 : 0);
}
int SetWL_Disassociate(WlanAdapter& rec) { return setOid(rec, OID_802_11_DISASSOCIATE, {}); }

// ---- generic ----------------------------------------------------------------------

int WriteOid(WlanAdapter& rec, std::uint32_t oid, const std::uint8_t* buffer, std::uint32_t length) {
    // A null buffer is accepted with length 0, for OIDs that carry no data.
    if (length > 0 && !buffer) return kFail;
    Bytes b(buffer, buffer + length);
    const int r = setOid(rec, oid, b);
    std::fill(b.begin(), b.end(), 0);  // key records pass through here
    return r;
}

int ReadOid(WlanAdapter& rec, std::uint32_t oid, std::uint8_t* buffer, std::uint32_t length) {
    if (!buffer || length == 0) return kFail;
    auto a = queryOid(rec, oid, length);
    if (!a || !a->ok()) return kFail;
    // Copies the request buffer without reporting how much of it the driver wrote, so the caller
    // has to know the size of the answer.
    std::copy_n(a->buffer.begin(), std::min<std::size_t>(length, a->buffer.size()), buffer);
    return 0;
}

// ---- system -------------------------------------------------------------------------

int CheckOSWinNT() { return 1; }
// This group gives fixed answers and asks neither the system nor the adapter.
int QueryWL_IsWindows95() { return 0; }
int QueryWL_IsWindows2000() { return 0; }
int VX_GetOSVersion() { return 5; }
int IsAdmin() { return 1; }
void NonAdminUserEnabler() {}
int Query_FixWindisPnPBug() { return 0; }
// Both service calls do nothing, so callers can keep them in pairs without effect.
void VXStopWZCService() {}
void VXStartWZCService() {}

}  // namespace vx::vxwlan
