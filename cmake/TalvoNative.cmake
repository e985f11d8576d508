# Imports the static ggml, whisper.cpp and llama.cpp libraries that third_party/build_native.sh
# installs into build/deps/install. Only the transcribe and llm modules (and their tools) link them.
set(TALVO_NATIVE_PREFIX "${CMAKE_SOURCE_DIR}/build/deps/install" CACHE PATH "Prefix of the native library build")
if(NOT EXISTS "${TALVO_NATIVE_PREFIX}/lib/libwhisper.a")
  message(FATAL_ERROR "Native libraries missing in ${TALVO_NATIVE_PREFIX}; run scripts/setup.sh first")
endif()
find_package(OpenMP REQUIRED COMPONENTS C CXX)

function(_talvo_import name file)
  add_library(${name} STATIC IMPORTED GLOBAL)
  set_target_properties(${name} PROPERTIES
    IMPORTED_LOCATION "${TALVO_NATIVE_PREFIX}/lib/${file}"
    INTERFACE_INCLUDE_DIRECTORIES "${TALVO_NATIVE_PREFIX}/include")
endfunction()
_talvo_import(talvo_native_ggml_base libggml-base.a)
_talvo_import(talvo_native_ggml_cpu libggml-cpu.a)
_talvo_import(talvo_native_ggml libggml.a)
_talvo_import(talvo_native_whisper libwhisper.a)
_talvo_import(talvo_native_llama libllama.a)

# ggml's base library calls OpenMP too, so its runtime follows every ggml archive on the link line.
set_property(TARGET talvo_native_ggml_base PROPERTY INTERFACE_LINK_LIBRARIES OpenMP::OpenMP_CXX Threads::Threads m)
set_property(TARGET talvo_native_ggml_cpu PROPERTY INTERFACE_LINK_LIBRARIES talvo_native_ggml_base OpenMP::OpenMP_CXX)
set_property(TARGET talvo_native_ggml PROPERTY INTERFACE_LINK_LIBRARIES talvo_native_ggml_cpu talvo_native_ggml_base ${CMAKE_DL_LIBS})
set_property(TARGET talvo_native_whisper PROPERTY INTERFACE_LINK_LIBRARIES talvo_native_ggml)
set_property(TARGET talvo_native_llama PROPERTY INTERFACE_LINK_LIBRARIES talvo_native_ggml)

add_library(talvo::ggml ALIAS talvo_native_ggml)
add_library(talvo::whisper ALIAS talvo_native_whisper)
add_library(talvo::llama ALIAS talvo_native_llama)
