# The engine's sources compiled for wasm32 without any C library: clang with the wasm32 target,
# compiler-rt's builtins for the 128-bit division, wasm-ld. The module imports nothing; the page
# instantiates it with an empty import object.
set(_wasm_packages "clang lld libclang-rt-14-dev-wasm32")
find_program(TARVENEL_WASM_CXX NAMES clang++-14 clang++)
find_program(TARVENEL_WASM_LD NAMES wasm-ld-14 wasm-ld)
if(NOT TARVENEL_WASM_CXX OR NOT TARVENEL_WASM_LD)
    message(FATAL_ERROR "TARVENEL_WEB needs clang and wasm-ld to build the pricing engine's WebAssembly module: "
                        "install the Debian packages ${_wasm_packages} (scripts/install-deps), or configure "
                        "with -DTARVENEL_WEB=OFF")
endif()
execute_process(COMMAND ${TARVENEL_WASM_CXX} --target=wasm32-wasi -rtlib=compiler-rt -print-libgcc-file-name
                OUTPUT_VARIABLE TARVENEL_WASM_BUILTINS OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
if(NOT TARVENEL_WASM_BUILTINS OR NOT EXISTS "${TARVENEL_WASM_BUILTINS}")
    message(FATAL_ERROR "TARVENEL_WEB needs compiler-rt's wasm32 builtins (for 128-bit division) to build the "
                        "pricing engine's WebAssembly module: install the Debian packages ${_wasm_packages} "
                        "(scripts/install-deps), or configure with -DTARVENEL_WEB=OFF")
endif()

set(_wasm_dir ${CMAKE_BINARY_DIR}/wasm)
set(_wasm_module ${_wasm_dir}/tarvenel_wasm_bg.wasm)
file(GLOB _pricing_headers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/include/tarvenel/pricing/*.hpp
     ${CMAKE_CURRENT_SOURCE_DIR}/src/*.hpp)
set(_wasm_flags
    --target=wasm32-wasi -nostdlib -ffreestanding -std=c++20 -O2 -flto -fno-exceptions -fno-rtti -fvisibility=hidden
    -Wall -Wextra -Werror -isystem ${CMAKE_CURRENT_SOURCE_DIR}/wasm/include -I ${CMAKE_CURRENT_SOURCE_DIR}/include)
set(_wasm_objects)
foreach(_source IN LISTS pricing_sources ITEMS src/abi.cpp)
    get_filename_component(_name ${_source} NAME_WE)
    set(_object ${_wasm_dir}/obj/${_name}.o)
    add_custom_command(
        OUTPUT ${_object}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${_wasm_dir}/obj
        COMMAND ${TARVENEL_WASM_CXX} ${_wasm_flags} -c ${CMAKE_CURRENT_SOURCE_DIR}/${_source} -o ${_object}
        DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${_source} ${_pricing_headers} ${CMAKE_CURRENT_SOURCE_DIR}/wasm/include/cstdint
        COMMENT "Compiling ${_source} for wasm32"
        VERBATIM)
    list(APPEND _wasm_objects ${_object})
endforeach()
# --no-entry: a library module, no start function. Undefined symbols stay errors, so nothing can
# slip in as an import.
add_custom_command(
    OUTPUT ${_wasm_module}
    COMMAND ${TARVENEL_WASM_LD} --no-entry --strip-all -o ${_wasm_module} ${_wasm_objects} ${TARVENEL_WASM_BUILTINS}
    DEPENDS ${_wasm_objects}
    COMMENT "Linking the pricing engine's WebAssembly module"
    VERBATIM)
add_custom_target(tarvenel_pricing_wasm ALL DEPENDS ${_wasm_module})
set(TARVENEL_WASM_MODULE ${_wasm_module} CACHE INTERNAL "The pricing engine's WebAssembly module")
