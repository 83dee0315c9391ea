// Pins the calling thread to the processor it runs on (and a few more in real
// time) and gives it the batch scheduling policy on one (see the header).
#include "platform/clock/one_processor.h"

#include <pthread.h>

namespace vx {

OneProcessorScope::OneProcessorScope(int processors) {
    // Failures only cost speed: the run stays correct on any processors and
    // under any policy.
    if (processors <= 1 && pthread_getschedparam(pthread_self(), &savedPolicy_, &savedParam_) == 0 &&
        savedPolicy_ == SCHED_OTHER) {
        sched_param none{};
        batched_ = pthread_setschedparam(pthread_self(), SCHED_BATCH, &none) == 0;
    }
    if (pthread_getaffinity_np(pthread_self(), sizeof saved_, &saved_) != 0) return;
    const int cpu = sched_getcpu();
    if (cpu < 0 || !CPU_ISSET(cpu, &saved_)) return;
    // The processor this thread runs on, then the next allowed ones.
    cpu_set_t kept;
    CPU_ZERO(&kept);
    CPU_SET(cpu, &kept);
    int count = 1;
    for (int c = (cpu + 1) % CPU_SETSIZE; c != cpu && count < processors; c = (c + 1) % CPU_SETSIZE)
        if (CPU_ISSET(c, &saved_)) {
            CPU_SET(c, &kept);
            ++count;
        }
    if (CPU_EQUAL(&kept, &saved_)) return;
    pinned_ = pthread_setaffinity_np(pthread_self(), sizeof kept, &kept) == 0;
}

OneProcessorScope::~OneProcessorScope() {
    if (pinned_) pthread_setaffinity_np(pthread_self(), sizeof saved_, &saved_);
    if (batched_) pthread_setschedparam(pthread_self(), savedPolicy_, &savedParam_);
}

}  // namespace vx
