# The release checks on the settings given:
#   cmake -DORIGIN=… -DUPDATE_BASE=… -DKEYS=… -DSYSTEM_PACKAGE=ON|OFF -P release_config.cmake
include("${CMAKE_CURRENT_LIST_DIR}/../../cmake/ReleaseChecks.cmake")
snaplark_check_release("${ORIGIN}" "${UPDATE_BASE}" "${KEYS}" "${SYSTEM_PACKAGE}")
message(STATUS "release configuration accepted")
