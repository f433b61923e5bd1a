# Sourced by the build and test scripts: how many jobs the build and the tests run at once.
# CMake's and CTest's own variables decide when set (a number given there is honoured, not
# overridden), CMAKE_BUILD_PARALLEL_LEVEL for the tests too when CTEST_PARALLEL_LEVEL is unset;
# else every core.
build_jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
test_jobs=${CTEST_PARALLEL_LEVEL:-$build_jobs}
