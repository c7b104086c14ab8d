# The Windows program: 32-bit, with the g++-mingw-w64-i686 package.
set(MINGW_TRIPLE i686-w64-mingw32)
set(CMAKE_SYSTEM_PROCESSOR i686)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
# The manifest names Windows Vista to 11. Vista and 7 run on P6-class
# processors without SSE2 (8 and later need it), so the program asks for no
# more: its scans over the list carry an SSE2 form built for itself alone
# (src/linescan.cpp), which runs where the processor has SSE2, and the byte
# loop, which runs everywhere else.
set(CMAKE_C_FLAGS_INIT "-march=i686 -mtune=generic")
set(CMAKE_CXX_FLAGS_INIT "-march=i686 -mtune=generic")
