// The authenticator's task: start, configuration, the EAPOL frame queue
// with its port messages, and the timer pass that feeds one frame or one
// tick to the station machines.
#pragma once

#include "driver/auth/dot1x_context.h"

int dot1xInit(Dot1xContext* context);
int dot1xTask(Dot1xContext* context);
int dot1xConfigRead(Dot1xContext* context);
// The timer callback: one pass of the loop (user data = the context).
void dot1xTimerHandler(void* userData);
void dot1xEventProcess(Dot1xContext* context, const UCHAR* frame, ULONG length);
// Counts the rekey countdown down: true when it reached 0.
BOOLEAN dot1xGroupTick(GroupKeyState* group);
// Queues an 18-byte port message (253 associated, 254 left) for the station.
void eapPortMsg(Dot1xContext* context, const UCHAR* address, UCHAR type);
// Appends received frames or port messages (a chain linked through Next).
void dot1xEapolEnqueue(Dot1xContext* context, WlanBuf* chain);
// A station left the access point: its information-base entry is released
// (the security release sends the record port message 254), so neither
// outlives it.
void dot1xStationLeft(AdapterContext* adapter, const UCHAR* address);
