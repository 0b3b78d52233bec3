# `cmake --install <build> --component sdk --prefix <prefix>` puts what a host program of the SDK
# needs under a prefix: the public headers in include/vynsdk, and libVynSdk.so with the framework
# core and the components it loads in one folder, lib/vynsdk. They share a folder because the
# core is looked for in the host program's own folder and loads the components from there: a
# host program runs from that folder, or from one where vynsdk_copy_runtime() put them (see
# VynSdkConfig.cmake). With it come a CMake package (find_package(VynSdk): VynSdk::VynSdk) and a
# pkg-config file (vynsdk.pc).
if(NOT TARGET VynSdk OR NOT TARGET Korvane32)
  return()
endif()

set(VYN_SDK_VERSION 1.0.0)
set(VYN_SDK_LIBDIR lib/vynsdk)
set(VYN_SDK_INCLUDEDIR include/vynsdk)

file(GLOB VYN_SDK_PUBLIC_HEADERS ${CMAKE_SOURCE_DIR}/src/SdkManager/include/*.h)
install(FILES ${VYN_SDK_PUBLIC_HEADERS} DESTINATION ${VYN_SDK_INCLUDEDIR} COMPONENT sdk)

# The framework core and every component of the SDK's component list that this tree builds.
set(VYN_SDK_RUNTIME Korvane32)
foreach(component ThreadPump AVEnv AVDevice Recorder AudioMixer XvpTransport QzClientNetwork VncRemote FileManager
                  LoginManager MeetingManager OnlineManager)
  if(TARGET ${component})
    list(APPEND VYN_SDK_RUNTIME ${component})
  endif()
endforeach()
install(TARGETS VynSdk ${VYN_SDK_RUNTIME} LIBRARY DESTINATION ${VYN_SDK_LIBDIR} COMPONENT sdk)

# The file names the package copies beside a host program.
set(VYN_SDK_RUNTIME_NAMES "")
foreach(target ${VYN_SDK_RUNTIME})
  get_target_property(name ${target} OUTPUT_NAME)
  if(NOT name)
    set(name ${target})
  endif()
  list(APPEND VYN_SDK_RUNTIME_NAMES "lib${name}.so")
endforeach()
list(JOIN VYN_SDK_RUNTIME_NAMES " " VYN_SDK_RUNTIME_NAMES)

include(CMakePackageConfigHelpers)
set(VYN_SDK_CONFIG_DIR ${CMAKE_BINARY_DIR}/vynsdk-package)
configure_package_config_file(${CMAKE_SOURCE_DIR}/cmake/install/VynSdkConfig.cmake.in
  ${VYN_SDK_CONFIG_DIR}/VynSdkConfig.cmake
  INSTALL_DESTINATION lib/cmake/VynSdk
  PATH_VARS VYN_SDK_LIBDIR VYN_SDK_INCLUDEDIR)
write_basic_package_version_file(${VYN_SDK_CONFIG_DIR}/VynSdkConfigVersion.cmake
  VERSION ${VYN_SDK_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${VYN_SDK_CONFIG_DIR}/VynSdkConfig.cmake ${VYN_SDK_CONFIG_DIR}/VynSdkConfigVersion.cmake
  DESTINATION lib/cmake/VynSdk COMPONENT sdk)

# pkg-config: ${pcfiledir} keeps the file right wherever the prefix is moved.
configure_file(${CMAKE_SOURCE_DIR}/cmake/install/vynsdk.pc.in ${VYN_SDK_CONFIG_DIR}/vynsdk.pc @ONLY)
install(FILES ${VYN_SDK_CONFIG_DIR}/vynsdk.pc DESTINATION lib/pkgconfig COMPONENT sdk)
