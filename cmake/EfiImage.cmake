# The drivers as the firmware ships them: PE32+ SMM driver images for x86-64, built from
# the same sources as the host libraries but with clang and lld-link, whatever compiler
# builds the host. The C++ headers come from the MinGW-w64 libstdc++, whose data model (LLP64)
# is the one the images run with; only its allocation-free headers are used, and nothing is
# linked from it.
find_program(VARSTORE_IMAGE_CLANG NAMES clang++ clang++-14 REQUIRED)
find_program(VARSTORE_IMAGE_LLD_LINK NAMES lld-link lld-link-14 REQUIRED)
file(GLOB VARSTORE_MINGW_CXX_DIRS LIST_DIRECTORIES true /usr/lib/gcc/x86_64-w64-mingw32/*-win32/include/c++
     /usr/lib/gcc/x86_64-w64-mingw32/*/include/c++)
set(VARSTORE_MINGW_C_DIR /usr/x86_64-w64-mingw32/include)
if(NOT VARSTORE_MINGW_CXX_DIRS OR NOT IS_DIRECTORY ${VARSTORE_MINGW_C_DIR})
  message(FATAL_ERROR "the firmware images need the MinGW-w64 C++ headers (package g++-mingw-w64-x86-64-win32)")
endif()
list(GET VARSTORE_MINGW_CXX_DIRS 0 VARSTORE_MINGW_CXX_DIR)
execute_process(COMMAND ${VARSTORE_IMAGE_CLANG} -print-resource-dir OUTPUT_VARIABLE VARSTORE_CLANG_RESOURCE_DIR
                OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)

set(VARSTORE_IMAGE_DIR ${PROJECT_BINARY_DIR}/image)

# No red zone (an SMI may arrive on any stack), no stack probes or protector (they call
# into a runtime the image does not have), no unwind tables (nothing unwinds), -Os (SMRAM is
# scarce). The include list is closed: no header of the build machine's C library.
set(VARSTORE_IMAGE_CXX_FLAGS
    --target=x86_64-w64-windows-gnu -std=c++20 -Os
    -ffreestanding -fno-builtin -fno-exceptions -fno-rtti -fno-threadsafe-statics
    -mno-red-zone -mno-stack-arg-probe -fno-stack-protector
    -fno-asynchronous-unwind-tables -fno-unwind-tables
    -ffunction-sections -fdata-sections
    -Wall -Wextra -Wpedantic -Wshadow -Wcast-align -Wformat=2 -Wimplicit-fallthrough -Werror
    -nostdinc
    -isystem ${VARSTORE_MINGW_CXX_DIR} -isystem ${VARSTORE_MINGW_CXX_DIR}/x86_64-w64-mingw32
    -isystem ${VARSTORE_CLANG_RESOURCE_DIR}/include -isystem ${VARSTORE_MINGW_C_DIR}
    -I${PROJECT_SOURCE_DIR} -I${PROJECT_BINARY_DIR})

# Subsystem 11 is how SMM drivers are marked. lld-link's defaults hold the rest: 4 KiB
# section alignment (the core maps each section with its own protection) and base
# relocations (the core loads the image wherever SMRAM has room). No default library: an
# undefined symbol fails the link instead of becoming an import.
set(VARSTORE_IMAGE_LINK_FLAGS
    /nologo /subsystem:efi_boot_service_driver /nodefaultlib /filealign:512
    /opt:ref /opt:icf /debug:none /Brepro /manifest:no)

# One object per source under the image's object folder, with header dependencies.
function(varstore_image_object out source objdir)
  file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${source})
  if(rel MATCHES "^\\.\\.")
    file(RELATIVE_PATH rel ${PROJECT_BINARY_DIR} ${source})
  endif()
  set(object ${objdir}/${rel}.obj)
  get_filename_component(dir ${object} DIRECTORY)
  file(MAKE_DIRECTORY ${dir})
  add_custom_command(
    OUTPUT ${object}
    COMMAND ${VARSTORE_IMAGE_CLANG} ${VARSTORE_IMAGE_CXX_FLAGS} -MD -MF ${object}.d -c ${source} -o ${object}
    DEPENDS ${source}
    DEPFILE ${object}.d
    COMMENT "Compiling ${rel} for the firmware image"
    VERBATIM)
  set(${out} ${object} PARENT_SCOPE)
endfunction()

# varstore_efi_image(NAME ENTRY SYMBOL SOURCES ... [DEPENDS target ...] [LINK_FLAGS ...])
# builds ${VARSTORE_IMAGE_DIR}/NAME.efi; SYMBOL is the module entry's linker name.
function(varstore_efi_image name)
  cmake_parse_arguments(ARG "" "ENTRY" "SOURCES;DEPENDS;LINK_FLAGS" ${ARGN})
  set(objects "")
  foreach(source ${ARG_SOURCES} ${PROJECT_SOURCE_DIR}/image/memory_functions.cpp)
    varstore_image_object(object ${source} ${VARSTORE_IMAGE_DIR}/obj/${name})
    list(APPEND objects ${object})
  endforeach()
  set(image ${VARSTORE_IMAGE_DIR}/${name}.efi)
  add_custom_command(
    OUTPUT ${image}
    COMMAND ${VARSTORE_IMAGE_LLD_LINK} ${VARSTORE_IMAGE_LINK_FLAGS} /entry:${ARG_ENTRY} ${ARG_LINK_FLAGS}
            /map:${VARSTORE_IMAGE_DIR}/${name}.map /out:${image} ${objects}
    DEPENDS ${objects}
    COMMENT "Linking firmware image ${name}.efi"
    VERBATIM)
  add_custom_target(${name}_image ALL DEPENDS ${image})
  if(ARG_DEPENDS)
    add_dependencies(${name}_image ${ARG_DEPENDS})
  endif()
endfunction()
