// The command pipe: building and sending device commands one at a time
// under CommandPipeEvent, and the wait for a register read's answer.
#include "driver/core/command_pipe.h"

#include <cstring>

#include "driver/core/interrupt_pipe.h"
#include "driver/core/register_access.h"
#include "driver/core/usb_sync.h"
#include "platform/usb/usb_urb.h"

namespace {

constexpr LONGLONG kCommandTimeout = -20000000;  // 2 s, relative, 100-ns units

void PutWord(UCHAR* buffer, ULONG offset, USHORT value) {
    buffer[offset] = static_cast<UCHAR>(value & 0xFF);
    buffer[offset + 1] = static_cast<UCHAR>(value >> 8);
}

USHORT GetWord(const UCHAR* buffer, ULONG offset) {
    return static_cast<USHORT>(buffer[offset] | (buffer[offset + 1] << 8));
}

void* Allocate(ULONG bytes) {
    void* p = nullptr;
    if (NdisAllocateMemoryWithTag(&p, bytes, kDriverPoolTag) != NDIS_STATUS_SUCCESS) return nullptr;
    return p;
}

void TakePipe(AdapterContext* adapter) {
    KeWaitForSingleObject(&adapter->CommandPipeEvent, Executive, KernelMode, FALSE, nullptr);
}

void ReleasePipe(AdapterContext* adapter) {
    KeSetEvent(&adapter->CommandPipeEvent, IO_NO_INCREMENT, FALSE);
}

// One more command without an answer. Two accesses' worth of time-outs in a
// row (24 s without a single answered read) is a device that no longer
// answers: it is taken as gone, as after a failed interrupt read, so every
// later command is skipped instead of waiting out its own time-outs, and a
// start that meets it fails.
void CountTimeout(AdapterContext* adapter) {
    if (InterlockedIncrement(&adapter->UnansweredCommands) >= kDeviceGoneTimeouts) Usb_MarkDeviceGone(adapter);
}

// How a transfer on the command pipe ended.
enum class Sent {
    Done,       // completed with `status` (success or failure)
    TimedOut,   // no completion in 2 s: cancelled and waited for
    NoMemory,   // URB or IRP could not be allocated: nothing was sent
};

struct TransferOutcome {
    Sent how;
    NTSTATUS status;
};

// Sends `length` bytes of `buffer` on the command pipe and waits for the
// transfer. The caller holds CommandPipeEvent. `beforeSend` runs once the
// request is ready, just before it goes down the stack.
template <class BeforeSend>
TransferOutcome TransferCommand(AdapterContext* adapter, void* buffer, ULONG length,
                                BeforeSend beforeSend) {
    auto* urb = static_cast<URB*>(Allocate(kCommandUrbBytes));
    IRP* irp = IoAllocateIrp(static_cast<CCHAR>(adapter->NextDeviceObject->StackSize + 1), FALSE);
    if (!urb || !irp) {
        if (urb) NdisFreeMemory(urb, kCommandUrbBytes, 0);
        if (irp) IoFreeIrp(irp);
        return {Sent::NoMemory, STATUS_INSUFFICIENT_RESOURCES};
    }
    UsbBuildInterruptOrBulkTransferRequest(
        urb, sizeof(URB_BULK_OR_INTERRUPT_TRANSFER),
        UsbdInterfacePipe(adapter->InterfaceInformation, kCommandPipe)->PipeHandle, buffer,
        nullptr, length, USBD_TRANSFER_DIRECTION_OUT, nullptr);

    KEVENT done{};  // a fresh record, not stale stack bytes
    KeInitializeEvent(&done, SynchronizationEvent, FALSE);
    IO_STACK_LOCATION* next = IoGetNextIrpStackLocation(irp);
    next->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
    next->Parameters.DeviceIoControl.IoControlCode = IOCTL_INTERNAL_USB_SUBMIT_URB;
    next->Parameters.Others.Argument1 = urb;
    IoSetCompletionRoutine(irp, Usb_CommandComplete, &done, TRUE, TRUE, TRUE);

    beforeSend();
    TransferOutcome outcome{Sent::Done, IoCallDriver(adapter->NextDeviceObject, irp)};
    if (outcome.status == STATUS_PENDING) {
        LARGE_INTEGER limit;
        limit.QuadPart = kCommandTimeout;
        if (KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, &limit) == STATUS_TIMEOUT) {
            // The buffers stay with the stack until the cancellation is through.
            IoCancelIrp(irp);
            KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
            outcome = {Sent::TimedOut, STATUS_IO_TIMEOUT};
            CountTimeout(adapter);
        } else {
            outcome.status = irp->IoStatus.Status;
        }
    }
    IoFreeIrp(irp);
    NdisFreeMemory(urb, kCommandUrbBytes, 0);
    return outcome;
}

// A command built in a buffer of its own: taken pipe, allocation, transfer.
// `fill` writes the command into the zeroed buffer. Returns false when the
// transfer did not complete successfully or nothing could be allocated; true
// also when the pipe stopped meanwhile (the command is skipped).
template <class Fill>
bool SendBuiltCommand(AdapterContext* adapter, ULONG bufferBytes, ULONG length, Fill fill) {
    TakePipe(adapter);
    if (!adapter->InterruptPipeRunning) {
        ReleasePipe(adapter);
        return true;
    }
    auto* buffer = static_cast<UCHAR*>(Allocate(bufferBytes));
    if (!buffer) {
        ReleasePipe(adapter);
        return false;
    }
    std::memset(buffer, 0, bufferBytes);
    fill(buffer);
    TransferOutcome outcome = TransferCommand(adapter, buffer, length, [] {});
    NdisFreeMemory(buffer, bufferBytes, 0);
    ReleasePipe(adapter);
    return outcome.how == Sent::Done && NT_SUCCESS(outcome.status);
}

bool AnswerReady(AdapterContext* adapter) {
    KIRQL irql;
    KeAcquireSpinLock(&adapter->AdapterLock, &irql);
    bool ready = adapter->ReadAnswerReady != 0;
    KeReleaseSpinLock(&adapter->AdapterLock, irql);
    return ready;
}

// Stops expecting an answer; returns whether one was taken and copies its
// values (at most `count`) into values[].
USHORT EndReadAnswer(AdapterContext* adapter, USHORT* values, USHORT count, bool* answered) {
    KIRQL irql;
    KeAcquireSpinLock(&adapter->AdapterLock, &irql);
    *answered = adapter->ReadAnswerReady != 0;
    adapter->ReadRequestOutstanding = 0;
    adapter->ReadAnswerReady = 0;
    USHORT copied = 0;
    if (*answered) {
        int length = adapter->ReadAnswerLength;
        int pairs = length >= 2 ? (length - 2) / 4 : 0;
        for (int j = 0; j < pairs && copied < count; ++j)
            values[copied++] = GetWord(adapter->ReadAnswer, static_cast<ULONG>(4 + 4 * j));
    }
    KeReleaseSpinLock(&adapter->AdapterLock, irql);
    return copied;
}

}  // namespace

NTSTATUS Usb_CommandComplete(DEVICE_OBJECT*, IRP*, void* context) {
    KeSetEvent(static_cast<KEVENT*>(context), IO_NO_INCREMENT, FALSE);
    return STATUS_MORE_PROCESSING_REQUIRED;
}

UCHAR Usb_WriteRegisters(AdapterContext* adapter, const USHORT* addresses, const USHORT* values,
                         USHORT count, UCHAR addBase) {
    if (adapter->StartFailed || count == 0 || !adapter->InterruptPipeRunning) return TRUE;
    if (count > kWriteRegistersMax) return FALSE;
    bool ok = SendBuiltCommand(
        adapter, kWriteCommandBytes, 4u * count + 2,
        [&](UCHAR* command) {
            PutWord(command, 0, CMD_WRITE_REGISTERS);
            for (USHORT i = 0; i < count; ++i) {
                USHORT address = addresses[i];
                if (addBase) address = static_cast<USHORT>(address + adapter->MacRegisterBase);
                PutWord(command, 2u + 4u * i, Hw_TranslateAddress(adapter, address));
                PutWord(command, 4u + 4u * i, values[i]);
            }
        });
    return ok ? TRUE : FALSE;
}

UCHAR Usb_ReadRegisters(AdapterContext* adapter, const USHORT* addresses, USHORT* values,
                        USHORT count, USHORT* valuesRead) {
    if (valuesRead) *valuesRead = 0;
    if (adapter->StartFailed || count == 0 || !adapter->InterruptPipeRunning) return TRUE;
    if (count > kReadRegistersMax) return FALSE;

    TakePipe(adapter);
    if (!adapter->InterruptPipeRunning) {
        ReleasePipe(adapter);
        return TRUE;
    }
    auto* command = static_cast<UCHAR*>(Allocate(kReadCommandBytes));
    if (!command) {
        ReleasePipe(adapter);
        return FALSE;
    }
    std::memset(command, 0, kReadCommandBytes);
    PutWord(command, 0, CMD_READ_REGISTERS);
    USHORT sent[kReadRegistersMax];
    for (USHORT i = 0; i < count; ++i) {
        sent[i] = Hw_TranslateAddress(adapter, addresses[i]);
        PutWord(command, 2u + 2u * i, sent[i]);
    }

    // The answer is expected from the moment the command can go out.
    TransferOutcome outcome = TransferCommand(adapter, command, 2u * count + 2, [&] {
        KeClearEvent(&adapter->ReadAnswerEvent);
        KIRQL irql;
        KeAcquireSpinLock(&adapter->AdapterLock, &irql);
        std::memcpy(adapter->ReadRequestAddresses, sent, sizeof(USHORT) * count);
        adapter->ReadRequestCount = count;
        adapter->ReadAnswerReady = 0;
        adapter->ReadRequestOutstanding = 1;
        KeReleaseSpinLock(&adapter->AdapterLock, irql);
    });
    NdisFreeMemory(command, kReadCommandBytes, 0);

    UCHAR result = FALSE;
    USHORT got[kReadRegistersMax];
    bool answered = false;
    USHORT copied = 0;
    if (outcome.how == Sent::Done && NT_SUCCESS(outcome.status)) {
        ULONGLONG deadline = KeQueryInterruptTime() + static_cast<ULONGLONG>(-kCommandTimeout);
        for (;;) {
            ULONGLONG now = KeQueryInterruptTime();
            LARGE_INTEGER limit;
            limit.QuadPart = now >= deadline ? 0 : -static_cast<LONGLONG>(deadline - now);
            NTSTATUS wait =
                KeWaitForSingleObject(&adapter->ReadAnswerEvent, Executive, KernelMode, FALSE, &limit);
            // Woken by the answer, or by the loop's tear-down; anything else
            // waits on for what is left of the 2 s.
            if (wait == STATUS_TIMEOUT || AnswerReady(adapter) || !adapter->InterruptPipeRunning)
                break;
        }
        copied = EndReadAnswer(adapter, got, count, &answered);
        if (answered) {
            result = TRUE;
            InterlockedExchange(&adapter->UnansweredCommands, 0);
        } else {
            // No answer: the pipe went down meanwhile (the read is skipped),
            // or the 2 s passed (a failed read).
            result = adapter->InterruptPipeRunning ? FALSE : TRUE;
            if (!result) CountTimeout(adapter);
        }
    } else {
        EndReadAnswer(adapter, got, 0, &answered);
    }
    ReleasePipe(adapter);

    for (USHORT i = 0; i < copied; ++i) values[i] = got[i];
    if (valuesRead) *valuesRead = copied;
    return result;
}

void Usb_ReadRegisterRange(AdapterContext* adapter, USHORT first) {
    USHORT addresses[kReadRegistersMax];
    USHORT values[kReadRegistersMax];
    for (USHORT i = 0; i < kReadRegistersMax; ++i) addresses[i] = static_cast<USHORT>(first + i);
    Usb_ReadRegisters(adapter, addresses, values, static_cast<USHORT>(kReadRegistersMax));
}

UCHAR Usb_SendWordCommand(AdapterContext* adapter, USHORT commandId, const USHORT* words,
                          USHORT count) {
    if (count == 0 || !adapter->InterruptPipeRunning) return TRUE;
    if (count > kWordCommandMax) return FALSE;
    bool ok = SendBuiltCommand(
        adapter, kWordCommandBytes, 2u * count + 2,
        [&](UCHAR* command) {
            PutWord(command, 0, commandId);
            for (USHORT i = 0; i < count; ++i) PutWord(command, 2u + 2u * i, words[i]);
        });
    return ok ? TRUE : FALSE;
}

UCHAR Usb_SendCommand(AdapterContext* adapter, const void* command, ULONG length) {
    if (!adapter->InterruptPipeRunning) return FALSE;
    TakePipe(adapter);
    if (!adapter->InterruptPipeRunning) {
        ReleasePipe(adapter);
        return FALSE;
    }
    // The stack only reads an outgoing buffer.
    TransferOutcome outcome = TransferCommand(adapter, const_cast<void*>(command), length, [] {});
    ReleasePipe(adapter);
    return outcome.how == Sent::Done && NT_SUCCESS(outcome.status) ? TRUE : FALSE;
}

void Usb_SendRfSerialCommand(AdapterContext* adapter, const USHORT* bitWords) {
    if (!adapter->InterruptPipeRunning) return;
    USHORT bits = adapter->RfSerialWidth;
    Hw_WriteRegister(adapter, kBracketRegister, kBracketOpen);
    TakePipe(adapter);
    // A width the command cannot carry is not sent.
    if (bits >= 1 && bits <= kRfSerialBitsMax) {
        auto* command = static_cast<UCHAR*>(Allocate(kWordCommandBytes));
        if (command) {
            std::memset(command, 0, kWordCommandBytes);
            PutWord(command, 0, CMD_RF_SERIAL);
            PutWord(command, 2, kRfSerialMode);
            PutWord(command, 4, bits);
            for (USHORT i = 0; i < bits; ++i) PutWord(command, 6u + 2u * i, bitWords[i]);
            TransferCommand(adapter, command, 2u * bits + 6, [] {});
            NdisFreeMemory(command, kWordCommandBytes, 0);
        }
    }
    ReleasePipe(adapter);
    Hw_WriteRegister(adapter, kBracketRegister, kBracketClosed);
}

void Hw_WriteRfSerial(AdapterContext* adapter, ULONG value) {
    constexpr ULONG kSerialControlRegister = 0x32C;
    constexpr ULONG kRegister24 = 0x24;
    ULONG bits = adapter->RfSerialWidth;
    if (bits < 1 || bits > kRfSerialBitsMax) return;
    ULONG base = 0;
    Hw_ReadRegister(adapter, kSerialControlRegister, &base);
    base &= ~static_cast<ULONG>(0x6);
    USHORT words[kRfSerialBitsMax];
    ULONG shifted = value << (31 - bits);
    for (ULONG i = 0; i < bits; ++i) {
        ULONG word = base;
        if (shifted & 0x40000000u) word |= 0x8;
        else word &= ~static_cast<ULONG>(0x8);
        words[i] = static_cast<USHORT>(word);
        shifted <<= 1;
    }
    Usb_SendRfSerialCommand(adapter, words);
    if (adapter->SetReg24Bit0) {
        ULONG reg24 = 0;
        Hw_ReadRegister(adapter, kRegister24, &reg24);
        Hw_WriteRegister(adapter, kRegister24, reg24 | 1);
    }
}
