// Pins the calling thread to the processor it runs on (see the header).
#include "platform/clock/one_processor.h"

#include <pthread.h>

namespace vx {

OneProcessorScope::OneProcessorScope() {
    if (pthread_getaffinity_np(pthread_self(), sizeof saved_, &saved_) != 0) return;
    const int cpu = sched_getcpu();
    if (cpu < 0 || !CPU_ISSET(cpu, &saved_)) return;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    // A failure only costs speed: the run stays correct on any processors.
    pinned_ = pthread_setaffinity_np(pthread_self(), sizeof one, &one) == 0;
}

OneProcessorScope::~OneProcessorScope() {
    if (pinned_) pthread_setaffinity_np(pthread_self(), sizeof saved_, &saved_);
}

}  // namespace vx
