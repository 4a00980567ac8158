# Source lists of the two modules, shared by the host libraries and the
# firmware image builds. Paths are relative to the repository root.
get_filename_component(KORVANE_ROOT "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)

file(GLOB KORVANE_PEI_MODULE_SOURCES CONFIGURE_DEPENDS "${KORVANE_ROOT}/pei/*.cpp")
file(GLOB KORVANE_DXE_MODULE_SOURCES CONFIGURE_DEPENDS "${KORVANE_ROOT}/dxe/*.cpp")

set(KORVANE_PEI_PLATFORM_SOURCES
  "${KORVANE_ROOT}/platform/PeiServicesPointer.cpp"
  "${KORVANE_ROOT}/platform/PeiTokens.cpp"
  "${KORVANE_ROOT}/platform/AcpiIoBase.cpp")
set(KORVANE_DXE_PLATFORM_SOURCES
  "${KORVANE_ROOT}/platform/DxeModuleState.cpp"
  "${KORVANE_ROOT}/platform/DxeTokens.cpp"
  "${KORVANE_ROOT}/platform/AcpiIoBase.cpp")

# The silicon library: the pre-memory module carries all of it, the
# driver-phase module only the GPIO read side.
set(KORVANE_PEI_SILICON_SOURCES
  "${KORVANE_ROOT}/silicon/RegisterAccess.cpp"
  "${KORVANE_ROOT}/silicon/CsrAddress.cpp"
  "${KORVANE_ROOT}/silicon/Sideband.cpp"
  "${KORVANE_ROOT}/silicon/LpcBridgePei.cpp"
  "${KORVANE_ROOT}/silicon/GpioRead.cpp"
  "${KORVANE_ROOT}/silicon/StrapRead.cpp"
  "${KORVANE_ROOT}/silicon/GpioProgram.cpp")
set(KORVANE_DXE_SILICON_SOURCES
  "${KORVANE_ROOT}/silicon/LpcBridgeDxe.cpp"
  "${KORVANE_ROOT}/silicon/GpioRead.cpp"
  "${KORVANE_ROOT}/silicon/StrapRead.cpp")

set(KORVANE_PEI_SOURCES ${KORVANE_PEI_PLATFORM_SOURCES} ${KORVANE_PEI_SILICON_SOURCES} ${KORVANE_PEI_MODULE_SOURCES})
set(KORVANE_DXE_SOURCES ${KORVANE_DXE_PLATFORM_SOURCES} ${KORVANE_DXE_SILICON_SOURCES} ${KORVANE_DXE_MODULE_SOURCES})

# The namespace each module's sources live in (KORVANE_NS), so that a host
# program can link both modules side by side; a build names it for the phase
# of the sources it compiles.
set(KORVANE_PEI_NAMESPACE KorvanePei)
set(KORVANE_DXE_NAMESPACE KorvaneDxe)

set(KORVANE_COMMON_INCLUDES "${KORVANE_ROOT}/include" "${KORVANE_ROOT}/platform" "${KORVANE_ROOT}/silicon")
set(KORVANE_PEI_INCLUDES ${KORVANE_COMMON_INCLUDES} "${KORVANE_ROOT}/pei")
set(KORVANE_DXE_INCLUDES ${KORVANE_COMMON_INCLUDES} "${KORVANE_ROOT}/dxe")

# Module code is freestanding in every build: no exceptions, no RTTI, no
# guarded statics, no host headers.
set(KORVANE_MODULE_FLAGS -ffreestanding -fno-exceptions -fno-rtti -fno-threadsafe-statics -nostdinc)
