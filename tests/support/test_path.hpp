#pragma once
// Files a test reads or runs from the build (the programs) or the sources (data, the sources a
// test walks). The build names them relative to the folder of the test programs
// (tarvenel_test_path in cmake/tarvenel.cmake): an absolute path would put the clone's own folder
// into the object, and another clone of the same sources could not reuse it from the compiler
// cache.
#include <filesystem>

namespace tarvenel::test {

inline std::filesystem::path test_path(const char* relative) {
    return std::filesystem::canonical("/proc/self/exe").parent_path() / relative;
}

}  // namespace tarvenel::test
