# Writes gauge-host's man page with help2man: the general help and version
# from the program itself, then each command's own help as a section of its
# own, so the page says exactly what `gauge-host <command> --help` says.
# Run with -DGAUGE_HOST=<program> -DOUTPUT=<page> -DINCLUDE=<scratch file>.
execute_process(COMMAND ${GAUGE_HOST} --help OUTPUT_VARIABLE general RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "gauge-host --help failed")
endif()
string(REGEX MATCHALL "\n  [a-z]+ " names "${general}")
set(synopsis "[SYNOPSIS]\n.nf\n")
set(text "[COMMANDS]\n")
foreach(name ${names})
    string(STRIP "${name}" name)
    execute_process(COMMAND ${GAUGE_HOST} ${name} --help OUTPUT_VARIABLE help)
    string(REPLACE "\\" "\\\\" help "${help}")
    string(REPLACE "\n-" "\n\\-" help "${help}")
    # A line that begins with a dot or an apostrophe would be read as a
    # request ("\n.gau files of ..." vanished so); \& before it keeps it text.
    string(REGEX REPLACE "\n([.'])" "\n\\\\&\\1" help "${help}")
    string(APPEND text ".SS ${name}\n.nf\n${help}.fi\n")
    # The synopsis: each command's usage lines, as its help gives them.
    string(REGEX MATCH "^usage: ([^\n]*(\n       [^\n]*)*)" usage "${help}")
    set(usage "${CMAKE_MATCH_1}")
    string(REGEX REPLACE "\n +gauge-host" "\ngauge-host" usage "${usage}")
    string(APPEND synopsis "${usage}\n")
endforeach()
string(APPEND synopsis ".fi\n")
string(APPEND text "[EXAMPLES]\n.nf\n"
    "gauge\\-host render dist/dunmo.flaps.gau \\-\\-set flaps=4680 \\-o flaps.png\n"
    "gauge\\-host click dist/QUARVEL_HDG_SEL.gau 20,270\n"
    "gauge\\-host panel \\-\\-config Aircraft/Kestrel/Panel/panel.cfg \\-o window.png\n"
    "gauge\\-host serve \\-\\-config Aircraft/Kestrel/Panel/panel.cfg \\-\\-screen 1024x768\n"
    "gauge\\-host animate dist/dunmo.flaps.gau \\-\\-sweep flaps=0:16380:40 \\-o flaps.gif\n"
    "gauge\\-host list FS98/Gauges\n"
    ".fi\n")
string(APPEND text "[FILES]\n"
    ".TP\n.I PREFIX/share/panel-gauges/*.gau\n"
    "the five gauge modules, as `make install PREFIX=...` installs them beside\n"
    ".I PREFIX/bin/gauge\\-host\n"
    "(in a checkout, dist/ beside the build folder the program runs from)\n"
    ".TP\n.I panel.cfg\n"
    "a panel's gauges are looked for, in order, in each \\-\\-gauges DIR, the panel file's "
    "folder, the simulator's Gauges folder (..\\\\..\\\\..\\\\Gauges from it), and the "
    "program's own modules above\n")
string(APPEND text "[EXIT STATUS]\n"
    "0 done; 1 a failure (a broken or misbehaving gauge, a file that cannot be read or "
    "written), said on standard error naming the file; 2 a wrong command line.\n")
set(text "${synopsis}${text}")
file(WRITE ${INCLUDE} "${text}")
execute_process(COMMAND help2man --no-info --section 1
        --name "run flight simulator gauge modules (.gau) under emulation"
        --include ${INCLUDE} --output ${OUTPUT} ${GAUGE_HOST}
    RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "help2man could not write ${OUTPUT}")
endif()
