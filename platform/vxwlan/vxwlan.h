// VXWLAN, the driver-access library of the configuration utility: the one
// adapter record, the adapter list, and the calls through which the
// utility reaches the adapter. Each call becomes an OID request on the
// adapter's DriverLink (platform/vxwlan/driver_link.h).
//
// Answers: setters return 0 on success, anything else on failure; scalar
// queries return the value, or -1 on failure; queries into a buffer return
// 0 or -1 (QueryWL_SSID: the byte count). A call on a record with no open
// adapter fails.
//
// How each call is carried (the library's own choice of OIDs):
// - status: QueryWL_ConnectState OID_GEN_MEDIA_CONNECT_STATUS 0x00010114
//   (0 connected, 1 not); QueryWL_DriverVersion OID_GEN_VENDOR_DRIVER_VERSION
//   0x00010116; QueryWL_BSSID 0x0D010101; GetNICAdapterMAC
//   OID_802_3_CURRENT_ADDRESS 0x01010102; QueryWL_SSID 0x0D010102;
//   QueryWL_Channel the DSConfig of 0x0D010211; QueryWL_NetworkType
//   0x0D010108; QueryWL_802_11_NetworkTypeInUse 0x0D010204;
//   QueryWL_CurrentLinkSpeed 0x00010107 / 10 (kbit/s); QueryWL_SupportedRate
//   0x0D01020E; QueryWL_WEPStatus 0x0D01011B; QueryWL_AuthenticationMode
//   0x0D010118; QueryWL_RSSI 0x0D010206 (dBm); QueryWL_CommQuality
//   0xFF00002A; GetTxRxFrameCount 0x00020101 and 0x00020102; QueryWL_PSMode
//   0x0D010216; QueryWL_FragmentationThreshold 0x0D010209;
//   QueryWL_RTS_CTS_Threshold 0x0D01020A; QueryWL_OperationMode_STA_AP
//   0xFFA30002, which answers the inverse (0 access point, 1 station).
// - survey: WL_SiteSurveyStart the scan mirror 0xFF12FF1A (returns at once);
//   WL_RetrieveSiteSurveyData OID_802_11_BSSID_LIST 0x0D010217 queried with
//   a buffer as large as the driver needs (up to 64 KiB), then every whole
//   record that fits the caller's buffer is copied and the count says how
//   many: a long list is cut at a record's end instead of failing.
// - setters on the vendor mirrors, which pass the driver's set guard:
//   SetWL_SSID 0xFF12FF02; SetWL_BSSID 0xFF12FF01 (the next SSID set uses
//   it); SetWL_WriteKey 0xFF12FF13; SetWL_AuthenticationMode 0xFF12FF18;
//   SetWL_WEPStatus 0xFF12FF1B; SetWL_NetworkType 0xFF12FF08 (3 and 4 reach
//   the test-beacon mode and the soft access point: passed as given);
//   SetWL_802_11_NetworkTypeInUse 0xEE010204; SetWL_Channel 0xFF12FF11
//   (read, DSConfig changed, written); SetWL_DesiredRate 0xEE010210;
//   SetWL_PSMode 0xEE010216; SetWL_FragmentationThreshold 0xEE010209;
//   SetWL_RTS_CTS_Threshold 0xEE01020A.
// - SetWL_Disassociate: OID_802_11_DISASSOCIATE 0x0D010115, so a forced new
//   association breaks the old one without a made-up SSID.
// - generic: WriteOid and ReadOid pass any OID (the key, WEP, PMKID mirrors
//   and OID_802_11_ASSOCIATION_INFORMATION of the supplicant runners).
// - extension commands: OID_EXT_CONFIG 0xFF129901 carries a record of u32
//   length (8 + data bytes), u32 command code and the data; a query's
//   record asks with the length of its buffer and the answer comes back
//   from offset 8. Queries: QueryWL_OperationRegionCode code 50;
//   QueryWL_VXAdhocMode 117 (0 802.11b only, 1 all, 2 802.11g only);
//   QueryWL_VXWirelessMode 121 (the band: 2 5 GHz, 3 2.4 GHz, 4 both);
//   QueryWL_SupportChannel 51 (the 2.4-GHz channels, 0xFF, the 5-GHz
//   channels) and QueryWL_UISupportTxRate 130 (the rates the access point
//   advertises), both with an in/out count: room in, bytes given out, a
//   list longer than the room failing; WL_RetrieveStationList 80 (16
//   entries of 12 bytes: in-use byte, address); Query_VXDriverInfo 132,
//   whose answer from offset 8 is copied out (version at 4, build date at 8,
//   chip type at 12, band at 16). Sets, the value as a u32 unless said:
//   SetWL_PreambleMode 48 (0 long, 1 short, 2 automatic);
//   SetWL_OperationRegionCode 50; SetWL_SupportChannel 51 (the list in
//   the query's form, passed as given; no bytes empty the adapter's lists);
//   SetWL_RegionAndSupportChannel 50 then 51, failing at the first refusal;
//   SetWL_BasicRate 85 (the rate bytes); SetWL_VXWirelessMode 121;
//   SetWL_VXPSPXLinkMode 133; SetWL_VXWMMQosMode 134 (a connected station
//   reconnects); SetWL_VXUseVXXOidState 113, the driver's radio-owner flag:
//   nonzero while the utility controls the adapter, so the driver ignores
//   the standard 802.11 sets of another configurator and takes the vendor
//   mirrors this library sends, 0 when the zero-configuration service takes
//   over; SetWLAP_TxPowerLevel 116 (level n: n steps of the driver's
//   transmit-power back-off, 0 full power; the driver's signal-strength
//   back-off may change it later); SetWL_ApProtectionMode 136 (0 off, 1-3
//   the driver's one protection flag on); SetWLAP_FilterMode 81 (0 off, 1
//   allow listed, 2 deny listed); SetWLAP_FilterList 82 (the 192-byte list,
//   16 entries of in-use byte, address, 5 spare bytes; the access point
//   drops its stations); SetWLAP_HideSSIDState 83.
// - the access point: the driver takes its SSID, channel, security, hidden
//   flag and MAC filter only in one start, so the record keeps a shadow of
//   them (WlanAdapter::ap). SetWL_OperationMode_STA_AP(1) starts the access
//   point with it: OID_QRW_AP_CONFIG 0xFFA30001 with start word 0 (SSID,
//   channel, WEP key, 802.11b/g), then the start record 0xFFF50004 (the same
//   with the hidden flag and the first nine filter entries), then what those
//   records reset: the whole filter list (82), the preamble (48) and the
//   thresholds (0xEE010209, 0xEE01020A), as far as they were given. 0
//   stops it (OID_QRW_AP_CONFIG, start word 1). While the access point runs
//   (started here, or QueryWL_OperationMode_STA_AP found it running),
//   SetWL_SSID, SetWL_Channel, SetWL_AuthenticationMode, SetWL_WEPStatus
//   and SetWL_WriteKey only change the shadow, and SetWL_SSID, which the
//   utility sends last, restarts the access point with it; a changed hidden
//   flag restarts it too, so the beacon follows. The start refuses (-1)
//   what the driver cannot start, rather than start something weaker: a
//   channel above 14 (a 5-GHz access point starts only through the mirror,
//   with the configuration image's name), a WEP status other than 0 (WEP
//   with the default key, 5 or 13 bytes) or 1 (open) - this library has no
//   call that gives the access point a passphrase - and an SSID over 32
//   bytes. Channel 0 starts on channel 6; an access point not yet named
//   starts hidden. SetWL_ApWirelessMode accepts the 2.4-GHz modes 1, 2, 3
//   and 5, all started as the driver's 802.11b/g access point, and refuses
//   4 (5 GHz) for the reason above. The default key goes out as key 1.
// - failing, for want of a driver OID: the multi-domain (802.11d) pair,
//   QueryWL_MultiDomainCapability and SetWL_MultiDomainCapability.
// - system checks answer for an NT-family system run by an administrator;
//   the zero-configuration service is not present (QueryWL_CheckWZCStatus 2)
//   and its stop and start do nothing.
//
// Threads: the record may be used by the utility's threads at once; each
// call holds the record's lock for its request, and the EAPOL channel is a
// path of its own (EapolPath), so keyagent's waits hold up no OID call.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "platform/vxwlan/driver_link.h"

namespace vx::vxwlan {

inline constexpr std::size_t kAdapterText = 260;
inline constexpr std::size_t kAdapterListEntryBytes = 525;
inline constexpr std::size_t kSiteSurveyBufferBytes = 24004;

inline constexpr std::size_t kApFilterListBytes = 192;
inline constexpr std::size_t kWepKeyMaxBytes = 29;

// The access point's settings as the library last gave them: the driver
// takes most of them only in a start of the access point (see above).
struct ApShadow {
    bool running = false;  // started by this record, or found running
    std::string ssid;
    int channel = 0;     // 0: none given
    int authMode = 0;    // NDIS numbering: 0 open, 1 shared key
    int wepStatus = 1;   // NDIS numbering: 0 WEP, 1 none
    std::array<std::array<std::uint8_t, kWepKeyMaxBytes>, 4> keys{};
    std::array<int, 4> keyLengths{};
    int defaultKey = 0;  // 0-3
    int hidden = 0;
    int filterMode = 0;
    std::array<std::uint8_t, kApFilterListBytes> filterList{};
    bool filterListGiven = false;
    // Options a start resets, given again after it; -1: not given.
    int preamble = -1;
    int fragmentation = -1;
    int rts = -1;
};

struct WlanAdapter {
    int handle = -1;  // -1: none open
    char name[kAdapterText] = {};
    char description[kAdapterText] = {};
    std::string instanceKey;  // network-class instance key
    int startField1 = 0;
    int startField2 = 0;

    // The open adapter's paths, changed and used under `lock`.
    std::mutex lock;
    std::unique_ptr<DriverLink> link;
    std::shared_ptr<EapolTransport> eapol;
    ApShadow ap;
};

// AdapterListEntry (525 bytes): name at 0 (260), description at 260 (260),
// instance key at 520 (5).
struct AdapterListEntry {
    char name[kAdapterText] = {};
    char description[kAdapterText] = {};
    char instanceKey[5] = {};
};
static_assert(sizeof(AdapterListEntry) == kAdapterListEntryBytes);

// Where the library finds adapters (the stand-in of the system's adapter
// enumeration): the process's list, kept by name.
struct AdapterSource {
    std::string name;
    std::string description;
    std::string instanceKey;
    std::function<std::unique_ptr<DriverLink>()> open;
};
void RegisterAdapter(AdapterSource source);
void UnregisterAdapter(const std::string& name);
// A machine's control socket as adapter `name`, with the network-class
// instance key of its adapter's class key (RegisterLabAdapters finds it; a
// caller that keeps no settings per adapter may give "0000").
void RegisterControlSocketAdapter(const std::string& socketPath, const std::string& name,
                                  const std::string& instanceKey);

// The open adapter's EAPOL path (keyagent), nothing when none is open.
std::shared_ptr<EapolTransport> EapolPath(WlanAdapter& rec);
// The utility's pause, on the clock of the open adapter's link.
void SleepMs(WlanAdapter& rec, int ms);

// ---- lifecycle and adapter list ---------------------------------------------
void NICAdapte(WlanAdapter& rec);
int CreateAllNICAdapterList(AdapterListEntry* list, int max);
int CreateNICAdapterList(AdapterListEntry* list, int max);
int VxOpenAdapter(WlanAdapter& rec);
void VxCloseAdapter(WlanAdapter& rec);

// ---- queries ------------------------------------------------------------------
int QueryWL_DriverVersion(WlanAdapter& rec);
int QueryWL_ConnectState(WlanAdapter& rec);
int QueryWL_BSSID(WlanAdapter& rec, std::uint8_t* out6);
int GetNICAdapterMAC(WlanAdapter& rec, std::uint8_t* out6);
int QueryWL_SSID(WlanAdapter& rec, std::uint8_t* out32);
int QueryWL_Channel(WlanAdapter& rec);
int QueryWL_NetworkType(WlanAdapter& rec);
int QueryWL_802_11_NetworkTypeInUse(WlanAdapter& rec);
int QueryWL_CurrentLinkSpeed(WlanAdapter& rec);
int QueryWL_SupportedRate(WlanAdapter& rec, std::uint8_t* out16);
int QueryWL_UISupportTxRate(WlanAdapter& rec, std::uint8_t* list, int* count);
int QueryWL_WEPStatus(WlanAdapter& rec);
int QueryWL_AuthenticationMode(WlanAdapter& rec);
int QueryWL_RSSI(WlanAdapter& rec);
int QueryWL_CommQuality(WlanAdapter& rec);
int GetTxRxFrameCount(WlanAdapter& rec, std::uint32_t* tx, std::uint32_t* rx);
int QueryWL_OperationRegionCode(WlanAdapter& rec);
int QueryWL_PSMode(WlanAdapter& rec);
int QueryWL_FragmentationThreshold(WlanAdapter& rec);
int QueryWL_RTS_CTS_Threshold(WlanAdapter& rec);
int QueryWL_MultiDomainCapability(WlanAdapter& rec);
int QueryWL_VXAdhocMode(WlanAdapter& rec);
int QueryWL_VXWirelessMode(WlanAdapter& rec);
int QueryWL_SupportChannel(WlanAdapter& rec, std::uint8_t* list, int* count);
int QueryWL_OperationMode_STA_AP(WlanAdapter& rec);
int Query_VXDriverInfo(WlanAdapter& rec, std::uint8_t* out, int length);
int QueryWL_CheckWZCStatus(WlanAdapter& rec);

// ---- survey and stations ------------------------------------------------------
int WL_SiteSurveyStart(WlanAdapter& rec);
int WL_RetrieveSiteSurveyData(WlanAdapter& rec, std::uint8_t* buffer, int length);
int WL_RetrieveStationList(WlanAdapter& rec, std::uint8_t* buffer, int length);

// ---- setters --------------------------------------------------------------------
int SetWL_SSID(WlanAdapter& rec, const std::uint8_t* ssid, int length);
int SetWL_BSSID(WlanAdapter& rec, const std::uint8_t* bssid6);
// index 0-3; length code 0, 1, 2 = 5, 13, 29 bytes; default flag: the transmit key.
int SetWL_WriteKey(WlanAdapter& rec, int index, int lengthCode, int defaultKey, const std::uint8_t* key);
int SetWL_AuthenticationMode(WlanAdapter& rec, int mode);
int SetWL_WEPStatus(WlanAdapter& rec, int status);
int SetWL_NetworkType(WlanAdapter& rec, int type);
int SetWL_802_11_NetworkTypeInUse(WlanAdapter& rec, int type);
int SetWL_Channel(WlanAdapter& rec, int channel);
int SetWL_DesiredRate(WlanAdapter& rec, const std::uint8_t* rates16);
int SetWL_BasicRate(WlanAdapter& rec, const std::uint8_t* rates, int count);
int SetWL_PSMode(WlanAdapter& rec, int mode);
int SetWL_FragmentationThreshold(WlanAdapter& rec, int bytes);
int SetWL_RTS_CTS_Threshold(WlanAdapter& rec, int bytes);
int SetWL_PreambleMode(WlanAdapter& rec, int mode);
int SetWL_MultiDomainCapability(WlanAdapter& rec, int on);
int SetWL_OperationRegionCode(WlanAdapter& rec, int code);
int SetWL_SupportChannel(WlanAdapter& rec, const std::uint8_t* list, int count);
int SetWL_RegionAndSupportChannel(WlanAdapter& rec, int code, const std::uint8_t* list, int count);
int SetWL_VXWirelessMode(WlanAdapter& rec, int mode);
int SetWL_VXPSPXLinkMode(WlanAdapter& rec, int mode);
int SetWL_VXWMMQosMode(WlanAdapter& rec, int mode);
int SetWL_VXUseVXXOidState(WlanAdapter& rec, int state);
int SetWL_OperationMode_STA_AP(WlanAdapter& rec, int mode);
int SetWLAP_HideSSIDState(WlanAdapter& rec, int hidden);
int SetWLAP_TxPowerLevel(WlanAdapter& rec, int level);
int SetWLAP_FilterMode(WlanAdapter& rec, int mode);
int SetWLAP_FilterList(WlanAdapter& rec, const std::uint8_t* list192);
int SetWL_ApWirelessMode(WlanAdapter& rec, int mode);
int SetWL_ApProtectionMode(WlanAdapter& rec, int mode);
int SetWL_Disassociate(WlanAdapter& rec);

// ---- generic access ---------------------------------------------------------------
int WriteOid(WlanAdapter& rec, std::uint32_t oid, const std::uint8_t* buffer, std::uint32_t length);
// The driver's answer is copied into buffer (at most length bytes).
int ReadOid(WlanAdapter& rec, std::uint32_t oid, std::uint8_t* buffer, std::uint32_t length);

// ---- system checks ----------------------------------------------------------------
int CheckOSWinNT();
int QueryWL_IsWindows95();
int QueryWL_IsWindows2000();
int VX_GetOSVersion();
int IsAdmin();
void NonAdminUserEnabler();
int Query_FixWindisPnPBug();
void VXStopWZCService();
void VXStartWZCService();

// The whole records of an NDIS_802_11_BSSID_LIST_EX answer (`written`
// bytes) that fit `capacity` bytes, with the count rewritten; empty when
// the answer is malformed before its first record.
Bytes WholeSurveyRecords(std::span<const std::uint8_t> answer, std::size_t written, std::size_t capacity);

}  // namespace vx::vxwlan
