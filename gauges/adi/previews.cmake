# Previews of the attitude director indicator: level; pitch 10 up and down,
# 43 (the limit) and 60 (held at the limit); bank 30 either way and 60; and
# one combined attitude.
gauge_preview(adi-level --set pitch=0 --set bank=0)
foreach(state "up-10;10" "down-10;-10" "up-43;43" "up-60;60")
    list(GET state 0 label)
    list(GET state 1 pitch)
    gauge_preview(adi-pitch-${label} --set pitch=${pitch})
endforeach()
foreach(state "right-30;30" "left-30;-30" "right-60;60")
    list(GET state 0 label)
    list(GET state 1 bank)
    gauge_preview(adi-bank-${label} --set bank=${bank})
endforeach()
gauge_preview(adi-pitch-15-bank-left-20 --set pitch=15 --set bank=-20)
# The ball banking from 30 left to 30 right at pitch 10 up.
gauge_sweep(adi-sweep --sweep bank=-30:30:40 --set pitch=10 --fps 20)
gauge_sheet_settings(--set pitch=15 --set bank=-20)
