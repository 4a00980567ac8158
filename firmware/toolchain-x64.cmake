# Cross build of the x86-64 driver-phase image.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(KORVANE_FW_TRIPLE x86_64-unknown-windows)
include("${CMAKE_CURRENT_LIST_DIR}/toolchain-common.cmake")
