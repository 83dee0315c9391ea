// The list of named faults; each entry is added together with the code in
// the machine assembly that injects it.
#include "lab/faults.h"

namespace vx::lab {

namespace {
// Holds one constant table of fault names with their descriptions and answers two questions from
// it: which names exist, in row order, and whether a given name is among them. Both answers read
// the same array, so a new row is listed and accepted with no other change here.
constexpr FaultName kFaults[] = {
    {"select_fails", "the adapter refuses to select its USB configuration"},
    {"confirm_bad", "the adapter answers every firmware write status with its error bit"},
    {"image_bad", "the adapter refuses a valid main image; its firmware does not run"},
    {"answer_none", "the adapter carries out register reads but sends no answer"},
    {"command_no_answer", "the adapter never takes a command off its command pipe"},
    {"tx_stuck", "the adapter's transmitter stalls (register 0x684 reads 0x2000) until a queue reset"},
    {"tx_stuck_3a00", "the adapter's transmitter stalls (register 0x684 reads 0x3A00) until a queue reset"},
    {"template_never_ready", "the adapter refuses every beacon template commit (0x694 bit 1 never sets)"},
    {"template_busy", "the adapter's beacon template handshake reads busy (0x694 bit 1 never clears)"},
    {"flash_busy_forever", "the adapter's external flash never finishes an erase and stays busy"},
    {"flash_program_timeout", "the adapter never takes a flash program command off its command pipe"},
    {"extension_image_missing", "the machine has no extension image KM70Uext.bin"},
    {"main_image_wrong_size", "FirmwareName names a main image of the wrong size"},
    {"alloc_fail_rx_records", "the receive-record block cannot be allocated"},
    {"alloc_fail_rx_buffers", "the receive-buffer block cannot be allocated"},
    {"alloc_fail_tx_descriptors", "the transmit-descriptor block cannot be allocated"},
    {"alloc_fail_tx_areas", "the transmit-area block cannot be allocated"},
};
}  // namespace

// The span views the static array, so it stays valid for the whole program and the caller owns
// nothing. Reordering the rows reorders what callers see.
std::span<const FaultName> knownFaults() { return kFaults; }

// Compares whole names, case included: tx_stuck and tx_stuck_3a00 are separate faults, and neither
// a prefix such as tx_ nor an empty name matches.
bool isKnownFault(std::string_view name) {
    for (const FaultName& f : knownFaults())
        if (f.name == name) return true;
    return false;
}

}  // namespace vx::lab
