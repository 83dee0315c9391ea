// Configuration reading over the machine's registry store: the adapter's key
// and its subkeys, integers (REG_DWORD, decimal text, or hex text when asked
// for hex), strings as counted wide strings valid until the handle is
// closed, the network address override, and configuration writes.
#include <cctype>

#include "platform/ndis/ndis_internal.h"

using vx::Kx_Violation;
using vx::ndis::detail::ConfigHandle;
using vx::ndis::detail::Core;

namespace {

// Serves configuration calls from the registry store through handles, each a ConfigHandle owned by
// c.configHandles and found by its own address. Opening stores a key path; reads and writes look
// the handle up and go to the store at that moment, so nothing is cached. Results handed to the
// caller live inside the handle and end with NdisCloseConfiguration. c.mu guards the handle table
// and is not recursive, so helpers that take it must be called without it.
ConfigHandle* handleOf(Core& c, NDIS_HANDLE h) {
    std::lock_guard<std::mutex> g(c.mu);
    auto it = c.configHandles.find(h);
    return it == c.configHandles.end() ? nullptr : it->second.get();
}

// The pointer is used after the lock is dropped, so a handle must not be closed while another call
// is working with it.
ConfigHandle* mustHandle(Core& c, NDIS_HANDLE h, const char* call) {
    ConfigHandle* ch = handleOf(c, h);
    if (!ch) Kx_Violation(std::string(call) + " with a configuration handle that is not open");
    return ch;
}

NDIS_HANDLE openHandle(Core& c, std::string path) {
    auto h = std::make_unique<ConfigHandle>();
    h->path = std::move(path);
    // The address is taken before the move, which leaves h empty.
    NDIS_HANDLE key = h.get();
    std::lock_guard<std::mutex> g(c.mu);
    c.configHandles[key] = std::move(h);
    return key;
}

// The lock covers only fetching the reference; the store is then used without c.mu.
vx::reg::Store& storeOf(Core& c) {
    std::lock_guard<std::mutex> g(c.mu);
    return *c.store;
}

// Accepts digits only, so a sign, a space or a 0x prefix fails. Ten characters are enough for
// 4294967295 and cannot overflow the 64-bit sum, even in hex. "4294967296" passes the length test
// and fails the range test; "1a" in base 16 gives 1 * 16 + 10 = 26.
std::optional<ULONG> parseNumber(const std::string& text, int base) {
    if (text.empty() || text.size() > 10) return std::nullopt;
    unsigned long long v = 0;
    for (char ch : text) {
        int d;
        if (ch >= '0' && ch <= '9')
            d = ch - '0';
        else if (base == 16 && ch >= 'a' && ch <= 'f')
            d = ch - 'a' + 10;
        else if (base == 16 && ch >= 'A' && ch <= 'F')
            d = ch - 'A' + 10;
        else
            return std::nullopt;
        v = v * static_cast<unsigned>(base) + static_cast<unsigned>(d);
    }
    if (v > 0xFFFFFFFFull) return std::nullopt;
    return static_cast<ULONG>(v);
}

}  // namespace

void NdisOpenConfiguration(NDIS_STATUS* status, NDIS_HANDLE* configurationHandle,
                           NDIS_HANDLE wrapperConfigurationContext) {
    vx::ndis::detail::requirePassive("NdisOpenConfiguration");
    Core& c = vx::ndis::detail::core();
    *configurationHandle = nullptr;
    // The context is recognized by address alone. A wrong one is recorded and fails the call,
    // while a bad handle elsewhere goes to Kx_Violation.
    if (wrapperConfigurationContext != &c.configContext) {
        c.machine.record("NdisOpenConfiguration with an unknown configuration context");
        *status = NDIS_STATUS_FAILURE;
        return;
    }
    std::string path;
    {
        std::lock_guard<std::mutex> g(c.mu);
        path = c.keyPath;
    }
    // A key that does not exist yet reads as empty.
    *configurationHandle = openHandle(c, path);
    *status = NDIS_STATUS_SUCCESS;
}

void NdisOpenConfigurationKeyByName(NDIS_STATUS* status, NDIS_HANDLE configurationHandle,
                                    NDIS_STRING* subKeyName, NDIS_HANDLE* subKeyHandle) {
    vx::ndis::detail::requirePassive("NdisOpenConfigurationKeyByName");
    Core& c = vx::ndis::detail::core();
    ConfigHandle* parent = mustHandle(c, configurationHandle, "NdisOpenConfigurationKeyByName");
    *subKeyHandle = nullptr;
    bool ok = false;
    std::string name = vx::ndis::detail::narrow(subKeyName, &ok);
    // A backslash is refused, so one call descends exactly one level.
    if (!ok || name.empty() || name.find('\\') != std::string::npos) {
        *status = NDIS_STATUS_FAILURE;
        return;
    }
    std::string path = parent->path + "\\" + name;
    // Unlike NdisOpenConfiguration, a missing key is an error here.
    if (!storeOf(c).keyExists(path)) {
        *status = NDIS_STATUS_FAILURE;
        return;
    }
    *subKeyHandle = openHandle(c, path);
    *status = NDIS_STATUS_SUCCESS;
}

void NdisReadConfiguration(NDIS_STATUS* status, PNDIS_CONFIGURATION_PARAMETER* parameterValue,
                           NDIS_HANDLE configurationHandle, NDIS_STRING* keyword,
                           NDIS_PARAMETER_TYPE parameterType) {
    vx::ndis::detail::requirePassive("NdisReadConfiguration");
    Core& c = vx::ndis::detail::core();
    ConfigHandle* h = mustHandle(c, configurationHandle, "NdisReadConfiguration");
    *status = NDIS_STATUS_FAILURE;
    *parameterValue = nullptr;
    // Failure and a null result are already set, so every early return below reports a failed
    // read.
    bool ok = false;
    std::string name = vx::ndis::detail::narrow(keyword, &ok);
    if (!ok) return;
    std::optional<vx::reg::Value> v;
    try {
        v = storeOf(c).getValue(h->path, name);
    } catch (const vx::reg::RegistryError&) {
        return;
    }
    if (!v) return;
    NDIS_CONFIGURATION_PARAMETER param{};
    switch (parameterType) {
    case NdisParameterInteger:
    case NdisParameterHexInteger: {
        std::optional<ULONG> n;
        // A stored number ignores the requested base: 64 reads as 64 either way. The base matters
        // for text, where "24" is 24 as decimal and 36 as hex.
        if (v->type == vx::reg::ValueType::Dword)
            n = v->dword;
        else if (v->type == vx::reg::ValueType::String)
            n = parseNumber(v->text, parameterType == NdisParameterHexInteger ? 16 : 10);
        if (!n) return;
        param.ParameterType = parameterType;
        param.ParameterData.IntegerData = *n;
        break;
    }
    case NdisParameterString: {
        if (v->type != vx::reg::ValueType::String) return;
        // Both lengths are 16-bit byte counts. At 0x7FFE characters the maximum is 32766 * 2 + 2 =
        // 65534; one more character would make it 65536, which wraps to 0.
        if (v->text.size() > 0x7FFE) return;
        std::u16string wide;
        wide.reserve(v->text.size());
        // Going through unsigned char keeps bytes above 0x7F from being sign-extended: 0xE9
        // becomes 0x00E9, not 0xFFE9.
        for (char ch : v->text) wide.push_back(static_cast<char16_t>(static_cast<unsigned char>(ch)));
        // This lock ends with the case block, which it must, because c.mu is taken again after the
        // switch.
        std::lock_guard<std::mutex> g(c.mu);
        h->strings.push_back(std::move(wide));
        std::u16string& kept = h->strings.back();
        param.ParameterType = NdisParameterString;
        param.ParameterData.StringData.Buffer = kept.data();
        // Length leaves out the terminator and MaximumLength includes it, so "cafe" gives 8 and
        // 10.
        param.ParameterData.StringData.Length = static_cast<USHORT>(kept.size() * sizeof(WCHAR));
        param.ParameterData.StringData.MaximumLength =
            static_cast<USHORT>(kept.size() * sizeof(WCHAR) + sizeof(WCHAR));
        break;
    }
    default:
        return;
    }
    std::lock_guard<std::mutex> g(c.mu);
    h->parameters.push_back(param);
    *parameterValue = &h->parameters.back();
    *status = NDIS_STATUS_SUCCESS;
}

void NdisWriteConfiguration(NDIS_STATUS* status, NDIS_HANDLE configurationHandle, NDIS_STRING* keyword,
                            NDIS_CONFIGURATION_PARAMETER* parameterValue) {
    vx::ndis::detail::requirePassive("NdisWriteConfiguration");
    Core& c = vx::ndis::detail::core();
    ConfigHandle* h = mustHandle(c, configurationHandle, "NdisWriteConfiguration");
    *status = NDIS_STATUS_FAILURE;
    bool ok = false;
    std::string name = vx::ndis::detail::narrow(keyword, &ok);
    if (!ok) return;
    vx::reg::Value value;
    switch (parameterValue->ParameterType) {
    // Both integer types are stored as the same kind of number, so the hex distinction is not
    // kept.
    case NdisParameterInteger:
    case NdisParameterHexInteger:
        value = vx::reg::Value::number(parameterValue->ParameterData.IntegerData);
        break;
    case NdisParameterString: {
        bool fine = false;
        value = vx::reg::Value::string(
            vx::ndis::detail::narrow(&parameterValue->ParameterData.StringData, &fine));
        break;
    }
    default:
        return;
    }
    try {
        storeOf(c).setValue(h->path, name, std::move(value));
    } catch (const vx::reg::RegistryError&) {
        return;
    }
    *status = NDIS_STATUS_SUCCESS;
}

void NdisReadNetworkAddress(NDIS_STATUS* status, void** networkAddress, UINT* networkAddressLength,
                            NDIS_HANDLE configurationHandle) {
    vx::ndis::detail::requirePassive("NdisReadNetworkAddress");
    Core& c = vx::ndis::detail::core();
    ConfigHandle* h = mustHandle(c, configurationHandle, "NdisReadNetworkAddress");
    *status = NDIS_STATUS_FAILURE;
    *networkAddress = nullptr;
    *networkAddressLength = 0;
    std::optional<vx::reg::Value> v;
    try {
        v = storeOf(c).getValue(h->path, "NetworkAddress");
    } catch (const vx::reg::RegistryError&) {
        return;
    }
    if (!v || v->type != vx::reg::ValueType::String) return;
    // Hex digit pairs, '-' or ':' allowed between them. The caller decides
    // whether the length suits it.
    std::string digits;
    // Separators are skipped wherever they stand, so only the remaining digits decide the result.
    // Any other character fails the whole read.
    for (char ch : v->text) {
        if (ch == '-' || ch == ':') continue;
        if (!std::isxdigit(static_cast<unsigned char>(ch))) return;
        digits.push_back(ch);
    }
    // An odd count would leave half a byte. The limit of 32 digits allows up to 16 bytes.
    if (digits.empty() || digits.size() % 2 != 0 || digits.size() > 32) return;
    std::vector<std::uint8_t> bytes;
    // Each pair is known to be two hex digits, so parseNumber has a value to dereference; "AA"
    // gives 10 * 16 + 10 = 170.
    for (std::size_t i = 0; i < digits.size(); i += 2)
        bytes.push_back(static_cast<std::uint8_t>(*parseNumber(digits.substr(i, 2), 16)));
    std::lock_guard<std::mutex> g(c.mu);
    // The handle keeps the bytes, so the returned address lasts until close and the caller must
    // not free it.
    h->addresses.push_back(std::move(bytes));
    *networkAddress = h->addresses.back().data();
    *networkAddressLength = static_cast<UINT>(h->addresses.back().size());
    *status = NDIS_STATUS_SUCCESS;
}

void NdisCloseConfiguration(NDIS_HANDLE configurationHandle) {
    vx::ndis::detail::requirePassive("NdisCloseConfiguration");
    Core& c = vx::ndis::detail::core();
    std::unique_ptr<ConfigHandle> doomed;
    {
        std::lock_guard<std::mutex> g(c.mu);
        auto it = c.configHandles.find(configurationHandle);
        if (it != c.configHandles.end()) {
            // Taking the handle out of the table under the lock makes later lookups fail at once.
            // The object itself, with its parameters, strings and addresses, is destroyed when
            // doomed goes out of scope.
            doomed = std::move(it->second);
            c.configHandles.erase(it);
        }
    }
    if (!doomed) Kx_Violation("NdisCloseConfiguration of a handle that is not open");
    // Poison what was handed out, so a string used after close shows.
    for (auto& s : doomed->strings) std::fill(s.begin(), s.end(), u'\xFFFD');
}
