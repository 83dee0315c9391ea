// The command pipe (pipe 3): the device commands and their senders. One
// command, and for a register read its answer, is outstanding at a time:
// whoever holds CommandPipeEvent owns the pipe. A command transfer gets 2 s,
// then it is cancelled and the cancellation waited for; a read's answer
// (an interrupt report, see interrupt_pipe.h) gets another 2 s.
//
// While the interrupt pipe is down, or StartFailed is set, register writes
// and reads and word commands are skipped and report success; a skipped raw
// command reports failure. Any other failed transfer fails the command.
//
// A device that stops answering is given up: after kDeviceGoneTimeouts
// commands in a row have timed out with no read answered in between (two
// retried accesses of six attempts, 24 s), the device is taken as gone
// (DeviceRemoved set, the interrupt pipe torn down), so every later command
// is skipped.
//
// Every sender waits for the pipe: PASSIVE_LEVEL only.
#pragma once

#include "driver/core/adapter_context.h"
#include "platform/usb/usb_irp.h"

// Command ids (word 0 of a command, little-endian).
constexpr USHORT CMD_WRITE_REGISTERS = 0x0021;
constexpr USHORT CMD_READ_REGISTERS = 0x0022;
constexpr USHORT CMD_RF_SERIAL = 0x0023;
constexpr USHORT CMD_FLASH_PROGRAM = 0x0024;
constexpr USHORT CMD_FLASH_CHECKSUM = 0x0025;
constexpr USHORT CMD_UPLOAD_FIRST = 0x0128;
constexpr USHORT CMD_UPLOAD_NEXT = 0x0028;
constexpr USHORT CMD_UPLOAD_COMMIT = 0x0228;

// Pipe indexes of the selected interface.
constexpr ULONG kBulkOutPipe = 0;
constexpr ULONG kBulkInPipe = 1;
constexpr ULONG kInterruptInPipe = 2;
constexpr ULONG kCommandPipe = 3;

// Command buffer sizes and limits.
constexpr ULONG kWriteCommandBytes = 58;   // id + 14 pairs
constexpr ULONG kReadCommandBytes = 32;    // id + 15 addresses
constexpr ULONG kWordCommandBytes = 62;    // id + 30 words
constexpr USHORT kWordCommandMax = 30;
constexpr USHORT kRfSerialBitsMax = 28;
constexpr USHORT kRfSerialMode = 2;
constexpr ULONG kCommandUrbBytes = 128;
constexpr LONG kDeviceGoneTimeouts = 12;

// One CMD_WRITE_REGISTERS of `count` (1 to 14) pairs; the base is added to
// each address when `addBase` is set, and each address is translated in the
// command. False when the transfer failed (or timed out), or for a count
// above 14.
UCHAR Usb_WriteRegisters(AdapterContext* adapter, const USHORT* addresses, const USHORT* values,
                         USHORT count, UCHAR addBase);
// One CMD_READ_REGISTERS of `count` (1 to 15) addresses (already based; each
// translated in the command), then the wait for its answer. The values that
// came, never more than `count`, go to values[] in order; *valuesRead (when
// given) receives their number, 0 for a skipped read. False when the
// transfer failed or the answer did not come in 2 s; values[] is then
// untouched.
UCHAR Usb_ReadRegisters(AdapterContext* adapter, const USHORT* addresses, USHORT* values,
                        USHORT count, USHORT* valuesRead = nullptr);
// One read of the 15 consecutive addresses first .. first + 14; the values
// are discarded.
void Usb_ReadRegisterRange(AdapterContext* adapter, USHORT first);
// The command `commandId` followed by `count` (1 to 30) words. False when
// the transfer failed.
UCHAR Usb_SendWordCommand(AdapterContext* adapter, USHORT commandId, const USHORT* words,
                          USHORT count);
// A complete command of `length` bytes from the caller's buffer. True when
// the transfer completed with a success status; false when skipped.
UCHAR Usb_SendCommand(AdapterContext* adapter, const void* command, ULONG length);
// CMD_RF_SERIAL with mode 2 and RfSerialWidth bit words, inside the
// register-0x680 bracket (taken outside the pipe).
void Usb_SendRfSerialCommand(AdapterContext* adapter, const USHORT* bitWords);
// Shifts the low RfSerialWidth bits of `value`, most significant first, into
// the RF chip: each bit is a copy of register 0x32C (bits 1 and 2 cleared)
// with bit 3 carrying the bit.
void Hw_WriteRfSerial(AdapterContext* adapter, ULONG value);

// Completion routine of every command IRP: wakes the sender (context is its
// event); the sender keeps and frees the IRP.
NTSTATUS Usb_CommandComplete(DEVICE_OBJECT* deviceObject, IRP* irp, void* context);
