// The seven gauge routines, written once for every gauge. Each hands the
// gauge's root element (entry 0 of its header's `elements`) to the matching
// host service; Install and Kill also manage the gauge's mouse list.
//
// A gauge parameterises them by defining the three symbols below.
#pragma once

#include "gauge_records.h"

// The gauge's one header; Linkage lists it.
extern GaugeHeader gauge_header;
// The gauge's one mouse list, handed to the three mouse services.
extern const MouseRect gauge_mouse_rects[];
// Run as Install's last step, after the mouse list is registered; null for
// gauges without one.
extern void (*const gauge_after_install)();

// Called by the host through the gauge header; stdcall, no result.
void GAUGE_STDCALL GaugeQuery();
// InstallElements(root, argument); then InstallMouseRects with the root's
// host_record + 4, read only after InstallElements has filled it; then
// RegisterMouseRects; then the gauge's after-install step, if any.
void GAUGE_STDCALL GaugeInstall(uint32_t install_argument);
void GAUGE_STDCALL GaugeInitialize();
void GAUGE_STDCALL GaugeUpdate();
void GAUGE_STDCALL GaugeGenerate(uint32_t generate_argument);
void GAUGE_STDCALL GaugeDraw();
// UnregisterMouseRects first, then KillElements; also when nothing is installed.
void GAUGE_STDCALL GaugeKill();

// A gauge's header: its own name, root and width hint, the seven routines
// above, and every other field as the interface fixes it.
constexpr GaugeHeader gauge_header_for(const char* name, ElementHeader* const* elements,
                                       uint32_t width_hint) {
    return GaugeHeader{
        .version = kGaugeHeaderVersion,
        .name = name,
        .elements = elements,
        .query = GaugeQuery,
        .install = GaugeInstall,
        .initialize = GaugeInitialize,
        .update = GaugeUpdate,
        .generate = GaugeGenerate,
        .draw = GaugeDraw,
        .kill = GaugeKill,
        .reserved = 0,
        .width_hint = width_hint,
        .host_words = {},
    };
}
