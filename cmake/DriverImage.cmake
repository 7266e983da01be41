# The driver as a PE32+ UEFI boot-service driver image for x86-64, built from
# the very sources of the static library (TESSARO_DRIVER_SOURCES) with clang
# for the Win64 target and lld-link, without any firmware development kit.
# The image has its own entry, base relocations and no imports; the routines
# the compiler may call on its own come from image/image_runtime.cpp.
#
# Built whenever clang and lld-link are found (it is cheap, and the loader
# test runs on it). TESSARO_USE_DRIVER_IMAGE=ON makes the driver tests and
# the tools load this image instead of calling the linked entry, and then
# requires it.
#
# Run as a script (cmake -DIMAGE=... -P DriverImage.cmake) it reports the
# size of a built image.

if(CMAKE_SCRIPT_MODE_FILE)
  file(SIZE "${IMAGE}" _bytes)
  math(EXPR _kib "(${_bytes} + 1023) / 1024")
  get_filename_component(_name "${IMAGE}" NAME)
  message(STATUS "driver image ${_name}: ${_bytes} bytes (${_kib} KiB)")
  return()
endif()

option(TESSARO_DRIVER_IMAGE "Build the PE32+ driver image when clang and lld-link are found" ON)
option(TESSARO_USE_DRIVER_IMAGE
  "Driver tests and tools load the PE32+ driver image instead of the linked library" OFF)

find_program(TESSARO_IMAGE_CLANG NAMES clang++ clang++-19 clang++-18 clang++-17 clang++-16 clang++-15 clang++-14
  DOC "clang++ used to compile the driver image")
find_program(TESSARO_IMAGE_LLD_LINK NAMES lld-link lld-link-19 lld-link-18 lld-link-17 lld-link-16 lld-link-15 lld-link-14
  DOC "lld-link used to link the driver image")

set(TESSARO_IMAGE_TARGET_FLAGS --target=x86_64-unknown-windows)

# What every object of a PE32+ image is compiled with, the driver's and the
# applications': the library's own flags, so the driver is held to the same
# rules on both targets, plus clang's checks against runtime-dependent
# statics (the library gets those only when the project compiler is clang).
# Optimised whatever the build type: these are the artefacts a platform would
# ship.
set(TESSARO_IMAGE_CXX_FLAGS
  ${TESSARO_IMAGE_TARGET_FLAGS} -std=c++20 -O2
  ${TESSARO_FREESTANDING_FLAGS} ${TESSARO_DRIVER_WARNINGS} -Wglobal-constructors -Wexit-time-destructors
  -I${PROJECT_SOURCE_DIR}/include)
list(REMOVE_DUPLICATES TESSARO_IMAGE_CXX_FLAGS)

# tessaro_image_object(OBJECT SOURCE COMMENT FLAGS...): the rule compiling
# SOURCE into OBJECT for an image. image/image_runtime.cpp gets -fno-builtin
# (it says why).
function(tessaro_image_object obj src comment)
  set(_flags ${ARGN})
  if(src STREQUAL "${PROJECT_SOURCE_DIR}/image/image_runtime.cpp")
    list(APPEND _flags -fno-builtin)
  endif()
  add_custom_command(
    OUTPUT ${obj}
    COMMAND ${TESSARO_IMAGE_CLANG} ${_flags} -MD -MF ${obj}.d -c ${src} -o ${obj}
    DEPENDS ${src}
    DEPFILE ${obj}.d
    COMMENT "${comment}"
    VERBATIM)
endfunction()

# host/driver_image.cpp tells the tests and tools which driver this build
# runs and where its image is ("" when there is none).
function(tessaro_driver_image_choice)
  if(TESSARO_USE_DRIVER_IMAGE)
    set(_use 1)
  else()
    set(_use 0)
  endif()
  set_source_files_properties(${PROJECT_SOURCE_DIR}/host/driver_image.cpp PROPERTIES COMPILE_DEFINITIONS
    "TESSARO_DRIVER_IMAGE_PATH=\"${TESSARO_DRIVER_IMAGE_PATH}\";TESSARO_USE_DRIVER_IMAGE=${_use}")
  if(TESSARO_USE_DRIVER_IMAGE)
    # Every driver test and tool loads the image: it comes first. Otherwise
    # it is only one more target of the build, so that a warning only clang
    # reports fails the image alone, not everything built on the host.
    add_dependencies(tessaro_host tessaro_driver_image)
  endif()
endfunction()

# A clang without the x86 back end, or one that cannot compile freestanding
# code for the Win64 target, is as good as none.
set(TESSARO_DRIVER_IMAGE_BUILT OFF)
if((TESSARO_DRIVER_IMAGE OR TESSARO_USE_DRIVER_IMAGE) AND
   EXISTS "${TESSARO_IMAGE_CLANG}" AND EXISTS "${TESSARO_IMAGE_LLD_LINK}")
  set(_probe ${PROJECT_BINARY_DIR}/driver-image/probe.cpp)
  file(WRITE ${_probe} "#include <stdint.h>\nextern \"C\" uint64_t __attribute__((ms_abi)) Probe(void) { return 0; }\n")
  execute_process(
    COMMAND ${TESSARO_IMAGE_CLANG} ${TESSARO_IMAGE_TARGET_FLAGS} -ffreestanding -fsyntax-only ${_probe}
    RESULT_VARIABLE _probe_result OUTPUT_QUIET ERROR_QUIET)
  if(_probe_result EQUAL 0)
    set(TESSARO_DRIVER_IMAGE_BUILT ON)
  endif()
endif()

if(NOT TESSARO_DRIVER_IMAGE_BUILT)
  if(TESSARO_USE_DRIVER_IMAGE)
    message(FATAL_ERROR "TESSARO_USE_DRIVER_IMAGE needs clang++ with the x86 target and lld-link "
                        "(found: '${TESSARO_IMAGE_CLANG}', '${TESSARO_IMAGE_LLD_LINK}')")
  endif()
  message(STATUS "driver image: not built (TESSARO_DRIVER_IMAGE=${TESSARO_DRIVER_IMAGE}; "
                 "clang++ for x86_64-unknown-windows and lld-link: '${TESSARO_IMAGE_CLANG}', '${TESSARO_IMAGE_LLD_LINK}')")
  set(TESSARO_DRIVER_IMAGE_PATH "")
  tessaro_driver_image_choice()
  return()
endif()

set(_image_dir ${PROJECT_BINARY_DIR}/driver-image)
set(TESSARO_DRIVER_IMAGE_PATH ${PROJECT_BINARY_DIR}/bin/tessaro.efi)

set(_image_flags
  ${TESSARO_IMAGE_CXX_FLAGS} -I${PROJECT_SOURCE_DIR}
  "-DTESSARO_VENDOR_DOWNLOAD_HOST=\"${TESSARO_VENDOR_DOWNLOAD_HOST}\""
  "-DTESSARO_VENDOR_CERTIFICATE_OWNER=\"${TESSARO_VENDOR_CERTIFICATE_OWNER}\"")

set(_image_objects "")
foreach(_src ${TESSARO_DRIVER_SOURCES} ${PROJECT_SOURCE_DIR}/image/image_runtime.cpp)
  file(RELATIVE_PATH _rel ${PROJECT_SOURCE_DIR} ${_src})
  set(_obj ${_image_dir}/${_rel}.obj)
  get_filename_component(_obj_dir ${_obj} DIRECTORY)
  file(MAKE_DIRECTORY ${_obj_dir})
  tessaro_image_object(${_obj} ${_src} "Building driver image object ${_rel}" ${_image_flags})
  list(APPEND _image_objects ${_obj})
endforeach()

# The UEFI headers once more for the Win64 target: their layout assertions
# must hold where long is 32 bits and ms_abi is the native convention.
set(_headers_check ${_image_dir}/efi_headers.check)
add_custom_command(
  OUTPUT ${_headers_check}
  COMMAND ${TESSARO_IMAGE_CLANG} ${_image_flags} -fsyntax-only ${TESSARO_EFI_HEADER_TU}
  COMMAND ${CMAKE_COMMAND} -E touch ${_headers_check}
  DEPENDS ${TESSARO_EFI_HEADER_TU} ${TESSARO_EFI_HEADERS}
  COMMENT "Checking the UEFI headers for the Win64 target"
  VERBATIM)

# No default libraries (there is no C runtime to import from), the entry of
# driver/driver_entry.h, a relocatable image (lld-link's default for EFI
# subsystems) and a fixed time stamp so that equal sources give equal images.
add_custom_command(
  OUTPUT ${TESSARO_DRIVER_IMAGE_PATH}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/bin
  COMMAND ${TESSARO_IMAGE_LLD_LINK} /nologo /machine:x64 /subsystem:efi_boot_service_driver
          /entry:TessaroDriverEntry /nodefaultlib /dynamicbase /Brepro /opt:ref
          /out:${TESSARO_DRIVER_IMAGE_PATH} ${_image_objects}
  COMMAND ${CMAKE_COMMAND} -DIMAGE=${TESSARO_DRIVER_IMAGE_PATH} -P ${CMAKE_CURRENT_LIST_FILE}
  DEPENDS ${_image_objects}
  COMMENT "Linking driver image bin/tessaro.efi"
  VERBATIM)
add_custom_target(tessaro_driver_image ALL DEPENDS ${TESSARO_DRIVER_IMAGE_PATH} ${_headers_check})
tessaro_driver_image_choice()

if(TESSARO_USE_DRIVER_IMAGE)
  set(_use_note "; the driver tests and tools load it")
else()
  set(_use_note "")
endif()
message(STATUS "driver image: ${TESSARO_DRIVER_IMAGE_PATH} (${TESSARO_IMAGE_CLANG}, ${TESSARO_IMAGE_LLD_LINK})${_use_note}")
