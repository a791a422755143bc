# Runs one fuzz target as a test: RUNS inputs, starting from the seeds in SEEDS
# (only read) and the inputs earlier runs kept in WORK, where libFuzzer adds the
# inputs that reach new code. A sanitizer report, a broken check, a leak or an
# input that takes over 10 s fails the test and leaves the input in ARTIFACTS.
#   cmake -DFUZZER=... -DSEEDS=... -DWORK=... -DARTIFACTS=... -DRUNS=n -DMAX_LEN=n -P run_fuzz.cmake
file(MAKE_DIRECTORY ${WORK} ${ARTIFACTS})
execute_process(
  COMMAND ${FUZZER} -runs=${RUNS} -max_len=${MAX_LEN} -timeout=10 -print_final_stats=1
          -artifact_prefix=${ARTIFACTS}/ ${WORK} ${SEEDS}
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${FUZZER} failed (${result}); the input that did it is in ${ARTIFACTS}/. "
                      "Run it alone with: ${FUZZER} ${ARTIFACTS}/<file>")
endif()
