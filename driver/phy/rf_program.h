// Programming of the radio front end: the dispatcher that Rf_SetChannel
// calls, and one routine per RF front-end type. A channel-only flag of 0
// asks for the full initialisation of the type, any other value for the
// channel change only.
#pragma once
#include "driver/core/adapter_context.h"

// Dispatches on the RF type; only caller Rf_SetChannel.
void Rf_ProgramRfChannel(AdapterContext* adapter, ULONG channel, UCHAR channelOnly, UCHAR rfType);

// Single-band front ends (rf_frontend_*.cpp).
void Rf_ProgramRfType4(AdapterContext* adapter, ULONG channel, UCHAR channelOnly);
void Rf_ProgramRfType7(AdapterContext* adapter, ULONG channel, UCHAR channelOnly);
void Rf_ProgramRfType11(AdapterContext* adapter, ULONG channel, UCHAR channelOnly);
void Rf_ProgramRfType12(AdapterContext* adapter, ULONG channel, UCHAR channelOnly);
void Rf_ProgramRfType13(AdapterContext* adapter, ULONG channel, UCHAR channelOnly);
void Rf_ProgramRfType14(AdapterContext* adapter, ULONG channel, UCHAR channelOnly);
void Rf_ProgramRfType15(AdapterContext* adapter, ULONG channel, UCHAR channelOnly);

// Dual-band front ends.
void Rf_ProgramRfType2(AdapterContext* adapter, ULONG channel, UCHAR channelOnly);
void Rf_ProgramRfType3(AdapterContext* adapter, ULONG channel, UCHAR channelOnly);
void Rf_ProgramRfType5(AdapterContext* adapter, ULONG channel, UCHAR channelOnly);
void Rf_ProgramRfType6(AdapterContext* adapter, ULONG channel, UCHAR channelOnly);

// Front ends whose power is set through power-level tables.
void Rf_ProgramRfType8(AdapterContext* adapter, ULONG channel, UCHAR channelOnly);
void Rf_ProgramRfType9(AdapterContext* adapter, ULONG channel, UCHAR channelOnly);
void Rf_ProgramRfType10(AdapterContext* adapter, ULONG channel, UCHAR channelOnly);

// Copies the power calibration word (configuration image 0x94A) to baseband
// register 0xBC when PowerCalRegValid is set.
void Rf_CopyPowerCalReg(AdapterContext* adapter);
// Busy-waits 1 us.
void Rf_Stall1us(AdapterContext* adapter);
