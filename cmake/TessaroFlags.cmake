# Compiler flags shared by the targets.

# The driver is firmware code: no C or C++ runtime beyond freestanding headers,
# no exceptions, no RTTI, no guarded statics, no stack canaries (no libc to
# report them), no red zone (firmware interrupt handlers may run on our stack).
set(TESSARO_FREESTANDING_FLAGS
  -ffreestanding -fno-exceptions -fno-rtti -fno-threadsafe-statics
  -fno-stack-protector -mno-red-zone -fno-asynchronous-unwind-tables -fno-unwind-tables)
set(TESSARO_DRIVER_WARNINGS -Wall -Wextra -Werror -Wshadow -Wformat=2 -Wcast-align -Wnon-virtual-dtor)
# Tests describe cases with designated initializers that leave the other
# members at their defaults, which is what -Wmissing-field-initializers flags.
set(TESSARO_HOSTED_WARNINGS -Wall -Wextra -Wno-missing-field-initializers)

if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  list(APPEND TESSARO_DRIVER_WARNINGS -Wglobal-constructors -Wexit-time-destructors)
endif()

if(TESSARO_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

# libFuzzer builds: the libraries get coverage instrumentation and both
# sanitizers, so that a fault inside the driver or host is a finding; the
# fuzz targets add the fuzzer runtime at link (tests/fuzz). Undefined
# behaviour must stop the run, or the fuzzer would not see it.
if(TESSARO_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

function(tessaro_vendor_definitions target)
  target_compile_definitions(${target} PRIVATE
    TESSARO_VENDOR_DOWNLOAD_HOST="${TESSARO_VENDOR_DOWNLOAD_HOST}"
    TESSARO_VENDOR_CERTIFICATE_OWNER="${TESSARO_VENDOR_CERTIFICATE_OWNER}")
endfunction()
