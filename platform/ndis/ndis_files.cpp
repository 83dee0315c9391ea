// Files the driver opens by bare name (firmware and flash images) from the
// machine's firmware directory, read whole at open and mapped in place.
#include <fstream>

#include "platform/ndis/ndis_internal.h"

using vx::Kx_Violation;
using vx::ndis::detail::Core;
using vx::ndis::detail::FileHandle;

namespace {
// 64u << 20 is 67,108,864 bytes. A file of exactly that size still opens, since only a larger one
// is refused, and the limit keeps the later cast of the size to UINT exact.
constexpr std::uintmax_t kMaxFileSize = 64u << 20;

// Takes c.mu itself, so a caller must not hold it yet and locks again for its own change. An
// unknown handle is reported only after the lock is released.
FileHandle* fileOf(Core& c, NDIS_HANDLE h, const char* call) {
    FileHandle* f = nullptr;
    {
        std::lock_guard<std::mutex> g(c.mu);
        auto it = c.files.find(h);
        if (it != c.files.end()) f = it->second.get();
    }
    if (!f) Kx_Violation(std::string(call) + " with a file handle that is not open");
    return f;
}
}  // namespace

// The outputs are set to "not found" with a null handle and zero length first, so each early
// return for a bad name, an unset directory or a missing file needs no more work.
void NdisOpenFile(NDIS_STATUS* status, NDIS_HANDLE* fileHandle, UINT* fileLength, NDIS_STRING* fileName,
                  NDIS_PHYSICAL_ADDRESS) {
    vx::ndis::detail::requirePassive("NdisOpenFile");
    Core& c = vx::ndis::detail::core();
    *fileHandle = nullptr;
    *fileLength = 0;
    *status = NDIS_STATUS_FILE_NOT_FOUND;
    bool ok = false;
    std::string name = vx::ndis::detail::narrow(fileName, &ok);
    // Only bare names: nothing that could leave the firmware directory.
    if (!ok || name.empty() || name == "." || name == ".." ||
        name.find_first_of("/\\:") != std::string::npos || name.find('\0') != std::string::npos)
        return;
    std::filesystem::path dir;
    {
        // Copied under the lock so that the slow file work below runs without holding it.
        std::lock_guard<std::mutex> g(c.mu);
        dir = c.firmwareDir;
    }
    if (dir.empty()) return;
    std::filesystem::path path = dir / name;
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) return;
    // With ec passed, a failure comes back as a code and not as an exception. It is tested before
    // the size is trusted.
    std::uintmax_t size = std::filesystem::file_size(path, ec);
    if (ec || size > kMaxFileSize) {
        *status = NDIS_STATUS_ERROR_READING_FILE;
        return;
    }
    auto f = std::make_unique<FileHandle>();
    f->bytes.resize(static_cast<std::size_t>(size));
    std::ifstream in(path, std::ios::binary);
    // A file that shrank since its size was taken makes the read come up short, which fails the
    // stream. The unregistered FileHandle is then freed on return. An empty file passes with a
    // read of zero bytes.
    if (!in || !in.read(reinterpret_cast<char*>(f->bytes.data()), static_cast<std::streamsize>(size))) {
        *status = NDIS_STATUS_ERROR_READING_FILE;
        return;
    }
    *fileLength = static_cast<UINT>(size);
    std::lock_guard<std::mutex> g(c.mu);
    *fileHandle = f.get();
    // The handle is the object's own address and also the map key. f.get() is still valid here
    // because the move takes place only in the assignment itself.
    c.files[f.get()] = std::move(f);
    *status = NDIS_STATUS_SUCCESS;
}

void NdisMapFile(NDIS_STATUS* status, void** mappedBuffer, NDIS_HANDLE fileHandle) {
    vx::ndis::detail::requirePassive("NdisMapFile");
    Core& c = vx::ndis::detail::core();
    FileHandle* f = fileOf(c, fileHandle, "NdisMapFile");
    *mappedBuffer = nullptr;
    std::lock_guard<std::mutex> g(c.mu);
    if (f->mapped) {
        *status = NDIS_STATUS_ALREADY_MAPPED;
        return;
    }
    // One mapping at a time: a second call before NdisUnmapFile gets ALREADY_MAPPED and a null
    // buffer. An empty file has no bytes to point at, so the handle's address is given to keep the
    // result non-null.
    f->mapped = true;
    *mappedBuffer = f->bytes.empty() ? static_cast<void*>(f) : f->bytes.data();
    *status = NDIS_STATUS_SUCCESS;
}

void NdisUnmapFile(NDIS_HANDLE fileHandle) {
    vx::ndis::detail::requirePassive("NdisUnmapFile");
    Core& c = vx::ndis::detail::core();
    FileHandle* f = fileOf(c, fileHandle, "NdisUnmapFile");
    std::lock_guard<std::mutex> g(c.mu);
    // Only the flag changes. The bytes stay in memory until NdisCloseFile, and the file can be
    // mapped again.
    f->mapped = false;
}

void NdisCloseFile(NDIS_HANDLE fileHandle) {
    vx::ndis::detail::requirePassive("NdisCloseFile");
    Core& c = vx::ndis::detail::core();
    // Takes ownership out of the map so that the bytes are freed after the lock is released. A
    // pointer from NdisMapFile is dead once this returns, whether or not the file was unmapped.
    std::unique_ptr<FileHandle> doomed;
    {
        std::lock_guard<std::mutex> g(c.mu);
        auto it = c.files.find(fileHandle);
        if (it != c.files.end()) {
            doomed = std::move(it->second);
            c.files.erase(it);
        }
    }
    if (!doomed) Kx_Violation("NdisCloseFile of a handle that is not open");
}
