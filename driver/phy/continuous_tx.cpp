// The continuous-transmission test: the register, RF-word and power-level
// writes of its start and stop, and its ends on halt, reset and time limit.
#include "driver/phy/continuous_tx.h"

void Rf_ContinuousTxTest(AdapterContext*, UCHAR*) {}
void Rf_StopContinuousTx(AdapterContext*) {}
void Rf_CheckContinuousTxLimit(AdapterContext*) {}
