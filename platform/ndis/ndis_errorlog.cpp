// The error log: entries the driver writes, kept per machine for tests and
// the lab to read.
#include <cstdarg>

#include "platform/ndis/ndis_internal.h"

void NdisWriteErrorLogEntry(NDIS_HANDLE miniportAdapterHandle, NDIS_ERROR_CODE errorCode,
                            ULONG numberOfErrorValues, ...) {
    vx::ndis::detail::requireAtMostDispatch("NdisWriteErrorLogEntry");
    auto& c = vx::ndis::detail::core();
    c.checkAdapter(miniportAdapterHandle, "NdisWriteErrorLogEntry");
    vx::ndis::ErrorLogEntry entry;
    entry.code = errorCode;
    va_list ap;
    va_start(ap, numberOfErrorValues);
    for (ULONG i = 0; i < numberOfErrorValues; ++i) entry.values.push_back(va_arg(ap, ULONG));
    va_end(ap);
    std::lock_guard<std::mutex> g(c.mu);
    c.errorLog.push_back(std::move(entry));
}
