# The gauges this project builds, read by both halves of the build: the
# native part draws their bitmaps, the cross part links them into modules.
# A gauge is its folder gauges/<gauge>/ and these two lines:
#   GAUGE_MODULE_<gauge>   module file name without .gau
#   GAUGE_BASE_<gauge>     preferred image base, one of its own per gauge so a
#                          panel holding all of them relocates none
# Its bitmap ids are written once, in gauges/<gauge>/<gauge>.rc; the build
# reads them from there (gauge_bitmap_ids below) and gauge-art fails unless
# it draws exactly those.
set(GAUGES flaps heading_selector altimeter compass adi)

set(GAUGE_MODULE_flaps dunmo.flaps)
set(GAUGE_BASE_flaps 0x61100000)

set(GAUGE_MODULE_heading_selector QUARVEL_HDG_SEL)
set(GAUGE_BASE_heading_selector 0x61200000)

set(GAUGE_MODULE_altimeter kestrav_altimeter)
set(GAUGE_BASE_altimeter 0x61300000)

set(GAUGE_MODULE_compass kestrav_compass)
set(GAUGE_BASE_compass 0x61400000)

set(GAUGE_MODULE_adi ADI)
set(GAUGE_BASE_adi 0x61500000)

# gauge_bitmap_ids(<.rc file> <out var>): the ids of the file's BITMAP lines
# as 4 lowercase hex digits, the names gauge-art gives the files. Each line
# must name its own id's file ("0x1400 BITMAP "1400.bmp""), so a resource can
# never link the picture drawn for another.
function(gauge_bitmap_ids rc_file out_var)
    file(STRINGS ${rc_file} lines REGEX "BITMAP")
    set(ids "")
    foreach(line ${lines})
        if(NOT line MATCHES "^[ \t]*0[xX]([0-9A-Fa-f]+)[ \t]+BITMAP[ \t]+\"([^\"]*)\"")
            message(FATAL_ERROR "${rc_file}: cannot read the bitmap line '${line}' (expected 0xNNNN BITMAP \"nnnn.bmp\")")
        endif()
        string(TOLOWER "${CMAKE_MATCH_1}" hex)
        set(file_name "${CMAKE_MATCH_2}")
        string(LENGTH "${hex}" digits)
        if(digits GREATER 4)
            message(FATAL_ERROR "${rc_file}: bitmap id 0x${hex} does not fit 16 bits")
        endif()
        while(digits LESS 4)
            string(PREPEND hex "0")
            math(EXPR digits "${digits} + 1")
        endwhile()
        if(NOT file_name STREQUAL "${hex}.bmp")
            message(FATAL_ERROR "${rc_file}: bitmap 0x${hex} names \"${file_name}\"; it must be \"${hex}.bmp\"")
        endif()
        if(hex IN_LIST ids)
            message(FATAL_ERROR "${rc_file}: bitmap 0x${hex} is listed twice")
        endif()
        list(APPEND ids ${hex})
    endforeach()
    if(NOT ids)
        message(FATAL_ERROR "${rc_file}: names no bitmap")
    endif()
    set(${out_var} ${ids} PARENT_SCOPE)
endfunction()

# Every gauge's folder, module name, base and bitmaps, checked once here.
get_filename_component(GAUGES_REPO_ROOT ${CMAKE_CURRENT_LIST_DIR}/.. ABSOLUTE)
foreach(gauge ${GAUGES})
    set(gauge_dir ${GAUGES_REPO_ROOT}/gauges/${gauge})
    foreach(file ${gauge}.cpp ${gauge}.def ${gauge}.rc artwork.cpp)
        if(NOT EXISTS ${gauge_dir}/${file})
            message(FATAL_ERROR "gauge '${gauge}': gauges/${gauge}/${file} is missing")
        endif()
    endforeach()
    foreach(var GAUGE_MODULE_${gauge} GAUGE_BASE_${gauge})
        if(NOT DEFINED ${var})
            message(FATAL_ERROR "gauge '${gauge}': cmake/gauges.cmake does not set ${var}")
        endif()
    endforeach()
    gauge_bitmap_ids(${gauge_dir}/${gauge}.rc GAUGE_BITMAPS_${gauge})
endforeach()
