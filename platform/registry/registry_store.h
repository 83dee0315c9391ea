// The registry stand-in: a hierarchical store of keys and values, kept in
// REGEDIT4 text files.
//
// One Store per machine. The NDIS configuration calls, ZwSetValueKey and the
// Win32 registry calls of the utility's stand-in sit on top of it.
//
// Thread safety
//   A Store guards everything with one std::mutex. Every public member takes
//   it for the duration of the call and never across anything that blocks:
//   file reading and writing happen outside the lock (load parses first and
//   then applies in one step; save serialises under the lock and writes after
//   releasing it). Nothing hands out a pointer or reference into the tree
//   outside the lock: reads return copies (std::optional<Value>, name lists,
//   snapshot()), and with() runs a caller's function on the tree while the
//   lock is held, for compound updates. That function must be short, must
//   not block and must not call back into the same Store.
//   Key itself is a plain value type with no locking of its own.
//
// Names
//   Key and value names compare case-insensitively for ASCII letters; other
//   bytes compare exactly. A name keeps the case it was first written with.
//   The unnamed (default) value has the name "". Values and subkeys keep the
//   order in which they were first created; files are written in that order.
//   Limits are those of the registry: key names 1..255 bytes without '\' and
//   without control characters, value names up to 16383 bytes without NUL, CR
//   or LF, at most 512 levels of keys below a hive.
//
// Paths
//   Backslash-separated, first component the hive, e.g.
//   HKEY_LOCAL_MACHINE\SYSTEM\CurrentControlSet\Services\VX7100BU\Parameters.
//   Hive names are not restricted to the well-known ones, but may not begin
//   with '-' (that would read back as a deletion section). The empty path
//   (the root that holds the hives) holds no values.
//
// Files (REGEDIT4)
//   First line "REGEDIT4", then [KEY\PATH] sections with value lines:
//     "Name"="text"          REG_SZ, escapes \\ and \" inside the quotes
//     "Name"=dword:0000000a  REG_DWORD, 1 to 8 hex digits
//     "Name"=hex:01,02,ff    REG_BINARY, lines continued with a trailing '\'
//     "Name"=hex(1):41,00    REG_SZ with its terminating zero, written for
//                            strings holding NUL, CR or LF (which cannot stand
//                            between quotes on one line)
//     @="text"               the default value
//   [-KEY\PATH] deletes a key and everything below it. Lines starting with
//   ';' are comments; blank lines are ignored; CRLF or LF is accepted, LF is
//   written. Text bytes are kept as they stand (ANSI, Latin-1 or UTF-8).
//   Loading merges into the store as an import does (values of the file
//   overwrite, keys are created, deletion sections delete) and is
//   all-or-nothing: a malformed file throws RegistryError
//   "FILE:LINE: what is wrong" and leaves the store unchanged.
//   Saving is atomic: a temporary file (mode 0600, created exclusively) in
//   the target's directory is written, fsynced and renamed over the target.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vx::reg {

// Bad input (malformed file, invalid name or path) and failed file access.
class RegistryError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

inline constexpr std::size_t kMaxKeyNameLength = 255;
inline constexpr std::size_t kMaxValueNameLength = 16383;
inline constexpr std::size_t kMaxKeyDepth = 512;          // levels below a hive
inline constexpr std::size_t kMaxFileSize = 16u << 20;    // bytes of a registry file

enum class ValueType : uint32_t {
    String = 1,  // REG_SZ
    Binary = 3,  // REG_BINARY
    Dword = 4,   // REG_DWORD
};

// A registry value. Only the field that belongs to the type is meaningful.
struct Value {
    ValueType type = ValueType::String;
    std::string text;            // String: 8-bit text as given, no terminator
    uint32_t dword = 0;          // Dword
    std::vector<uint8_t> bytes;  // Binary

    static Value string(std::string s);
    static Value number(uint32_t n);
    static Value binary(std::vector<uint8_t> v);

    bool operator==(const Value&) const = default;
};

// ASCII case-insensitive equality, the comparison of key and value names.
bool namesEqual(std::string_view a, std::string_view b);

// Throw RegistryError unless the name is a valid key name / value name.
void checkKeyName(std::string_view name);
void checkValueName(std::string_view name);

// One key: named values and subkeys, both in creation order.
class Key {
public:
    explicit Key(std::string name = {});
    Key(const Key& other);
    Key& operator=(const Key& other);
    Key(Key&&) noexcept = default;
    Key& operator=(Key&&) noexcept = default;
    ~Key() = default;

    const std::string& name() const { return name_; }

    const Value* get(std::string_view name) const;
    // Adds the value or replaces it (keeping the name's first-written case).
    // Throws RegistryError for an invalid name.
    void set(std::string_view name, Value value);
    bool remove(std::string_view name);
    std::vector<std::string> valueNames() const;

    // A direct subkey (one name, no backslash); nullptr when missing.
    Key* subkey(std::string_view name);
    const Key* subkey(std::string_view name) const;
    // Returns the existing subkey or creates it. Throws for an invalid name.
    Key& createSubkey(std::string_view name);
    bool removeSubkey(std::string_view name);  // with everything below it
    std::vector<std::string> subkeyNames() const;

    // Values and subkeys, in order, for writers and enumerators.
    const std::vector<std::pair<std::string, Value>>& values() const { return values_; }
    std::vector<const Key*> subkeys() const;

private:
    std::string name_;
    std::vector<std::pair<std::string, Value>> values_;
    std::vector<std::unique_ptr<Key>> subkeys_;
};

class Store {
public:
    Store();
    Store(Store&& other);
    Store& operator=(Store&& other);
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;
    ~Store() = default;

    // A store filled from a file; throws RegistryError when the file is
    // missing, unreadable or malformed.
    static Store load(const std::filesystem::path& file);
    // A store bound to a file: loaded when the file exists (empty when it
    // does not), saved back to it by flush().
    static Store open(const std::filesystem::path& file);

    // Merge a file into the store, all-or-nothing (see the file comment).
    void loadFile(const std::filesystem::path& file);
    // Write the whole store to a file, atomically.
    void save(const std::filesystem::path& file) const;
    // Save to the bound file. Returns false (and writes nothing) when the
    // store is not bound. Of concurrent flushes, the newest state wins.
    bool flush() const;
    std::optional<std::filesystem::path> boundFile() const;

    // Paths as described above. Invalid paths throw RegistryError from the
    // calls that create; the calls that only read or delete answer
    // "missing" for them.
    bool keyExists(std::string_view path) const;
    void createKey(std::string_view path);           // with missing parents
    bool deleteKey(std::string_view path);           // recursive
    std::optional<Value> getValue(std::string_view path, std::string_view name) const;
    void setValue(std::string_view path, std::string_view name, Value value);  // creates the key
    bool deleteValue(std::string_view path, std::string_view name);
    std::vector<std::string> subkeyNames(std::string_view path) const;  // empty when missing
    std::vector<std::string> valueNames(std::string_view path) const;   // empty when missing
    // A copy of a key and everything below it; nullopt when missing.
    std::optional<Key> snapshot(std::string_view path) const;

    // Run fn on the root (whose subkeys are the hives) under the lock. What
    // a file cannot hold (values on the root, a hive name beginning with
    // '-', keys nested too deep) makes a later save throw RegistryError.
    void with(const std::function<void(Key& root)>& fn);

    // The REGEDIT4 text of the whole store, as save() writes it.
    std::string toText() const;

private:
    Store(Key root, std::optional<std::filesystem::path> bound);
    void writeFile(const std::filesystem::path& file, const std::string& text,
                   uint64_t sequence) const;

    mutable std::mutex mutex_;
    Key root_;
    std::optional<std::filesystem::path> bound_;
    // Saves to the bound file are numbered when serialised; a save renames
    // its file into place only when no newer one did already.
    mutable uint64_t saveSequence_ = 0;
    mutable std::mutex renameMutex_;
    mutable uint64_t renamedSequence_ = 0;
};

}  // namespace vx::reg
