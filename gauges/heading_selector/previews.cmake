# Previews of the heading selector: both pointers together at the four
# quarters, the two apart, and the knob after five clicks on its right half.
foreach(heading 0 90 180 270)
    gauge_preview(heading-selector-${heading}
        --set selected_heading=${heading} --set heading=${heading})
endforeach()
gauge_preview(heading-selector-apart --set selected_heading=45 --set heading=300)
gauge_preview(heading-selector-clicked --set selected_heading=90 --set heading=90
    --click 40,270 --click 40,270 --click 40,270 --click 40,270 --click 40,270)
# The heading turning once under a selected heading of 45.
gauge_sweep(heading-selector-sweep --sweep heading=0:360:48 --set selected_heading=45 --fps 20)
gauge_sheet_settings(--set selected_heading=45 --set heading=300)
