# Runs the evaluation program with good and bad arguments and checks its exit status, its
# messages and the resolution column. Folders hold one unreadable 101_1.tif, so every run is
# quick: each image fails to load and the row is printed all the same.
#   cmake -DEVALUATE=<program> -DWORK=<scratch folder> -P EvaluateArguments.cmake

file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}/DB2_B" "${WORK}/other" "${WORK}/empty")
file(WRITE "${WORK}/DB2_B/101_1.tif" "not a TIFF file")
file(WRITE "${WORK}/other/101_1.tif" "not a TIFF file")
file(WRITE "${WORK}/empty/readme.txt" "no images here")

function(run expected_status stdout_regex stderr_regex)
    execute_process(COMMAND "${EVALUATE}" ${ARGN} WORKING_DIRECTORY "${WORK}"
                    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
    if(NOT status STREQUAL expected_status)
        message(FATAL_ERROR "evaluate ${ARGN}: exit status ${status}, expected ${expected_status}\n"
                            "stdout:\n${out}\nstderr:\n${err}")
    endif()
    if(NOT out MATCHES "${stdout_regex}")
        message(FATAL_ERROR "evaluate ${ARGN}: stdout does not match '${stdout_regex}':\n${out}")
    endif()
    if(NOT err MATCHES "${stderr_regex}")
        message(FATAL_ERROR "evaluate ${ARGN}: stderr does not match '${stderr_regex}':\n${err}")
    endif()
endfunction()

run(0 "^usage: evaluate .*--ppi N" "^$" --help)
run(0 "^usage: evaluate " "^$" other --help)
run(2 "^$" "unknown option '--bogus'.*--help" --bogus other)
run(2 "^$" "unknown option '-x'" -x)
run(2 "^$" "empty: no N_M.tif images" other empty)
run(2 "^$" "missing: no N_M.tif images" missing)
run(2 "^$" "--ppi wants a resolution" --ppi 12x other)
run(2 "^$" "--ppi wants a resolution" --ppi 20 other)
run(2 "^$" "--ppi needs a value" other --ppi)
run(2 "^$" "none follows" other --ppi 569)
run(2 "^$" "--csv needs a value" --csv)
# A folder's name says nothing about its resolution: 500 unless --ppi says otherwise, and
# --ppi applies to every folder after it.
run(1 "\nDB2_B +500 .*\nother +500 " "" DB2_B other)
run(1 "\nDB2_B +569 .*\nother +569 .*\nDB2_B +1000 " "" --ppi 569 DB2_B other --ppi 1000 DB2_B)
