// Stand-in kernel services the driver calls: base types and status codes,
// IRQL, spin locks, events and waits, delays and stalls, system threads,
// interlocked operations, interrupt/system time, pool memory, kernel timers
// with deferred calls, and the C library's random generator (per machine).
//
// Objects the driver embeds in its own memory (KEVENT, KSPIN_LOCK, KTIMER,
// KDPC) are plain records; an all-zero KSPIN_LOCK is a released lock.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/kernel/machine.h"

// ---- base types -----------------------------------------------------------
using UCHAR = std::uint8_t;
using USHORT = std::uint16_t;
using ULONG = std::uint32_t;
using LONG = std::int32_t;
using ULONGLONG = std::uint64_t;
using LONGLONG = std::int64_t;
using BOOLEAN = std::uint8_t;
using ULONG_PTR = std::uintptr_t;
using SIZE_T = std::size_t;
using NTSTATUS = std::int32_t;
using KIRQL = std::uint8_t;
using KPRIORITY = LONG;
using HANDLE = void*;
using PVOID = void*;
using WCHAR = char16_t;

constexpr BOOLEAN TRUE = 1;
constexpr BOOLEAN FALSE = 0;

union LARGE_INTEGER {
    struct {
        ULONG LowPart;
        LONG HighPart;
    } u;
    LONGLONG QuadPart;
};

// ---- status codes -----------------------------------------------------------
constexpr NTSTATUS STATUS_SUCCESS = 0;
constexpr NTSTATUS STATUS_TIMEOUT = 0x00000102;
constexpr NTSTATUS STATUS_PENDING = 0x00000103;
constexpr NTSTATUS STATUS_BUFFER_OVERFLOW = static_cast<NTSTATUS>(0x80000005u);
constexpr NTSTATUS STATUS_UNSUCCESSFUL = static_cast<NTSTATUS>(0xC0000001u);
constexpr NTSTATUS STATUS_INVALID_PARAMETER = static_cast<NTSTATUS>(0xC000000Du);
constexpr NTSTATUS STATUS_MORE_PROCESSING_REQUIRED = static_cast<NTSTATUS>(0xC0000016u);
constexpr NTSTATUS STATUS_OBJECT_NAME_NOT_FOUND = static_cast<NTSTATUS>(0xC0000034u);
constexpr NTSTATUS STATUS_INSUFFICIENT_RESOURCES = static_cast<NTSTATUS>(0xC000009Au);
constexpr NTSTATUS STATUS_DEVICE_NOT_CONNECTED = static_cast<NTSTATUS>(0xC000009Du);
constexpr NTSTATUS STATUS_IO_TIMEOUT = static_cast<NTSTATUS>(0xC00000B5u);
constexpr NTSTATUS STATUS_NOT_SUPPORTED = static_cast<NTSTATUS>(0xC00000BBu);
constexpr NTSTATUS STATUS_CANCELLED = static_cast<NTSTATUS>(0xC0000120u);
constexpr NTSTATUS STATUS_DEVICE_DATA_ERROR = static_cast<NTSTATUS>(0xC000009Cu);
constexpr NTSTATUS STATUS_NO_SUCH_DEVICE = static_cast<NTSTATUS>(0xC000000Eu);

constexpr bool NT_SUCCESS(NTSTATUS s) { return s >= 0; }

// ---- IRQL -------------------------------------------------------------------
constexpr KIRQL PASSIVE_LEVEL = 0;
constexpr KIRQL APC_LEVEL = 1;
constexpr KIRQL DISPATCH_LEVEL = 2;

KIRQL KeGetCurrentIrql();
void KeRaiseIrql(KIRQL newIrql, KIRQL* oldIrql);
void KeLowerIrql(KIRQL newIrql);

// ---- spin locks ---------------------------------------------------------------
// The word holds the owner's token while held and 0 while free.
using KSPIN_LOCK = ULONG_PTR;

void KeInitializeSpinLock(KSPIN_LOCK* lock);
void KeAcquireSpinLock(KSPIN_LOCK* lock, KIRQL* oldIrql);
KIRQL KeAcquireSpinLockRaiseToDpc(KSPIN_LOCK* lock);
void KeReleaseSpinLock(KSPIN_LOCK* lock, KIRQL newIrql);
void KeAcquireSpinLockAtDpcLevel(KSPIN_LOCK* lock);
void KeReleaseSpinLockFromDpcLevel(KSPIN_LOCK* lock);
// Spin locks the calling thread holds (checks at thread and callback ends).
int Kx_SpinLocksHeld();

// ---- events and waits -------------------------------------------------------
enum EVENT_TYPE : LONG { NotificationEvent = 0, SynchronizationEvent = 1 };
enum KWAIT_REASON : LONG { Executive = 0 };
enum KPROCESSOR_MODE : LONG { KernelMode = 0, UserMode = 1 };
constexpr KPRIORITY IO_NO_INCREMENT = 0;

struct KEVENT {
    LONG Type;      // EVENT_TYPE
    LONG Signaled;  // 0 or 1
    ULONG Magic;    // set by KeInitializeEvent
    ULONG Reserved;
    void* Waiters;  // waiting threads, kept by the stand-in
};

void KeInitializeEvent(KEVENT* event, EVENT_TYPE type, BOOLEAN state);
LONG KeSetEvent(KEVENT* event, KPRIORITY increment, BOOLEAN wait);
void KeClearEvent(KEVENT* event);
LONG KeResetEvent(KEVENT* event);
LONG KeReadStateEvent(KEVENT* event);

// Waits on a KEVENT. timeout: nullptr = no limit; a negative value is a
// relative time in 100-ns units; a positive one is absolute (interrupt
// time). Returns STATUS_SUCCESS or STATUS_TIMEOUT. PASSIVE_LEVEL only,
// except with a zero time-out.
NTSTATUS KeWaitForSingleObject(void* object, KWAIT_REASON reason, KPROCESSOR_MODE mode,
                               BOOLEAN alertable, LARGE_INTEGER* timeout);

// ---- delays and stalls --------------------------------------------------------
// Relative interval (negative, 100-ns units). PASSIVE_LEVEL only.
NTSTATUS KeDelayExecutionThread(KPROCESSOR_MODE mode, BOOLEAN alertable, LARGE_INTEGER* interval);
// Busy wait of `microseconds`, any IRQL (hardware abstraction layer).
void KeStallExecutionProcessor(ULONG microseconds);

// ---- time -----------------------------------------------------------------------
// Interrupt time: 100-ns units since boot plus the machine's base; never 0.
ULONGLONG KeQueryInterruptTime();
void KeQuerySystemTime(LARGE_INTEGER* time);
// Milliseconds since the machine started (wraps after about 49.7 days).
ULONG Kx_UpTimeMs();

// ---- interlocked operations ---------------------------------------------------------
LONG InterlockedIncrement(volatile LONG* target);
LONG InterlockedDecrement(volatile LONG* target);
LONG InterlockedExchange(volatile LONG* target, LONG value);
LONG InterlockedExchangeAdd(volatile LONG* target, LONG value);
LONG InterlockedCompareExchange(volatile LONG* target, LONG exchange, LONG comparand);
// Return the previous value.
LONG InterlockedOr(volatile LONG* target, LONG bits);
LONG InterlockedAnd(volatile LONG* target, LONG bits);
ULONG InterlockedOr(volatile ULONG* target, ULONG bits);
ULONG InterlockedAnd(volatile ULONG* target, ULONG bits);
ULONG InterlockedIncrement(volatile ULONG* target);
ULONG InterlockedDecrement(volatile ULONG* target);
ULONG InterlockedExchange(volatile ULONG* target, ULONG value);

// ---- system threads -------------------------------------------------------------------
using PKSTART_ROUTINE = void (*)(void* context);
constexpr ULONG THREAD_ALL_ACCESS = 0x001FFFFF;

NTSTATUS PsCreateSystemThread(HANDLE* handle, ULONG desiredAccess, void* objectAttributes,
                              HANDLE process, void* clientId, PKSTART_ROUTINE routine,
                              void* context);
[[noreturn]] NTSTATUS PsTerminateSystemThread(NTSTATUS status);
BOOLEAN IoIsWdmVersionAvailable(UCHAR major, UCHAR minor);
// Failure of the next n-th thread creation (tests).
vx::FaultCountdown& Kx_ThreadCreateFault();

// ---- pool memory ---------------------------------------------------------------------------
enum POOL_TYPE : LONG { NonPagedPool = 0, PagedPool = 1 };
void* ExAllocatePoolWithTag(POOL_TYPE type, SIZE_T size, ULONG tag);
void ExFreePoolWithTag(void* p, ULONG tag);
void ExFreePool(void* p);

// ---- kernel timers and deferred calls ------------------------------------------------------
struct KDPC;
using PKDEFERRED_ROUTINE = void (*)(KDPC* dpc, void* context, void* arg1, void* arg2);

struct KDPC {
    ULONG Magic;
    ULONG Reserved;
    PKDEFERRED_ROUTINE DeferredRoutine;
    void* DeferredContext;
};

struct KTIMER {
    ULONG Magic;
    ULONG Flags;      // stand-in state: queued, running
    LONGLONG Due;     // clock time (ns)
    LONG PeriodMs;    // 0 = one-shot
    ULONG Generation; // changes with every set and cancel
    KDPC* Dpc;
    void* Reserved;
};

void KeInitializeDpc(KDPC* dpc, PKDEFERRED_ROUTINE routine, void* context);
void KeInitializeTimer(KTIMER* timer);
// dueTime negative = relative (100-ns units). Returns TRUE when the timer
// was queued before (it is re-queued with the new time).
BOOLEAN KeSetTimerEx(KTIMER* timer, LARGE_INTEGER dueTime, LONG periodMs, KDPC* dpc);
BOOLEAN KeSetTimer(KTIMER* timer, LARGE_INTEGER dueTime, KDPC* dpc);
// TRUE when the timer was queued and is now removed. Never waits for a
// callback that is running.
BOOLEAN KeCancelTimer(KTIMER* timer);
// Timers of the current machine that are queued or running (leak checks).
int Kx_TimersArmed();
// Waits, at PASSIVE_LEVEL, until the timer's callback is not running. A
// callback may still be running when KeCancelTimer returns, and the timer
// service goes on using the timer for a moment after the callback returns:
// whoever frees or reuses the memory of a timer and its DPC cancels the
// timer and then waits here.
void Kx_WaitForTimerCallback(KTIMER* timer);

// ---- C library random generator, one per machine ------------------------------------------
constexpr int CRT_RAND_MAX = 0x7FFF;
void crt_srand(unsigned seed);
int crt_rand();

// ---- system random-number generator -----------------------------------------------------
// Fills `length` bytes from the host's cryptographic random source (the
// stand-in for the system's random-number generator). Any IRQL. Never
// fails: a source that cannot be read is a platform violation.
void Kx_GenRandom(void* buffer, ULONG length);

// ---- link notes ------------------------------------------------------------------------------
// What the driver's link code tells whoever watches its machine (the lab's
// event lines): the outcome of an authentication or association exchange,
// or why the link is about to go down. Nothing happens when nobody watches.
// Callable from any driver thread at PASSIVE_LEVEL or DISPATCH_LEVEL.
enum KX_LINK_NOTE : ULONG {
    KxNoteAuthentication = 1,  // value: KX_EXCHANGE_RESULT, detail: the refusal's status code
    KxNoteAssociation = 2,     // as above
    KxNoteLinkLoss = 3,        // value: KX_LINK_LOSS
    KxNoteRadar = 4,           // value: the channel radar was found on
    KxNoteApStart = 5,         // value: the access point's channel
    // A station joined (associated) or left the access point. value: MAC
    // bytes 0-3 (byte 0 lowest); detail: MAC bytes 4-5 in bits 0-15, and
    // the association id (join) or the reason code (leave) in bits 16-31.
    KxNoteStationJoin = 6,
    KxNoteStationLeave = 7,
};
enum KX_EXCHANGE_RESULT : ULONG { KxExchangeOk = 0, KxExchangeTimeout = 1, KxExchangeRefused = 2 };
enum KX_LINK_LOSS : ULONG {
    KxLossDeauthentication = 1,
    KxLossDisassociation = 2,
    KxLossBeacons = 3,
    KxLossRequest = 4,
    KxLossRoam = 5,
};
void Kx_NoteLink(ULONG note, ULONG value, ULONG detail);
