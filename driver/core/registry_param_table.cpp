// The registry parameter table: which values are read, their defaults and
// limits, and the AdapterContext field each one fills.
#include <cstddef>
#include <type_traits>

#include "driver/core/registry_params.h"

// Rows address their fields by offset, which needs a plain record.
static_assert(std::is_standard_layout_v<AdapterContext>);

#include "driver/core/registry_param_table.inc"

NDIS_STRING RegistryParamName(const RegistryParam& row) {
    // NDIS takes a writable pointer but only reads the name.
    return NDIS_STRING{row.nameLength, static_cast<USHORT>(row.nameLength + sizeof(WCHAR)),
                       const_cast<WCHAR*>(row.name)};
}
