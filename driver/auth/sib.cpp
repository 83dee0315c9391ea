// Station information base: table reset.
#include "driver/auth/sib.h"

#include <cstring>

#include "driver/auth/auth_status.h"

int sibInit(SibTable* table) {
    table->FreeList = nullptr;
    for (ULONG i = 0; i < kSibEntryCount; ++i) {
        sibEntry* e = &table->Entries[i];
        std::memset(e, 0, sizeof *e);
        e->Valid = 1;
        e->State = 0;
        e->Link = table->FreeList;
        table->FreeList = e;
    }
    table->InUse = 0;
    for (ULONG i = 0; i < kSibBucketCount; ++i) table->Buckets[i] = nullptr;
    table->Valid = 1;
    return kAuthSuccess;
}
