// OID values of the request frame, the general, 802.3 and PnP OIDs, the
// private mirror families, and the private names the supported-OID list
// carries (their answers live with their own families).
#pragma once

#include <cstdint>

// ---- general -----------------------------------------------------------------
inline constexpr uint32_t OID_GEN_SUPPORTED_LIST = 0x00010101;
// These are the numbers NDIS itself defines, so they must not be renumbered. Being inline
// constexpr, they can sit in a header that many sources include and still serve as case labels, as
// private_status.cpp uses them.
inline constexpr uint32_t OID_GEN_HARDWARE_STATUS = 0x00010102;
inline constexpr uint32_t OID_GEN_MEDIA_SUPPORTED = 0x00010103;
inline constexpr uint32_t OID_GEN_MEDIA_IN_USE = 0x00010104;
inline constexpr uint32_t OID_GEN_MAXIMUM_LOOKAHEAD = 0x00010105;
inline constexpr uint32_t OID_GEN_MAXIMUM_FRAME_SIZE = 0x00010106;
inline constexpr uint32_t OID_GEN_LINK_SPEED = 0x00010107;
inline constexpr uint32_t OID_GEN_TRANSMIT_BUFFER_SPACE = 0x00010108;
inline constexpr uint32_t OID_GEN_RECEIVE_BUFFER_SPACE = 0x00010109;
inline constexpr uint32_t OID_GEN_TRANSMIT_BLOCK_SIZE = 0x0001010A;
inline constexpr uint32_t OID_GEN_RECEIVE_BLOCK_SIZE = 0x0001010B;
inline constexpr uint32_t OID_GEN_VENDOR_ID = 0x0001010C;
inline constexpr uint32_t OID_GEN_VENDOR_DESCRIPTION = 0x0001010D;
inline constexpr uint32_t OID_GEN_CURRENT_PACKET_FILTER = 0x0001010E;
inline constexpr uint32_t OID_GEN_CURRENT_LOOKAHEAD = 0x0001010F;
inline constexpr uint32_t OID_GEN_DRIVER_VERSION = 0x00010110;
inline constexpr uint32_t OID_GEN_MAXIMUM_TOTAL_SIZE = 0x00010111;
inline constexpr uint32_t OID_GEN_PROTOCOL_OPTIONS = 0x00010112;
inline constexpr uint32_t OID_GEN_MAC_OPTIONS = 0x00010113;
inline constexpr uint32_t OID_GEN_MEDIA_CONNECT_STATUS = 0x00010114;
inline constexpr uint32_t OID_GEN_MAXIMUM_SEND_PACKETS = 0x00010115;
inline constexpr uint32_t OID_GEN_VENDOR_DRIVER_VERSION = 0x00010116;
inline constexpr uint32_t OID_GEN_SUPPORTED_GUIDS = 0x00010117;
inline constexpr uint32_t OID_GEN_NETWORK_LAYER_ADDRESSES = 0x00010118;
// The numbering leaves the 0x000101xx run here; the operational OIDs go on at 0x000102xx with
// gaps, so a range test over this group would also take values that have no name here.
inline constexpr uint32_t OID_GEN_MEDIA_CAPABILITIES = 0x00010201;
inline constexpr uint32_t OID_GEN_PHYSICAL_MEDIUM = 0x00010202;
inline constexpr uint32_t OID_GEN_MACHINE_NAME = 0x0001021A;

// ---- general statistics ------------------------------------------------------
inline constexpr uint32_t OID_GEN_XMIT_OK = 0x00020101;
// General OIDs carry 0x0001 in the upper half when operational and 0x0002 when statistics, so the
// two groups never share a value even where the lower halves agree, as 0x00010102 and 0x00020102
// do.
inline constexpr uint32_t OID_GEN_RCV_OK = 0x00020102;
inline constexpr uint32_t OID_GEN_XMIT_ERROR = 0x00020103;
inline constexpr uint32_t OID_GEN_RCV_ERROR = 0x00020104;
inline constexpr uint32_t OID_GEN_RCV_NO_BUFFER = 0x00020105;
inline constexpr uint32_t OID_GEN_DIRECTED_BYTES_XMIT = 0x00020201;
// The values between 0x00020201 and 0x00020207 have no constant here; the jump is part of the NDIS
// numbering and not a slot to fill with a private OID.
inline constexpr uint32_t OID_GEN_DIRECTED_BYTES_RCV = 0x00020207;
inline constexpr uint32_t OID_GEN_RCV_CRC_ERROR = 0x0002020D;
inline constexpr uint32_t OID_GEN_TRANSMIT_QUEUE_LENGTH = 0x0002020E;

// ---- 802.3 -------------------------------------------------------------------
inline constexpr uint32_t OID_802_3_PERMANENT_ADDRESS = 0x01010101;
// The current address is also reachable under a private number: private_status.cpp answers
// OID_MRD_802_3_CURRENT_ADDRESS by running the query of this OID, and does the same for the
// permanent address. A change to either answer shows in both places.
inline constexpr uint32_t OID_802_3_CURRENT_ADDRESS = 0x01010102;
inline constexpr uint32_t OID_802_3_MULTICAST_LIST = 0x01010103;
inline constexpr uint32_t OID_802_3_MAXIMUM_LIST_SIZE = 0x01010104;
// The upper half changes from 0x0101 to 0x0102 here, the same split between operational and
// statistics values as in the general group.
inline constexpr uint32_t OID_802_3_RCV_ERROR_ALIGNMENT = 0x01020101;
inline constexpr uint32_t OID_802_3_XMIT_ONE_COLLISION = 0x01020102;
inline constexpr uint32_t OID_802_3_XMIT_MORE_COLLISIONS = 0x01020103;
inline constexpr uint32_t OID_802_3_XMIT_DEFERRED = 0x01020201;
inline constexpr uint32_t OID_802_3_XMIT_MAX_COLLISIONS = 0x01020202;
inline constexpr uint32_t OID_802_3_RCV_OVERRUN = 0x01020203;
inline constexpr uint32_t OID_802_3_XMIT_UNDERRUN = 0x01020204;
inline constexpr uint32_t OID_802_3_XMIT_HEARTBEAT_FAILURE = 0x01020205;
inline constexpr uint32_t OID_802_3_XMIT_TIMES_CRS_LOST = 0x01020206;
inline constexpr uint32_t OID_802_3_XMIT_LATE_COLLISIONS = 0x01020207;

// ---- power management --------------------------------------------------------
inline constexpr uint32_t OID_PNP_CAPABILITIES = 0xFD010100;
inline constexpr uint32_t OID_PNP_SET_POWER = 0xFD010101;
inline constexpr uint32_t OID_PNP_QUERY_POWER = 0xFD010102;
inline constexpr uint32_t OID_PNP_ADD_WAKE_UP_PATTERN = 0xFD010103;
inline constexpr uint32_t OID_PNP_REMOVE_WAKE_UP_PATTERN = 0xFD010104;
// 0xFD010105 is passed over, so this value does not follow from the line above by adding one.
inline constexpr uint32_t OID_PNP_ENABLE_WAKE_UP = 0xFD010106;

// ---- the request tunnel ------------------------------------------------------
inline constexpr uint32_t OID_MRD_NT4_NDIS_REQUEST = 0xFF220000;

// ---- private mirrors of the 802.11 sets --------------------------------------
// 0xEE01xxxx: the low 24 bits are those of the standard OID.
inline constexpr uint32_t kOidMirrorEeFamily = 0xEE000000;
// First and last value of the mirror range. By the rule above, 0xEE010102 has the low 24 bits
// 0x010102 and so stands for the standard SSID OID 0x0D010102; putting the standard top byte back
// is enough to translate.
inline constexpr uint32_t kOidMirrorEeFirst = 0xEE010101;
inline constexpr uint32_t kOidMirrorEeLast = 0xEE010216;

// The low byte of the 802.11 names here equals the low byte of the standard OID, but the byte
// above it is lost. ADD_WEP (0x13) belongs to 0x0D010113 while CONFIGURATION (0x11) belongs to
// 0x0D010211, so this family needs a mapping by name and cannot be translated by replacing the
// upper bits.
inline constexpr uint32_t OID_VX_802_11_BSSID = 0xFF12FF01;
inline constexpr uint32_t OID_VX_802_11_SSID = 0xFF12FF02;
inline constexpr uint32_t OID_VX_802_11_INFRASTRUCTURE_MODE = 0xFF12FF08;
inline constexpr uint32_t OID_VX_802_11_CONFIGURATION = 0xFF12FF11;
inline constexpr uint32_t OID_VX_802_11_ADD_WEP = 0xFF12FF13;
inline constexpr uint32_t OID_VX_802_11_REMOVE_WEP = 0xFF12FF14;
inline constexpr uint32_t OID_VX_802_11_DISASSOCIATE = 0xFF12FF15;
inline constexpr uint32_t OID_VX_802_11_AUTHENTICATION_MODE = 0xFF12FF18;
inline constexpr uint32_t OID_VX_802_11_BSSID_LIST_SCAN = 0xFF12FF1A;
inline constexpr uint32_t OID_VX_802_11_ENCRYPTION_STATUS = 0xFF12FF1B;
inline constexpr uint32_t OID_VX_802_11_ADD_KEY = 0xFF12FF1D;
inline constexpr uint32_t OID_VX_802_11_REMOVE_KEY = 0xFF12FF1E;
inline constexpr uint32_t OID_VX_802_11_ASSOCIATION_INFORMATION = 0xFF12FF1F;
inline constexpr uint32_t OID_VX_802_11_TEST = 0xFF12FF20;
inline constexpr uint32_t OID_VX_802_11_PMKID = 0xFF12FF23;
inline constexpr uint32_t OID_VX_MIC_FAILURE_REPORT = 0xFF12FF50;
// The bounds equal the BSSID and MIC failure report values. They span 80 numbers, of which 16 have
// a name above, so code that tests the range must still decide what to do with the other 64.
inline constexpr uint32_t kOidVxFirst = 0xFF12FF01;
inline constexpr uint32_t kOidVxLast = 0xFF12FF50;

// This family counts up without gaps from 0xFF210000 to 0xFF210010 in an order of its own. The low
// byte says nothing about the standard OID: SSID is 0x01 here and 0x02 in the standard, so each
// value has to be mapped singly.
inline constexpr uint32_t OID_MRD_802_11_BSSID = 0xFF210000;
inline constexpr uint32_t OID_MRD_802_11_SSID = 0xFF210001;
inline constexpr uint32_t OID_MRD_802_11_NETWORK_TYPES_SUPPORTED = 0xFF210002;
inline constexpr uint32_t OID_MRD_802_11_NETWORK_TYPE_IN_USE = 0xFF210003;
inline constexpr uint32_t OID_MRD_802_11_RSSI = 0xFF210004;
inline constexpr uint32_t OID_MRD_802_11_INFRASTRUCTURE_MODE = 0xFF210005;
inline constexpr uint32_t OID_MRD_802_11_SUPPORTED_RATES = 0xFF210006;
inline constexpr uint32_t OID_MRD_802_11_CONFIGURATION = 0xFF210007;
inline constexpr uint32_t OID_MRD_802_11_ADD_WEP = 0xFF210008;
inline constexpr uint32_t OID_MRD_802_11_REMOVE_WEP = 0xFF210009;
inline constexpr uint32_t OID_MRD_802_11_DISASSOCIATE = 0xFF21000A;
inline constexpr uint32_t OID_MRD_802_11_BSSID_LIST = 0xFF21000B;
inline constexpr uint32_t OID_MRD_802_11_AUTHENTICATION_MODE = 0xFF21000C;
inline constexpr uint32_t OID_MRD_802_11_PRIVACY_FILTER = 0xFF21000D;
inline constexpr uint32_t OID_MRD_802_11_BSSID_LIST_SCAN = 0xFF21000E;
inline constexpr uint32_t OID_MRD_802_11_WEP_STATUS = 0xFF21000F;
inline constexpr uint32_t OID_MRD_802_11_RELOAD_DEFAULTS = 0xFF210010;

// Mirrors inside the engineering range; 0xFF0201B9 is the channel scan
// request of the BSS list answers.
inline constexpr uint32_t kOidEngMirrorFirst = 0xFF0201B0;
// Ten values, 0xB0 to 0xB9 in the low byte. Oid_ProcessSet asks Oid_SetMirror before it tests for
// an engineering set, so a value the mirror family claims does not reach the engineering handler.
inline constexpr uint32_t kOidEngMirrorLast = 0xFF0201B9;
// The same number as kOidEngMirrorLast under a second name; the two cannot both be case labels in
// one switch.
inline constexpr uint32_t kOidChannelScanRequest = 0xFF0201B9;

// ---- private status and diagnostic OIDs --------------------------------------
inline constexpr uint32_t OID_MRD_XMIT_FILTERED = 0xFF000000;
// Names in 0xFF000000 to 0xFF000033 that have no case of their own in private_status.cpp still get
// an answer to a query: the word 0. Adding a constant here therefore changes nothing until a case
// is added there.
inline constexpr uint32_t OID_MRD_XMIT_RETRIES = 0xFF000001;
inline constexpr uint32_t OID_MRD_XMIT_EXCESSIVE_RETRIES = 0xFF000002;
inline constexpr uint32_t OID_MRD_XMIT_ACK_RSSI = 0xFF000003;
inline constexpr uint32_t OID_MRD_XMIT_HW_ACKS_MISSING = 0xFF000004;
inline constexpr uint32_t OID_MRD_XMIT_RTS_ERRORS = 0xFF000005;
inline constexpr uint32_t OID_MRD_XMIT_REQUESTS = 0xFF000006;
inline constexpr uint32_t OID_MRD_XMIT_REQUESTS_DENIED = 0xFF000007;
inline constexpr uint32_t OID_MRD_XMIT_FIFO_UNDERRUNS = 0xFF000008;
inline constexpr uint32_t OID_MRD_XMIT_DATA_RATE = 0xFF000009;
inline constexpr uint32_t OID_MRD_RCV_RSSI = 0xFF00000A;
inline constexpr uint32_t OID_MRD_RCV_SW_FCS_ERRORS = 0xFF00000B;
inline constexpr uint32_t OID_MRD_RCV_HW_FCS_ERRORS = 0xFF00000C;
inline constexpr uint32_t OID_MRD_RCV_DECRYPT_ERRORS = 0xFF00000D;
inline constexpr uint32_t OID_MRD_RCV_DUPLICATES = 0xFF00000E;
inline constexpr uint32_t OID_MRD_RCV_MULTIPLE_DUPLICATES = 0xFF00000F;
inline constexpr uint32_t OID_MRD_RCV_FIFO_OVERRUNS = 0xFF000010;
inline constexpr uint32_t OID_MRD_RCV_DATA_RATE = 0xFF000011;
inline constexpr uint32_t OID_MRD_RCV_MULTICAST_FRAMES = 0xFF000012;
inline constexpr uint32_t OID_MRD_CURRENT_CHANNEL = 0xFF000013;
inline constexpr uint32_t OID_MRD_RATE_BOOST_MODE = 0xFF000014;
inline constexpr uint32_t OID_MRD_STATION_STATE = 0xFF000015;
inline constexpr uint32_t OID_MRD_POWERSAVE_STATE = 0xFF000016;
inline constexpr uint32_t OID_MRD_BSSID = 0xFF000017;
inline constexpr uint32_t OID_MRD_SSID = 0xFF000018;
inline constexpr uint32_t OID_MRD_BSSID_LIST = 0xFF000019;
inline constexpr uint32_t OID_MRD_ENCRYPTION_ALG = 0xFF00001A;
inline constexpr uint32_t OID_MRD_NETWORK_TYPE = 0xFF00001B;
inline constexpr uint32_t OID_MRD_REGULATORY_DOMAIN = 0xFF00001C;
inline constexpr uint32_t OID_MRD_DEVICE_INFO = 0xFF00001D;
inline constexpr uint32_t OID_MRD_DIAG_STATISTICS = 0xFF00001E;
inline constexpr uint32_t OID_MRD_COUNTRY = 0xFF00001F;
inline constexpr uint32_t OID_MRD_NOISE_FLOOR = 0xFF000020;
inline constexpr uint32_t OID_MRD_DRIVER_UPTIME = 0xFF000021;
inline constexpr uint32_t OID_MRD_REGULATORY = 0xFF000022;
inline constexpr uint32_t OID_MRD_TRANSMIT_POWER = 0xFF000023;
// 0xFF000024 has no name. private_status.cpp handles it as a literal: a query is not supported, a
// set succeeds and does nothing.
inline constexpr uint32_t OID_MRD_DEVICE_TYPE = 0xFF000025;
inline constexpr uint32_t OID_MRD_AP_POWER_CONTROL = 0xFF000026;
inline constexpr uint32_t OID_MRD_MAX_TX_POWER = 0xFF000027;
inline constexpr uint32_t OID_MRD_SERIAL_NUMBER = 0xFF000028;
inline constexpr uint32_t OID_MRD_SSID_LIST = 0xFF000029;
inline constexpr uint32_t OID_MRD_SIGNAL_QUALITY = 0xFF00002A;
inline constexpr uint32_t OID_MRD_BSS_INFO_LEN = 0xFF00002B;
inline constexpr uint32_t OID_MRD_CONN_INFO = 0xFF00002C;
inline constexpr uint32_t OID_MRD_QOS_INFO = 0xFF00002D;
inline constexpr uint32_t OID_MRD_LONG_RANGE_CONFIG = 0xFF00002E;
// 0xFF00002F is likewise unnamed, yet a set of it applies a transmit power code; do not reuse the
// number.
inline constexpr uint32_t OID_MRD_IS_SCAN_DONE = 0xFF000030;
inline constexpr uint32_t OID_MRD_SITE_SURVEY_INFO = 0xFF000031;
inline constexpr uint32_t OID_MRD_CLEAR_LIST_ON_SCAN = 0xFF000032;
// The upper end of the block. private_status.cpp repeats 0xFF000033 as a literal in its ownership
// test and again in its catch-all answer, so a value added after this one needs both widened.
inline constexpr uint32_t OID_MRD_SITE_SURVEY_TEST_MODE = 0xFF000033;

inline constexpr uint32_t OID_MRD_DIAG_HUNG_COUNT = 0xFF100000;
inline constexpr uint32_t OID_MRD_DIAG_NDIS_RESETS = 0xFF100001;
inline constexpr uint32_t OID_MRD_DIAG_SELF_RESETS = 0xFF100002;
inline constexpr uint32_t OID_MRD_DIAG_RESET = 0xFF100003;
inline constexpr uint32_t OID_MRD_DIAG_EVERYTHING = 0xFF100004;
// queryDiagnostics tests the run from here to OID_MRD_DIAG_RESOURCE_AVAIL by its two ends and
// answers 0. A value that needs a real answer must get a case ahead of that test.
inline constexpr uint32_t OID_MRD_VER_USERNAME = 0xFF100005;
inline constexpr uint32_t OID_MRD_VER_COMPUTERNAME = 0xFF100006;
inline constexpr uint32_t OID_MRD_VER_PROJDIR = 0xFF100007;
inline constexpr uint32_t OID_MRD_VER_CONFIG = 0xFF100008;
inline constexpr uint32_t OID_MRD_DIAG_TX_PENDED = 0xFF100009;
inline constexpr uint32_t OID_MRD_DIAG_RESOURCE_AVAIL = 0xFF10000A;
inline constexpr uint32_t OID_MRD_DIAG_STAT1 = 0xFF10000B;
inline constexpr uint32_t OID_MRD_MIC_ALG = 0xFF10000C;
inline constexpr uint32_t OID_MRD_DOT11_AUTH_ALG = 0xFF10000D;
inline constexpr uint32_t OID_MRD_TELEC_FRAME_COUNT = 0xFF10000E;
inline constexpr uint32_t OID_MRD_TELEC_REG_UPDATE = 0xFF10000F;
inline constexpr uint32_t OID_MRD_TELEC_EEPROM_PROTECT = 0xFF100010;
// A query of this one is not supported although a set is accepted; it lies beyond the run up to
// 0xFF100012 that answers 0.
inline constexpr uint32_t OID_MRD_RATE_BOOST_G_DISABLE = 0xFF100016;
inline constexpr uint32_t OID_MRD_SLEEP_TRACK = 0xFF100100;
inline constexpr uint32_t OID_MRD_POWER_STATE = 0xFF100101;
// Also the upper bound of the 0xFF10xxxx ownership test, which spans the large gaps before it.
inline constexpr uint32_t OID_MRD_AP_IPADDR = 0xFF100205;

inline constexpr uint32_t OID_MRD_GEN_DRIVER_VERSION = 0xFF200000;
inline constexpr uint32_t OID_MRD_GEN_VENDOR_DRIVER_VERSION = 0xFF200001;
inline constexpr uint32_t OID_MRD_802_3_CURRENT_ADDRESS = 0xFF200002;
inline constexpr uint32_t OID_MRD_802_3_PERMANENT_ADDRESS = 0xFF200003;

// Query and set support differ within this family. The 802.1X value answers 0 to a query but has
// no set case; the status and KRK values accept a set but refuse a query; LEAP does both.
inline constexpr uint32_t OID_MRD_SUPP_802_1X_SUPPORTED = 0xFF230001;
inline constexpr uint32_t OID_MRD_SUPP_AUTH_STATUS = 0xFF230002;
inline constexpr uint32_t OID_MRD_SUPP_CCX_LEAP = 0xFF230003;
inline constexpr uint32_t OID_MRD_SUPP_CCX_ADD_KRK = 0xFF230004;
inline constexpr uint32_t OID_MRD_SUPP_CCX_REMOVE_KRK = 0xFF230005;
// Set and query act on one window: a set opens it and notes the time, a query closes it and
// reports not supported.
inline constexpr uint32_t OID_MRD_SIMPLE_CONFIG_CAP = 0xFF240001;
inline constexpr uint32_t OID_MRD_RADIO_ENABLE = 0xFF300000;
inline constexpr uint32_t OID_MRD_WLAN_CONFIG = 0xFF300001;

inline constexpr uint32_t OID_KS_802_1X_SUPPORTED = 0xFFEDC100;
inline constexpr uint32_t OID_KS_SUPP_AUTH_STATUS = 0xFFEDC101;
inline constexpr uint32_t OID_KS_CCX_LEAP = 0xFFEDC102;
// 0xFFEDC103 and 0xFFEDC104 are skipped, but they fall inside the range private_status.cpp owns,
// so a query of them ends there as not supported.
inline constexpr uint32_t OID_KS_CCX_8021X = 0xFFEDC105;
inline constexpr uint32_t OID_KS_CCX_8021X_RESULT = 0xFFEDC106;
inline constexpr uint32_t OID_KS_CCX_ADD_KRK = 0xFFEDC107;
inline constexpr uint32_t OID_KS_CCX_REMOVE_KRK = 0xFFEDC108;

// ---- access-point configuration ----------------------------------------------
inline constexpr uint32_t OID_QRW_AP_CONFIG = 0xFFA30001;
inline constexpr uint32_t OID_QRW_OPERATION_MODE = 0xFFA30002;
// Values 3 to 5 of this family have no constant here.
inline constexpr uint32_t OID_QRW_AP_RGDMN_CTRY = 0xFFA30006;
// Same low 24 bits as OID_QRW_AP_CONFIG (0xA30001) under the 0xEE top byte. It lies above
// kOidMirrorEeLast, so a test against that range does not cover it.
inline constexpr uint32_t kOidMirrorApStart = 0xEEA30001;
