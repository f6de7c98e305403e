/*
 * Forwards the host's calls on a gauge to the matching host services, keeping no state of its own:
 * the header, mouse list and after-install hook come from the gauge linked in.
 */
#include "gauge_routines.h"

#include "host_table.h"

namespace {

// Entries after 0 are ignored; further elements hang off the root's next_elements, as the ADI's
// ball does.
ElementHeader* root_element() { return gauge_header.elements[0]; }

}  // namespace

void GAUGE_STDCALL GaugeQuery() { call_host<&HostServices::QueryElements>(root_element()); }

void GAUGE_STDCALL GaugeInstall(uint32_t install_argument) {
    ElementHeader* root = root_element();
    call_host<&HostServices::InstallElements>(root, install_argument);
    // The root is always a static image; the host has just filled its record.
    void* volatile* host_record = &reinterpret_cast<StaticImageElement*>(root)->host_record;
    // The char cast makes the offset 4 bytes: a record at 0x1000 yields 0x1004.
    void* mouse_host_data = static_cast<char*>(*host_record) + 4;
    call_host<&HostServices::InstallMouseRects>(gauge_mouse_rects, &gauge_header, mouse_host_data);
    call_host<&HostServices::RegisterMouseRects>(gauge_mouse_rects, &gauge_header);
    if (gauge_after_install) gauge_after_install();
}

void GAUGE_STDCALL GaugeInitialize() {
    call_host<&HostServices::InitializeElements>(root_element());
}

void GAUGE_STDCALL GaugeUpdate() { call_host<&HostServices::UpdateElements>(root_element()); }

void GAUGE_STDCALL GaugeGenerate(uint32_t generate_argument) {
    call_host<&HostServices::GenerateElements>(root_element(), generate_argument);
}

void GAUGE_STDCALL GaugeDraw() { call_host<&HostServices::PlotElements>(root_element()); }

// Reverses Install's order, so the mouse list goes while the elements still stand.
void GAUGE_STDCALL GaugeKill() {
    call_host<&HostServices::UnregisterMouseRects>(gauge_mouse_rects, &gauge_header);
    call_host<&HostServices::KillElements>(root_element());
}
