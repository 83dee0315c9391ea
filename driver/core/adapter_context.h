// The per-adapter record: every piece of driver state of one adapter lives
// here, from MiniportInitialize to MiniportHalt. Each part of the driver owns
// its group of fields; later groups are added as those parts are built.
//
// Fields filled from the adapter's registry key keep the registry value's
// name (or say in a comment which value fills them); their widths are the
// bytes the registry reader stores, checked where its table is defined.
#pragma once

#include <cstdint>

#include "platform/ndis/ndis.h"

#include "driver/ap/ap_state.h"
#include "driver/ap/soft_ap_config.h"
#include "driver/mac/bss_entry.h"
#include "driver/mac/peer_entry.h"
#include "driver/mac/rate_element.h"
#include "driver/mac/rx_replay.h"
#include "driver/mac/tkip_mixing.h"
#include "driver/crypto/blowfish.h"
#include "driver/phy/channel_power_entry.h"

struct DEVICE_OBJECT;
struct IRP;
union URB;
struct USBD_INTERFACE_INFORMATION;
struct RxPacketRecord;
struct TxDescriptor;
struct TxCopyBuffer;

// Sizes of the USB transport's buffers.
constexpr ULONG kInterruptReportBytes = 64;   // one interrupt-in report
constexpr ULONG kReadRegistersMax = 15;       // addresses of one register read
constexpr ULONG kFirmwareNameChars = 81;      // 80 characters and a zero

// Sizes of the text fields filled from the registry, terminator included.
constexpr ULONG kRegistryCountryBytes = 32;
constexpr ULONG kRegistrySsidBytes = 36;
constexpr ULONG kSaveSsidBytes = 40;
// The longest SSID 802.11 allows; longer registry values count as missing.
constexpr ULONG kMaxSsidBytes = 32;

// Room for the ad-hoc beacon the adapter keeps (the longest it builds is
// below 200 bytes).
constexpr ULONG kIbssBeaconBytes = 256;

// Transmit queues (WMM access categories BK, BE, VI, VO with WMM on).
constexpr ULONG kTxQueueCount = 4;

// A list of NDIS packets linked through the packet link slot of their
// miniport-reserved area (Drv_GetPacketLink).
struct NdisPacketList {
    NDIS_PACKET* Head;
    NDIS_PACKET* Tail;
    ULONG Count;
};

// The packet link of the send wait lists and the power-save queues: the
// second pointer of the miniport-reserved area (the first one carries the
// receive record of an indicated packet).
inline NDIS_PACKET* Drv_GetPacketLink(NDIS_PACKET* packet) {
    return static_cast<NDIS_PACKET*>(packet->MiniportReservedPointers[1]);
}
inline void Drv_SetPacketLink(NDIS_PACKET* packet, NDIS_PACKET* next) {
    packet->MiniportReservedPointers[1] = next;
}

// Unlinks the head of a packet list ({Head, Tail, Count}, linked through the
// packet link), or returns null when the list is empty.
template <class PacketList>
NDIS_PACKET* Drv_TakeHeadPacket(PacketList& list) {
    NDIS_PACKET* p = list.Head;
    if (!p) return nullptr;
    list.Head = Drv_GetPacketLink(p);
    if (!list.Head) list.Tail = nullptr;
    Drv_SetPacketLink(p, nullptr);
    --list.Count;
    return p;
}

// Doubly linked lists of transmit descriptors and copy buffers: taken from
// the head, appended at the tail.
struct TxDescriptorList {
    TxDescriptor* Head;
    TxDescriptor* Tail;
    ULONG Count;
};
struct TxCopyBufferList {
    TxCopyBuffer* Head;
    TxCopyBuffer* Tail;
    ULONG Count;
};

// Lists of receive descriptors and receive records: taken from the head,
// appended at the tail.
struct RxDescriptor;
struct RxDescriptorList {
    RxDescriptor* Head;
    RxDescriptor* Tail;
    ULONG Count;
};
struct RxRecordList {
    RxPacketRecord* Head;
    RxPacketRecord* Tail;
    ULONG Count;
};
// Group addresses the multicast list holds at most.
constexpr ULONG kMulticastListSize = 32;

// One of the four start-up memory blocks.
struct AdapterMemoryBlock {
    UCHAR* Pointer;
    ULONG Size;  // bytes
};

// An SSID as a length and its bytes.
struct SsidRecord {
    USHORT Length;
    UCHAR Bytes[kMaxSsidBytes];
};

// The queue of received management frames for the management thread.
struct MgmtRxQueueHead {
    RxPacketRecord* Head;
    RxPacketRecord* Tail;
    ULONG Count;
    KSPIN_LOCK Lock;
    KIRQL SavedIrql;
};

// One OID request as an entry point accepted it, until its work item has
// completed it (one record for queries, one for sets).
struct PendingOidRequest {
    NDIS_OID Oid;
    void* Buffer;
    ULONG Length;
    ULONG* BytesDone;    // bytes written (query) or read (set)
    ULONG* BytesNeeded;
};

struct AdapterContext {
    // ---- driver timers ----------------------------------------------------
    NDIS_MINIPORT_TIMER OneSecondTimer;
    // Callbacks of OneSecondTimer and RateAdaptTimer now running: cancelling
    // a timer does not wait for its callback, so halt waits for this to be 0
    // before it frees the context.
    volatile LONG TimerCallbacksRunning;

    // ---- NDIS send wait lists ---------------------------------------------
    // Packets of each transmit queue waiting for a free descriptor.
    NdisPacketList TxWaitList[kTxQueueCount];
    // Packets completed to NDIS without having been sent (surprise removal,
    // the power-save flush at halt).
    ULONG TxUnsentPackets;

    // ---- NDIS handles and legacy parameters ----------------------------
    NDIS_HANDLE MiniportAdapterHandle;
    NDIS_HANDLE WrapperConfigurationContext;
    // Bus and wired-controller parameters, read from the registry and kept;
    // nothing in the driver acts on them.
    ULONG BusNumber;
    USHORT SlotNumber;
    ULONG PhyAddress;
    UCHAR Connector;
    ULONG BusTypeLocal;
    USHORT TxFifo;
    USHORT RxFifo;
    UCHAR TxDmaCount;
    UCHAR RxDmaCount;
    UCHAR UnderrunRetry;
    UCHAR ForceDpx;
    USHORT Speed;
    USHORT Threshold;
    ULONG MCWA;
    UCHAR MWIEnable;
    UCHAR Congest;
    // Sizes of the transmit and receive records: receive descriptors and
    // buffers, transmit descriptors per queue, buffer pieces per transmit
    // descriptor, transmit copy buffers.
    ULONG NumRfd;
    ULONG NumTcb;
    ULONG NumTbdPerTcb;
    ULONG NumCoalesce;
    // The station's own address (a registry NetworkAddress of 6 bytes, else
    // the factory address) and the factory address of the configuration image.
    UCHAR PermanentAddress[6];
    UCHAR FactoryAddress[6];

    // ---- start-up memory blocks ---------------------------------------------
    AdapterMemoryBlock RxRecordMemory;      // receive descriptors, then receive records
    AdapterMemoryBlock RxBufferMemory;      // receive frame buffers
    AdapterMemoryBlock TxDescriptorMemory;  // transmit descriptors, then copy-buffer headers
    AdapterMemoryBlock TxAreaMemory;        // per-descriptor areas, then copy-buffer data

    // ---- transmit lists -------------------------------------------------------
    TxDescriptorList TxFreeList[kTxQueueCount];
    TxDescriptorList TxPendingList[kTxQueueCount];
    TxCopyBufferList TxCopyBufferFree;
    ULONG TxDescriptorsPerQueue;    // NumTcb in force when the memory was allocated
    ULONG TxBufferDescriptorTotal;  // NumTcb x NumTbdPerTcb

    // ---- locks -------------------------------------------------------------
    KSPIN_LOCK AdapterLock;

    // ---- NDIS pools -----------------------------------------------------------
    NDIS_HANDLE RxPacketPool;
    NDIS_HANDLE RxBufferPool;

    // ---- thread handles ---------------------------------------------------------
    // Each thread clears its own handle as its last act; halt polls them.
    HANDLE volatile MlmeThreadHandle;
    HANDLE volatile HousekeepingThreadHandle;
    HANDLE volatile ConfigWorkerThreadHandle;

    // ---- link -----------------------------------------------------------------
    UCHAR MediaConnected;

    // ---- station MAC: scanning ------------------------------------------
    ULONG ScanTimePerChannel;       // default scan dwell, 100-ns units
    ULONG WHQLAChannel;             // certification scan channel, 5 GHz
    ULONG WHQLGChannel;             // certification scan channel, 2.4 GHz
    UCHAR NotRpt11bAPIfUse11gRate;  // hide 802.11b access points in g mode
    MgmtRxQueueHead MgmtRxQueue;
    KEVENT MlmeEvent;    // wakes the management thread
    KEVENT ConfigEvent;  // wakes the configuration worker thread
    ULONG ShortDwellScans;
    ULONG ScanChannelBudget;
    ULONG ScanCounter;
    UCHAR OidScanPending;
    UCHAR FirstScanPending;
    USHORT ScanFillCount;

    // ---- station MAC state ------------------------------------------------
    UCHAR OperatingMode;  // 0 ad hoc, 1 infrastructure, 3 test beacon, 4 access point
    USHORT CapabilityInfo;
    UCHAR PreambleMode;
    ULONG PSMode;             // 1 = start in power save
    ULONG RTSCTSThreshold;    // RTS threshold in use
    ULONG FragmentThreshold;  // fragmentation threshold in use
    ULONG Rate;               // fixed rate in 500-kb/s units, 0 = automatic
    ULONG IBSSChannelNumber;  // home channel
    ULONG IBSSNetworkType;    // home band, in band-mode numbering
    ULONG RfType;             // radio front-end type (2 to 15)
    volatile ULONG MgmtRequestFlags;   // RQ_ bits for the management thread
    volatile ULONG ConfigRequestFlags; // RQ_CFG_ bits for the configuration worker
    UCHAR PowerSaveActive;
    volatile UCHAR TransferPause;
    UCHAR SendSlotBusy;       // a test-sweep frame holds the send slot
    ULONG IbssLossLimit;      // ad-hoc link-loss limit
    USHORT ReconnectBlocked;
    ULONG RejoinCountdown;
    ULONG ConnectAttempts;
    UCHAR ChannelCalCacheCount;
    UCHAR IbssOpenAAllowChannelInUse;  // working copy of VXIBSSOpenAAllowChannel

    // ---- radio ownership --------------------------------------------------
    ULONG Radio;  // software radio switch, 1 = off
    ULONG RadioOwnerMode;      // soft access point or engineering mode owns the radio
    UCHAR Type13RadioOptions;  // RF type 13: radio switching shortcuts

    // ---- device control ---------------------------------------------------
    // Device word of the firmware's variable page (MAC registers 0xF00 to
    // 0xFFF); read from word 0x1D of the running main image.
    USHORT FirmwareRegisterBase;
    UCHAR RegisterAccessEnabled;  // the gated register accessors act only while 1
    UCHAR DeviceRemoved;          // the device is gone (removal, failed interrupt read)
    // Bits of a serial RF word (24, 16 or 18), and whether each serial word
    // is followed by setting bit 0 of register 0x24.
    ULONG RfSerialWidth;
    UCHAR SetReg24Bit0;
    UCHAR TxDisabled;  // non-zero keeps frames off the medium; initially the registry's DisableTx
    UCHAR RFSwitch;    // poll the hardware radio switch
    // Signal levels at which the link LED changes.
    ULONG LedIndicatorLevel1;
    ULONG LedIndicatorLevel2;
    ULONG LedIndicatorLevel3;
    ULONG LedIndicatorLevel4;
    ULONG LedIndicatorLevel5;
    volatile UCHAR HousekeepingExit;  // asks the housekeeping thread to end
    KEVENT HousekeepingExitEvent;     // set with HousekeepingExit: ends the start delay
    ULONG LedMode;        // 1 no LED control, 2 signal bar, 3 LED bits 0x300
    UCHAR LedBlinkCount;
    ULONG Rf89CalSelect;  // RF types 8 and 9: calibration options
    ULONG Rf89CalFlag;
    // Transmit-power control state.
    UCHAR BackoffState;
    UCHAR BackoffTableState;
    UCHAR TxPowerControlState;
    UCHAR TxPowerControlOn;
    USHORT TxPowerOffset;
    USHORT TxPowerBackoff;
    UCHAR RateGroupPowerRegs;
    UCHAR PowerOffsetState;
    USHORT PowerOffset;
    UCHAR TxPowerOverride;
    ULONG HomeAntenna;

    // ---- security and statistics -----------------------------------------
    UCHAR WHQLOn;  // certification-test behaviour
    // Antenna diversity: switch on, monitoring durations (the first kept in
    // 8 bits), the signal quality that counts as good enough.
    UCHAR EnableAntennaDiversity;
    UCHAR Ant_MonitorDur1;
    UCHAR Ant_MonitorDur2;
    UCHAR NiceSQThr;
    ULONG AntennaInUse;  // 0 or 1; the registry's DefaultAntenna at start
    ULONG LowTrafficThreshold;

    // ---- access point -------------------------------------------------------
    ApState Ap;

    // ---- rate adaptation --------------------------------------------------
    NDIS_MINIPORT_TIMER RateAdaptTimer;
    ULONG AutoRateMonitorInterval;  // rate-adaptation timer period, ms
    USHORT ERThresholdAt54M;
    USHORT ERThresholdAt48M;
    USHORT ERThresholdAt36M;
    USHORT ERThresholdAt24M;
    USHORT ERThresholdAt18M;
    USHORT RiseConditionThreshold;
    USHORT DownConditionThreshold;
    USHORT IdleConditionThreshold;
    ULONG IdleFrameCountThreshold;
    USHORT ERRssiThreshold1;
    USHORT ERRssiThreshold2;
    USHORT ERRssiThreshold3;
    USHORT ERRssiThreshold3Slope;

    // ---- USB transport -----------------------------------------------------
    DEVICE_OBJECT* PhysicalDeviceObject;
    DEVICE_OBJECT* NextDeviceObject;
    // Outstanding asynchronous work (system threads, work items, synchronous
    // requests); the idle event is signalled exactly while the count is 0.
    volatile ULONG PendingIoCount;
    KSPIN_LOCK PendingIoLock;
    KEVENT PendingIoIdleEvent;
    ULONG TxRxEPRestartWaitTime;  // ms before a transfer restart restarts the pipes
    // Device address of MAC register 0 (0x9000).
    ULONG MacRegisterBase;
    // Descriptors read at start (device descriptor 18 bytes) and the copy of
    // the selected interface's pipe table; lengths are the allocations.
    UCHAR* DeviceDescriptor;
    UCHAR* ConfigurationDescriptor;
    ULONG ConfigurationDescriptorLength;
    USBD_INTERFACE_INFORMATION* InterfaceInformation;
    ULONG InterfaceInformationLength;
    // Registry value FirmwareName: an alternative main firmware file.
    WCHAR FirmwareName[kFirmwareNameChars];
    // Work items, prepared once at start.
    NDIS_WORK_ITEM ResetWorkItem;
    NDIS_WORK_ITEM InterruptWorkItem;
    NDIS_WORK_ITEM OidQueryWorkItem;
    NDIS_WORK_ITEM OidSetWorkItem;
    // Whoever holds CommandPipeEvent owns the command pipe (one command and
    // its answer at a time).
    KEVENT CommandPipeEvent;
    // Set when the answer to the outstanding register read arrives, and when
    // the interrupt pipe is torn down.
    KEVENT ReadAnswerEvent;
    // The outstanding register read (device addresses as sent), under
    // AdapterLock: an answer is taken only when its addresses are these, so
    // a late answer to an earlier read is dropped.
    USHORT ReadRequestAddresses[kReadRegistersMax];
    USHORT ReadRequestCount;
    UCHAR ReadRequestOutstanding;
    UCHAR ReadAnswerReady;
    UCHAR ReadAnswer[kInterruptReportBytes];
    USHORT ReadAnswerLength;
    // Commands in a row that timed out (no completion, or a read without its
    // answer, in 2 s) since the last read that got its answer; at
    // kDeviceGoneTimeouts the device is taken as gone.
    volatile LONG UnansweredCommands;
    // The interrupt-in read loop: one IRP and URB serve every read.
    UCHAR InterruptPipeRunning;
    IRP* InterruptIrp;
    URB* InterruptUrb;
    void* InterruptContextBlock;  // 8 bytes: the AdapterContext pointer
    UCHAR InterruptReportBuffer[kInterruptReportBytes];
    KEVENT InterruptPipeStopped;
    // The last interrupt notice, waiting for the interrupt work item.
    UCHAR InterruptNotice[kInterruptReportBytes];
    UCHAR InterruptNoticePending;
    ULONG TxFailedCount;  // failed transmissions in station modes
    // Stop events of the receive and transmit pipes, the OID-idle event and
    // the beacon-timing event, created at start.
    KEVENT ReceiveStoppedEvent;
    KEVENT TransmitStoppedEvent;
    KEVENT OidIdleEvent;
    KEVENT BeaconTimingEvent;
    volatile UCHAR ResetPending;  // a reset waits for the reset work item

    // ---- configuration and regulatory -------------------------------------
    UCHAR DefaultWirelessMode;  // when non-zero, overrides the band capability
    // The registry's text values, 8-bit, zero-terminated. RegistryCountry's
    // first byte is 255 when the registry gives no Country.
    UCHAR RegistryCountry[kRegistryCountryBytes];
    UCHAR RegistrySsid[kRegistrySsidBytes];  // SSID, applied with the saved profile
    UCHAR SaveSsid[kSaveSsidBytes];          // SAVESSID, the ad-hoc SSID in DtSystem mode
    UCHAR SaveSsidLength;                    // characters of SaveSsid
    USHORT RegistryNetworkType;              // low 16 bits of NetworkType
    USHORT RegistryCapability;               // low 16 bits of Capability
    // Transmit power: reduction, 5-GHz set-point and steps, 5-GHz rate power.
    USHORT ReducePowerLevel;
    UCHAR PHY_A_6M_Setpoint_Value;
    UCHAR PHY_A_6M_CR128_Value;
    UCHAR PHY_A_1dBm_Value;
    UCHAR A_Band_6M_36M_Equal_Power;
    // 802.11h support and radar detection.
    UCHAR VX80211HSupport;
    UCHAR ActiveRadarDetect;  // registry value "Active Radar Detect"

    // ---- options ----------------------------------------------------------
    UCHAR SurpriseRemoveOK;
    UCHAR QosTagPolicy;  // priority source of sent packets
    UCHAR WMMQosSupport;
    UCHAR SaveDefaultConnection;  // save the connection profile at halt
    // Ad hoc: 802.11g and pure 802.11g, the registry switch that sets both
    // at start, protection, OFDM rates on a full-speed bus, link-loss
    // supervision, search cycles, 5-GHz channels.
    UCHAR IBSS_G_Mode;
    UCHAR IBSS_PureG_Mode;
    UCHAR IBSSWirelessMode;      // registry value "IBSS Wireless Mode"
    UCHAR IBSSProtectionMode;    // registry value "IBSS Protection Mode"
    UCHAR Use_G_Mode_in_Usb1_1;  // registry value "Use_G_Mode_in_Usb1.1"
    UCHAR ImmDiscAfterRFOff;
    ULONG IBSSSearchCycles;
    UCHAR VXIBSSOpenAAllowChannel;
    // Roaming: beacon-miss roam, signal margin, weak-signal threshold.
    ULONG FastRoaming;
    UCHAR Roaming_Diff_Thr;
    UCHAR Jump_Back_Duration;  // kept, not acted on
    UCHAR EnableFastRoaming;
    UCHAR WorseSSThr;
    UCHAR AcceptSSThr;  // kept, not acted on

    // ---- start state ------------------------------------------------------
    UCHAR FwRadio;  // built-in firmware image choice
    UCHAR StartFailed;       // the USB configuration could not be selected: no hardware access
    UCHAR FirmwareReloaded;  // the firmware reload runs once per adapter
    UCHAR AdapterInitialized;  // the lock and the USB layer's objects may be used
    UCHAR AuthenticatorReady;  // the authenticator's context exists

    // ---- OID state --------------------------------------------------------
    UCHAR Enable_Survey_Issue;  // survey LED indication
    UCHAR TxBurst_Mode;
    UCHAR TxBurstingModeSupport;
    UCHAR PSPXLinkMode;
    UCHAR MirrorApStarted;
    ULONG StartTimeSeconds;  // up time at start, seconds

    // ---- device type and soft-AP configuration ----------------------------
    ULONG DeviceType;
    UCHAR DtSystem;
    UCHAR VerifyWlk;  // kept, not acted on
    // 0 while a soft access point is configured (ApConfiguration\OpMode 0).
    ULONG StationModeEnabled;

    // ---- radio: calibration data, regions, channel lists, channel setting,
    //      baseband defaults ------------------------------------------------
    // Configuration word of the image (0x904) and its power-calibration bit.
    ULONG ConfigWord;
    UCHAR PowerCalRegValid;
    // 5-GHz calibration points (channel per slot, 255 = empty) and their
    // power per rate group 1, 2, 3 (255 for empty slots).
    UCHAR CalPointList[kCalPointSlots];
    UCHAR CalPointPower[kRateGroupTables][kCalPointTableBytes];
    // Channels interpolated between calibration points (21 used) and their
    // power per rate group.
    UCHAR InterpChannelList[kInterpTableBytes];
    UCHAR InterpChannelPower[kRateGroupTables][kInterpTableBytes];
    // 2.4-GHz power per channel (channel n at index n - 1): CCK power value,
    // TX power register value, power of the OFDM rate groups 2, 3, 4.
    USHORT MaxPower24[kChannels24];
    USHORT TxPower24[kChannels24];
    USHORT RateGroupPower24[kRateGroupTables][kChannels24];
    // Band-group masks of the image: passive-scan groups, allowed groups.
    UCHAR PassiveBandGroups;
    UCHAR AllowedBandGroups;
    USHORT EepromRegionCode;
    // Board flags of the image, 1 when set (never cleared).
    UCHAR EepromRegionPower;
    UCHAR EdgeChannelTweak;
    UCHAR EdgeChannelTweakSel;
    UCHAR ChannelAntennaEnable;
    UCHAR AntennaFeature;
    UCHAR ChannelAntennaFlags[kChannels24];
    UCHAR PowerLevelReduction;  // 1 bit 0, 2 bit 1, 3 both
    UCHAR RegionPowerNibbles[kRegionPowerNibbles];  // one nibble each
    // 2 = 5 GHz only, 3 = 2.4 GHz only, 4 = dual band.
    ULONG BandCapability;
    USHORT RegionCode;  // key into the regulatory table
    // Allowed channels of the region and band capability.
    ULONG ChannelList24[kChannelList24Size];
    ULONG ChannelCount24;
    ChannelPowerEntry ChannelList5[kChannelList5Size];
    ULONG ChannelCount5;
    UCHAR PowerLimits5Active;  // a list build gave 5-GHz power values
    // Channel setting.
    ULONG BandMode;             // 2 = 5 GHz, 3 = 2.4 GHz
    UCHAR CurrentChannel;       // channel last programmed
    UCHAR BOnlyMode;            // 1 on channel 14: no OFDM frames
    UCHAR PassiveScanChannel;   // no probe requests on this channel
    UCHAR RadioSwitchOff;       // the hardware radio switch reads off
    // Register 0xF4 read back after tuning to each centre frequency (MHz);
    // ChannelCalCacheCount entries in use.
    ULONG ChannelCalCacheFrequency[kChannelCalCacheSize];
    ULONG ChannelCalCacheValue[kChannelCalCacheSize];
    // Register accesses in flight that the recovery cycle must not interrupt.
    volatile LONG RegAccessCount;
    // Serialises tuning, radio switching and antenna changes at
    // PASSIVE_LEVEL (a synchronization event used as a mutex).
    KEVENT RadioControlLock;

    // ---- radio: single-band RF front ends ----------------------------------
    // State bytes kept by the receiver tuning, the transmit path and the
    // housekeeping thread; every tuning puts them back to their start value.
    UCHAR RxGainState;                    // receiver setting of register 0x32C; 2 = undetermined
    volatile UCHAR EdgeChannelRfState;    // channel-1 RF adjustment request; 0 = idle
    // An extension-command transmit test is running (both set and cleared
    // together by the extension commands).
    UCHAR TestTxActive;
    UCHAR TestTxHold;

    // ---- radio: dual-band RF front ends and power-level tables ------------
    // RF types 3, 5, 6: the BandMode whose band-switch words a channel change
    // last wrote; 0 = none yet.
    ULONG LastRfBand;
    // RF type 5 on 2.4 GHz: which RF word (0 OFDM, 1 CCK; 2 and 3 switch
    // requested) the housekeeping thread keeps in force.
    volatile UCHAR RfGainRequest;
    // The second CalPointPower and InterpChannelPower tables as they were
    // before the 5-GHz 6-Mb/s set-point replaced them.
    UCHAR A6mSavedCalPointPower[kCalPointTableBytes];
    UCHAR A6mSavedInterpChannelPower[kInterpTableBytes];
    // RF types 8 and 9: receiver-gain state of their six-register variant
    // (2 = undetermined), block of the RF channel tables in force (0-11),
    // the channel's own power level as the last tuning found it, and
    // whether a tuning wrote register 0x24 by the per-channel antenna rule.
    UCHAR RxGainState89;
    volatile UCHAR RfTableBlock;
    volatile UCHAR ChannelPowerLevel;
    UCHAR ChannelAntennaOverride;
    // Housekeeping requests of RF types 8 and 9 that a tuning cancels: the
    // per-channel power word kind in force, power level zero, power step.
    volatile UCHAR BandPowerWordRequest;
    volatile UCHAR TxPowerZeroRequest;
    volatile UCHAR TxPowerStepRequest;

    // ---- configuration EEPROM controller and block upload -----------------
    UCHAR EepromUnlocked;  // the controller's unlock words have been written
    // The soft access point's SSID, passphrase and BSSID; StoredSettings is 1
    // when they came from the EEPROM's access-point settings area.
    SoftApSettings SoftApConfig;
    // The soft access point's identity when the EEPROM holds none: registry
    // values SoftApSsid and SoftApPassphrase, else the built-in defaults.
    UCHAR SoftApDefaultSsid[kSoftApSsidBytes];
    ULONG SoftApDefaultSsidLength;
    UCHAR SoftApDefaultPassphrase[kSoftApPassphraseBytes];
    ULONG SoftApDefaultPassphraseLength;

    // ---- MAC registers: mode, BSSID, beacon timing, rate set, peer table,
    //      slot timing and backoff -----------------------------------------
    UCHAR CurrentBssid[6];      // the BSSID in registers 0x618/0x61C
    USHORT BeaconInterval;      // TU
    USHORT AtimWindow;          // TU
    RateElement SupportedRatesElement;  // own supported rates (id 1)
    RateElement ExtendedRatesElement;   // own extended rates (id 50; length 0 = none)
    // The access point's rate sets as its responses advertise them, its
    // basic-rate list (500-kb/s units) and the check flag that makes the
    // association refuse a station lacking a basic rate (set when a basic
    // rate above 11 Mb/s is configured); the two access-point rate option
    // words of the extension commands; the flag byte the management-frame
    // intake reads in access-point mode.
    RateElement AdvertisedSupportedRates;
    RateElement AdvertisedExtendedRates;
    UCHAR BasicRateCount;
    UCHAR BasicRates[12];
    UCHAR BasicRateCheck;
    ULONG ApRateOption[2];
    UCHAR ApIntakeFlag;
    UCHAR MaxRateIndex;         // rate index of the highest own rate
    UCHAR TxRateIndex;          // where the transmit path starts its rate choice
    USHORT FixedTxRate;         // non-zero: a fixed transmit rate
    // Synchronization event used as a lock around every read-modify-write of
    // register 0x520 and the beacon-template upload; signalled = free.
    KEVENT BeaconRegisterLock;
    PeerTableRecord PeerTable;  // under AdapterLock
    UCHAR AllowedRateList[12];  // rate indices the station may transmit at
    ULONG AllowedRateCount;
    UCHAR DataRateIndex;        // transmit rate index in use
    ULONG BackoffWord[3];       // back-off words kept for the callers
    UCHAR SlotTimingRequest;    // 10: last frame OFDM or ad hoc, 5: otherwise, 0: none yet
    UCHAR WmmAssociation;       // WMM EDCA owns the slot and back-off registers
    // Read here, set elsewhere: whether the firmware allows OFDM rates (MAC
    // hardware initialisation) and whether the port passes data frames (the
    // send path).
    UCHAR GModeEnabled;
    // KeyInstalled of the key OIDs: set by a key they install (a pairwise
    // key above all); cleared by link-up, disassociation, the TKIP
    // countermeasure and the clear of the key cache.
    UCHAR PortOpen;

    // ---- radio: switch, transmit power, antenna ---------------------------
    // MAC hardware initialisation: LED bits and blink periods of the
    // configuration word, the thresholds and key-cache mode in use, the
    // default rate templates.
    ULONG LinkLedBits;       // 0x100 or 0x200 of register 0x644
    UCHAR LinkLedPolarity;
    ULONG LedOnPeriods;      // seconds on of the not-connected blink
    ULONG LedOffPeriods;     // seconds off
    ULONG FragmentThresholdInUse;
    ULONG RtsThresholdInUse;
    ULONG KeyCacheMode;      // the mode written to register 0x700
    RateElement DefaultSupportedRates;
    RateElement DefaultExtendedRates;
    UCHAR GModeCapable;      // the firmware allows OFDM rates
    UCHAR OwnErpElement[3];  // id 42, length 1, value
    // Radio switching and transmit power.
    UCHAR TxPowerRegValue;        // value last written to register 0x7C
    UCHAR TxPowerLevel;           // RF types 8/9: level last written (0-18)
    USHORT PowerControlTicks;     // closed-loop calls since the last correction
    ULONG CckPowerSum;
    USHORT CckPowerCount;
    ULONG OfdmPowerSum;
    USHORT OfdmPowerCount;
    UCHAR OfdmRateGroup;          // 2-4, of the last measured OFDM frame
    UCHAR OfdmFreshness;          // 7 after an OFDM measurement
    UCHAR CckPending;
    UCHAR OfdmPending;
    UCHAR RateGroupCode5;         // 6, 36 or 54: 5-GHz rate group last applied
    UCHAR ContinuousTxOn;         // a continuous-transmission test runs
    UCHAR ContinuousTxPowerAdjust;
    volatile UCHAR A6mSetpointRequest;  // 2 while the 5-GHz 6-Mb/s set-point applies
    // Signal averaging and antenna diversity.
    UCHAR AvgSignal;              // AvgSignalSum / 2^AvgSignalWeightLog
    ULONG AvgSignalSum;
    UCHAR AvgSignalWeightLog;
    ULONG SignalSamples;          // since the last receiver-gain check
    UCHAR RxTrailerByte3Copy;
    UCHAR AntennaSwitchBaseband;  // also switch register 0x24
    UCHAR DiversityState;         // 0 monitoring, 1 trying the other antenna
    ULONG DiversityTrialTicks;
    ULONG MinDiversitySamples;
    UCHAR OfdmQualityThreshold;
    // Per-modulation signal statistics of the own network's frames, filled
    // by the receive filter; and the averages of the monitoring period.
    ULONG CckSignalCount;
    ULONG CckSignalSum;
    ULONG OfdmSignalCount;
    ULONG OfdmSignalSum;
    ULONG DiversityCckAverage;
    ULONG DiversityOfdmAverage;
    ULONG TrialCckAverage;
    ULONG TrialOfdmAverage;
    // 802.11h channel flags and the quiet state of the transmitter.
    UCHAR SpectrumMgmtChannel;
    UCHAR RadarChannel;
    volatile UCHAR RadarPending;
    UCHAR TxQuieted;
    UCHAR CsaWaitCount;
    UCHAR CsaCountdown;  // channel-switch count from a radar event (20), counted down by the soft AP's beacon
    ULONG InterruptMask;          // device interrupt enables (register 0x510 >> 16)
    // Scan position and home channel, read by the radar set-up.
    UCHAR Scanning;
    UCHAR HomeChannel;
    ULONG HomeBand;
    UCHAR RequestedChannel;
    ULONG RequestedBand;
    // Beacon interval and ATIM window asked for by the configuration OID
    // before a network is joined or started; the management thread's retune
    // applies them (RequestedTimingPending set) through the beacon-timing
    // setters.
    USHORT RequestedBeaconInterval;
    USHORT RequestedAtimWindow;
    UCHAR RequestedTimingPending;
    // Start values the MAC hardware initialisation gives fields of the
    // station MAC, the receive and transmit paths and the housekeeping
    // duties.
    ULONG AuthMode;               // NDIS 802.11 authentication mode 0-7
    ULONG SecurityMode;           // the authentication mode as last set by OID
    UCHAR EncryptionMode;         // cipher in force
    UCHAR DesiredSsid[35];        // element form: id, length, up to 32 bytes, a zero
    UCHAR JoinedEntryIndex;       // 0xFF: none
    USHORT ScanListCount;
    UCHAR ScanCursor;
    UCHAR ScanBusy;
    UCHAR ScanStartMode;            // OperatingMode when the scan under way began
    UCHAR TxSequenceTestSwitch;   // sequence test of the device transmit header
    USHORT SweepLastLength;       // 0xFFFF: none
    USHORT OidStatusWord;         // 16-bit word an OID query reports (1 at start)
    UCHAR GroupKeySet;
    ULONG MicFailureCount;
    ULONG MicFailureWindow;
    ULONG CountermeasureHoldoff;
    UCHAR FlashFamily;            // 0xFF: not yet detected
    // The flash page last selected through register 0x32C and its page
    // value; FlashPageKnown is 0 until the first selection.
    UCHAR FlashPageKnown;
    USHORT FlashPage;
    USHORT FlashPageValue;
    ULONG ApProtectionLimit;      // limit of the access point's protection count
    UCHAR RxGainThreshold;
    ULONG MinSignalSamples;
    UCHAR RxGainPeriod;
    UCHAR RxGainEnable;
    UCHAR TrafficMixState;        // RF type 13 traffic-mix tuning; 4 = off
    UCHAR ChannelTweakEnable;     // the channel 6/7 adjustment runs
    ULONG ConnectedScanThreshold; // packets below which RQ_SCAN scans lightly
    UCHAR ConnectedScanPeriodLimit;
    UCHAR TxRateCap;
    UCHAR RxRateIndex;
    UCHAR ConnectIndicationSuppressed;
    UCHAR GroupMicFailureSeen;    // first byte of the 14-byte Michael-failure record
    UCHAR MicFailureRecordRest[13];
    ULONG TrafficBackoffLower;    // balanced-traffic back-off limits
    ULONG TrafficBackoffUpper;
    UCHAR IbssBssidSet;
    UCHAR BarkerPreambleSeen;
    UCHAR DtJoinBudget;
    UCHAR PowerSaveHold;
    // Connection settings of the configuration block and the association's
    // security rotation.
    UCHAR AutoWpaEnterprise;
    UCHAR SecurityRotationIndex;
    UCHAR ProfileAutoSecurity;
    UCHAR NetworkEapAuth;
    UCHAR ProfileAttemptCount;
    UCHAR WepCipher;
    UCHAR WepAuthAlternate;
    UCHAR WepKeysPresent;
    UCHAR SecurityRotationPrevious;
    UCHAR SecurityRotationAdvance;
    UCHAR WepOpenNext;
    // ---- management request words, receive queue and thread ---------------
    // Posting state of MgmtRequestFlags.
    USHORT ConnectAfterDisconnect;  // RQ_CONNECT alone was posted while RQ_DISCONNECT was pending
    UCHAR ScanRequestKind;          // 0 none; 1 (soft AP started) or 2: a scan post is recorded
    UCHAR ScanRequested;            // a scan was posted since the scan last looked
    // The management thread's own state.
    ULONGLONG LastScanTime;         // interrupt time of the last RQ_SCAN served with the radio on
    ULONG ScanDwellTime;            // per-channel dwell of the next scan, 100-ns units
    UCHAR DirectedProbeScan;        // probe requests carry DesiredSsid
    UCHAR SpecificScanPending;      // a scan of the listed channels was asked for
    UCHAR RoamInProgress;
    UCHAR RoamLongDwell;            // the next roam scan dwells 100 ms
    UCHAR SameSsidCount;            // scan-list entries of the desired SSID at the last roam check
    UCHAR RequestedSsid[35];        // element form like DesiredSsid: the SSID last set by OID
    // Check-for-hang and the one-second timer.
    ULONG HangCheckCount;
    USHORT ReconnectAttempts;       // RQ_CONNECT posts of the reconnect step since the last list scan
    UCHAR BeaconLossCount;          // periods without a frame from the own BSS
    ULONG BeaconLossEvents;         // roams started by beacon loss
    UCHAR IbssLossCount;            // periods without a beacon of the own IBSS
    UCHAR LowTraffic;               // read by the housekeeping thread
    UCHAR HeavyTraffic;
    ULONG TxDataBytes;              // data bytes sent this period (device header)
    ULONG RxDataBytes;              // data bytes received this period (receive path)
    ULONG ApProtectionCount;        // soft-AP periods since protection was last needed
    ULONG LinkLostCountdown;        // seconds
    USHORT CountermeasureDelay;     // seconds to the TKIP countermeasure
    SsidRecord BlockedSsid;         // not joined while CountermeasureHoldoff runs
    UCHAR RescanAfterDisconnect;
    // Read here, set by the parts that own them: the scan lists, the beacon
    // supervision, the transmit path and its completion, the join, the key
    // OIDs and the test traffic.
    BssEntry ScanList[kBssListSlots];
    BssEntry ReportedList[kBssListSlots];
    USHORT ReportedListCount;
    UCHAR OwnBssSeen;               // a frame of the own BSS came this period
    UCHAR IbssBeaconSeen;           // a beacon of the own IBSS came this period
    USHORT OffChannelBeaconCount;
    ULONG BeaconCount;              // own-network beacons and their signal sum
    ULONG BeaconSignalSum;
    UCHAR UseProtection;
    UCHAR NonErpPresentSeen;
    UCHAR EncryptionStatus;         // NDIS 802.11 encryption status in force
    USHORT DeauthReason;            // reason code of the next deauthentication (0: leaving)
    UCHAR BssAssociated;            // associated with CurrentBssid: from the access point's
                                    // successful answer until either side ends it
    ULONG KeyStateWord;             // key flags of the key OIDs, cleared by the countermeasure
    UCHAR DesiredBssidSet;
    ULONG SavedRegisterB28;         // register 0xB28 before the join changed it
    ULONGLONG TxTransferStartTime;  // interrupt time the bulk-out transfer in flight was submitted; 0 none
    IRP* TxBulkOutIrp;              // the bulk-out request, while one exists
    UCHAR TxResetHold;              // a device queue reset after a transmit stall is being decided
    USHORT TxCompletionsSinceReset; // NDIS completions since the last queue reset
    ULONGLONG LastNdisCompletionTime;  // interrupt time of the last NDIS completion
    USHORT TestTrafficFlags;
    USHORT SweepStartLength;
    USHORT SweepEndLength;
    ULONG SweepPauseMicroseconds;
    // Test traffic: the flood's body length, the received test bytes of
    // the right length and the frames of another, the counting start
    // (interrupt time), whether the flood runs, and the sweep receive
    // counters (SweepLastLength above).
    USHORT TestFrameLength;
    ULONG TestByteTotal;
    ULONG TestLengthMismatches;
    ULONGLONG TestCountStartTime;
    UCHAR TestFloodRunning;
    USHORT SweepGoodCount;
    USHORT SweepBadCount;
    USHORT SweepMissedCount;
    // Continuous-transmission test: the request's kind and stop flag, the
    // rate it runs at, when it started (interrupt time) and the registry's
    // ContinuousTxTimeLimit in seconds.
    ULONG TestTxKind;
    ULONG TestTxStop;
    UCHAR TestTxRateIndex;
    ULONGLONG ContinuousTxStartTime;
    ULONG ContinuousTxLimitSeconds;

    // ---- housekeeping and configuration threads, LEDs, check-for-hang,
    //      driver timers, device interrupts and reset work -----------------
    // Housekeeping thread: its tick count (frozen while TransferPause is
    // set), the balanced-traffic back-off with register 0xB00 as it was
    // before, the accumulated device statistics, the connected-scan kind,
    // the receive-stall watch, the survey LED and the request bytes that
    // code at DISPATCH_LEVEL leaves for it.
    ULONG HousekeepingTick;
    UCHAR TrafficBackoffState;        // 0 normal, 1 back-off applied, 2 held
    ULONG SavedBackoffRegister;       // register 0xB00 before the back-off
    ULONG HwStatCounters[10];         // 0x6A0 0x6A4 0x6A8 0x6AC 0x6B0 0x6BC 0x6CC 0x6F4 0x688(low 16) 0x6E4
    UCHAR ConnectedScanKind;          // scan kind of RQ_SCAN while connected
    UCHAR ConnectedScanPeriodCount;
    ULONG TransferRestarts;           // RQ_RESTART_TRANSFERS posted by the receive-stall watch
    ULONG RxIdlePeriods;              // 100-ms periods since RxActivity was last seen
    ULONG RxStallPeriods;             // consecutive periods with register 0x6B0 non-zero
    ULONG RxFramesLastPeriod;         // register 0x6B0 as read in the previous period
    ULONG SurveyLedCountdown;         // set to 11 by the survey OID
    UCHAR SurveyBlinkFlag;
    ULONG SurveyLastActivity;         // 0x6F4 accumulator when the survey LED last looked
    volatile UCHAR TestRfWordRequest;
    volatile UCHAR SlotTimingApplied;
    UCHAR PsFrameBit;                 // the power-save bit is set in the station's frames
    UCHAR OwnFrameGapCount;           // 100-ms periods counted by the beacon-miss roam
    UCHAR TestBeaconLoaded;           // the test beacon has been loaded (cleared on disconnect)
    // Written by the transmit and receive paths, read by the housekeeping
    // duties: unicast bytes since the last back-off check, receive activity,
    // indicated packets, the last received signal.
    ULONG TrafficTxSum;
    ULONG TrafficRxSum;
    volatile UCHAR RxActivity;
    volatile UCHAR RxNonBeaconSeen;
    ULONG RxIndicatedPackets;
    UCHAR RxSignal;
    // A pairwise or group key staged by the access point's authenticator
    // for the housekeeping thread to write: 0 idle, 1 staged, 2 being written.
    volatile USHORT ApKeyInstallState;
    UCHAR ApStagedKeyIndex;
    UCHAR ApStagedKeyLength;
    UCHAR ApStagedKey[32];
    UCHAR ApStagedKeyAddress[6];
    UCHAR ApStagedCipher;             // key-cache cipher code of the staged key
    // Keys staged while the one slot above is busy wait here in order
    // (under ApKeyQueueLock) and move into the slot as each write ends, so
    // that no key is lost when many stations finish their handshakes at once.
    ApPendingKey ApKeyQueue[kApKeyQueueSize];
    ULONG ApKeyQueueHead;
    ULONG ApKeyQueueCount;
    KSPIN_LOCK ApKeyQueueLock;
    // The access point's WPA or WPA2 passphrase as the start record gave it
    // (64 bytes: 64 hexadecimal digits of a raw key).
    UCHAR ApPassphrase[64];
    ULONG ApPassphraseLength;
    // The access point's own WPA or RSN element, whole, for the beacon and
    // the probe responses (written by Ap_SetSecurityElement).
    UCHAR ApSecurityElement[kApSecurityElementBytes];
    ULONG ApSecurityElementLength;
    UCHAR DtimPeriod;                 // DTIM period of the own beacons
    // Device interrupts are enabled (register 0x510 holds the enabled sources).
    volatile UCHAR InterruptsEnabled;

    // ---- scan results and receiver tuning
    // Receiver-gain check: switch polls since the last check. Baseband
    // tuning: the signal level last applied (1-4, 0 none yet), the
    // engineering switch that turns it off (bit 0), the unicast data bytes
    // received and sent since the last call (RF type 13 traffic mix), and
    // the channel 6/7 adjustment (0 none, 1 value 186, 2 value 180 written).
    UCHAR RxGainTicks;
    UCHAR SignalLevel;
    ULONG BasebandTuneOff;
    ULONGLONG TrafficRxBytes;
    ULONGLONG TrafficTxBytes;
    UCHAR ChannelTweakState;
    // ---- receive path: pools, bulk-in transfers, filter, frame processing
    // Free receive descriptors and records, and the records of unfinished
    // reassemblies; all under AdapterLock, taken at the head, returned at
    // the tail.
    RxDescriptorList RxDescriptorFreeList;
    RxRecordList RxRecordFreeList;
    RxRecordList ReassemblyList;
    // The bulk-in read: one IRP and URB serve every read; the context block
    // (8 bytes) holds the AdapterContext pointer.
    IRP* BulkInIrp;
    URB* BulkInUrb;
    void* BulkInContextBlock;
    ULONG RxAggregateCount;        // transfers that carried the packed-frame tail
    ULONG RxPartialCount;          // incomplete transfers
    ULONG RxBadTransfers;          // transfers dropped for tail lengths outside the data
    ULONG RxBadLengthFrames;       // frames dropped for lengths below their overhead or past the frame area
    // Receive filter.
    ULONG LastRxRateCode;
    ULONGLONG RxAckFrames;
    ULONGLONG RxCtsFrames;
    ULONGLONG RxErrorFrames[4];    // status bit 7, and with it bits 6, 4, 3
    ULONG RxTooShort;
    ULONG RxTooLong;
    UCHAR RxTrailerByte5;
    UCHAR RxTrailerByte3;
    UCHAR RxQuality;
    UCHAR RxQualityRaw;
    ULONG RxCckFrames;
    ULONG RxOfdmFrames;
    ULONG IqTestCounters[7];
    ULONG IqTestSums[7];
    UCHAR IqTestEnabled;
    UCHAR AntennaStatsUseQuality;
    UCHAR StationsDozing;
    UCHAR AssocInProgress;
    UCHAR KeyType;                 // cipher code of the group key
    UCHAR GroupKeyTkip;            // the group key is TKIP
    // Frame processing.
    ULONG RxFramesSeen;
    ULONG RxFilteredFrames;
    ULONGLONG RxBytes;
    ULONG RxTidFrames[8];
    ULONGLONG RxBeacons;
    ULONG RxMulticastMisses;
    ULONG RxDefragDrops;
    ULONG RxFragmentsHeld;
    ULONG RxUnicastFrames;
    ULONGLONG RxUnicastBytes;
    ULONG RxMulticastFrames;
    ULONG RxMulticastBytes;
    ULONG RxBroadcastFrames;
    ULONG RxBroadcastBytes;
    ULONG RxNonDataFrames;
    // Group addresses accepted for group-addressed data frames.
    UCHAR MulticastList[kMulticastListSize][6];
    ULONG MulticastListCount;
    UCHAR GroupKeyIndexRemapped;
    UCHAR DefaultKeyIndex;
    ULONG RxMichael[4][6];         // receive Michael state per key index
    USHORT Aid;
    ULONG AuthEventFlags;          // bit 0x2: a MIC failure asked for a key update; a new pairwise key clears the word (the key OIDs' MicFailureFlags)
    USHORT TestFilterValue;        // engineering receive filter, 0 = off
    UCHAR RxEapolCopy[4800];       // start of the first indicated packet while a WPA cipher is in force
    // ---- transmit framing, device transmit header, rate choice and rate adaptation
    // Frames handed to Tx_TransmitFrame: NDIS packets (three NDIS transmit
    // counters) and the driver's own frames; packets refused for a length
    // the copy buffer cannot hold.
    ULONG TxNdisFrames[3];
    ULONG TxInternalFrames;
    ULONG TxBadLengthFrames;
    // Data-frame statistics by destination class.
    ULONGLONG TxUnicastFrames;
    ULONGLONG TxUnicastBytes;
    ULONG TxUnicastFrameCount;
    ULONG TxMulticastFrames;
    ULONG TxMulticastBytes;
    ULONG TxBroadcastFrames;
    ULONG TxBroadcastBytes;
    // Device transmit header state: the preamble flag in use (0 or 0x20),
    // the transmit-burst counter, the sequence-test counter, the one-shot
    // MIC-corruption test switch, the engineering debug switch word (bit 0:
    // no new-channel-access flag, no burst) and the protection override
    // (1 force CTS-to-self, 2 never).
    UCHAR PreambleFlag;
    ULONG TxBurstCounter;
    ULONG TxSequenceTestCounter;
    UCHAR TxMicCorruptOnce;
    ULONG DebugSwitchWord;
    USHORT ProtectionOverride;
    // Rate counters of the device transmit header.
    ULONG TxOfdmFrames;
    ULONG TxOfdmRun;
    UCHAR TxOfdmClass;  // 3 for 48 Mb/s, 4 for 54 Mb/s, 2 otherwise
    ULONG TxCckFrames;
    // IV counters of the adapter: the packet number {16-bit, 32-bit} and the
    // WEP IV with its increment switch (1 count up, 0 pseudo-random).
    USHORT TxIvLow;
    ULONG TxIvHigh;
    ULONG WepIv;
    UCHAR WepIvIncrement;
    // The adapter's transmit Michael context (K0, K1, L, R, M, n).
    ULONG TxMichael[6];
    // Rate steps down made by the rate adaptation.
    ULONG RateDecreases;
    // Staging buffer of the station's own frames in 802.3 form (destination,
    // source, big-endian body length, body); as large as a copy buffer.
    UCHAR MgmtFrameBuffer[2328];
    // ---- transmit descriptors and queues, send entry, completion, bulk-out, WMM EDCA
    // Send-enable flag: 1 from MiniportInitialize on; 0 only while a packet
    // is completed to NDIS under AdapterLock. Sends that find it 0 wait on
    // TxDeferredSends (own lock) until the lock holder has released it.
    volatile UCHAR SendEnabled;
    KSPIN_LOCK TxDeferredLock;
    NdisPacketList TxDeferredSends;
    // Bulk-out pipe: URB, context block and transfer buffer of the transfer
    // in flight (TxBulkOutIrp above).
    URB* TxBulkOutUrb;
    void* TxBulkOutContextBlock;
    UCHAR* TxTransferBuffer;
    // Transmit completion: NDIS packets transmitted, the transmit-activity
    // flag (LEDs), bytes of completed test frames.
    ULONGLONG TxNdisTransmitted;
    volatile UCHAR TxActivity;
    ULONG TestTxByteCount;
    // EDCA parameters, the queue map and the arbitration state.
    struct EdcaParams {
        UCHAR DefaultDataQueue;
        UCHAR ManagementQueue;
        UCHAR AcQueue[4];            // BK, BE, VI, VO
        struct AcRecord {
            UCHAR EcwMin;
            UCHAR EcwMax;
            UCHAR Acm;
            UCHAR Aifsn;
            USHORT TxopLimit;        // units of 32 microseconds
        } Ac[4];                     // BK, BE, VI, VO
        int16_t TxopLeft;            // microseconds
        USHORT BackoffLeft[4];       // microseconds; VO, VI, BE, BK
        USHORT ContentionExponent[4];  // VO, VI, BE, BK
        UCHAR DurationFlag[2];       // VO, VI
        ULONG ChosenQueue;           // 0..3, 255 when no queue may send
        ULONG BackoffSeed;           // pseudo-random state of the backoff draws
    } Edca;
    // Traffic counters: sent per priority 0-7, completions per AC BK BE VI
    // VO, 4 reserved, transfers started per queue 0-3, 8 reserved, received
    // per priority 0-7.
    ULONG WmmTrafficCounters[36];
    // ---- scanning
    // Channels of a listed-channel scan as the OID request gave them: a byte
    // count, then up to 64 channel numbers.
    UCHAR ChannelScanRequest[65];
    UCHAR ListOwnSoftAp;            // every channel visit refreshes the soft AP's own scan entry
    // Radar non-occupancy channels: visited without probe requests.
    ULONG NonOccupancyList[60];
    ULONG NonOccupancyCount;
    UCHAR NonOccupancyInUse;
    // ---- 802.11 network OIDs
    // The BSSID given before the next SSID set, and the BSSID that set hands
    // to the join (DesiredBssidSet marks it).
    UCHAR DesiredBssid[6];
    UCHAR JoinBssid[6];
    UCHAR AnySsid;                  // the desired SSID is empty: any network
    UCHAR UserDisassociated;        // the last request was a disassociation
    UCHAR SsidSearchPending;        // the desired SSID is not in the scan list yet
    UCHAR ProfileSsid[33];          // SSID kept for the saved profile, zero-terminated
    UCHAR ProfileSsidValid;
    SsidRecord ConnectedSsid;       // SSID of the last association
    UCHAR SsidFromWlanConfig;       // the desired SSID came from the configuration block
    ULONG SsidChangesWhileConnecting;
    ULONG RssiTrigger;
    UCHAR PowerSaveMaxSaving;       // power save with the maximum-saving mode
    UCHAR AdHocWpa;                 // ad-hoc WPA of the extension commands
    // Options only the extension commands set and answer: the rate-set
    // option byte, two RF option bytes of the configuration image and the
    // ad-hoc link-loss period count.
    UCHAR ExtRateSetOption;
    UCHAR ExtRfOptionA;
    UCHAR ExtRfOptionB;
    ULONG ExtIbssLinkLossPeriods;
    // PMKID association state and cache: 16 entries of {BSSID, PMKID}.
    UCHAR PmkidAssocState[2];
    ULONG PmkidCount;
    UCHAR PmkidCache[16][22];
    // The simple-configuration window: open, and its opening in seconds of
    // system up-time.
    UCHAR SimpleConfigWindowOpen;
    ULONG SimpleConfigWindowStart;
    UCHAR ScanListReported;         // the BSSID-list answer is being built from the scan list
    // ---- OID request frame, general and 802.3 OIDs
    // The accepted requests; the count of accepted requests not yet
    // completed (under OidRequestLock, which also orders the clearing and
    // setting of OidIdleEvent); OidBodyLock (a synchronization event used as
    // a mutex) lets one request body run at a time.
    PendingOidRequest OidQueryRequest;
    PendingOidRequest OidSetRequest;
    KSPIN_LOCK OidRequestLock;
    ULONG OidRequestsInFlight;
    KEVENT OidBodyLock;
    UCHAR WlanConfigApplied;        // a wireless configuration block was accepted
    // What the last configuration block left for the association and the
    // diagnostics: its SSID (WlanConfigSsidSet marks it), its disconnect-only
    // byte, its ad-hoc flag and the ad-hoc start in seconds of up time, the
    // first attempt still to come.
    UCHAR WlanConfigSsid[32];
    UCHAR WlanConfigSsidSet;
    UCHAR WlanConfigDisconnectOnly;
    UCHAR WlanConfigAdHoc;
    ULONG WlanConfigAdHocStart;
    UCHAR WlanConfigFirstAttempt;
    // The private diagnostics: the frequency (MHz) OID_MRD_DIAG_EVERYTHING
    // last reported (0 before the first) and the last noise floor answered.
    ULONG LastReportedFrequency;
    ULONG LastNoiseFloor;
    // Registry value VendorDesc, up to 99 characters and a zero, and its length.
    UCHAR VendorDescription[100];
    USHORT VendorDescriptionLength;
    // The saved connection profile as read at start (saved_profile.cpp):
    // WEPStatus (0 none, 2 WEP-40, 6 WEP-104, 7 29-byte keys), NetworkType,
    // WEPDefaultKeyId - 1, and WEPDefaultKeys as text (up to 232 hex digits
    // and a zero).
    USHORT SavedWepStatus;
    USHORT SavedNetworkType;
    USHORT SavedDefaultKeyIndex;
    UCHAR SavedWepKeyText[233];
    // Shadows of the multicast hash registers 0x624 (bits 0-31) and 0x628.
    ULONG MulticastHashLow;
    ULONG MulticastHashHigh;
    // Error and outcome counters of the general and 802.3 statistics:
    // transmit errors E1-E4, receive errors R1-R5 (R3: no receive buffer),
    // transmit outcomes T1-T3.
    ULONG TxErrorCounters[4];
    ULONG RxErrorCounters[5];
    ULONG TxOutcomeCounters[3];

    // ---- authentication and association exchanges ----
    // The association request's own parameters and the joined BSS's
    // security elements (copied by the join; the exchange overwrites the
    // start of WpaElementArea, or RsnElement, with the element it sent).
    USHORT ListenInterval;
    UCHAR SecurityElementInUse;     // the joined BSS announced a WPA or RSN element
    UCHAR SpectrumManagementBss;    // the joined BSS announces spectrum management
    UCHAR WpaElementArea[100];      // the BSS's WPA vendor elements, whole
    USHORT WpaElementOffset;        // start of its WPA element in WpaElementArea
    USHORT WpaElementAreaLength;    // bytes used in WpaElementArea
    UCHAR RsnElement[100];          // the BSS's RSN element, whole
    UCHAR SentElementIsRsn;         // the last request carried RSN (1) or WPA (0)
    // Reassociation state: requests are reassociations after a success,
    // until three in a row time out.
    UCHAR SendReassociation;
    UCHAR ReassocFailures;
    UCHAR ShortOptionsDemanded;     // an access point refused with status 19 or 25
    ULONG AssocUpTimeSeconds;       // system up time at the last successful association
    // Statistics of the exchanges (answered and reset by the diagnostics).
    ULONG AuthTimeoutCount;
    ULONGLONG MgmtFramesSkipped;    // non-authentication frames taken during open-system waits
    ULONG AssocTimeoutCount;
    ULONGLONG AssocFailureCount;

    // ---- infrastructure join ----
    // The candidates of one join with EnableFastRoaming (reported-list
    // indices and their signals, strongest first once sorted), the access
    // points that failed to join (kept across joins, emptied by a
    // successful one), and whether the chosen network's Country element is
    // applied to the 2.4-GHz channel list.
    struct JoinCandidateList {
        static constexpr ULONG kSlots = 16;
        UCHAR Count;
        UCHAR Index[kSlots];
        UCHAR Signal[kSlots];
    } JoinCandidates;
    struct JoinFailureRecord {
        static constexpr ULONG kSlots = 16;
        UCHAR Count;
        UCHAR Bssid[kSlots][6];
        UCHAR Failures[kSlots];
    } JoinFailureList;
    UCHAR CountryElementEnabled;

    // ---- beacon processing while connected ----
    // Read here, set by the parts that own them: the channel the last radar
    // evacuation chose; what the ad-hoc start and join leave waiting for a
    // frame of the own IBSS (DtSystem: a peer, or the armed link timer);
    // the soft access point's protection mode (3 = never take protection
    // from overlapping networks) and its legacy-network flag.
    UCHAR EvacuationChannel;
    UCHAR IbssAwaitingPeer;
    UCHAR IbssLinkTimerArmed;
    ULONG ApProtectionMode;
    UCHAR ApLegacyNetwork;

    // ---- ad-hoc start and join ----
    // The certification link timer (initialised once at start-up), and the
    // beacon the last join or start built (IbssBeaconLength bytes, FCS room
    // included; 0 = none) with the offset of its DS element's channel byte,
    // kept so that a channel change can upload it again.
    NDIS_MINIPORT_TIMER IbssLinkTimer;
    UCHAR IbssBeaconFrame[kIbssBeaconBytes];
    USHORT IbssBeaconLength;
    USHORT IbssBeaconDsOffset;

    // ---- TKIP key records ----
    // One record per key index (KeyMixContexts in the key OIDs): temporal
    // key, transmitter address, phase-1 output, and the receive replay
    // counter of that key in Iv16/Iv32.
    TkipMixContext KeyRecord[4];

    // ---- key OIDs and the hardware key cache ----
    // Fields kept under other names elsewhere: the key OIDs' DefaultKeyId is
    // DefaultKeyIndex, KeyInstalled is PortOpen, GroupKeyInstalled is
    // GroupKeySet, GroupTkipInstalled is GroupKeyTkip, GroupKeyCipher is
    // KeyType, KeyValidMask is KeyStateWord, KeyMixContexts is KeyRecord,
    // TxMichaelKey and RxMichaelKeys are TxMichael and RxMichael, TxIv16 and
    // TxIv32 are TxIvLow and TxIvHigh, KeyCacheControl is KeyCacheMode,
    // MicFailureFlags is AuthEventFlags; the key table's "peer entry 1" is
    // key-cache entry 8.
    UCHAR LastKeyLength;              // KeyLength of the last key request
    UCHAR WepKeyTable[128];           // default keys: key i of length L at byte i * L
    TkipMixContext PairwiseMixContext;  // the pairwise key with the own address
    UCHAR TxKeyIndex;                 // key index of group-addressed and default-key traffic
    USHORT PrivacyFilter;             // last OID_802_11_PRIVACY_FILTER value
    // One writer of the key cache at a time (a synchronization event used as
    // a mutex): a key write reads, changes and writes back shared words.
    KEVENT KeyCacheLock;
    // Blowfish schedule the enciphered WEP keys of a configuration block are
    // deciphered with; built by the configuration OID.
    vx::BlowfishKeySchedule KeyBlobSchedule;

    // ---- duplicate detection, reassembly and replay of received frames ----
    // The sequence control {low, high} of the last 16 accepted data and
    // probe-request frames outside soft-AP mode, filled entries and the next
    // index written (cyclic).
    UCHAR DuplicateCache[16][2];
    USHORT DuplicateCacheCount;
    USHORT DuplicateCacheNext;
    ULONG RxDuplicates;               // frames refused as duplicates (FrameDuplicateCount)
    UCHAR KeepDuplicates;             // engineering: duplicate-cache hits are not refused
    // Per-traffic-class receive counters beside each key record's Iv16/Iv32
    // and each soft-AP station's RxTscLow/RxTscHigh (by station slot).
    RxReplayClasses KeyReplayClasses[4];
    RxReplayClasses StationReplayClasses[kApStationCount];
    RxCheckedCounter RxReplayChecked;  // counter of the frame checked last, for its store

    // ---- engineering OIDs and the debug command ----
    // Settings the engineering OIDs set and answer: the power-save switch,
    // the force-idle flag of the idle-traffic check, the capability word
    // (stored only), the WEP-open flag, the calibration power table, the
    // second region word (stored only), the selector of bit 6 of the test
    // rate word.
    UCHAR PowerSaveEnable;
    UCHAR ForceIdle;
    USHORT EngCapabilityWord;
    UCHAR WepOpenFlag;
    USHORT CalPowerTable[14];
    USHORT RegionCode2;
    ULONG TestFrameBit6Selector;
    // Debug-command parameters that other parts read or that are only
    // stored for the engineering tools.
    struct EngDebugSettings {
        ULONG UsbTraceMask;
        ULONG HangCheckHoldoff;
        ULONG StallThreshold;          // default 3
        UCHAR RadioSwitchPoll;
        UCHAR RadioSwitchOption2;
        UCHAR RadioSwitchOption;       // command 0x730
        UCHAR RadioSwitchState[2];
        ULONG TuningWords[3];
        UCHAR BasebandTuning;
        UCHAR DefragOption;
        UCHAR TxBusy;
        UCHAR DeviceHeaderOption;
        ULONG SpareWord;
        USHORT SpareHalf;
        USHORT DeviceHeaderHalfOption;
        UCHAR SpareByte;
        UCHAR SecondTxOption;
        UCHAR SpareByte2;
        UCHAR SpareBytes[6];
        UCHAR RxFilterOption;
        ULONG DiversityParameter;
        UCHAR AntennaToggleOption;
        UCHAR TxPowerControlOptions[2];
        UCHAR RadioOption;             // read by the radio switching
        UCHAR AssociationOption;
        UCHAR Rf89PowerEnable;
        UCHAR NiceSQThrWorking;
    } EngDebug;
};
