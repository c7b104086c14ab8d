# The Windows program: 32-bit, with the g++-mingw-w64-i686 package.
set(MINGW_TRIPLE i686-w64-mingw32)
set(CMAKE_SYSTEM_PROCESSOR i686)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
# Windows Vista, the oldest Windows that the manifest names, runs on any
# P6-class processor: the program asks for no more (no SSE2, say).
set(CMAKE_C_FLAGS_INIT "-march=i686 -mtune=generic")
set(CMAKE_CXX_FLAGS_INIT "-march=i686 -mtune=generic")
