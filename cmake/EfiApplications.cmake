# EFI applications (PE32+, subsystem 10) built with the clang and lld-link of
# the driver image (cmake/DriverImage.cmake) and held to the driver's rules:
# freestanding, no imports, no C runtime. They link the routines the compiler
# may call on its own (image/image_runtime.cpp) and nothing of the driver:
# they reach it only through UEFI.
#
#   apps/netboot        bin/netboot.efi   the network-boot application
#   tests/apps/probe    bin/probe.efi     the image tests start to see what
#                                         StartImage and Exit do

if(NOT TESSARO_DRIVER_IMAGE_BUILT)
  message(STATUS "EFI applications: not built (no clang for the Win64 target or no lld-link)")
  return()
endif()

# tessaro_efi_application(NAME ENTRY DIR): every .cpp of DIR into bin/NAME.efi,
# entry ENTRY; target NAME_efi.
function(tessaro_efi_application name entry dir)
  file(GLOB _sources CONFIGURE_DEPENDS ${dir}/*.cpp)
  set(_objdir ${PROJECT_BINARY_DIR}/efi-apps/${name})
  file(MAKE_DIRECTORY ${_objdir})
  set(_objects "")
  foreach(_src ${_sources} ${PROJECT_SOURCE_DIR}/image/image_runtime.cpp)
    get_filename_component(_base ${_src} NAME_WE)
    set(_obj ${_objdir}/${_base}.obj)
    tessaro_image_object(${_obj} ${_src} "Building EFI application object ${name}/${_base}"
                         ${TESSARO_IMAGE_CXX_FLAGS} -I${dir})
    list(APPEND _objects ${_obj})
  endforeach()
  set(_image ${PROJECT_BINARY_DIR}/bin/${name}.efi)
  add_custom_command(
    OUTPUT ${_image}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/bin
    COMMAND ${TESSARO_IMAGE_LLD_LINK} /nologo /machine:x64 /subsystem:efi_application
            /entry:${entry} /nodefaultlib /dynamicbase /Brepro /opt:ref
            /out:${_image} ${_objects}
    DEPENDS ${_objects}
    COMMENT "Linking EFI application bin/${name}.efi"
    VERBATIM)
  add_custom_target(${name}_efi ALL DEPENDS ${_image})
endfunction()

tessaro_efi_application(netboot NetbootMain ${PROJECT_SOURCE_DIR}/apps/netboot)
tessaro_efi_application(probe ProbeMain ${PROJECT_SOURCE_DIR}/tests/apps/probe)

# The demo ends with a network boot of netboot.efi: the client's target
# brings it along (make demo builds only that target).
if(TARGET tessaro-fetch)
  add_dependencies(tessaro-fetch netboot_efi)
endif()
