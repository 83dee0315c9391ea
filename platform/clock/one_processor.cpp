// Pins the calling thread to the processor it runs on and gives it the batch
// scheduling policy (see the header).
#include "platform/clock/one_processor.h"

#include <pthread.h>

namespace vx {

OneProcessorScope::OneProcessorScope() {
    // Failures only cost speed: the run stays correct on any processors and
    // under any policy.
    if (pthread_getschedparam(pthread_self(), &savedPolicy_, &savedParam_) == 0 &&
        savedPolicy_ == SCHED_OTHER) {
        sched_param none{};
        batched_ = pthread_setschedparam(pthread_self(), SCHED_BATCH, &none) == 0;
    }
    if (pthread_getaffinity_np(pthread_self(), sizeof saved_, &saved_) != 0) return;
    const int cpu = sched_getcpu();
    if (cpu < 0 || !CPU_ISSET(cpu, &saved_)) return;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    pinned_ = pthread_setaffinity_np(pthread_self(), sizeof one, &one) == 0;
}

OneProcessorScope::~OneProcessorScope() {
    if (pinned_) pthread_setaffinity_np(pthread_self(), sizeof saved_, &saved_);
    if (batched_) pthread_setschedparam(pthread_self(), savedPolicy_, &savedParam_);
}

}  // namespace vx
