# Previews of the altimeter at baro 29.92: altitudes on the pointer and both
# drums, from 0 to past the ten-thousands drum's last digit; the barometric
# window and the marker moved; and the BARO knob after three clicks on its
# right half (29.92 + 3 x 0.01).
foreach(feet 0 999 3500 12345 29999 100000)
    gauge_preview(altimeter-${feet} --set altitude=${feet} --set baro_setting=29.92)
endforeach()
gauge_preview(altimeter-baro-30.50-marker-2500 --set altitude=1800 --set baro_setting=30.50
    --set altitude_marker=2500)
gauge_preview(altimeter-baro-clicked --set altitude=3500 --set baro_setting=29.92
    --click 45,242 --click 45,242 --click 45,242)
# Climbing from 0 to 1,200 feet: the pointer turns once and a little more, the
# thousands drum rolls from 0 to 1.
gauge_sweep(altimeter-sweep --sweep altitude=0:1200:48 --fps 20)
gauge_sheet_settings(--set altitude=12345 --set baro_setting=29.92 --set altitude_marker=2500)
