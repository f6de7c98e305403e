# Writes gauge-host's man page with help2man: the general help and version
# from the program itself, then each command's own help as a section of its
# own, so the page says exactly what `gauge-host <command> --help` says.
# Run with -DGAUGE_HOST=<program> -DOUTPUT=<page> -DINCLUDE=<scratch file>.
execute_process(COMMAND ${GAUGE_HOST} --help OUTPUT_VARIABLE general RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "gauge-host --help failed")
endif()
string(REGEX MATCHALL "\n  [a-z]+ " names "${general}")
set(text "[COMMANDS]\n")
foreach(name ${names})
    string(STRIP "${name}" name)
    execute_process(COMMAND ${GAUGE_HOST} ${name} --help OUTPUT_VARIABLE help)
    string(REPLACE "\\" "\\\\" help "${help}")
    string(REPLACE "\n-" "\n\\-" help "${help}")
    string(APPEND text ".SS ${name}\n.nf\n${help}.fi\n")
endforeach()
string(APPEND text "[FILES]\n.TP\n.I dist/*.gau\nthe gauge modules as the build writes them\n"
    ".TP\n.I share/panel-gauges/\nthe modules as `make install` installs them\n")
file(WRITE ${INCLUDE} "${text}")
execute_process(COMMAND help2man --no-info --section 1
        --name "run flight simulator gauge modules (.gau) under emulation"
        --include ${INCLUDE} --output ${OUTPUT} ${GAUGE_HOST}
    RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "help2man could not write ${OUTPUT}")
endif()
