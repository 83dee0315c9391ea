// The registry store: keys and values, the locked path-based interface, and
// loading and atomic saving of its files.
#include "platform/registry/registry_store.h"

#include "platform/registry/regedit4_text.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vx::reg {

// ---------------------------------------------------------------- values

Value Value::string(std::string s) {
    Value v;
    v.type = ValueType::String;
    v.text = std::move(s);
    return v;
}

Value Value::number(uint32_t n) {
    Value v;
    v.type = ValueType::Dword;
    v.dword = n;
    return v;
}

Value Value::binary(std::vector<uint8_t> b) {
    Value v;
    v.type = ValueType::Binary;
    v.bytes = std::move(b);
    return v;
}

// ---------------------------------------------------------------- names

namespace {

char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Linear search that ignores ASCII case and returns end() when nothing matches. nameOf extracts
// the name, so values and subkeys share one search while each keeps its own order.
template <typename Items, typename NameOf>
auto findByName(Items& items, std::string_view name, NameOf nameOf) {
    auto it = items.begin();
    for (; it != items.end(); ++it)
        if (namesEqual(nameOf(*it), name)) break;
    return it;
}

}  // namespace

// Folds just A to Z, independent of locale; other bytes must match exactly, so accented letters
// that differ in case are different names.
bool namesEqual(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lowerAscii(a[i]) != lowerAscii(b[i])) return false;
    return true;
}

void checkKeyName(std::string_view name) {
    if (name.empty()) throw RegistryError("empty key name");
    if (name.size() > kMaxKeyNameLength)
        throw RegistryError("key name longer than " + std::to_string(kMaxKeyNameLength) + " bytes");
    for (char c : name) {
        // Compared as unsigned, because with a signed char the bytes from 0x80 up would be
        // negative and be taken for control characters. They are allowed in names.
        auto u = static_cast<unsigned char>(c);
        if (c == '\\') throw RegistryError("key name contains '\\'");
        if (u < 0x20 || u == 0x7f) throw RegistryError("key name contains a control character");
    }
}

// Looser than the key name check: the empty name is valid and means the default value, and a
// backslash is allowed because the writer escapes it. NUL, CR and LF are refused, as a name has no
// hex form to fall back on.
void checkValueName(std::string_view name) {
    if (name.size() > kMaxValueNameLength)
        throw RegistryError("value name longer than " + std::to_string(kMaxValueNameLength) + " bytes");
    if (name.find_first_of(std::string_view("\0\r\n", 3)) != std::string_view::npos)
        throw RegistryError("value name contains NUL, CR or LF");
}

// ---------------------------------------------------------------- keys

Key::Key(std::string name) : name_(std::move(name)) {}

// Subkeys are held by unique_ptr, so each is copied recursively; the copy shares no key with the
// original. Snapshots and loadFile() rely on this.
Key::Key(const Key& other) : name_(other.name_), values_(other.values_) {
    subkeys_.reserve(other.subkeys_.size());
    for (const auto& sub : other.subkeys_) subkeys_.push_back(std::make_unique<Key>(*sub));
}

Key& Key::operator=(const Key& other) {
    if (this != &other) {
        // The full copy is made first, so if it throws, this key is unchanged. It also makes
        // assigning a key's own descendant to it work, as the source is copied before the old
        // subtree is destroyed. The next line must resolve to move assignment; copy assignment
        // would call itself without end.
        Key copy(other);
        *this = std::move(copy);
    }
    return *this;
}

// Returns a pointer into this key's own storage, or nullptr when the name is missing. Use it
// before the key is changed.
const Value* Key::get(std::string_view name) const {
    auto it = findByName(values_, name, [](const auto& v) -> std::string_view { return v.first; });
    return it == values_.end() ? nullptr : &it->second;
}

// An existing value keeps its place and the spelling of its name; only type and data are replaced.
// Setting "PATH" over "Path" leaves one value named "Path".
void Key::set(std::string_view name, Value value) {
    checkValueName(name);
    auto it = findByName(values_, name, [](const auto& v) -> std::string_view { return v.first; });
    if (it != values_.end())
        it->second = std::move(value);
    else
        values_.emplace_back(std::string(name), std::move(value));
}

bool Key::remove(std::string_view name) {
    auto it = findByName(values_, name, [](const auto& v) -> std::string_view { return v.first; });
    if (it == values_.end()) return false;
    values_.erase(it);
    return true;
}

std::vector<std::string> Key::valueNames() const {
    std::vector<std::string> names;
    names.reserve(values_.size());
    for (const auto& v : values_) names.push_back(v.first);
    return names;
}

Key* Key::subkey(std::string_view name) {
    auto it = findByName(subkeys_, name, [](const auto& k) -> std::string_view { return k->name_; });
    return it == subkeys_.end() ? nullptr : it->get();
}

const Key* Key::subkey(std::string_view name) const {
    // Casting away const is sound here because the other overload only searches, and the result is
    // made const again on return.
    return const_cast<Key*>(this)->subkey(name);
}

// Returns the existing key in its original spelling if one matches. The returned reference stays
// valid when siblings are added, because the vector moves the owning pointers and not the keys;
// removing the key ends it.
Key& Key::createSubkey(std::string_view name) {
    if (Key* existing = subkey(name)) return *existing;
    checkKeyName(name);
    subkeys_.push_back(std::make_unique<Key>(std::string(name)));
    return *subkeys_.back();
}

// Erasing the owning pointer destroys the key together with everything below it, so pointers into
// that subtree become invalid.
bool Key::removeSubkey(std::string_view name) {
    auto it = findByName(subkeys_, name, [](const auto& k) -> std::string_view { return k->name_; });
    if (it == subkeys_.end()) return false;
    subkeys_.erase(it);
    return true;
}

std::vector<std::string> Key::subkeyNames() const {
    std::vector<std::string> names;
    names.reserve(subkeys_.size());
    for (const auto& k : subkeys_) names.push_back(k->name_);
    return names;
}

// The pointers are borrowed from this key and last only as long as the subkeys they point to.
std::vector<const Key*> Key::subkeys() const {
    std::vector<const Key*> keys;
    keys.reserve(subkeys_.size());
    for (const auto& k : subkeys_) keys.push_back(k.get());
    return keys;
}

// ---------------------------------------------------------------- paths

namespace {

// The throwing form of splitPath(), for calls that create keys; lookups treat a bad path as
// missing instead.
std::vector<std::string> checkedPath(std::string_view path) {
    std::vector<std::string> names;
    std::string why;
    if (!text::splitPath(path, names, why))
        throw RegistryError("bad key path \"" + std::string(path) + "\": " + why);
    return names;
}

// The key at path, or nullptr when missing or when the path is invalid.
const Key* find(const Key& root, std::string_view path) {
    std::vector<std::string> names;
    std::string why;
    if (!text::splitPath(path, names, why)) return nullptr;
    const Key* key = &root;
    for (const std::string& name : names)
        if (!(key = key->subkey(name))) return nullptr;
    return key;
}

Key* find(Key& root, std::string_view path) {
    // The key found belongs to a tree the caller passed as non-const, so dropping const again is
    // allowed.
    return const_cast<Key*>(find(static_cast<const Key&>(root), path));
}

Key& create(Key& root, std::string_view path) {
    Key* key = &root;
    // The whole path is checked before the first key is created, so a bad name at the end does not
    // leave the earlier keys behind.
    for (const std::string& name : checkedPath(path)) key = &key->createSubkey(name);
    return *key;
}

std::string errnoText(int err) { return std::strerror(err); }

// The whole content of a registry file, or nullopt when it does not exist
// and missingIsEmpty is set.
std::optional<std::string> readFile(const std::filesystem::path& file, bool missingIsEmpty) {
    const std::string name = file.string();
    // O_NONBLOCK keeps the open from hanging on a FIFO without a writer; the regular-file check
    // below then refuses it.
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        // Saved at once, since building the message may call functions that change errno.
        int err = errno;
        if (err == ENOENT && missingIsEmpty) return std::nullopt;
        throw RegistryError(name + ": cannot open: " + errnoText(err));
    }
    // Closes the descriptor on every way out, including the throws below.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    // Examines the open descriptor rather than the path, so the type and size belong to the file
    // that is actually read, even if the path is replaced meanwhile.
    if (::fstat(fd, &st) != 0) throw RegistryError(name + ": cannot stat: " + errnoText(errno));
    if (!S_ISREG(st.st_mode)) throw RegistryError(name + ": not a regular file");
    if (static_cast<uint64_t>(st.st_size) > kMaxFileSize)
        throw RegistryError(name + ": larger than " + std::to_string(kMaxFileSize) + " bytes");
    std::string content;
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw RegistryError(name + ": cannot read: " + errnoText(errno));
        }
        if (n == 0) break;
        content.append(buf, static_cast<std::size_t>(n));
        if (content.size() > kMaxFileSize)  // grew while being read
            throw RegistryError(name + ": larger than " + std::to_string(kMaxFileSize) + " bytes");
    }
    return content;
}

// write() may take fewer bytes than offered, so the loop continues from where it stopped and
// retries after a signal. Errors are thrown as a plain int, which writeFile() catches and turns
// into a RegistryError.
void writeAll(int fd, const std::string& data) {
    std::size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw errno;
        }
        done += static_cast<std::size_t>(n);
    }
}

}  // namespace

// ---------------------------------------------------------------- store

Store::Store() = default;

Store::Store(Key root, std::optional<std::filesystem::path> bound)
    : root_(std::move(root)), bound_(std::move(bound)) {}

Store::Store(Store&& other) {
    // The new object is not yet visible to other threads, so only the source needs locking. Both
    // of its mutexes are taken because the tree and the save counters are guarded separately.
    std::scoped_lock lock(other.mutex_, other.renameMutex_);
    root_ = std::move(other.root_);
    bound_ = std::move(other.bound_);
    saveSequence_ = other.saveSequence_;
    renamedSequence_ = other.renamedSequence_;
    // Leaves the source as an empty, unbound store, so a later flush() on it returns false and
    // cannot overwrite the file that now belongs to this one.
    other.root_ = Key();
    other.bound_.reset();
}

Store& Store::operator=(Store&& other) {
    // Must come before the locking, which would otherwise be given the same mutexes twice.
    if (this == &other) return *this;
    // scoped_lock acquires all four without deadlock, even when another thread assigns the same
    // two stores in the opposite direction.
    std::scoped_lock lock(mutex_, renameMutex_, other.mutex_, other.renameMutex_);
    root_ = std::move(other.root_);
    bound_ = std::move(other.bound_);
    saveSequence_ = other.saveSequence_;
    renamedSequence_ = other.renamedSequence_;
    other.root_ = Key();
    other.bound_.reset();
    return *this;
}

// The file must exist, and the result is not bound to it: flush() returns false, and saving needs
// an explicit path.
Store Store::load(const std::filesystem::path& file) {
    std::string content = *readFile(file, false);
    Key root;
    text::apply(root, text::parse(content, file.string()));
    return Store(std::move(root), std::nullopt);
}

// Binds the store to the file. A missing file gives an empty store that the first flush() can
// create on disk, while an unreadable or malformed one throws.
Store Store::open(const std::filesystem::path& file) {
    Key root;
    if (std::optional<std::string> content = readFile(file, true))
        text::apply(root, text::parse(*content, file.string()));
    return Store(std::move(root), file);
}

void Store::loadFile(const std::filesystem::path& file) {
    // Read and check everything outside the lock; then apply to a copy and
    // swap it in, so that a failure at any point leaves the store as it was.
    std::string content = *readFile(file, false);
    std::vector<text::Section> sections = text::parse(content, file.string());
    std::lock_guard lock(mutex_);
    // Starting from a copy of the present tree makes this a merge: keys and values the file does
    // not mention are kept.
    Key updated = root_;
    text::apply(updated, sections);
    std::swap(root_, updated);
}

std::string Store::toText() const {
    std::lock_guard lock(mutex_);
    return text::write(root_);
}

void Store::save(const std::filesystem::path& file) const {
    // toText() has released mutex_ by the time the file is written, so slow disk access does not
    // block other users of the store. Sequence 0 leaves this save out of the ordering used by
    // flush().
    writeFile(file, toText(), 0);
}

bool Store::flush() const {
    std::optional<std::filesystem::path> file;
    std::string content;
    uint64_t sequence = 0;
    {
        std::lock_guard lock(mutex_);
        if (!bound_) return false;
        file = bound_;
        content = text::write(root_);
        // Numbered under the same lock that produced the text, so a higher number means a state at
        // least as new. Counting starts at 1, which keeps 0 free for saves without ordering.
        sequence = ++saveSequence_;
    }
    writeFile(*file, content, sequence);
    return true;
}

std::optional<std::filesystem::path> Store::boundFile() const {
    std::lock_guard lock(mutex_);
    return bound_;
}

// Write to a fresh temporary file beside the target (mode 0600, created
// exclusively), fsync it and rename it over the target; on any failure the
// temporary file is removed and the target is untouched. A nonzero sequence
// orders saves of the bound file: an older one that finishes late is dropped.
void Store::writeFile(const std::filesystem::path& file, const std::string& content,
                      uint64_t sequence) const {
    const std::string name = file.string();
    std::filesystem::path dir = file.parent_path();
    if (dir.empty()) dir = ".";
    if (file.filename().empty()) throw RegistryError(name + ": not a file name");
    // The temporary file goes in the target's directory because rename() cannot move a file across
    // filesystems. mkostemp() replaces the X characters in place, hence the writable,
    // zero-terminated buffer.
    std::string tmpl = (dir / ("." + file.filename().string() + ".tmp-XXXXXX")).string();
    std::vector<char> tmpName(tmpl.begin(), tmpl.end());
    tmpName.push_back('\0');

    int fd = ::mkostemp(tmpName.data(), O_CLOEXEC);
    if (fd < 0) throw RegistryError(name + ": cannot create a temporary file: " + errnoText(errno));
    // Names the operation in progress for the error message, so the single handler below can serve
    // every step.
    const char* step = "write";
    try {
        step = "set the mode of";
        if (::fchmod(fd, 0600) != 0) throw errno;
        step = "write";
        writeAll(fd, content);
        step = "fsync";
        // The data must reach the disk before the rename; otherwise a crash could leave the
        // target's name on an incomplete file.
        if (::fsync(fd) != 0) throw errno;
        step = "close";
        int rc = ::close(fd);
        // Cleared before the result is tested, so that the handler does not close the descriptor a
        // second time.
        fd = -1;
        if (rc != 0) throw errno;
        step = "rename";
        // Held across the comparison, the rename and the update, so two saves cannot interleave.
        // If save 2 renames first, renamedSequence_ is 2, and save 1 then sees 1 < 2 and discards
        // its file.
        std::lock_guard lock(renameMutex_);
        if (sequence != 0 && sequence < renamedSequence_) {
            ::unlink(tmpName.data());  // a newer state is already in place
            return;
        }
        if (::rename(tmpName.data(), file.c_str()) != 0) throw errno;
        if (sequence != 0) renamedSequence_ = sequence;
    } catch (int err) {
        if (fd >= 0) ::close(fd);
        ::unlink(tmpName.data());
        throw RegistryError(name + ": cannot " + step + " the temporary file: " + errnoText(err));
    }
    // Make the rename itself durable. The new file is complete and in place
    // whatever happens here, so a failure is not reported as a failed save.
    int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        (void)::fsync(dfd);
        ::close(dfd);
    }
}

bool Store::keyExists(std::string_view path) const {
    std::lock_guard lock(mutex_);
    return find(root_, path) != nullptr;
}

// Creates missing parents as well and does nothing if the key exists; an invalid path throws.
void Store::createKey(std::string_view path) {
    std::lock_guard lock(mutex_);
    create(root_, path);
}

// Deletes the key with its whole subtree. Returns false for an invalid path as well as for a
// missing key. A path of one name removes a hive, since the parent is then the root itself.
bool Store::deleteKey(std::string_view path) {
    std::vector<std::string> names;
    std::string why;
    if (!text::splitPath(path, names, why)) return false;
    std::lock_guard lock(mutex_);
    Key* parent = &root_;
    for (std::size_t i = 0; parent && i + 1 < names.size(); ++i) parent = parent->subkey(names[i]);
    return parent && parent->removeSubkey(names.back());
}

std::optional<Value> Store::getValue(std::string_view path, std::string_view name) const {
    std::lock_guard lock(mutex_);
    const Key* key = find(root_, path);
    if (!key) return std::nullopt;
    const Value* value = key->get(name);
    if (!value) return std::nullopt;
    // Returns a copy, because the value in the tree may change or disappear once the lock is
    // released.
    return *value;
}

void Store::setValue(std::string_view path, std::string_view name, Value value) {
    // Checked before create(), so a bad value name does not leave a newly made, empty key behind.
    checkValueName(name);
    std::lock_guard lock(mutex_);
    create(root_, path).set(name, std::move(value));
}

bool Store::deleteValue(std::string_view path, std::string_view name) {
    std::lock_guard lock(mutex_);
    Key* key = find(root_, path);
    return key && key->remove(name);
}

// An empty list can mean an invalid path, a missing key or a key without subkeys; keyExists()
// tells the last case apart.
std::vector<std::string> Store::subkeyNames(std::string_view path) const {
    std::lock_guard lock(mutex_);
    const Key* key = find(root_, path);
    return key ? key->subkeyNames() : std::vector<std::string>{};
}

std::vector<std::string> Store::valueNames(std::string_view path) const {
    std::lock_guard lock(mutex_);
    const Key* key = find(root_, path);
    return key ? key->valueNames() : std::vector<std::string>{};
}

// Copies the whole subtree under the lock, giving a consistent view that later changes do not
// affect.
std::optional<Key> Store::snapshot(std::string_view path) const {
    std::lock_guard lock(mutex_);
    const Key* key = find(root_, path);
    if (!key) return std::nullopt;
    return *key;
}

// Runs several steps as one atomic change. mutex_ is held throughout, so fn must work on root
// directly: the store's own methods would lock it a second time. The reference must not be kept
// afterwards. Changes made before fn throws remain, and values set on the root itself make later
// saves throw.
void Store::with(const std::function<void(Key& root)>& fn) {
    std::lock_guard lock(mutex_);
    fn(root_);
}

}  // namespace vx::reg
