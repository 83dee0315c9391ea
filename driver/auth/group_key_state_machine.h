// The group key machines: the global one that makes a new GTK at each
// rekey and installs it once every station has it, and the per-station one
// that hands the GTK over with the group key handshake.
#pragma once

#include "driver/auth/dot1x_context.h"

int dot1xGroupSmRun(GroupKeyState* group);
void GROUPKEYinitialize(GroupKeyState* group);
void GROUPKEYsetkeys(GroupKeyState* group);
void GROUPKEYsetkeysdone(GroupKeyState* group);
int dot1xGroupStaSmStep(Dot1xStation* station);
void PTKGROUPidle(Dot1xStation* station);
void PTKGROUPrekeynegotiating(Dot1xStation* station);
void PTKGROUPrekeyestablished(Dot1xStation* station);
void PTKGROUPkeyerror(Dot1xStation* station);
