# Flags shared by every target of the project.

if(ENGINE_ASSERTS)
    foreach(cfg RELEASE RELWITHDEBINFO MINSIZEREL)
        string(REPLACE "-DNDEBUG" "" CMAKE_C_FLAGS_${cfg} "${CMAKE_C_FLAGS_${cfg}}")
        string(REPLACE "-DNDEBUG" "" CMAKE_CXX_FLAGS_${cfg} "${CMAKE_CXX_FLAGS_${cfg}}")
    endforeach()
endif()

# For every target alike, since the hash map is a header that each of them instantiates.
if(ENGINE_HASHMAP_CHECKS)
    add_compile_definitions(ENGINE_HASHMAP_CHECKS=1)
endif()

add_library(engine_options INTERFACE)
target_compile_options(engine_options INTERFACE -Wall -Wextra
    # Source paths in messages (__FILE__) are relative to the project, e.g. base/src/opengl.cpp.
    -fmacro-prefix-map=${PROJECT_SOURCE_DIR}/=)
if(ENGINE_WERROR)
    target_compile_options(engine_options INTERFACE -Werror)
endif()

if(ENGINE_SANITIZE)
    set(_san -fsanitize=${ENGINE_SANITIZE} -fno-omit-frame-pointer)
    if(ENGINE_SANITIZE MATCHES "undefined")
        list(APPEND _san -fno-sanitize-recover=all)
    endif()
    if(ENGINE_FUZZ)
        list(APPEND _san -fsanitize=fuzzer-no-link)
    endif()
    add_compile_options(${_san})
    add_link_options(${_san})
endif()

# engine_library(name DIR dir [DEPS ...] [EXCLUDE subdir ...]): one static library per
# subsystem directory; EXCLUDE leaves out subdirectories that are libraries of their own.
function(engine_library name)
    cmake_parse_arguments(ARG "" "DIR" "DEPS;EXCLUDE" ${ARGN})
    file(GLOB_RECURSE _src CONFIGURE_DEPENDS ${ARG_DIR}/*.cpp)
    foreach(_sub ${ARG_EXCLUDE})
        list(FILTER _src EXCLUDE REGEX "^${ARG_DIR}/${_sub}/")
    endforeach()
    if(_src)
        add_library(${name} STATIC ${_src})
        target_include_directories(${name} PUBLIC $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>
                                                  $<INSTALL_INTERFACE:include>)
        # The project's warning flags are for its own build, not for programs built on it.
        target_link_libraries(${name} PUBLIC ${ARG_DEPS} PRIVATE $<BUILD_INTERFACE:engine_options>)
    else()
        add_library(${name} INTERFACE)
        target_include_directories(${name} INTERFACE $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>
                                                     $<INSTALL_INTERFACE:include>)
        target_link_libraries(${name} INTERFACE ${ARG_DEPS})
    endif()
endfunction()
