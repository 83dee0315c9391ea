// The adapter's driver key as the driver writes it at halt:
// IoOpenDeviceRegistryKey on the physical device object, ZwSetValueKey,
// ZwClose. It is the key the configuration calls read; the store is saved
// to its file when a key that was written to is closed.
#include "platform/ndis/ndis_internal.h"

using vx::Kx_Violation;
using vx::ndis::detail::Core;
using vx::ndis::detail::RegKeyHandle;

// Works in three steps: check the arguments and copy the path under mu, create the key in the
// store with mu released, then take mu again to register the handle. The output handle is nulled
// first and set only at the end, so each failure status leaves it null.
NTSTATUS IoOpenDeviceRegistryKey(DEVICE_OBJECT* deviceObject, ULONG devInstKeyType, ACCESS_MASK,
                                 HANDLE* devInstRegKey) {
    vx::ndis::detail::requirePassive("IoOpenDeviceRegistryKey");
    Core& c = vx::ndis::detail::core();
    *devInstRegKey = nullptr;
    auto h = std::make_unique<RegKeyHandle>();
    {
        std::lock_guard<std::mutex> g(c.mu);
        // The explicit null test matters while c.pdo is itself null, as a null argument would
        // otherwise compare equal.
        if (!deviceObject || deviceObject != c.pdo) return STATUS_INVALID_PARAMETER;
        if (devInstKeyType != PLUGPLAY_REGKEY_DRIVER) return STATUS_INVALID_PARAMETER;
        if (c.regOpenFault.fire()) return STATUS_OBJECT_NAME_NOT_FOUND;
        h->path = c.keyPath;
    }
    try {
        vx::reg::Store* store;
        {
            std::lock_guard<std::mutex> g(c.mu);
            store = c.store;
        }
        store->createKey(h->path);
    } catch (const vx::reg::RegistryError&) {
        return STATUS_UNSUCCESSFUL;
    }
    std::lock_guard<std::mutex> g(c.mu);
    *devInstRegKey = h.get();
    // std::move is only a cast here; h is emptied inside the assignment, after h.get() has
    // supplied the map key. The map then owns the handle object until ZwClose.
    c.regKeys[h.get()] = std::move(h);
    return STATUS_SUCCESS;
}

// Converts the raw registry data to a vx::reg::Value and stores it under the handle's path. An
// unknown handle is a violation, while bad arguments only return a status. A name with a character
// above 0xFF is refused, since narrow would turn it into a different name.
NTSTATUS ZwSetValueKey(HANDLE keyHandle, UNICODE_STRING* valueName, ULONG, ULONG type, void* data,
                       ULONG dataSize) {
    vx::ndis::detail::requirePassive("ZwSetValueKey");
    Core& c = vx::ndis::detail::core();
    RegKeyHandle* key = nullptr;
    vx::reg::Store* store = nullptr;
    {
        std::lock_guard<std::mutex> g(c.mu);
        auto it = c.regKeys.find(keyHandle);
        if (it != c.regKeys.end()) key = it->second.get();
        store = c.store;
    }
    if (!key) Kx_Violation("ZwSetValueKey on a key handle that is not open");
    bool ok = false;
    std::string name = vx::ndis::detail::narrow(valueName, &ok);
    if (!ok) return STATUS_INVALID_PARAMETER;
    // Lets the cases below read bytes freely: null data gets through only with a size of 0.
    if (dataSize && !data) return STATUS_INVALID_PARAMETER;
    auto* bytes = static_cast<const std::uint8_t*>(data);
    vx::reg::Value value;
    switch (type) {
    case REG_SZ: {
        // UTF-16 text up to its terminating zero (or the end of the data).
        std::string text;
        // Joins byte pairs low byte first, so data needs no alignment: 41 00 42 00 00 00 becomes
        // "AB". An odd last byte is ignored. Unlike in the name, a character above 0xFF does not
        // fail the call but is stored as '?'.
        for (ULONG i = 0; i + 1 < dataSize; i += 2) {
            char16_t ch = static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8));
            if (ch == 0) break;
            text.push_back(ch > 0xFF ? '?' : static_cast<char>(ch));
        }
        value = vx::reg::Value::string(std::move(text));
        break;
    }
    case REG_DWORD:
        if (dataSize != 4) return STATUS_INVALID_PARAMETER;
        // Assembled little-endian whatever the host's byte order: 78 56 34 12 gives 0x12345678.
        value = vx::reg::Value::number(static_cast<std::uint32_t>(bytes[0]) |
                                       (static_cast<std::uint32_t>(bytes[1]) << 8) |
                                       (static_cast<std::uint32_t>(bytes[2]) << 16) |
                                       (static_cast<std::uint32_t>(bytes[3]) << 24));
        break;
    case REG_BINARY:
        value = vx::reg::Value::binary(std::vector<std::uint8_t>(bytes, bytes + dataSize));
        break;
    default:
        return STATUS_NOT_SUPPORTED;
    }
    try {
        store->setValue(key->path, name, std::move(value));
    } catch (const vx::reg::RegistryError&) {
        return STATUS_UNSUCCESSFUL;
    }
    std::lock_guard<std::mutex> g(c.mu);
    // Set only after the store took the value, so a key whose writes all failed causes no flush in
    // ZwClose.
    key->written = true;
    return STATUS_SUCCESS;
}

// Takes the handle out of the map under the lock, so a second close of it is reported as a
// violation. The handle object itself is destroyed on return.
NTSTATUS ZwClose(HANDLE handle) {
    vx::ndis::detail::requirePassive("ZwClose");
    Core& c = vx::ndis::detail::core();
    std::unique_ptr<RegKeyHandle> doomed;
    vx::reg::Store* store = nullptr;
    {
        std::lock_guard<std::mutex> g(c.mu);
        auto it = c.regKeys.find(handle);
        if (it != c.regKeys.end()) {
            doomed = std::move(it->second);
            c.regKeys.erase(it);
        }
        store = c.store;
    }
    if (!doomed) Kx_Violation("ZwClose of a handle that is not open");
    if (doomed->written) {
        try {
            store->flush();  // nothing happens for a store without a file
        } catch (const vx::reg::RegistryError& e) {
            // A failed save is only recorded on the machine; the handle is already gone, and the
            // caller still gets STATUS_SUCCESS.
            c.machine.record(std::string("registry could not be saved: ") + e.what());
        }
    }
    return STATUS_SUCCESS;
}
