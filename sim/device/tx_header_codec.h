// The bulk-out transfer the host sends for one MPDU, and the host's 28-byte
// transmit header record it is built from: layouts, rate codes and the
// reading and writing of both with explicit offsets. The simulated adapter
// reads transfers with it; tests use it as their own reading of what the
// driver sends.
//
// Bulk-out transfer (at most 2402 bytes, little-endian):
// | bytes | content                                                          |
// |-------|------------------------------------------------------------------|
// | 0     | rate code: CCK index 0-3 (1, 2, 5.5, 11 Mb/s) | 0x20 short         |
// |       | preamble; OFDM 0x10 | RATE code (0x1B 6 ... 0x1C 54 Mb/s);         |
// |       | | 0x40 channel 14 in regions 0x40/0x41/0x49; | 0x80 continues a    |
// |       | burst or TXOP                                                    |
// | 1-2   | MPDU length: header, IV, body, Michael, ICV or MIC, and the FCS  |
// | 3     | flags: 0x01 new channel access, 0x02 no ACK, 0x04 PS-Poll,       |
// |       | 0x20 RTS/CTS, 0x40 encrypt with the hardware key, 0x80 CTS-to-self |
// | 4-5   | u16: queue in bits 7-6, protection class in bits 4-0 (0x15 none, |
// |       | 0x0D CCMP, 0x11 WEP or TKIP); high byte 0                        |
// | 6-7   | PLCP length of this MPDU                                         |
// | 8     | PLCP SERVICE (CCK: 0x80 length extension, 0x04 locked clocks)    |
// | 9-10  | PLCP length of the next fragment                                 |
// | 11-   | the 802.11 header with its IV, the body bytes, the Michael MIC    |
//
// The header record (28 bytes): byte 0 rate code, 1-2 MPDU length, 3-10 0,
// 11 flags, 12-17 the address the rate was chosen for, 18 queue | class,
// 19 0, 20-21 PLCP length, 22 SERVICE, 23-24 next PLCP length, 25 0, 26-27
// MPDU length of the next fragment. Its bytes 0-2, 11, 18 and 20-24 make
// the transfer header.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace vx::sim {

constexpr std::size_t kTxTransferHeaderBytes = 11;
constexpr std::size_t kTxTransferMaxBytes = 2402;
constexpr std::size_t kTxHeaderRecordBytes = 28;

constexpr std::uint8_t kTxFlagNewAccess = 0x01;
constexpr std::uint8_t kTxFlagNoAck = 0x02;
constexpr std::uint8_t kTxFlagPsPoll = 0x04;
constexpr std::uint8_t kTxFlagRtsCts = 0x20;
constexpr std::uint8_t kTxFlagEncrypt = 0x40;
constexpr std::uint8_t kTxFlagCtsToSelf = 0x80;

constexpr std::uint8_t kTxClassNone = 0x15;
constexpr std::uint8_t kTxClassCcmp = 0x0D;
constexpr std::uint8_t kTxClassWepTkip = 0x11;

constexpr std::uint8_t kTxRateShortPreamble = 0x20;
constexpr std::uint8_t kTxRateOfdm = 0x10;
constexpr std::uint8_t kTxRateChannel14 = 0x40;
constexpr std::uint8_t kTxRateContinuation = 0x80;

struct TxTransferHeader {
    std::uint8_t rateCode = 0;
    std::uint16_t mpduLength = 0;
    std::uint8_t flags = 0;
    std::uint8_t queueClass = 0;    // byte 4
    std::uint8_t reserved = 0;      // byte 5
    std::uint16_t plcpLength = 0;
    std::uint8_t service = 0;
    std::uint16_t nextPlcpLength = 0;

    std::uint8_t queue() const { return static_cast<std::uint8_t>(queueClass >> 6); }
    std::uint8_t protectionClass() const { return static_cast<std::uint8_t>(queueClass & 0x1F); }
};

struct TxHeaderRecord {
    std::uint8_t rateCode = 0;
    std::uint16_t mpduLength = 0;
    std::uint8_t flags = 0;
    std::array<std::uint8_t, 6> rateAddress{};
    std::uint8_t queueClass = 0;
    std::uint16_t plcpLength = 0;
    std::uint8_t service = 0;
    std::uint16_t nextPlcpLength = 0;
    std::uint16_t nextMpduLength = 0;
    // Bytes that must be 0 (3-10, 19, 25) and were not.
    bool reservedClear = true;
};

// ---- transfers ---------------------------------------------------------------
// Nothing when the transfer is shorter than its 11-byte header.
std::optional<TxTransferHeader> decodeTxTransferHeader(std::span<const std::uint8_t> transfer);
std::array<std::uint8_t, kTxTransferHeaderBytes> encodeTxTransferHeader(const TxTransferHeader& header);
// The header followed by the MPDU bytes carried.
std::vector<std::uint8_t> encodeTxTransfer(const TxTransferHeader& header, std::span<const std::uint8_t> carried);
// The bytes after the header (empty for a transfer shorter than it).
std::span<const std::uint8_t> txTransferPayload(std::span<const std::uint8_t> transfer);

// ---- the host's header record ----------------------------------------------
std::optional<TxHeaderRecord> decodeTxHeaderRecord(std::span<const std::uint8_t> record);
std::array<std::uint8_t, kTxHeaderRecordBytes> encodeTxHeaderRecord(const TxHeaderRecord& record);
// The transfer header the bulk-out builder makes from a record.
TxTransferHeader txTransferHeaderOf(const TxHeaderRecord& record);

// ---- rate codes ----------------------------------------------------------------
struct TxRate {
    std::uint8_t rate = 0;     // 500-kb/s units: 2, 4, 11, 22, 12, 18, 24, 36, 48, 72, 96, 108
    bool ofdm = false;
    bool shortPreamble = false;
};
// The rate of a code (bits 0x40 and 0x80 ignored); nothing for a code that
// names no rate (CCK bits 2-3 set, OFDM RATE code below 8, short preamble
// at 1 Mb/s or with OFDM).
std::optional<TxRate> txRateOfCode(std::uint8_t code);
// The code of a rate in 500-kb/s units (nothing for one that does not
// exist); the short preamble only for CCK rates above 1 Mb/s.
std::optional<std::uint8_t> txRateCodeOf(std::uint8_t rate, bool shortPreamble = false);
// The extra bytes the device adds to the carried ones for a protection
// class, besides the FCS: ICV 4 (0x11), MIC 8 (0x0D), 0 (0x15); nothing for
// another class.
std::optional<std::size_t> txClassTrailerBytes(std::uint8_t protectionClass);

}  // namespace vx::sim
