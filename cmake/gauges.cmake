# The gauges this project builds, read by both halves of the build: the
# native part draws their bitmaps, the cross part links them into modules.
#   GAUGE_MODULE_<gauge>   module file name without .gau
#   GAUGE_BASE_<gauge>     preferred image base, one of its own per gauge so a
#                          panel holding all of them relocates none
#   GAUGE_BITMAPS_<gauge>  bitmap ids as gauge-art names the files (<id>.bmp)
set(GAUGES flaps heading_selector)

set(GAUGE_MODULE_flaps dunmo.flaps)
set(GAUGE_BASE_flaps 0x61100000)
set(GAUGE_BITMAPS_flaps 1000 2000)

set(GAUGE_MODULE_heading_selector QUARVEL_HDG_SEL)
set(GAUGE_BASE_heading_selector 0x61200000)
set(GAUGE_BITMAPS_heading_selector 00ff 2000 1500 1000)
