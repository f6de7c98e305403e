# Previews of the strip compass, enlarged four times (the gauge is only
# 75 x 30): north near the right end of the strip, the four quarters, a
# heading between two labels, and one degree short of north.
set(preview_scale 4)
foreach(heading 0 45 90 180 270 359)
    gauge_preview(compass-${heading} --set compass_heading=${heading})
endforeach()
# A full turn.
gauge_sweep(compass-sweep --sweep compass_heading=0:360:60 --fps 20)
gauge_sheet_settings(--set compass_heading=45)
