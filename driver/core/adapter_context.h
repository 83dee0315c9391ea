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

// One of the four start-up memory blocks.
struct AdapterMemoryBlock {
    UCHAR* Pointer;
    ULONG Size;  // bytes
};

// The queue of received management frames for the management thread.
struct MgmtRxQueueHead {
    RxPacketRecord* Head;
    RxPacketRecord* Tail;
    ULONG Count;
    KSPIN_LOCK Lock;
    KIRQL SavedIrql;
};

struct AdapterContext {
    // ---- driver timers ----------------------------------------------------
    NDIS_MINIPORT_TIMER OneSecondTimer;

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
    UCHAR ShortDwellScans;
    UCHAR ScanChannelBudget;
    UCHAR ScanCounter;
    UCHAR OidScanPending;
    UCHAR FirstScanPending;
    ULONG ScanFillCount;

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
    UCHAR RfType;             // radio front-end type
    volatile ULONG MgmtRequestFlags;   // RQ_ bits for the management thread
    volatile ULONG ConfigRequestFlags; // RQ_CFG_ bits for the configuration worker
    UCHAR PowerSaveActive;
    volatile UCHAR TransferPause;
    UCHAR SendSlotBusy;       // a test-sweep frame holds the send slot
    UCHAR IbssLossLimit;      // ad-hoc link-loss limit
    UCHAR ReconnectBlocked;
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
    UCHAR RfSerialWidth;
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
    UCHAR LedMode;        // 1 no LED control, 2 signal bar, 3 LED bits 0x300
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

    // ---- radio: single-band RF front ends ----------------------------------

    // ---- radio: dual-band RF front ends and power-level tables ------------

    // ---- configuration EEPROM controller and block upload -----------------

    // ---- MAC registers: mode, BSSID, beacon timing, rate set, peer table,
    //      slot timing and backoff -----------------------------------------
};
