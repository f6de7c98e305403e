# Previews of the flap indicator: the marked positions UP, 10, TO and LDG, and
# 100, past the last mark. Variable 329 counts 234 per flap unit.
foreach(state "up;0" "10;10" "to;20" "ldg;70" "100;100")
    list(GET state 0 label)
    list(GET state 1 units)
    math(EXPR raw "${units} * 234")
    gauge_preview(flaps-${label} --set flaps=${raw})
endforeach()
# The needle from UP to 100, past LDG.
gauge_sweep(flaps-sweep --sweep flaps=0:23400:40 --fps 20)
gauge_sheet_settings(--set flaps=9360)
