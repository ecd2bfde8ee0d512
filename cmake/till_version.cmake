# Writes the till's version header: the version and the first seven digits of the checkout's
# HEAD ("0000000" outside a git checkout). Run at every build; the header only changes, and so
# only triggers recompiles, when HEAD has moved.
#   cmake -DSOURCE_DIR=... -DOUTPUT=... -DVERSION=... -P till_version.cmake
execute_process(COMMAND git -C "${SOURCE_DIR}" rev-parse HEAD
                OUTPUT_VARIABLE revision RESULT_VARIABLE status ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT status EQUAL 0 OR NOT revision MATCHES "^[0-9a-f]+$")
    set(revision "0000000")
endif()
string(SUBSTRING "${revision}" 0 7 commit)
set(text "#pragma once\n// Generated at build time by cmake/till_version.cmake.\n#define TARVENEL_VERSION \"${VERSION}\"\n#define TARVENEL_COMMIT \"${commit}\"\n")
file(WRITE "${OUTPUT}.new" "${text}")
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")
