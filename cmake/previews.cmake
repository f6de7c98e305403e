# dist/preview/: every built gauge at a few telling states, drawn by
# gauge-host from the real modules, plus one sheet of all of them. Redrawn on
# every build (a few milliseconds each), so they always show the modules as
# built.
set(PREVIEW_DIR ${DIST_DIR}/preview)
set(preview_commands COMMAND ${CMAKE_COMMAND} -E make_directory ${PREVIEW_DIR})

# add_preview(<png name> <module file> <gauge-host render arguments>...)
macro(add_preview name module)
    list(APPEND preview_commands
        COMMAND $<TARGET_FILE:gauge-host> render ${DIST_DIR}/${module} ${ARGN}
                -o ${PREVIEW_DIR}/${name}.png)
endmacro()

if("flaps" IN_LIST GAUGES)
    foreach(state "up;0" "10;10" "to;20" "ldg;70" "100;100")
        list(GET state 0 label)
        list(GET state 1 units)
        math(EXPR raw "${units} * 234")
        add_preview(flaps-${label} dunmo.flaps.gau --set flaps=${raw})
    endforeach()
    list(APPEND sheet_modules ${DIST_DIR}/dunmo.flaps.gau)
endif()

if("heading_selector" IN_LIST GAUGES)
    foreach(heading 0 90 180 270)
        add_preview(heading-selector-${heading} QUARVEL_HDG_SEL.gau
            --set selected_heading=${heading} --set heading=${heading})
    endforeach()
    add_preview(heading-selector-apart QUARVEL_HDG_SEL.gau
        --set selected_heading=45 --set heading=300)
    add_preview(heading-selector-clicked QUARVEL_HDG_SEL.gau
        --set selected_heading=90 --set heading=90
        --click 40,270 --click 40,270 --click 40,270 --click 40,270 --click 40,270)
    list(APPEND sheet_modules ${DIST_DIR}/QUARVEL_HDG_SEL.gau)
endif()

list(APPEND preview_commands
    COMMAND $<TARGET_FILE:gauge-host> panel ${sheet_modules}
            --set flaps=9360 --set selected_heading=45 --set heading=300
            -o ${PREVIEW_DIR}/panel.png)

add_custom_target(previews ALL ${preview_commands} VERBATIM
    COMMENT "Drawing the previews in ${PREVIEW_DIR}")
add_dependencies(previews modules gauge-host)
