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
// - not carried yet, so they answer as a failing call: the calls over the
//   driver's extension commands (0xFF129901: QueryWL_UISupportTxRate,
//   QueryWL_OperationRegionCode, QueryWL_VXAdhocMode, QueryWL_VXWirelessMode,
//   QueryWL_SupportChannel, WL_RetrieveStationList, SetWL_BasicRate,
//   SetWL_PreambleMode, SetWL_OperationRegionCode, SetWL_SupportChannel,
//   SetWL_RegionAndSupportChannel, SetWL_VXWirelessMode,
//   SetWL_VXPSPXLinkMode, SetWL_VXWMMQosMode, SetWLAP_HideSSIDState,
//   SetWLAP_FilterMode, SetWLAP_FilterList); the calls that need the access
//   point's settings shadow and start record (SetWL_OperationMode_STA_AP,
//   SetWLAP_TxPowerLevel, SetWL_ApWirelessMode, SetWL_ApProtectionMode);
//   Query_VXDriverInfo and SetWL_VXUseVXXOidState; the multi-domain pair,
//   for which the driver has no OID.
// - system checks answer for an NT-family system run by an administrator;
//   the zero-configuration service is not present (QueryWL_CheckWZCStatus 2)
//   and its stop and start do nothing.
//
// Threads: the record may be used by the utility's threads at once; each
// call holds the record's lock for its request, and the EAPOL channel is a
// path of its own (EapolPath), so keyagent's waits hold up no OID call.
#pragma once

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
// A machine's control socket as an adapter named after its path.
void RegisterControlSocketAdapter(const std::string& socketPath, const std::string& name);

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
