// Word tables of the single-band RF front ends (types 4, 7, 11, 12, 13, 14
// and 15): the channel tables, indexed by channel number (row 0 is never
// tuned), and the baseband writes and fixed RF words of each type's full
// initialisation. The tables are generated into rf_frontend_tables.inc by
// scripts/gen_rf_frontend_tables.py; only plain values, so they stay in
// read-only data.
#pragma once

#include "platform/ndis/ndis.h"

// Rows of a 2.4-GHz channel table: 0 (unused) to 14.
constexpr ULONG kRfChannelRows = 15;

// One baseband register write: register number and its 8-bit value.
struct RfRegisterValue {
    USHORT Reg;
    UCHAR Value;
};

// The type-13 writes whose value depends on the configuration word or on a
// running transmit test.
enum class RfType13Choice : UCHAR {
    Fixed,  // the value as listed
    P,      // register 0x060: 0x14 with configuration bit 9, else 0x20
    Q,      // register 0x15C: by configuration bits 16-19 (0 -> 0x2A, 1 -> 0x00, else not written)
    R,      // register 0x1A8: 0x1A with configuration bit 9, else 0x20
    S,      // register 0x1E8: 0xFF while a transmit test runs, else 0
    T,      // register 0x224: 0x90, written only with configuration bit 11
};

struct RfType13Write {
    USHORT Reg;
    UCHAR Value;
    RfType13Choice Choice;
};

#include "driver/phy/rf_frontend_tables.inc"
