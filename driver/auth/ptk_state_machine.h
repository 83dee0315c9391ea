// The pairwise key state machine (4-way handshake) of a station record.
#pragma once

#include "driver/auth/dot1x_context.h"

int dot1xPtkSmStep(Dot1xStation* station);
void PTKinitialize(Dot1xStation* station);
void PTKdisconnect(Dot1xStation* station);
void PTKdisconnected(Dot1xStation* station);
void PTKauthentication(Dot1xStation* station);
void PTKauthentication2(Dot1xStation* station);
void PTKinitpmk(Dot1xStation* station);
void PTKinitpsk(Dot1xStation* station);
void PTKstart(Dot1xStation* station);
void PTKinitnegotiating(Dot1xStation* station);
void PTKinitdone(Dot1xStation* station);
void PTKmicFailure(Dot1xStation* station);
// A counted WPA station is taken through DISCONNECTED to INITIALIZE: 0;
// else -1.
int dot1xStaCheckGone(Dot1xStation* station);
