// The one way gauge code reaches the host. Like a loadable extension's API
// pointer, the table's address is read from ImportTable at every call and
// never cached: the host may store a new table between two calls.
#pragma once

#include "gauge_records.h"

extern "C" ImportTableRecord ImportTable;

inline const HostServices& host_services() {
    // Volatile read: the host writes this word behind the compiler's back.
    void* table = *static_cast<void* volatile*>(&ImportTable.entries[0].import_pointer);
    return *static_cast<const HostServices*>(table);
}

// Calls slot `Slot` of the current table with the given arguments.
template <auto HostServices::*Slot, typename... Args>
inline void call_host(Args... args) {
    (host_services().*Slot)(args...);
}
