// The Win32 registry calls over two REGEDIT4 hive files (see
// win32_registry.h): key handles, the per-hive file lock with its re-read,
// the access-denied rules and the lab adapters' class keys.
#include "platform/win32/win32_registry.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <set>

#include "platform/registry/registry_store.h"
#include "platform/win32/utf16_text.h"

namespace vx::win32 {
namespace {

namespace fs = std::filesystem;
using reg::RegistryError;

// Implements registry calls on two hive files. A process-wide State holds the handle table, the
// deny rules and one cached store per hive. A typical call resolves its handle with lookup, checks
// the rights kept in it and hands a lambda to withHive, which locks the hive, reloads a stale
// cache, runs the lambda and saves if it reports a change. Deny rules are consulted when a key is
// opened, created or deleted; reading and writing values relies on the handle's rights. State's
// mutex is released before a hive's mutex is taken, so the two are not held together.
constexpr LONG kErrorKeyDeleted = 1018;

enum class Hive { CurrentUser = 0, LocalMachine = 1 };
constexpr const char* kHiveNames[] = {"HKEY_CURRENT_USER", "HKEY_LOCAL_MACHINE"};
constexpr const char* kHiveFiles[] = {"current_user.reg", "local_machine.reg"};

// Holds a path and rights, not a reference into a store, so a handle survives a reload. Whether
// the key still exists is found out by looking up the path in a later call.
struct OpenKey {
    Hive hive;
    std::string path;  // below the hive, names joined by '\', "" for the hive
    REGSAM sam;
};

// What identifies one version of a hive file: a save renames a new file into
// place, so the inode changes; size and times catch the rest.
struct FileIdentity {
    bool exists = false;
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    long mtimeSec = 0, mtimeNsec = 0, ctimeSec = 0, ctimeNsec = 0;
    bool operator==(const FileIdentity&) const = default;
};

FileIdentity identityOf(const fs::path& file) {
    struct stat st {};
    FileIdentity id;
    // The other fields keep their defaults here, so two looks at a missing file compare equal and
    // the cached empty store stays valid.
    if (::stat(file.c_str(), &st) != 0) return id;
    id.exists = true;
    id.dev = st.st_dev;
    id.ino = st.st_ino;
    id.size = st.st_size;
    id.mtimeSec = st.st_mtim.tv_sec;
    id.mtimeNsec = st.st_mtim.tv_nsec;
    id.ctimeSec = st.st_ctim.tv_sec;
    id.ctimeNsec = st.st_ctim.tv_nsec;
    return id;
}

// The store may be used while valid is set and both file and identity match, which withHive checks
// under the mutex. The path is part of the test because SetRegistryDirectory can move the hive
// elsewhere.
struct HiveCache {
    std::mutex mutex;  // one call of this process at a time per hive
    fs::path file;     // the file the cache was read from
    bool valid = false;
    FileIdentity identity;
    reg::Store store;
};

// The path begins with the hive's name, since it is compared with what storePath returns. One bit
// shared between denied and the requested rights is enough to refuse.
struct DenyRule {
    std::string path;
    REGSAM denied;
};

struct State {
    std::mutex mutex;  // dir, handles, rules
    std::optional<fs::path> dir;
    std::map<std::uintptr_t, OpenKey> handles;
    // Only counts upwards, so the number of a closed handle is not soon given to another key and
    // using it afterwards is reported as invalid.
    std::uintptr_t nextHandle = 0x10000;
    std::vector<DenyRule> rules;
    HiveCache hives[2];
};

State& state() {
    static State s;
    return s;
}

// The first variable that is set and not empty decides. With HOME=/home/u alone the result is
// /home/u/.config/airdesk/registry; with none of them it is relative to the working directory.
fs::path defaultDirectory() {
    if (const char* env = std::getenv("VX_WIN32_REGISTRY_DIR"); env != nullptr && *env != 0) return env;
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && *xdg != 0)
        return fs::path(xdg) / "airdesk" / "registry";
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != 0)
        return fs::path(home) / ".config" / "airdesk" / "registry";
    return fs::path(".airdesk") / "registry";
}

// The lock file of a hive, held for one call: shared to read, exclusive to
// write. flock locks belong to the open file, so two threads of one process
// exclude each other as two processes do.
class FileLock {
public:
    FileLock(const fs::path& lockFile, bool exclusive) {
        fd_ = ::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd_ < 0) throw RegistryError(lockFile.string() + ": cannot open the lock file");
        // A signal can interrupt the wait, so EINTR tries again. On other errors the descriptor is
        // closed here because the destructor does not run for a constructor that throws.
        while (::flock(fd_, exclusive ? LOCK_EX : LOCK_SH) != 0) {
            if (errno != EINTR) {
                ::close(fd_);
                throw RegistryError(lockFile.string() + ": cannot lock");
            }
        }
    }
    ~FileLock() {
        ::flock(fd_, LOCK_UN);
        ::close(fd_);
    }
    // A copy would unlock and close the same descriptor a second time.
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

private:
    int fd_ = -1;
};

void makeDirectory(const fs::path& dir) {
    std::error_code ec;
    // A directory that already exists keeps its permissions; the owner-only mode is set on one
    // made here.
    if (fs::is_directory(dir, ec)) return;
    fs::create_directories(dir, ec);
    if (ec) throw RegistryError(dir.string() + ": cannot create the registry directory");
    fs::permissions(dir, fs::perms::owner_all, ec);
}

fs::path hiveFile(Hive hive) {
    fs::path dir;
    {
        std::lock_guard lock(state().mutex);
        dir = state().dir ? *state().dir : defaultDirectory();
    }
    return dir / kHiveFiles[static_cast<int>(hive)];
}

// CurrentUser with Software\X gives HKEY_CURRENT_USER\Software\X; an empty path gives the hive's
// name without a trailing separator.
std::string storePath(Hive hive, const std::string& path) {
    std::string full = kHiveNames[static_cast<int>(hive)];
    if (!path.empty()) full += "\\" + path;
    return full;
}

// Runs fn on the hive's store, read afresh when the file changed, under the
// hive's locks; with `write`, saves the file afterwards when fn returns true.
template <typename Fn>
LONG withHive(Hive hive, bool write, Fn&& fn) {
    HiveCache& cache = state().hives[static_cast<int>(hive)];
    try {
        const fs::path file = hiveFile(hive);
        // This mutex is not recursive, so fn must not call withHive for the same hive: it would
        // wait for itself.
        std::lock_guard guard(cache.mutex);
        makeDirectory(file.parent_path());
        // The lock has a file of its own because a save puts a new file in the hive's place; a
        // lock on the hive file would stay with the old one.
        FileLock lock(fs::path(file.string() + ".lock"), write);
        // Taken under the lock, so a process that keeps to the same lock cannot replace the file
        // between this look and the load.
        const FileIdentity now = identityOf(file);
        if (!cache.valid || cache.file != file || !(cache.identity == now)) {
            // Cleared first, so a load that throws does not leave the cache marked as current.
            cache.valid = false;
            cache.store = now.exists ? reg::Store::load(file) : reg::Store();
            cache.file = file;
            cache.identity = now;
            cache.valid = true;
        }
        bool changed = false;
        const LONG result = fn(cache.store, changed);
        if (write && changed) {
            try {
                cache.store.save(file);
            } catch (...) {
                cache.valid = false;  // the file still holds the old state
                throw;
            }
            // The save itself changed the file's identity; without this the next call would load
            // the file again for nothing.
            cache.identity = identityOf(file);
        }
        return result;
    } catch (const RegistryError&) {
        cache.valid = false;
        return ERROR_ACCESS_DENIED;
    }
}

bool predefined(HKEY key, Hive& hive) {
    if (key == HKEY_CURRENT_USER) {
        hive = Hive::CurrentUser;
        return true;
    }
    if (key == HKEY_LOCAL_MACHINE) {
        hive = Hive::LocalMachine;
        return true;
    }
    return false;
}

// The key a handle names, with its rights.
bool lookup(HKEY key, OpenKey& out) {
    Hive hive;
    // The predefined keys are not in the handle table; they stand for the hive's root with full
    // rights.
    if (predefined(key, hive)) {
        out = OpenKey{hive, "", KEY_ALL_ACCESS};
        return true;
    }
    std::lock_guard lock(state().mutex);
    auto it = state().handles.find(reinterpret_cast<std::uintptr_t>(key));
    if (it == state().handles.end()) return false;
    // Copied under the lock, so another thread may close the handle while the caller goes on with
    // its copy.
    out = it->second;
    return true;
}

// parent's path joined with a subkey text; false for an invalid name.
bool joinPath(const OpenKey& parent, LPCWSTR subKey, std::string& path) {
    path = parent.path;
    const std::string sub = utf16ToUtf8(wideView(subKey));
    std::size_t start = 0;
    while (start <= sub.size()) {
        std::size_t end = sub.find('\\', start);
        if (end == std::string::npos) end = sub.size();
        const std::string name = sub.substr(start, end - start);
        if (!name.empty()) {
            try {
                reg::checkKeyName(name);
            } catch (const RegistryError&) {
                // The path may hold part of the names by now, so callers must not use it after
                // false.
                return false;
            }
            if (!path.empty()) path += '\\';
            path += name;
        }
        start = end + 1;
    }
    return true;
}

bool denied(Hive hive, const std::string& path, REGSAM sam) {
    const std::string full = storePath(hive, path);
    std::lock_guard lock(state().mutex);
    for (const DenyRule& rule : state().rules) {
        if ((rule.denied & sam) == 0) continue;
        if (reg::namesEqual(full, rule.path)) return true;
        // A rule also covers the keys below its own. For a rule on HKEY_LOCAL_MACHINE\A, 20
        // characters long, HKEY_LOCAL_MACHINE\A\B matches, but HKEY_LOCAL_MACHINE\AB does not
        // because no separator follows.
        if (full.size() > rule.path.size() && full[rule.path.size()] == '\\' &&
            reg::namesEqual(std::string_view(full).substr(0, rule.path.size()), rule.path))
            return true;
    }
    return false;
}

HKEY newHandle(OpenKey key) {
    std::lock_guard lock(state().mutex);
    const std::uintptr_t id = state().nextHandle;
    state().nextHandle += 0x10;
    state().handles.emplace(id, std::move(key));
    return reinterpret_cast<HKEY>(id);
}

std::string valueNameOf(LPCWSTR name) { return utf16ToUtf8(wideView(name)); }

}  // namespace

// Handles that are open keep their hive and path, so their next call acts on the files in the new
// directory.
void SetRegistryDirectory(const std::filesystem::path& dir) {
    std::lock_guard lock(state().mutex);
    if (dir.empty())
        state().dir.reset();
    else
        state().dir = dir;
}

std::filesystem::path RegistryDirectory() {
    std::lock_guard lock(state().mutex);
    return state().dir ? *state().dir : defaultDirectory();
}

void DenyRegistryAccess(const std::string& path, REGSAM deniedRights) {
    std::lock_guard lock(state().mutex);
    state().rules.push_back(DenyRule{path, deniedRights});
}

void ClearDeniedRegistryAccess() {
    std::lock_guard lock(state().mutex);
    state().rules.clear();
}

// Returns the instance key of each adapter in the order given. A machine that already has a key,
// recognised by its VxLabMachine value, gets that key again, so repeated calls overwrite and do
// not add. The whole list is handled in one withHive call.
std::vector<std::string> WriteLabAdapterClassKeys(const std::vector<LabAdapter>& adapters) {
    std::vector<std::string> keys;
    const std::string classPath = storePath(Hive::LocalMachine, kNetClassKey);
    std::string failure;
    const LONG rc = withHive(Hive::LocalMachine, true, [&](reg::Store& store, bool& changed) -> LONG {
        std::map<std::string, std::string> byMachine;  // machine name -> instance key
        std::set<std::string> used;
        for (const std::string& sub : store.subkeyNames(classPath)) {
            used.insert(sub);
            if (auto v = store.getValue(classPath + "\\" + sub, "VxLabMachine");
                v && v->type == reg::ValueType::String)
                byMachine.emplace(v->text, sub);
        }
        for (const LabAdapter& a : adapters) {
            std::string key;
            if (auto it = byMachine.find(a.machineName); it != byMachine.end()) {
                key = it->second;
            } else {
                // Finds the lowest free four-digit name: with 0000 and 0002 in use, the next new
                // machine gets 0001 and the one after it 0003.
                for (int n = 0; n < 10000; ++n) {
                    char text[8];
                    std::snprintf(text, sizeof text, "%04d", n);
                    if (!used.count(text)) {
                        key = text;
                        break;
                    }
                }
                if (key.empty()) {
                    failure = "no free network-class instance key";
                    return ERROR_ACCESS_DENIED;
                }
                used.insert(key);
                // Noted at once, so a machine that appears twice in the list shares one key.
                byMachine.emplace(a.machineName, key);
            }
            std::string id = a.hardwareId;
            for (char& c : id) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            // Keeps the hex digits in upper case and drops separators: 00:1a:2b:3c:4d:5e becomes
            // 001A2B3C4D5E.
            std::string address;
            for (char c : a.mac)
                if (std::isxdigit(static_cast<unsigned char>(c)))
                    address += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            const std::string path = classPath + "\\" + key;
            store.setValue(path, "MatchingDeviceId", reg::Value::string(id));
            store.setValue(path, "DriverDesc", reg::Value::string("VX7100BU Wireless USB Adapter"));
            store.setValue(path, "NetworkAddress", reg::Value::string(address));
            store.setValue(path, "VxLabMachine", reg::Value::string(a.machineName));
            store.setValue(path, "VxControlSocket", reg::Value::string(a.controlSocket));
            keys.push_back(key);
        }
        changed = true;
        return ERROR_SUCCESS;
    });
    // withHive turns a RegistryError into a code, so one is thrown anew here; failure tells a lack
    // of free keys from trouble with the file.
    if (rc != ERROR_SUCCESS)
        throw RegistryError(failure.empty() ? "cannot write the adapter class keys" : failure);
    return keys;
}

}  // namespace vx::win32

using namespace vx::win32;
namespace reg = vx::reg;

LONG RegOpenKeyExW(HKEY key, LPCWSTR subKey, DWORD, REGSAM sam, PHKEY result) {
    if (result == nullptr) return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    OpenKey parent;
    if (!lookup(key, parent)) return ERROR_INVALID_HANDLE;
    std::string path;
    // A name that is not valid cannot belong to a key, so it reads as not found; RegCreateKeyExW
    // calls the same case an invalid parameter.
    if (!joinPath(parent, subKey, path)) return ERROR_FILE_NOT_FOUND;
    // Tested before existence, so a denied path gives access denied whether or not the key is
    // there.
    if (denied(parent.hive, path, sam)) return ERROR_ACCESS_DENIED;
    const std::string full = storePath(parent.hive, path);
    const LONG rc = withHive(parent.hive, false, [&](reg::Store& store, bool&) -> LONG {
        // The hive itself counts as present even when its file has not been written yet.
        return path.empty() || store.keyExists(full) ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
    });
    if (rc != ERROR_SUCCESS) return rc;
    *result = newHandle(OpenKey{parent.hive, path, sam});
    return ERROR_SUCCESS;
}

LONG RegOpenKeyW(HKEY key, LPCWSTR subKey, PHKEY result) {
    // Asks for full rights, so a rule that denies a single one of them makes this call fail, even
    // for a caller that wants to read.
    return RegOpenKeyExW(key, subKey, 0, KEY_ALL_ACCESS, result);
}

// Looks for the key and creates it under one exclusive lock, so of two processes asking for the
// same new key one is told that it was created and the other that it existed.
LONG RegCreateKeyExW(HKEY key, LPCWSTR subKey, DWORD, LPWSTR, DWORD, REGSAM sam, LPSECURITY_ATTRIBUTES,
                     PHKEY result, LPDWORD disposition) {
    if (result == nullptr) return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    OpenKey parent;
    if (!lookup(key, parent)) return ERROR_INVALID_HANDLE;
    std::string path;
    if (!joinPath(parent, subKey, path)) return ERROR_INVALID_PARAMETER;
    if (denied(parent.hive, path, sam)) return ERROR_ACCESS_DENIED;
    const std::string full = storePath(parent.hive, path);
    DWORD how = REG_OPENED_EXISTING_KEY;
    const LONG rc = withHive(parent.hive, true, [&](reg::Store& store, bool& changed) -> LONG {
        // For an existing key changed stays false, so nothing is saved, and the parent's right to
        // create subkeys is not asked for.
        if (path.empty() || store.keyExists(full)) return ERROR_SUCCESS;
        // A handle can outlive its key. If the parent was deleted in the meantime, the call fails
        // instead of creating a key below it.
        if (!parent.path.empty() && !store.keyExists(storePath(parent.hive, parent.path)))
            return kErrorKeyDeleted;
        if ((parent.sam & KEY_CREATE_SUB_KEY) == 0) return ERROR_ACCESS_DENIED;
        store.createKey(full);
        how = REG_CREATED_NEW_KEY;
        changed = true;
        return ERROR_SUCCESS;
    });
    if (rc != ERROR_SUCCESS) return rc;
    if (disposition != nullptr) *disposition = how;
    *result = newHandle(OpenKey{parent.hive, path, sam});
    return ERROR_SUCCESS;
}

LONG RegCreateKeyW(HKEY key, LPCWSTR subKey, PHKEY result) {
    return RegCreateKeyExW(key, subKey, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, result,
                           nullptr);
}

LONG RegCloseKey(HKEY key) {
    Hive hive;
    if (predefined(key, hive)) return ERROR_SUCCESS;
    std::lock_guard lock(state().mutex);
    // The erase count tells an open handle from an unknown one, so closing the same handle twice
    // gives ERROR_INVALID_HANDLE the second time.
    return state().handles.erase(reinterpret_cast<std::uintptr_t>(key)) == 1 ? ERROR_SUCCESS
                                                                            : ERROR_INVALID_HANDLE;
}

// Builds the value's complete byte form first and then applies the size rules: null data asks for
// the length, a short buffer gets ERROR_MORE_DATA with the length needed, and otherwise the bytes
// are copied.
LONG RegQueryValueExW(HKEY key, LPCWSTR valueName, LPDWORD, LPDWORD type, LPBYTE data, LPDWORD size) {
    OpenKey k;
    if (!lookup(key, k)) return ERROR_INVALID_HANDLE;
    if ((k.sam & KEY_QUERY_VALUE) == 0) return ERROR_ACCESS_DENIED;
    if (data != nullptr && size == nullptr) return ERROR_INVALID_PARAMETER;
    std::optional<reg::Value> value;
    const std::string name = valueNameOf(valueName);
    const LONG rc = withHive(k.hive, false, [&](reg::Store& store, bool&) -> LONG {
        value = store.getValue(storePath(k.hive, k.path), name);
        return value ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
    });
    if (rc != ERROR_SUCCESS) return rc;
    std::vector<BYTE> bytes;
    DWORD kind = REG_BINARY;
    switch (value->type) {
        case reg::ValueType::String: {
            kind = REG_SZ;
            // Handed out as UTF-16 with the low byte first, and with a two-byte zero that counts
            // in the size: the text AB gives 41 00 42 00 00 00, six bytes.
            const std::u16string wide = utf8ToUtf16(value->text);
            for (char16_t c : wide) {
                bytes.push_back(static_cast<BYTE>(c & 0xFF));
                bytes.push_back(static_cast<BYTE>(c >> 8));
            }
            bytes.push_back(0);
            bytes.push_back(0);
            break;
        }
        case reg::ValueType::Dword:
            kind = REG_DWORD;
            // Lowest byte first, whatever the host's order: 0x01020304 gives 04 03 02 01.
            for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<BYTE>(value->dword >> (8 * i)));
            break;
        case reg::ValueType::Binary:
            bytes = value->bytes;
            break;
    }
    // Set before the size is looked at, so a caller learns the type even when it asks for the
    // length or its buffer is too short.
    if (type != nullptr) *type = kind;
    const DWORD needed = static_cast<DWORD>(bytes.size());
    if (data == nullptr) {
        if (size != nullptr) *size = needed;
        return ERROR_SUCCESS;
    }
    if (*size < needed) {
        *size = needed;
        return ERROR_MORE_DATA;
    }
    // An empty vector's data() may be null, which memcpy must not be given even for a length of 0.
    if (needed != 0) std::memcpy(data, bytes.data(), needed);
    *size = needed;
    return ERROR_SUCCESS;
}

// Checks the arguments and builds the value before entering withHive, so a bad type, size or name
// returns without waiting for a lock.
LONG RegSetValueExW(HKEY key, LPCWSTR valueName, DWORD, DWORD type, const BYTE* data, DWORD size) {
    OpenKey k;
    if (!lookup(key, k)) return ERROR_INVALID_HANDLE;
    if ((k.sam & KEY_SET_VALUE) == 0) return ERROR_ACCESS_DENIED;
    if (data == nullptr && size != 0) return ERROR_INVALID_PARAMETER;
    reg::Value value;
    switch (type) {
        case REG_SZ: {
            std::u16string wide;
            for (DWORD i = 0; i + 1 < size; i += 2)
                wide += static_cast<char16_t>(data[i] | (data[i + 1] << 8));
            // Removes one terminator if the caller counted it in the size; RegQueryValueExW adds
            // one back when reading.
            if (!wide.empty() && wide.back() == 0) wide.pop_back();
            value = reg::Value::string(utf16ToUtf8(wide));
            break;
        }
        case REG_DWORD:
            if (size != 4) return ERROR_INVALID_PARAMETER;
            // The top byte is widened to unsigned before its shift by 24, as a value of 0x80 or
            // more would otherwise reach the sign bit of an int.
            value = reg::Value::number(static_cast<uint32_t>(data[0] | (data[1] << 8) | (data[2] << 16) |
                                                             (static_cast<uint32_t>(data[3]) << 24)));
            break;
        case REG_BINARY:
            value = reg::Value::binary(std::vector<uint8_t>(data, data + size));
            break;
        default:
            return ERROR_INVALID_PARAMETER;
    }
    const std::string name = valueNameOf(valueName);
    try {
        reg::checkValueName(name);
    } catch (const reg::RegistryError&) {
        return ERROR_INVALID_PARAMETER;
    }
    return withHive(k.hive, true, [&](reg::Store& store, bool& changed) -> LONG {
        const std::string path = storePath(k.hive, k.path);
        // WriteLabAdapterClassKeys relies on setValue to make a missing key. Here that would bring
        // back a key deleted since the handle was opened, so its existence is tested first.
        if (!k.path.empty() && !store.keyExists(path)) return kErrorKeyDeleted;
        store.setValue(path, name, std::move(value));
        changed = true;
        return ERROR_SUCCESS;
    });
}

LONG RegDeleteValueW(HKEY key, LPCWSTR valueName) {
    OpenKey k;
    if (!lookup(key, k)) return ERROR_INVALID_HANDLE;
    if ((k.sam & KEY_SET_VALUE) == 0) return ERROR_ACCESS_DENIED;
    const std::string name = valueNameOf(valueName);
    return withHive(k.hive, true, [&](reg::Store& store, bool& changed) -> LONG {
        // One flag serves twice: if there was no such value, nothing is saved and the caller gets
        // ERROR_FILE_NOT_FOUND.
        changed = store.deleteValue(storePath(k.hive, k.path), name);
        return changed ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
    });
}

LONG RegDeleteKeyW(HKEY key, LPCWSTR subKey) {
    OpenKey parent;
    if (!lookup(key, parent)) return ERROR_INVALID_HANDLE;
    std::string path;
    if (!joinPath(parent, subKey, path)) return ERROR_FILE_NOT_FOUND;
    if (path == parent.path) return ERROR_INVALID_PARAMETER;  // no subkey named
    // Deleting asks for full rights, so a rule denying any one of them on the key or above it
    // refuses the call.
    if (denied(parent.hive, path, KEY_ALL_ACCESS)) return ERROR_ACCESS_DENIED;
    const std::string full = storePath(parent.hive, path);
    return withHive(parent.hive, true, [&](reg::Store& store, bool& changed) -> LONG {
        if (!store.keyExists(full)) return ERROR_FILE_NOT_FOUND;
        // A key with subkeys is refused, so a tree has to be removed from its leaves upwards.
        if (!store.subkeyNames(full).empty()) return ERROR_ACCESS_DENIED;
        changed = store.deleteKey(full);
        return ERROR_SUCCESS;
    });
}

// Fetches the names anew on each call, and index counts in that fresh list. Deleting keys while
// counting upwards can therefore skip some; collect the names first or stay at index 0.
LONG RegEnumKeyExW(HKEY key, DWORD index, LPWSTR name, LPDWORD nameChars, LPDWORD, LPWSTR keyClass,
                   LPDWORD classChars, PFILETIME lastWrite) {
    OpenKey k;
    if (!lookup(key, k)) return ERROR_INVALID_HANDLE;
    if ((k.sam & KEY_ENUMERATE_SUB_KEYS) == 0) return ERROR_ACCESS_DENIED;
    if (name == nullptr || nameChars == nullptr) return ERROR_INVALID_PARAMETER;
    std::vector<std::string> names;
    const LONG rc = withHive(k.hive, false, [&](reg::Store& store, bool&) -> LONG {
        names = store.subkeyNames(storePath(k.hive, k.path));
        return ERROR_SUCCESS;
    });
    if (rc != ERROR_SUCCESS) return rc;
    if (index >= names.size()) return ERROR_NO_MORE_ITEMS;
    const std::u16string wide = utf8ToUtf16(names[index]);
    // The buffer must also hold the zero: a name of 5 characters needs *nameChars to be at least
    // 6, and on success it comes back as 5.
    if (*nameChars <= wide.size()) return ERROR_MORE_DATA;
    std::copy(wide.begin(), wide.end(), name);
    name[wide.size()] = 0;
    *nameChars = static_cast<DWORD>(wide.size());
    if (keyClass != nullptr && classChars != nullptr && *classChars > 0) {
        keyClass[0] = 0;
        *classChars = 0;
    }
    if (lastWrite != nullptr) *lastWrite = FILETIME{0, 0};
    return ERROR_SUCCESS;
}

LONG RegEnumKeyW(HKEY key, DWORD index, LPWSTR name, DWORD nameChars) {
    // RegEnumKeyExW writes the length back through its pointer, so it gets a local copy; the
    // caller here finds the end of the name by its zero.
    DWORD chars = nameChars;
    return RegEnumKeyExW(key, index, name, &chars, nullptr, nullptr, nullptr, nullptr);
}
