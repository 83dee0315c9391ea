// The send slot of the management senders: while the test-traffic sweep
// runs, a sender waits until the previous frame has left MgmtFrameBuffer
// (the transmit completion and surprise removal clear SendSlotBusy) and
// then takes the slot itself.
#include "driver/core/driver_services.h"
#include "driver/mac/auth_assoc.h"
#include "driver/mac/mgmt_requests.h"

void Mgt_WaitSendSlot(AdapterContext* a) {
    if (!(a->MgmtRequestFlags & RQ_TEST_SWEEP)) return;
    while (a->SendSlotBusy) {
        if (a->MgmtRequestFlags & RQ_HALT) return;
        Drv_DelayMicroseconds(1000);
    }
    a->SendSlotBusy = 1;
}
