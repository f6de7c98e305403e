// What the host finds by name: Linkage and ImportTable, plus the library
// entry routine and the two module routines, none of which does anything.

#include "gauge_records.h"
#include "gauge_routines.h"

namespace {

void GAUGE_STDCALL ModuleInit() {}
void GAUGE_STDCALL ModuleDeinit() {}

}  // namespace

extern "C" {

constinit ImportTableRecord ImportTable = {
    .entries =
        {
            {.import_id = kHostServicesImportId, .import_pointer = nullptr},
            {.import_id = 0, .import_pointer = nullptr},
        },
};

constinit LinkageRecord Linkage = {
    .linkage_id = kLinkageId,
    .init_routine = ModuleInit,
    .deinit_routine = ModuleDeinit,
    .module_flags = 0,
    .module_status = 0,
    .module_version = 0,
    .gauge_table = {&gauge_header, nullptr},
};

// Loading never fails on the gauge's account: 1 for every reason code.
int32_t GAUGE_STDCALL DllEntry(void*, uint32_t, void*) { return 1; }

}  // extern "C"
