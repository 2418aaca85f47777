# Build settings of the model files: the expected SHA-256 digest of each file and the three
# download bases. The digests default to those of the published files (the model repository at
# revision ba1f3b0843f24bc5417d38e19c37b287d719b2f4, whose sizes the table gives); they are cache
# variables so a packager can pin others without a source change. A digest set to empty makes
# the program verify that file by size only (with a warning each time).

# A tree configured before the digests had defaults holds them cached as empty under their old
# description, which would keep its builds on size-only checks: such entries take the defaults.
# An empty digest given with -D has another description and stays empty.
foreach(digest VORN_MODEL_SHA256_VISION VORN_MODEL_SHA256_TEXT VORN_MODEL_SHA256_TOKENIZER)
  if(DEFINED CACHE{${digest}} AND "$CACHE{${digest}}" STREQUAL "")
    get_property(help CACHE ${digest} PROPERTY HELPSTRING)
    if(help MATCHES "64 hex digits \\(empty: verified by size only\\)$")
      unset(${digest} CACHE)
    endif()
  endif()
endforeach()

set(VORN_MODEL_SHA256_VISION "0dd31785a2713f1113ef2272472165c69d580473dae38d7b47568ac587795e70"
  CACHE STRING "SHA-256 of vision_model_int8.onnx as 64 hex digits; empty checks it by size only")
set(VORN_MODEL_SHA256_TEXT "3a0603d3a00c05a80a6ded4743c16aaac7b1e62cdcc7e362e7ce418659b96400"
  CACHE STRING "SHA-256 of text_model_int8.onnx as 64 hex digits; empty checks it by size only")
set(VORN_MODEL_SHA256_TOKENIZER "cb9140fae3ac5122c972d37adf83e1248471a38147ad76f8215c8872c6fd8322"
  CACHE STRING "SHA-256 of tokenizer.json as 64 hex digits; empty checks it by size only")
set(VORN_MODEL_MIRRORS
  "https://hf-mirror.com;https://models-mirror.invalid/hf-models;https://huggingface.co"
  CACHE STRING "The three model download bases in the order tried (hub mirror; second mirror \
with the /hf-models prefix; the hub), without a trailing /")

foreach(digest VORN_MODEL_SHA256_VISION VORN_MODEL_SHA256_TEXT VORN_MODEL_SHA256_TOKENIZER)
  if(NOT "${${digest}}" STREQUAL "" AND NOT "${${digest}}" MATCHES "^[0-9A-Fa-f]+$")
    message(FATAL_ERROR "${digest} must be 64 hexadecimal digits or empty")
  endif()
  string(LENGTH "${${digest}}" digest_length)
  if(NOT digest_length EQUAL 0 AND NOT digest_length EQUAL 64)
    message(FATAL_ERROR "${digest} must be 64 hexadecimal digits or empty")
  endif()
endforeach()

list(LENGTH VORN_MODEL_MIRRORS mirror_count)
if(NOT mirror_count EQUAL 3)
  message(FATAL_ERROR "VORN_MODEL_MIRRORS must hold exactly three bases separated by ;")
endif()
list(GET VORN_MODEL_MIRRORS 0 VORN_MODEL_MIRROR_0)
list(GET VORN_MODEL_MIRRORS 1 VORN_MODEL_MIRROR_1)
list(GET VORN_MODEL_MIRRORS 2 VORN_MODEL_MIRROR_2)
foreach(base ${VORN_MODEL_MIRRORS})
  if(NOT base MATCHES "^https://[^/]+(/.*[^/])?$")
    message(FATAL_ERROR "model mirror ${base} must be an https base without a trailing /")
  endif()
endforeach()

# Only the one source that holds the table sees these, so changing a setting rebuilds one file.
set_source_files_properties(${CMAKE_SOURCE_DIR}/src/ai/model_files.cpp PROPERTIES
  COMPILE_DEFINITIONS "VORN_MODEL_SHA256_VISION=\"${VORN_MODEL_SHA256_VISION}\";\
VORN_MODEL_SHA256_TEXT=\"${VORN_MODEL_SHA256_TEXT}\";\
VORN_MODEL_SHA256_TOKENIZER=\"${VORN_MODEL_SHA256_TOKENIZER}\";\
VORN_MODEL_MIRROR_0=\"${VORN_MODEL_MIRROR_0}\";\
VORN_MODEL_MIRROR_1=\"${VORN_MODEL_MIRROR_1}\";\
VORN_MODEL_MIRROR_2=\"${VORN_MODEL_MIRROR_2}\"")
