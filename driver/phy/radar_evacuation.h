// 802.11h radar events and the evacuation of a radar channel: the device
// detector's event, the spectrum-management Measurement Report heard from
// the own network, the retirement of the channel and its neighbours, the
// move to a channel drawn from the remaining 5-GHz list (or the quiet state,
// or the reports to the access point, by operating mode), and the Measurement
// Report frame the station sends.
#pragma once

#include "driver/core/adapter_context.h"

struct RxPacketRecord;

constexpr ULONG kMeasurementReportBodyBytes = 20;
constexpr UCHAR kRadarCsaCount = 20;

// Radar from the device's detector (interrupt status bit 0x1000):
// RadarPending, CsaCountdown 20, the detector stopped until the next set-up,
// the lab's radar note and RQ_RADAR_DETECTED.
void Rf_RaiseRadarEvent(AdapterContext* adapter);

// A measurement-report element (id, length, token, mode, type, channel,
// start time, duration, map) whose whole length the caller has checked is in
// the frame. Raises radar as Rf_RaiseRadarEvent does (the detector left as it
// is) for a basic report with the radar bit for the current channel, while
// the current channel is a radar channel and no radar is pending.
void Rf_CheckRadarReport(AdapterContext* adapter, const UCHAR* element);

// A received action frame (frame control 0xD0): a spectrum-management
// Measurement Report from the own network (address 3 or address 2 the
// current BSSID, a known peer, or a station of the soft access point) whose
// body holds the element it claims goes to Rf_CheckRadarReport. Anything
// else is ignored. The record stays with the caller.
void Rf_RxMeasurementReport(AdapterContext* adapter, RxPacketRecord* record);

// Retires the current channel (and its neighbours, on radar channels) and,
// by operating mode, moves to a channel drawn from the 5-GHz list (ad hoc,
// test beacon), quiets the transmitter (soft access point), or sends three
// Measurement Reports to the access point and, with Active Radar Detect,
// quiets the transmitter and waits for its switch announcement. MlmeThread.
void Rf_EvacuateRadarChannel(AdapterContext* adapter);

// Makes EvacuationChannel in 5 GHz the requested, home and current channel
// (the caller tunes there or asks for the retune).
void Rf_TakeEvacuationChannel(AdapterContext* adapter);

// Sends a Measurement Report (20-byte action body, radar map while radar is
// pending) to `destination` in an ApMgmtBuffer on the default data queue.
// No free buffer or no room on the queue: nothing is sent. PASSIVE_LEVEL
// (the TSF is read from the device before AdapterLock is taken).
void Rf_SendMeasurementReport(AdapterContext* adapter, const UCHAR* destination, UCHAR dialogToken,
                              UCHAR measurementToken);
