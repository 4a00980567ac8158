# Cross build of the IA-32 pre-memory image: clang for a Windows-style PE
# target, linked by lld-link with no runtime at all.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(KORVANE_FW_TRIPLE i686-unknown-windows)
include("${CMAKE_CURRENT_LIST_DIR}/toolchain-common.cmake")
