# Writes the build's identity into a C++ source: a hash over every source file of the programs
# (its path and its bytes) and over the tools that build them, so that any build of other code
# gets another identity, whatever ccache or an incremental build reuse. The source is rewritten
# only when the identity changes. Run by the build:
#   cmake -DSOURCE_DIR=<project> -DTOOLS=<text> -DOUTPUT=<file.cpp> -P build-identity.cmake
file(GLOB_RECURSE sources LIST_DIRECTORIES false RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/src/*)
list(APPEND sources CMakeLists.txt)
list(SORT sources)
set(summary "${TOOLS}")
foreach(source ${sources})
  file(SHA256 ${SOURCE_DIR}/${source} digest)
  string(APPEND summary "\n${source} ${digest}")
endforeach()
string(SHA256 identity "${summary}")
string(SUBSTRING ${identity} 0 32 identity)

set(text "// Written by scripts/build-identity.cmake at build time.
#include \"loader/cache.hpp\"

namespace quorlin::loader {

std::string_view build_identity() {
    return \"${identity}\";
}

}  // namespace quorlin::loader
")
set(old "")
if(EXISTS ${OUTPUT})
  file(READ ${OUTPUT} old)
endif()
if(NOT old STREQUAL text)
  file(WRITE ${OUTPUT} "${text}")
endif()
