# dist/preview/: every built gauge at a few telling states, drawn by
# gauge-host from the real modules, plus one sheet of all of them. Redrawn on
# every build (a few milliseconds each), so they always show the modules as
# built. Each gauge declares its own in gauges/<gauge>/previews.cmake with
#   gauge_preview(<png name> <gauge-host render arguments>...)
#   gauge_sweep(<gif name> <gauge-host animate arguments>...)   an animation
#   gauge_sheet_settings(<--set NAME=VALUE>...)   its state on panel.png
# Every picture and sweep is drawn at one scale, so that the gauges compare
# side by side: twice their size, or four times for a gauge under 100 pixels
# across, which says so with set(preview_scale 4) before its pictures.
# Each gauge's pictures are one target, and the sheets another, so that a
# build on several cores draws them side by side.
set(PREVIEW_DIR ${DIST_DIR}/preview)
set(preview_targets "")
set(sheet_modules "")
set(sheet_settings "")

macro(gauge_preview name)
    list(APPEND preview_commands
        COMMAND $<TARGET_FILE:gauge-host> render ${DIST_DIR}/${preview_module} ${ARGN}
                --scale ${preview_scale} -o ${PREVIEW_DIR}/${name}.png)
endmacro()

macro(gauge_sweep name)
    list(APPEND preview_commands
        COMMAND $<TARGET_FILE:gauge-host> animate ${DIST_DIR}/${preview_module} ${ARGN}
                --scale ${preview_scale} -o ${PREVIEW_DIR}/${name}.gif)
endmacro()

macro(gauge_sheet_settings)
    list(APPEND sheet_settings ${ARGN})
endmacro()

foreach(gauge ${GAUGES})
    set(preview_commands COMMAND ${CMAKE_COMMAND} -E make_directory ${PREVIEW_DIR})
    set(preview_module ${GAUGE_MODULE_${gauge}}.gau)
    set(preview_scale 2)
    set(preview_list ${CMAKE_SOURCE_DIR}/gauges/${gauge}/previews.cmake)
    if(NOT EXISTS ${preview_list})
        message(FATAL_ERROR "gauge '${gauge}': gauges/${gauge}/previews.cmake is missing")
    endif()
    include(${preview_list})
    list(APPEND sheet_modules ${DIST_DIR}/${preview_module})
    add_custom_target(previews_${gauge} ${preview_commands} VERBATIM
        COMMENT "Drawing the ${gauge} previews in ${PREVIEW_DIR}")
    add_dependencies(previews_${gauge} modules gauge-host)
    list(APPEND preview_targets previews_${gauge})
endforeach()

set(preview_commands COMMAND ${CMAKE_COMMAND} -E make_directory ${PREVIEW_DIR})

list(APPEND preview_commands
    COMMAND $<TARGET_FILE:gauge-host> panel ${sheet_modules} ${sheet_settings}
            -o ${PREVIEW_DIR}/panel.png)

# The sample panel window, laid out by its panel.cfg.
list(APPEND preview_commands
    COMMAND $<TARGET_FILE:gauge-host> panel --config ${CMAKE_SOURCE_DIR}/examples/panel/panel.cfg
            --gauges ${DIST_DIR} --set altitude=12345 --set altitude_marker=2500
            --set pitch=5 --set bank=-15 --set compass_heading=45 --set heading=300
            --set selected_heading=45 --set flaps=4680
            -o ${PREVIEW_DIR}/panel-cfg.png)

# The same panel on a whole 1024 x 768 screen, as the cockpit opens.
list(APPEND preview_commands
    COMMAND $<TARGET_FILE:gauge-host> panel --config ${CMAKE_SOURCE_DIR}/examples/panel/panel.cfg
            --gauges ${DIST_DIR} --screen 1024x768 --set altitude=12345
            --set altitude_marker=2500 --set pitch=5 --set bank=-15 --set compass_heading=45
            --set heading=300 --set selected_heading=45 --set flaps=4680
            -o ${PREVIEW_DIR}/panel-screen.png)

add_custom_target(previews_sheets ${preview_commands} VERBATIM
    COMMENT "Drawing the sheets in ${PREVIEW_DIR}")
add_dependencies(previews_sheets modules gauge-host example_panel)
add_custom_target(previews ALL)
add_dependencies(previews ${preview_targets} previews_sheets)
